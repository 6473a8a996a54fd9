// Dynamic range control against 2^(d/24) in doubles: the deepest cut and the largest boost that a payload can ask
// for, the steps between factors of two, the cut and boost factors, and the payloads of other programs.
#include "decoders/aac/drc.h"
#include "tests/support/bit_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zkaudec::aac::testing {
namespace {

// The steps in integers: q = d / 24 truncated, r = d - 24 q; the whole factors of two as a shift, then 4 x
// floor(v g / 2^16) with g = round(8192 x 2^((24 + r) / 24)), 2^(r/24) in Q14.
int64_t Controlled(int64_t v, int d) {
  const int q = d / 24, r = d - 24 * q;
  v = d < 0 ? v >> -q : v * (int64_t(1) << q);
  if (r == 0) return v;
  const int64_t g = std::llround(8192 * std::pow(2.0, (24 + r) / 24.0));
  return 4 * static_cast<int64_t>(std::floor(double(v) * double(g) / 65536));
}

// A payload of one band over the whole window: `control` quarter steps, a cut where `sign` is set.
void SendOneBand(AacDecDrcState& state, uint8_t sign, uint8_t control) {
  state.dataPresent = 1;
  state.payloadCount = 1;
  state.payload = {};
  state.payload.numBands = 1;
  state.payload.sign[0] = sign, state.payload.control[0] = control;
}

// d = reference - ctl - 108 for a cut, ctl + reference - 108 for a boost (factors of 1.0): a reference level of
// 0 and ctl 127 cut by 235 quarter steps (nine whole factors of two and 19 steps); a reference of 127 and ctl 127
// boost by 146. The gain is 2^(d/24) within two truncating products, and exactly the integer steps of Controlled.
TEST(AacDynamicRange, TheDeepestCutAndTheLargestBoost) {
  struct Row {
    uint8_t sign, reference;
    int32_t value;
    int d;
  };
  for (const Row row : {Row{1, 0, 1 << 30, -235}, Row{1, 0, -(1 << 29), -235}, Row{1, 40, 1 << 30, -195},
                        Row{0, 127, 1000, 146}, Row{0, 127, -300000, 146}}) {
    AacDecDrcState state;
    AacDecDrcCreate(state, 1024);
    SendOneBand(state, row.sign, 127);
    state.payload.refLevelPresent = 1, state.payload.refLevel = row.reference;
    AacDecDrcAssign(state, 1);
    std::vector<int32_t> spectrum(1024, row.value);
    AacDecDrcApply(state, spectrum.data(), 0);
    const double expected = row.value * std::pow(2.0, row.d / 24.0);
    for (int k : {0, 1023}) EXPECT_NEAR(spectrum[size_t(k)], expected, 2 + std::fabs(expected) * 2e-3) << row.d;
    EXPECT_EQ(spectrum[0], Controlled(row.value, row.d)) << row.d;
  }
}

// The cut factor scales only the cuts and the boost factor only the boosts (Q10): a cut of ctl 48 at 0.5 and a
// boost of ctl 12 at 2.0 both move by 24 quarter steps, a factor of two each way.
TEST(AacDynamicRange, CutAndBoostFactorsScaleTheirOwnDirection) {
  struct Row {
    uint8_t sign, control;
    int32_t expected;
  };
  for (const Row row : {Row{1, 48, 500}, Row{0, 12, 2000}}) {
    AacDecDrcState state;
    AacDecDrcCreate(state, 1024);
    state.cut = 512, state.boost = 2048;
    SendOneBand(state, row.sign, row.control);
    AacDecDrcAssign(state, 1);
    std::vector<int32_t> spectrum(1024, 1000);
    AacDecDrcApply(state, spectrum.data(), 0);
    EXPECT_EQ(spectrum[0], row.expected) << int(row.sign);
    EXPECT_EQ(spectrum[1023], row.expected) << int(row.sign);
  }
}

// A payload for a program's channels (pce_tag_present) counts its tag byte, is read and dropped: nothing is stored
// for the frame, and the channels keep the payload they were given before.
TEST(AacDynamicRange, AProgramsPayloadIsCountedAndDropped) {
  AacDecDrcState state;
  AacDecDrcCreate(state, 1024);
  state.payloadCount = 1;
  state.payload = {};
  state.payload.numBands = 1;
  state.payload.sign[0] = 1, state.payload.control[0] = 24;
  AacDecDrcAssign(state, 1);
  zkaudec::testing::BitWriter w;
  w.Put(1, 1);   // pce_tag_present
  w.Put(5, 4);   // pce_instance_tag
  w.Put(0, 4);   // drc_tag_reserved_bits
  w.Put(0, 1);   // excluded_chns_present
  w.Put(0, 1);   // drc_bands_present
  w.Put(0, 1);   // prog_ref_level_present
  w.Put(0, 1);   // dyn_rng_sgn
  w.Put(90, 7);  // dyn_rng_ctl
  w.Put(0, 12);
  AacDecReader r;
  AacDecReaderInit(r, w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
  EXPECT_EQ(AacDecDrcParse(r, state), 3);  // the extension type's byte, the tag's, the one band's
  EXPECT_EQ(r.position, 20u);
  EXPECT_EQ(state.payloadCount, 0);
  EXPECT_EQ(state.pceTag, 5);
  AacDecDrcAssign(state, 1);
  state.dataPresent = 1;
  std::vector<int32_t> spectrum(1024, 1000);
  AacDecDrcApply(state, spectrum.data(), 0);
  EXPECT_EQ(spectrum[100], 500);  // still the earlier cut by a half
}

// Steps that are not whole factors of two: 2^(d/24) with d = -ctl for a cut and +ctl for a boost (reference and
// target levels equal), within 0.2 per cent of the double-precision value (two truncating products).
TEST(AacDynamicRange, QuarterStepsBetweenFactorsOfTwo) {
  struct Row {
    uint8_t sign, control;
  };
  for (const Row row : {Row{1, 1}, Row{1, 12}, Row{1, 36}, Row{1, 47}, Row{0, 6}, Row{0, 30}}) {
    AacDecDrcState state;
    AacDecDrcCreate(state, 1024);
    SendOneBand(state, row.sign, row.control);
    AacDecDrcAssign(state, 1);
    std::vector<int32_t> spectrum(1024, 1000);
    AacDecDrcApply(state, spectrum.data(), 0);
    const double expected = 1000 * std::pow(2.0, (row.sign ? -1 : 1) * row.control / 24.0);
    for (int k : {0, 1023})
      EXPECT_NEAR(spectrum[size_t(k)], expected, 2 + expected * 2e-3) << int(row.sign) << " " << int(row.control);
  }
}

}  // namespace
}  // namespace zkaudec::aac::testing
