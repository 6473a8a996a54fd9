// Dynamic range control at the ends of its range: the deepest cut and the largest boost that a payload can ask
// for, against 2^(d/24) in doubles.
#include "decoders/aac/drc.h"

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
    state.dataPresent = 1;
    state.payloadCount = 1;
    state.payload = {};
    state.payload.numBands = 1;
    state.payload.sign[0] = row.sign, state.payload.control[0] = 127;
    state.payload.refLevelPresent = 1, state.payload.refLevel = row.reference;
    AacDecDrcAssign(state, 1);
    std::vector<int32_t> spectrum(1024, row.value);
    AacDecDrcApply(state, spectrum.data(), 0);
    const double expected = row.value * std::pow(2.0, row.d / 24.0);
    for (int k : {0, 1023}) EXPECT_NEAR(spectrum[size_t(k)], expected, 2 + std::fabs(expected) * 2e-3) << row.d;
    EXPECT_EQ(spectrum[0], Controlled(row.value, row.d)) << row.d;
  }
}

}  // namespace
}  // namespace zkaudec::aac::testing
