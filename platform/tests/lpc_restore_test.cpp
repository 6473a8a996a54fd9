#include "platform/lpc_restore.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zkaudec {
namespace {

// The portable form on numbers worked by hand.
TEST(LpcRestore, Order8PortableFormOnWorkedSamples) {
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
TEST(LpcRestore, Order8InstructionFormGivesThePortableBits) {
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

// Groups of four taps on numbers worked by hand: 2 s[n-1] - s[n-8] over the zeros between, the newest and the oldest
// tap both taken: s[8] = 0 + 14 - 0, s[9] = 1 + 28 - 1, s[10] = -2 + 56 - 2.
TEST(LpcRestore, GroupsPortableFormOnWorkedSamples) {
  std::vector<int32_t> s = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, -2};
  const int32_t coefs[9] = {2, 0, 0, 0, 0, 0, 0, -1, 0};
  dsp_portable::LpcRestoreGroups(s.data(), uint32_t(s.size()), 8, coefs, 0);
  EXPECT_EQ(s, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 14, 28, 52}));
}

// On ARM the grouped instruction form must give the portable bits for every group count and odd and even counts,
// with zero padding as a predictor of lower order has it.
TEST(LpcRestore, GroupsInstructionFormGivesThePortableBits) {
#if defined(ZKAUDEC_ARM_DSP)
  std::mt19937 random(4);
  for (uint32_t round = 0; round < 400; ++round) {
    const uint32_t order = 1 + round % kLpcMaxOrder;
    const uint32_t taps = (order + 3) / 4 * 4;
    const uint32_t count = taps + round % 9;
    const uint32_t shift = (round * 5) % 32;
    std::vector<int32_t> s(count + 2), coefs(taps + 1, 0);
    for (int32_t& x : s) x = round % 3 == 0 ? int32_t(random()) : int32_t(random() % 65536) - 32768;
    for (uint32_t j = 0; j < order; ++j) coefs[j] = round % 2 ? int32_t(random()) : int32_t(random() % 32768) - 16384;
    const std::vector<int32_t> c0 = coefs;
    std::vector<int32_t> expected = s;
    dsp_arm::LpcRestoreGroups(s.data(), count, taps, coefs.data(), shift);
    dsp_portable::LpcRestoreGroups(expected.data(), count, taps, coefs.data(), shift);
    EXPECT_EQ(s, expected) << round;
    EXPECT_EQ(coefs, c0) << round;
  }
#else
  GTEST_SKIP() << "not an ARMv5TE processor";
#endif
}

// The 64-bit form on numbers worked by hand.
TEST(LpcRestore, WidePortableFormOnWorkedSamples) {
  // Order 3 at shift 2: (5 x 12 - 2 x 8 + 1 x 4) / 4 = 12, plus the residual 1; then (5 x 13 - 2 x 12 + 8) / 4 =
  // 49 / 4, floored to 12, plus -2.
  std::vector<int32_t> small = {4, 8, 12, 1, -2};
  const int32_t three[3] = {5, -2, 1};
  dsp_portable::LpcRestoreWide(small.data(), uint32_t(small.size()), 3, three, 2);
  EXPECT_EQ(small, (std::vector<int32_t>{4, 8, 12, 13, 10}));

  // 32 taps of (2^31 - 1) x (2^31 - 1) sum to 2^5 (2^62 - 2^32 + 1) = 2^67 - 2^37 + 2^5, past 64 bits: what stays
  // is -2^37 + 2^5, which shifted right by 5 is -2^32 + 1, whose low word is 1.
  std::vector<int32_t> wide(33, INT32_MAX);
  wide[32] = 0;
  const std::vector<int32_t> coefs(32, INT32_MAX);
  dsp_portable::LpcRestoreWide(wide.data(), 33, 32, coefs.data(), 5);
  EXPECT_EQ(wide[32], 1);
  // A single tap of -2^31 x 2^31 - 1 = -2^62 + 2^31, shifted by 31: -2^31 + 1.
  std::vector<int32_t> one = {INT32_MAX, 0};
  const int32_t lowest[1] = {INT32_MIN};
  dsp_portable::LpcRestoreWide(one.data(), 2, 1, lowest, 31);
  EXPECT_EQ(one[1], INT32_MIN + 1);
}

// On ARM the 64-bit instruction form must give the portable bits for every order, whole groups of four taps or not.
TEST(LpcRestore, WideInstructionFormGivesThePortableBits) {
#if defined(ZKAUDEC_ARM_DSP)
  std::mt19937 random(32);
  for (uint32_t round = 0; round < 400; ++round) {
    const uint32_t order = 1 + round % kLpcMaxOrder;
    const uint32_t count = order + round % 7;
    const uint32_t shift = (round * 7) % 32;
    std::vector<int32_t> s(count + 2), coefs(order);
    for (int32_t& x : s) x = round % 3 == 0 ? int32_t(random()) : int32_t(random() % (1 << 24)) - (1 << 23);
    for (int32_t& c : coefs) c = round % 2 ? int32_t(random()) : int32_t(random() % 32768) - 16384;
    const std::vector<int32_t> c0 = coefs;
    std::vector<int32_t> expected = s;
    dsp_arm::LpcRestoreWide(s.data(), count, order, coefs.data(), shift);
    dsp_portable::LpcRestoreWide(expected.data(), count, order, coefs.data(), shift);
    EXPECT_EQ(s, expected) << round;
    EXPECT_EQ(coefs, c0) << round;
  }
#else
  GTEST_SKIP() << "not an ARMv5TE processor";
#endif
}

}  // namespace
}  // namespace zkaudec
