/*
 * Checks the fixed-point primitives in two steps. Hand-worked results first pin down the portable
 * forms on any target, covering saturation, wrapping, flooring and the choice of 16-bit halves.
 * Where the ARM forms are built, they are then compared with the portable ones over pairs from one
 * operand list, so the portable results serve as the reference. Elsewhere that comparison is
 * skipped.
 */
#include "platform/dsp.h"

#include <gtest/gtest.h>

#include <random>

namespace zkaudec {
namespace {

#if defined(ZKAUDEC_ARM_DSP)
// Operands that reach every edge: the extremes of each half as well as random words.
std::vector<int32_t> Operands() {
  // 0x80007FFF, for example, holds -32768 in its high half and 32767 in its low one.
  std::vector<int32_t> values = {0,          1,
                                 -1,         INT32_MAX,
                                 INT32_MIN,  0x7FFF,
                                 -0x8000,    0x8000,
                                 0x7FFF0000, int32_t(0x80000000u | 0x7FFF),
                                 0x00018000, int32_t(0xFFFF8000u)};
  // The fixed seed repeats the same words on each run; with the twelve above they make 52
  // operands, so 2704 ordered pairs.
  std::mt19937 random(11);
  for (int i = 0; i < 40; ++i) values.push_back(int32_t(random()));
  return values;
}
#endif

TEST(Dsp, PortableFormsFollowTheirDefinitions) {
  using namespace dsp_portable;
  EXPECT_EQ(QAdd(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(QSub(INT32_MIN, 1), INT32_MIN);
  EXPECT_EQ(QDAdd(0, 0x40000000), INT32_MAX);
  // Doubling INT32_MIN saturates to INT32_MIN, and 0 - INT32_MIN = 2^31 saturates again.
  EXPECT_EQ(QDSub(0, INT32_MIN), INT32_MAX);
  EXPECT_EQ(SmulBB(0x0001FFFF, 0x00020003), -3);
  EXPECT_EQ(SmulWB(0x10000, 0x7FFF), 0x7FFF);
  EXPECT_EQ(SmulWT(-1, 0x00010000), -1);          // floor
  EXPECT_EQ(SmlaBB(INT32_MAX, 1, 1), INT32_MIN);  // the accumulation wraps
  EXPECT_EQ(SmlaBT(10, 0x00010003, 0x00020001), 16);
  // The accumulator comes first: 10 + 3 x -2 = 4, from the high half of the second operand and the
  // low half of the third.
  EXPECT_EQ(SmlaTB(10, 0x00030001, 0x0001FFFE), 4);
  EXPECT_EQ(SmlaTT(INT32_MIN, int32_t(0xFFFF0000u), 0x00010000), INT32_MAX);
  EXPECT_EQ(MulHigh(INT32_MIN, INT32_MIN), 0x40000000);
  EXPECT_EQ(ShiftRightClamped(-5, 1), -3);  // floor
  EXPECT_EQ(ShiftRightClamped(0x40000000, 30), 1);
  // Counts above 31 leave only the sign: 0 here, -1 for a negative value.
  EXPECT_EQ(ShiftRightClamped(INT32_MAX, 40), 0);
  EXPECT_EQ(ShiftRightClamped(-5, 255), -1);
  EXPECT_EQ(Clz(0), 32);
  EXPECT_EQ(Clz(1), 31);
  EXPECT_EQ(SignedSaturate<16>(40000), 32767);
  EXPECT_EQ(SignedSaturate<16>(-40000), -32768);
}

// On ARM the instruction forms must give the bits of the portable ones.
TEST(Dsp, InstructionFormsGiveThePortableBits) {
#if defined(ZKAUDEC_ARM_DSP)
  const auto values = Operands();
  for (int32_t a : values) {
    EXPECT_EQ(dsp_arm::Clz(uint32_t(a)), dsp_portable::Clz(uint32_t(a)));
    EXPECT_EQ(dsp_arm::SignedSaturate<16>(a), dsp_portable::SignedSaturate<16>(a));
    // An ARM shift by register reads the low byte of its count, hence 0 to 255.
    for (int n = 0; n < 256; ++n) EXPECT_EQ(dsp_arm::ShiftRightClamped(a, n), dsp_portable::ShiftRightClamped(a, n));
    for (int32_t b : values) {
      EXPECT_EQ(dsp_arm::QAdd(a, b), dsp_portable::QAdd(a, b));
      EXPECT_EQ(dsp_arm::QSub(a, b), dsp_portable::QSub(a, b));
      EXPECT_EQ(dsp_arm::QDAdd(a, b), dsp_portable::QDAdd(a, b));
      EXPECT_EQ(dsp_arm::QDSub(a, b), dsp_portable::QDSub(a, b));
      EXPECT_EQ(dsp_arm::SmulBB(a, b), dsp_portable::SmulBB(a, b));
      EXPECT_EQ(dsp_arm::SmulBT(a, b), dsp_portable::SmulBT(a, b));
      EXPECT_EQ(dsp_arm::SmulWB(a, b), dsp_portable::SmulWB(a, b));
      EXPECT_EQ(dsp_arm::SmulWT(a, b), dsp_portable::SmulWT(a, b));
      EXPECT_EQ(dsp_arm::MulHigh(a, b), dsp_portable::MulHigh(a, b));
      EXPECT_EQ(dsp_arm::SmlaBB(a, b, 12345), dsp_portable::SmlaBB(a, b, 12345));
      // Here a is the accumulator, and a ^ b varies the second factor without a third loop.
      EXPECT_EQ(dsp_arm::SmlaBT(a, b, a ^ b), dsp_portable::SmlaBT(a, b, a ^ b));
      EXPECT_EQ(dsp_arm::SmlaTB(a, b, a ^ b), dsp_portable::SmlaTB(a, b, a ^ b));
      EXPECT_EQ(dsp_arm::SmlaTT(a, b, a ^ b), dsp_portable::SmlaTT(a, b, a ^ b));
      EXPECT_EQ(dsp_arm::SmlaWB(a, b, a ^ b), dsp_portable::SmlaWB(a, b, a ^ b));
      EXPECT_EQ(dsp_arm::SmlaWT(a, b, a ^ b), dsp_portable::SmlaWT(a, b, a ^ b));
    }
  }
#else
  GTEST_SKIP() << "not an ARMv5TE processor";
#endif
}

}  // namespace
}  // namespace zkaudec
