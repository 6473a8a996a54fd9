#include <gtest/gtest.h>

#include "decoders/aac/sbr/frame_data.h"

namespace zkaudec::aac::sbr {
namespace {

AacDecSbrHeader Linear(int start, int stop, int alterScale) {
  AacDecSbrHeader h;
  h.startFreq = static_cast<uint8_t>(start);
  h.stopFreq = static_cast<uint8_t>(stop);
  h.freqScale = 0;
  h.alterScale = static_cast<uint8_t>(alterScale);
  return h;
}

// A linear master table whose widths do not add up to the span is corrected towards k2: too wide from the first
// band on, too narrow from the last band down, so that it ends at k2 and never passes band 64.
TEST(SbrBands, LinearMasterTableEndsAtTheStopBand) {
  struct Row {
    int rate, start, stop, alterScale, k0, k2;
  };
  for (const Row row : {Row{16000, 1, 14, 0, 17, 34}, Row{16000, 1, 14, 1, 17, 34}, Row{44100, 5, 14, 1, 14, 28},
                        Row{16000, 15, 15, 1, 31, 64}}) {
    SCOPED_TRACE(::testing::Message() << row.rate << " " << row.start << " " << row.stop << " " << row.alterScale);
    AacDecSbrFreqTables t{};
    ASSERT_EQ(AacDecSbrDerivedTables(t, Linear(row.start, row.stop, row.alterScale), row.rate), 0);
    EXPECT_EQ(t.master[0], row.k0);
    EXPECT_EQ(t.master[t.nMaster], row.k2);
    for (int i = 0; i < t.nMaster; ++i) EXPECT_GT(t.master[i + 1], t.master[i]);
  }
}

TEST(SbrBands, RefusesSpansAndRatesWithoutTables) {
  AacDecSbrFreqTables t{};
  AacDecSbrHeader h;  // start 10, stop 10
  EXPECT_EQ(AacDecSbrDerivedTables(t, h, 44100), 0);
  EXPECT_EQ(AacDecSbrDerivedTables(t, h, 44000), CodecErrBadData);
  h.stopFreq = 15;  // 3 x k0: a span of 38 at 44.1 kHz, more than it allows, and 42 at 32 kHz
  EXPECT_EQ(AacDecSbrDerivedTables(t, h, 44100), CodecErrBadData);
  EXPECT_EQ(AacDecSbrDerivedTables(t, h, 32000), 0);
  h.startFreq = 15, h.stopFreq = 0;  // a stop band below the start band
  EXPECT_EQ(AacDecSbrDerivedTables(t, h, 48000), CodecErrBadData);
}

// Patches at the top of the QMF range stay inside it: the last target band is 63.
TEST(SbrBands, PatchesEndInsideTheRow) {
  for (int stop = 0; stop < 16; ++stop) {
    AacDecSbrFreqTables t{};
    AacDecSbrHeader h;
    h.startFreq = 0;
    h.stopFreq = static_cast<uint8_t>(stop);
    if (AacDecSbrDerivedTables(t, h, 16000) != 0) continue;
    ASSERT_EQ(AacDecSbrBuildPatches(t, 16000), 0) << stop;
    ASSERT_EQ(AacDecSbrLimiterTable(t, h), 0) << stop;
    const AacDecSbrPatch& last = t.patches[t.nPatches - 1];
    EXPECT_LE(last.targetStart + last.bands, 64);
    for (int p = 0; p < t.nPatches; ++p) EXPECT_GE(t.patches[p].sourceStart, 0);
    EXPECT_LE(t.nLimiter, 12);
    EXPECT_EQ(t.limiter[0], t.kx);
    EXPECT_EQ(t.limiter[t.nLimiter], t.end);
  }
}

}  // namespace
}  // namespace zkaudec::aac::sbr
