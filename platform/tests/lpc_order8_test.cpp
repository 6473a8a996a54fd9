#include "platform/lpc_order8.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zkaudec {
namespace {

// The portable form on numbers worked by hand.
TEST(LpcOrder8, PortableFormOnWorkedSamples) {
  // 2 s[n-1] - s[n-2] carries a straight line on, the residuals adding to it.
  std::vector<int32_t> line = {0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 10, 0};
  const int32_t slope[8] = {2, -1, 0, 0, 0, 0, 0, 0};
  dsp_portable::LpcRestoreOrder8(line.data(), uint32_t(line.size()), slope, 0);
  EXPECT_EQ(line, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 31}));

  // The shift rounds toward minus infinity: 3 x -5 / 2 = -7.5 gives -8, 3 x -8 / 2 = -12, 3 x -11 / 2 = -16.5 -17.
  std::vector<int32_t> halves = {0, 0, 0, 0, 0, 0, 0, -5, 0, 1, 0};
  const int32_t oneAndHalf[8] = {3, 0, 0, 0, 0, 0, 0, 0};
  dsp_portable::LpcRestoreOrder8(halves.data(), uint32_t(halves.size()), oneAndHalf, 1);
  EXPECT_EQ(halves, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, -5, -8, -11, -17}));

  // Products and sums wrap at 32 bits: 2^30 x 4 from the oldest tap and 1 x 7 from the newest make 7.
  std::vector<int32_t> wrap = {4, 0, 0, 0, 0, 0, 0, 7, 0};
  const int32_t wide[8] = {1, 0, 0, 0, 0, 0, 0, 1 << 30};
  dsp_portable::LpcRestoreOrder8(wrap.data(), uint32_t(wrap.size()), wide, 0);
  EXPECT_EQ(wrap[8], 7);
}

// On ARM the instruction form must give the portable bits for odd and even counts, touch no sample past the count,
// and leave the coefficients as they were.
TEST(LpcOrder8, InstructionFormGivesThePortableBits) {
#if defined(ZKAUDEC_ARM_DSP)
  std::mt19937 random(8);
  for (uint32_t round = 0; round < 300; ++round) {
    const uint32_t count = round % 40;
    const uint32_t shift = round % 32;
    std::vector<int32_t> s(count + 2);
    for (int32_t& x : s) x = round % 3 == 0 ? int32_t(random()) : int32_t(random() % 65536) - 32768;
    int32_t coefs[8];
    for (int32_t& c : coefs) c = round % 2 ? int32_t(random()) : int32_t(random() % 32768) - 16384;
    const std::vector<int32_t> c0(coefs, coefs + 8);
    std::vector<int32_t> expected = s;
    dsp_arm::LpcRestoreOrder8(s.data(), count, coefs, shift);
    dsp_portable::LpcRestoreOrder8(expected.data(), count, coefs, shift);
    EXPECT_EQ(s, expected) << round;
    EXPECT_EQ(std::vector<int32_t>(coefs, coefs + 8), c0) << round;
  }
#else
  GTEST_SKIP() << "not an ARMv5TE processor";
#endif
}

}  // namespace
}  // namespace zkaudec
