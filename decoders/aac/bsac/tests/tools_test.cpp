// The spectral tools on hand-built frames: rescaling, noise substitution, intensity stereo and TNS.
#include "decoders/aac/bsac/syntax.h"
#include "decoders/aac/bsac/tests/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace zkaudec::bsac {
namespace {

std::unique_ptr<BsacDecFrame> Blank(int channels, int rate, uint8_t sequence, int maxSfb) {
  auto state = std::make_unique<BsacDecFrame>();
  state->stream = testing::Stream(channels, rate);
  state->header.windowSequence = sequence;
  state->header.maxSfb = maxSfb;
  testing::GroupsOf(state->header, 0);
  return state;
}

TEST(BsacTools, RescaleByTableWithInterpolationAboveItsEnd) {
  struct Case {
    int sf, q;
    int32_t expected;
  };
  const Case cases[] = {{68, 1, 0},   {100, 1000, 79999}, {100, -1000, -79999},
                        {67, 500, 0}, {191, 1, 56431603}, {100, 9000, 0}};
  for (const Case& c : cases) {
    auto s = Blank(1, 48000, kOnlyLong, 1);
    s->info.scf[0][0] = c.sf;
    s->spectra.spectrum[0][0] = c.q;
    s->spectra.spectrum[0][1] = 8191;
    ASSERT_EQ(BsacDecDequant(*s), S_OK);
    if (c.q == 9000) {
      EXPECT_EQ(s->spectra.spectrum[0][0], s->spectra.spectrum[0][1]);  // taken as 8191
    } else {
      EXPECT_EQ(s->spectra.spectrum[0][0], c.expected) << c.sf << " " << c.q;
    }
  }
  auto s = Blank(1, 48000, kOnlyLong, 2);
  s->info.scf[0][1] = 192;
  EXPECT_EQ(BsacDecDequant(*s), CodecErrBadData);
}

TEST(BsacTools, NoiseSameBandsCarryTheSameNoiseInBothChannels) {
  auto s = Blank(2, 48000, kOnlyLong, 20);
  for (int band = 10; band < 14; ++band) {
    s->info.noise[0][band] = s->info.noise[1][band] = 1;
    s->info.scf[0][band] = s->info.scf[1][band] = 150;
  }
  s->info.noiseSame[11] = s->info.noiseSame[12] = 1;
  s->noiseSeed = 12345;
  BsacDecPns(*s);
  const int16_t* offsets = s->stream.longOffsets;
  for (int band = 10; band < 14; ++band) {
    bool same = true, silent = true;
    for (int i = offsets[band]; i < offsets[band + 1]; ++i) {
      same &= s->spectra.spectrum[0][i] == s->spectra.spectrum[1][i];
      silent &= s->spectra.spectrum[0][i] == 0;
    }
    EXPECT_EQ(same, band == 11 || band == 12) << band;
    EXPECT_FALSE(silent) << band;
  }
}

TEST(BsacTools, NoiseFillsShortWindowsAndQuietBandsStaySilent) {
  auto s = Blank(1, 44100, kEightShort, 10);
  testing::GroupsOf(s->header, 0x40);  // windows 0 and 1 grouped, the others alone
  s->info.noise[0][3] = 1;             // group 0, band 3: windows 0 and 1
  s->info.scf[0][3] = 140;
  s->info.noise[0][2 * 10 + 5] = 1;  // group 2 (window 3), band 5, below the gain table
  s->info.scf[0][2 * 10 + 5] = 90;
  s->noiseSeed = 99;
  BsacDecPns(*s);
  const int16_t* offsets = s->stream.shortOffsets;
  for (int w = 0; w < kWindows; ++w) {
    int nonZero = 0;
    for (int k = 0; k < kShortLength; ++k) nonZero += s->spectra.shortSpectra[0][w][k] != 0;
    EXPECT_EQ(nonZero, w < 2 ? offsets[4] - offsets[3] : 0) << "window " << w;
  }
  for (int i = 0; i < kMaxFrameLength; ++i) ASSERT_EQ(s->spectra.spectrum[0][i], 0);
  // A band whose noise has no energy stays zero, with no division by it.
  int32_t values[1] = {7};
  uint32_t seed = 0;
  while (true) {
    uint32_t next = seed * 1664525u + 1013904223u;
    if (((int32_t(next) >> 8) * 110 >> 24) == 0) break;
    ++seed;
  }
  EXPECT_FALSE(BsacDecNoiseBand(values, 1, seed));
  EXPECT_EQ(values[0], 0);
}

TEST(BsacTools, IntensityPositionsBeyondTheTableAreComputed) {
  auto s = Blank(2, 48000, kOnlyLong, 4);
  for (int i = 0; i < 16; ++i) s->spectra.spectrum[0][i] = 1 << 20;
  s->info.intensity[0] = 1;
  s->info.scf[1][0] = 20;  // 2^(15 - 5)
  s->info.intensity[1] = 2;
  s->info.scf[1][1] = -20;  // 2^(15 + 5), out of phase
  s->info.intensity[2] = 1;
  s->info.scf[1][2] = 2;  // 2^(15 - 0.5)
  BsacDecIntensity(*s);
  EXPECT_EQ(s->spectra.spectrum[1][0], (1 << 20) / 32);
  EXPECT_EQ(s->spectra.spectrum[1][4], -(1 << 25));
  EXPECT_EQ(s->spectra.spectrum[1][8], int32_t(std::floor(std::pow(2.0, 14.5)) * (1 << 20) / 32768));
  EXPECT_EQ(s->spectra.spectrum[1][12], 0);
}

TEST(BsacTools, TnsCapsOrderAndBandsAndRefusesFiltersBelowBandZero) {
  const auto run = [](int order, int top, int length, int maxSfb) {
    auto s = Blank(1, 48000, kOnlyLong, maxSfb);
    s->header.tnsPresent[0] = true;
    BsacDecTnsData& tns = s->header.tns[0];
    tns.windows = 1;
    tns.window[0].filters = 1;
    tns.window[0].width = 4;
    BsacDecTnsFilterData& f = tns.window[0].filter[0];
    f.top = int8_t(top);
    f.bottom = int8_t(top - length);
    f.order = int8_t(order);
    for (int k = 0; k < 20; ++k) f.coefficients[k] = int16_t(k % 2 == 0 ? 3 : -2);
    for (int i = 0; i < kMaxFrameLength; ++i) s->spectra.spectrum[0][i] = (i * 7919) % 20000 - 10000;
    const Result result = BsacDecTnsChannel(*s, 0);
    return std::make_pair(result, std::move(s));
  };
  const auto [r20, s20] = run(20, 49, 30, 49);
  const auto [r12, s12] = run(12, 49, 30, 49);
  ASSERT_EQ(r20, S_OK);
  ASSERT_EQ(r12, S_OK);
  const int16_t* offsets = s20->stream.longOffsets;
  int changed = 0;
  for (int i = 0; i < kMaxFrameLength; ++i) {
    ASSERT_EQ(s20->spectra.spectrum[0][i], s12->spectra.spectrum[0][i]) << i;  // order 20 is cut to 12
    const bool inside = i >= offsets[19] && i < offsets[40];                   // 48 kHz: at most band 40
    if (!inside) {
      ASSERT_EQ(s20->spectra.spectrum[0][i], (i * 7919) % 20000 - 10000) << i;
    }
    changed += inside && s20->spectra.spectrum[0][i] != (i * 7919) % 20000 - 10000;
  }
  EXPECT_GT(changed, 100);
  EXPECT_EQ(run(4, 10, 20, 49).first, CodecErrBadData);  // from band -10 to 10
  EXPECT_EQ(run(4, 0, 20, 49).first, S_OK);              // from band -20 to 0: nothing to filter
}

TEST(BsacTools, MidSideTakesFlaggedBandsOrAllOfThem) {
  for (const bool all : {false, true}) {
    auto s = Blank(2, 48000, kOnlyLong, 3);
    s->header.msAll = all;
    s->info.msUsed[1] = 1;
    for (int i = 0; i < 12; ++i) {
      s->spectra.spectrum[0][i] = 10 + i;
      s->spectra.spectrum[1][i] = 3;
    }
    BsacDecMs(*s);
    for (int i = 0; i < 12; ++i) {
      const bool mixed = all || (i >= 4 && i < 8);  // band 1 at 48 kHz
      EXPECT_EQ(s->spectra.spectrum[0][i], mixed ? 13 + i : 10 + i) << i;
      EXPECT_EQ(s->spectra.spectrum[1][i], mixed ? 7 + i : 3) << i;
    }
  }
}

}  // namespace
}  // namespace zkaudec::bsac
