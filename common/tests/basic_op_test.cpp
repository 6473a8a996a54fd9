/*
 * Checks the fixed-point operators at hand-picked edges, where saturation, wrapping, flooring and
 * over-wide shift counts show, and their products also against 64-bit arithmetic on random
 * operands. The random generators have fixed seeds, so a failure repeats with the same operands.
 * Some edges are static assertions too, which cover constant evaluation as the tests cover run
 * time. The interpolated functions are compared with the floating-point ones within a tolerance,
 * their tables exactly.
 */
#include "common/basic_op.h"

#include "common/tables/basic_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zkaudec {
namespace {

// Both widths of Saturate16 at the edges of the 16-bit range and of their own, at compile time and at run time.
TEST(BasicOp, SixteenBitSaturationOfBothWidths) {
  struct Edge {
    int32_t in;
    int16_t out;
  };
  constexpr Edge kEdges[] = {
      {0, 0},           {-1, -1},       {32767, 32767},   {32768, 32767},     {-32768, -32768},
      {-32769, -32768}, {65535, 32767}, {-65536, -32768}, {INT32_MAX, 32767}, {INT32_MIN, -32768}};
  static_assert(Saturate16(int32_t(32768)) == 32767 && Saturate16(int32_t(-32769)) == -32768);
  static_assert(Saturate16(int32_t(INT32_MIN)) == -32768 && Saturate16(int64_t(INT32_MIN) - 1) == -32768);
  for (const Edge& e : kEdges) {
    volatile int32_t in = e.in;  // keeps the run-time path
    EXPECT_EQ(Saturate16(int32_t(in)), e.out) << e.in;
    EXPECT_EQ(Saturate16(int64_t(in)), e.out) << e.in;
  }
  // The low 32 bits of 2^40 are 0, so narrowing before the range test would give 0 here instead of
  // the limit.
  EXPECT_EQ(Saturate16(int64_t(1) << 40), 32767);
  EXPECT_EQ(Saturate16(-(int64_t(1) << 40)), -32768);
}

TEST(BasicOp, ShiftsSaturateAtTheEdges) {
  // 1 x 2^15 is 32768 and has to be cut to 32767, while -1 x 2^15 is -32768 and fits exactly.
  EXPECT_EQ(BasicOpShl(1, 15), 32767);
  EXPECT_EQ(BasicOpShl(-1, 15), -32768);
  EXPECT_EQ(BasicOpShl(0, 20), 0);
  // A negative count reverses the direction: 16384 shifted left by -1 is 8192.
  EXPECT_EQ(BasicOpShl(16384, -1), 8192);
  EXPECT_EQ(BasicOpShr(-1, 20), -1);
  EXPECT_EQ(BasicOpShr(100, -2), 400);
  // The R forms round halves upward: 3 / 2 gives 2 and, further down, -3 / 2 gives -1.
  EXPECT_EQ(BasicOpShrR(3, 1), 2);
  EXPECT_EQ(BasicOpShrR(-32768, -20), -32768);
  EXPECT_EQ(BasicOpLShl(0x20000000, 2), kMax32);
  EXPECT_EQ(BasicOpLShl(-0x40000000, 1), kMin32);
  EXPECT_EQ(BasicOpLShl(-0x40000001, 1), kMin32);
  EXPECT_EQ(BasicOpLShl(5, 40), kMax32);
  EXPECT_EQ(BasicOpLShr(kMin32, 40), -1);
  EXPECT_EQ(BasicOpLShrR(3, 1), 2);
  EXPECT_EQ(BasicOpLShrR(-3, 1), -1);
  EXPECT_EQ(BasicOpLShrR(12345, 32), 0);
}

TEST(BasicOp, NormalisationCounts) {
  // The count is the left shift that brings the value to full scale: 1 << 30 is 0x40000000, -1 <<
  // 31 is kMin32. Zero has no such shift and counts 0.
  EXPECT_EQ(BasicOpNormL(1), 30);
  EXPECT_EQ(BasicOpNormL(-1), 31);
  EXPECT_EQ(BasicOpNormL(kMin32), 0);
  EXPECT_EQ(BasicOpNormL(0), 0);
  EXPECT_EQ(BasicOpNormS(1), 14);
  EXPECT_EQ(BasicOpNormS(-1), 15);
  EXPECT_EQ(BasicOpNormS(-32768), 0);
  int32_t value = -0x40000000;
  EXPECT_EQ(BasicOpNormalizeL(&value), 1);  // not below -0x40000000 until shifted once
  EXPECT_EQ(value, kMin32);
  value = 3;
  EXPECT_EQ(BasicOpNormalizeL(&value), 29);
  EXPECT_EQ(value, 0x60000000);
  // The high word comes first: a 1 there is bit 32 and moves 30 places to bit 62, a 1 in the low
  // word 62 places. Zero gives 63 here, not 0.
  EXPECT_EQ(BasicOpNorm64(0, 0), 63);
  EXPECT_EQ(BasicOpNorm64(1, 0), 30);
  EXPECT_EQ(BasicOpNorm64(0, 1), 62);
}

TEST(BasicOp, RoundingAndProducts) {
  EXPECT_EQ(BasicOpRound(0x7FFFFFFF), 32767);
  EXPECT_EQ(BasicOpMacR(0x7FFF8000, 0, 0), -32768);  // the rounding addition wraps
  // -1 x -1 in Q15 is +1, which the format cannot hold, so the result is the largest value.
  EXPECT_EQ(BasicOpMult(-32768, -32768), 32767);
  EXPECT_EQ(BasicOpLMult(-32768, -32768), kMax32);
  EXPECT_EQ(BasicOpMpy32x16(kMin32, -32768), kMax32);
  EXPECT_EQ(BasicOpMpy32x16(0x00010000, 16384), 0x00008000);
  EXPECT_EQ(BasicOpMulW(kMin32, -32768), kMax32);
  EXPECT_EQ(BasicOpMulW(1, 32767), 0);
  // The product is divided by 65536 and floored before it is doubled: 98301 / 65536 gives 1, then
  // 2. The line above floors to 0.
  EXPECT_EQ(BasicOpMulW(3, 32767), 2);
  EXPECT_EQ(BasicOpMulW(0x10000, 0x18000), -65536);  // only the low half of v counts: -32768
  EXPECT_EQ(BasicOpMpy32x32(kMin32, kMin32), kMax32);
}

// The products against exact arithmetic on random operands.
TEST(BasicOp, ProductsMatchExactArithmetic) {
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    const int32_t a = int32_t(random()), b = int32_t(random());
    const int16_t v = int16_t(random());
    const auto floorDiv = [](int64_t x, int n) { return x >> n; };
    const auto sat = [](int64_t x) { return x > kMax32 ? kMax32 : x < kMin32 ? kMin32 : int32_t(x); };
    EXPECT_EQ(BasicOpMpy32x16(a, v), sat(floorDiv(int64_t(a) * v, 15)));
    // Each factor splits into a signed high and an unsigned low half. The cross products are
    // floored separately and low x low is left out, so the result can fall slightly below the full
    // product shifted by 31.
    const int64_t hiA = a >> 16, hiB = b >> 16, loA = a & 0xFFFF, loB = b & 0xFFFF;
    EXPECT_EQ(BasicOpMpy32x32(a, b), sat(floorDiv(loA * hiB, 15) + floorDiv(loB * hiA, 15) + 2 * hiA * hiB));
  }
}

// The operators that wrap rather than saturate, at their edges.
TEST(BasicOp, WrappingOperators) {
  EXPECT_EQ(BasicOpIMult(-32768, -32768), 0);  // 2^30: its low half is 0
  EXPECT_EQ(BasicOpIMult(300, 300), 24464);    // 90000 - 65536
  EXPECT_EQ(BasicOpIMult(-3, 5), -15);
  EXPECT_EQ(BasicOpLMult0(-32768, -32768), 0x40000000);
  EXPECT_EQ(BasicOpLMult0(-32768, 32767), -1073709056);
  EXPECT_EQ(BasicOpDepositLow(0x12348000), -32768);
  EXPECT_EQ(BasicOpDepositLow(0x7FFF), 32767);
  EXPECT_EQ(BasicOpLShlNoSat(0x40000001, 1), int32_t(0x80000002u));  // no saturation
  EXPECT_EQ(BasicOpLShlNoSat(5, 32), 0);
  EXPECT_EQ(BasicOpLShlNoSat(-8, -2), -2);
  EXPECT_EQ(BasicOpLShlNoSat(-8, -40), -1);
  EXPECT_EQ(BasicOpLShlNoSat(8, -40), 0);
  EXPECT_EQ(BasicOpLShlNoSat(77, 0), 77);
  EXPECT_EQ(BasicOpLShrNoSat(-8, 2), -2);
  EXPECT_EQ(BasicOpLShrNoSat(-8, 33), -1);
  EXPECT_EQ(BasicOpLShrNoSat(0x40000001, -1), int32_t(0x80000002u));
  EXPECT_EQ(BasicOpLShrNoSat(5, -32), 0);
  EXPECT_EQ(BasicOpIdentity(int16_t(-32768)), -32768);
  EXPECT_EQ(BasicOpIdentity(kMin32), kMin32);
}

// The wide products have a form for constant evaluation besides the processor's: the same edges hold there.
static_assert(BasicOpMulW(kMin32, -32768) == kMax32 && BasicOpMulW(3, 32767) == 2 && BasicOpMulW(1, 0x18000) == -2);
// The product already saturates to kMax32; adding it to kMax32, or taking it from kMin32,
// saturates again.
static_assert(BasicOpMacW(kMax32, kMin32, -32768) == kMax32 && BasicOpMsuW(kMin32, kMin32, -32768) == kMin32);
static_assert(BasicOpMulShr16(kMin32, -32768) == 0x40000000 && BasicOpMulShr16(1, -1) == -1);
static_assert(BasicOpMulWShl2(kMin32, -32768) == 0 && BasicOpMulWShl2(-1, 1) == -4);
static_assert(BasicOpMulHigh32Shl1(kMin32, kMin32) == kMin32 && BasicOpMulHigh32Shl2(-1, 1) == -4);

// The 32 x 16 and 32 x 32 products against exact arithmetic, with their edges.
TEST(BasicOp, WideProductsMatchExactArithmetic) {
  const auto sat = [](int64_t x) { return x > kMax32 ? kMax32 : x < kMin32 ? kMin32 : int32_t(x); };
  const auto wrap = [](int64_t x) { return int32_t(uint32_t(uint64_t(x))); };
  EXPECT_EQ(BasicOpMacW(kMax32, kMin32, -32768), kMax32);
  EXPECT_EQ(BasicOpMsuW(kMin32, kMin32, -32768), kMin32);
  EXPECT_EQ(BasicOpMacW(10, 3, 32767), 12);
  EXPECT_EQ(BasicOpMulShr16(kMin32, -32768), 0x40000000);
  EXPECT_EQ(BasicOpMulShr16(1, -1), -1);  // the floor, not a truncation
  EXPECT_EQ(BasicOpMulWShl2(0x40000000, 16384), 0x40000000);
  EXPECT_EQ(BasicOpMulWShl2(kMin32, -32768), 0);            // 2^30 times 4 wraps to 0
  EXPECT_EQ(BasicOpMulHigh32Shl1(kMin32, kMin32), kMin32);  // 2^30 doubled wraps
  EXPECT_EQ(BasicOpMulHigh32Shl2(0x40000000, 0x40000000), 0x40000000);
  EXPECT_EQ(BasicOpMulHigh32Shl1(-1, 1), -2);
  std::mt19937 random(11);
  for (int i = 0; i < 20000; ++i) {
    const int32_t a = int32_t(random()), b = int32_t(random()), acc = int32_t(random());
    const int16_t v = int16_t(random());
    const int64_t exact = int64_t(a) * v, wide = int64_t(a) * b;
    // The floor by division, so that the expected value does not rest on a right shift of a
    // negative number: -1 gives -((1 + 65535) / 65536) = -1, where plain division gives 0.
    const int64_t floored = exact >= 0 ? exact / 65536 : -((-exact + 65535) / 65536);
    // Product and sum saturate separately. With a = kMin32, v = -32768 and acc = -1 the product is
    // cut to 2^31 - 1 and the sum is 2^31 - 2; one final cut would give 2^31 - 1.
    EXPECT_EQ(BasicOpMacW(acc, a, v), sat(int64_t(acc) + sat(2 * floored)));
    EXPECT_EQ(BasicOpMsuW(acc, a, v), sat(int64_t(acc) - sat(2 * floored)));
    EXPECT_EQ(BasicOpMulShr16(a, v), sat(floored));
    EXPECT_EQ(BasicOpMulWShl2(a, v), wrap(floored * 4));
    const int64_t high = wide >= 0 ? wide / (int64_t(1) << 32) : -((-wide + (int64_t(1) << 32) - 1) >> 32);
    EXPECT_EQ(BasicOpMulHigh32Shl1(a, b), wrap(high * 2));
    EXPECT_EQ(BasicOpMulHigh32Shl2(a, b), wrap(high * 4));
  }
}

TEST(BasicOp, Division) {
  EXPECT_EQ(BasicOpDivS(16384, 32767), 16384);
  // A quotient of 1 is out of Q15 range and becomes 32767; 1 / 3 is 10922.67 and is cut to 10922.
  EXPECT_EQ(BasicOpDivS(5, 5), 32767);
  EXPECT_EQ(BasicOpDivS(1, 3), 10922);
  // The divisor counts as a high half: 0x10000 / (2 x 65536) is 0.5, 16384 in Q15.
  EXPECT_EQ(BasicOpDivL(0x10000, 2), 16384);
  EXPECT_EQ(BasicOpDiv32(1, 3), 715827882);
  EXPECT_EQ(BasicOpDiv32(5, 0), kMax32);  // outside the domain, but defined
}

// The interpolation tables come from their formulas at compile time; they equal the published ones.
TEST(BasicOp, TablesEqualThePublishedOnes) {
  for (int i = 0; i < 33; ++i) {
    EXPECT_EQ(basic_op_detail::kLog2Table[i], basic_op_tables::kLog2[i]) << i;
    EXPECT_EQ(basic_op_detail::kPow2Table[i], basic_op_tables::kPow2[i]) << i;
  }
  for (int i = 0; i < 49; ++i) {
    EXPECT_EQ(basic_op_detail::kInvSqrtTable[i], basic_op_tables::kInvSqrt[i]) << i;
    EXPECT_EQ(basic_op_detail::kSqrtTable[i], basic_op_tables::kSqrt[i]) << i;
  }
}

TEST(BasicOp, LogarithmPowerAndRootsFollowTheirFunctions) {
  for (int32_t x : {1, 1000, 123456, 0x40000000, kMax32}) {
    int16_t exponent = 0, fraction = 0;
    BasicOpLog2(x, &exponent, &fraction);
    // The integer part is in `exponent` and the rest in Q15: 1000 gives 9 and about 0.966.
    EXPECT_NEAR(exponent + fraction / 32768.0, std::log2(double(x)), 1e-3) << x;
    EXPECT_NEAR(BasicOpPow2(exponent, fraction), double(x), double(x) * 1e-3 + 1) << x;
    EXPECT_NEAR(BasicOpInvSqrt(x) / 1073741824.0, 1 / std::sqrt(double(x)), 2e-3 / std::sqrt(double(x))) << x;
    EXPECT_NEAR(BasicOpSqrt(x), std::sqrt(x / 2.0), 2) << x;  // fourteen steps: the lowest bit stays 0
  }
  int16_t exponent = 0;
  // The root is that of the argument shifted left by 2, 0x40000000, and `exponent` reports the
  // shift.
  const int32_t root = BasicOpSqrtLExp(0x10000000, &exponent);
  EXPECT_EQ(exponent, 2);
  EXPECT_NEAR(root / 2147483648.0, std::sqrt(0x40000000 / 2147483648.0), 1e-4);
  int32_t fraction = 0x40000000;
  exponent = 1;  // 0.5 x 2
  BasicOpIsqrtN(&fraction, &exponent);
  EXPECT_NEAR(fraction / 2147483648.0 * std::pow(2.0, exponent), 1.0, 1e-3);
  int16_t zero = 5;
  int32_t negative = -4;
  // A negative value has no real root; the call gives the largest fraction instead.
  BasicOpIsqrtN(&negative, &zero);
  EXPECT_EQ(negative, kMax32);
  EXPECT_EQ(BasicOpInvSqrt(0), 0x3FFFFFFF);
}

TEST(BasicOp, RandomAndCompare) {
  int16_t seed = 0;
  EXPECT_EQ(BasicOpRandom(&seed), 13849);
  // The second value follows from the seed that the first call changed, so the two lines cannot be
  // swapped.
  EXPECT_EQ(BasicOpRandom(&seed), -26722);
  // A larger exponent means a smaller value: 16384 >> 1 is 8192, above 16384 >> 2, which is 4096.
  EXPECT_EQ(PseudoFloatCompare(16384, 1, 16384, 2), 1);
  EXPECT_EQ(PseudoFloatCompare(0, 5, 0, 9), 0);
  EXPECT_EQ(PseudoFloatCompare(100, 0, 200, 0), -1);
  EXPECT_EQ(PseudoFloatCompare(-1, 40, 1, 0), -1);  // a shift of 16 or more leaves the sign
}

}  // namespace
}  // namespace zkaudec
