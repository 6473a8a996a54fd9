#include "platform/window_pair.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zkaudec {
namespace {

// The portable form on numbers worked by hand: eight products of -2^31 x -2^31 wrap to 0 (8 x 2^62 = 2^65), and
// the second sum is 8 x -2^31 plus the small products 3 + 5 + ... + 17 of the other run.
TEST(WindowPair, SumsOfEightStepsWrapIn64Bits) {
  std::vector<int32_t> a(8 * kWindowPairStride, 7), b(8 * kWindowPairStride, 7), c(32);
  for (int q = 0; q < 8; ++q) {
    a[q * kWindowPairStride] = INT32_MIN;
    b[q * kWindowPairStride] = 2 * q + 3;
    c[4 * q] = INT32_MIN;
    c[4 * q + 1] = 0;
    c[4 * q + 2] = 1;
    c[4 * q + 3] = 1;
  }
  uint64_t sums[2];
  dsp_portable::WindowPairSums(a.data(), b.data(), c.data(), sums);
  EXPECT_EQ(sums[0], 0u);
  EXPECT_EQ(sums[1], uint64_t(-(int64_t(8) << 31) + 80));
}

// On ARM the instruction form must give the portable bits and leave the inputs as they were.
TEST(WindowPair, InstructionFormGivesThePortableBits) {
#if defined(ZKAUDEC_ARM_DSP)
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<int32_t> a(8 * kWindowPairStride), b(8 * kWindowPairStride), c(32);
    for (int32_t& x : a) x = int32_t(random());
    for (int32_t& x : b) x = int32_t(random());
    for (int32_t& x : c) x = round % 2 ? int32_t(random()) : int32_t(random() % 200001) - 100000;
    const std::vector<int32_t> a0 = a, b0 = b, c0 = c;
    uint64_t sums[2], expected[2];
    dsp_arm::WindowPairSums(a.data(), b.data(), c.data(), sums);
    dsp_portable::WindowPairSums(a.data(), b.data(), c.data(), expected);
    EXPECT_EQ(sums[0], expected[0]) << round;
    EXPECT_EQ(sums[1], expected[1]) << round;
    EXPECT_TRUE(a == a0 && b == b0 && c == c0) << round;
  }
#else
  GTEST_SKIP() << "not an ARMv5TE processor";
#endif
}

}  // namespace
}  // namespace zkaudec
