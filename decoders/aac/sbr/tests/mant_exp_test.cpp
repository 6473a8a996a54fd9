#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "decoders/aac/sbr/mant_exp.h"
#include "decoders/aac/sbr/scale.h"

namespace zkaudec::aac::sbr {
namespace {

double Value(AacDecSbrMantExp x) { return x.m / 32768.0 * std::ldexp(1.0, x.e); }

// The tables' ends as the format gives them: 2^23 / 257 and 2^23 / 258, 2^23 / 512; 32768 sqrt(257 / 512) and
// the root's cap at 32767.
TEST(SbrMantExp, TablesEndWhereTheFormulasSay) {
  EXPECT_EQ(mant_exp_detail::kReciprocal[0], 32640);
  EXPECT_EQ(mant_exp_detail::kReciprocal[1], 32514);
  EXPECT_EQ(mant_exp_detail::kReciprocal[255], 16384);
  EXPECT_EQ(mant_exp_detail::kRoot[0], 23216);
  EXPECT_EQ(mant_exp_detail::kRoot[255], 32767);
}

TEST(SbrMantExp, SumsAlignAndTakeAnExponentNearFullScale) {
  struct Case {
    int16_t m1, e1, m2, e2, m, e;
  };
  const Case cases[] = {
      {8192, 0, 8192, 0, 16384, 0},       // 0.25 + 0.25, below 0.45 of full scale: the plain sum
      {16384, 0, 16384, 0, 16384, 1},     // 0.5 + 0.5 reaches 0.45: halved, one more exponent
      {16384, 3, 16384, 1, 20480, 3},     // 4 + 1 with the smaller aligned: 5
      {16384, 1, 16384, 3, 20480, 3},     // the same the other way round
      {16384, 0, 16384, 40, 16384, 40},   // an operand 40 exponents down vanishes
      {14746, 0, 14746, 0, 14746, 1},     // halves of 0.45 and up
      {14745, 0, 14745, 0, 29490, 0},     // halves just below
      {-20000, 0, -20000, 0, -20000, 1},  // two large negatives stay within 16 bits
  };
  for (const Case& c : cases) {
    const AacDecSbrMantExp r = AacDecSbrAddMantExp(c.m1, c.e1, c.m2, c.e2);
    EXPECT_EQ(r.m, c.m) << c.m1 << "," << c.e1 << " + " << c.m2 << "," << c.e2;
    EXPECT_EQ(r.e, c.e) << c.m1 << "," << c.e1 << " + " << c.m2 << "," << c.e2;
  }
}

// Quotients against double precision: the 256-step reciprocal leaves at most 1/256 relative error, and the
// result is normalised.
TEST(SbrMantExp, QuotientsFollowTheDoubleQuotient) {
  const AacDecSbrMantExp twoThirds = AacDecSbrDivMantExp(16384, 0, 24576, 0);
  EXPECT_EQ(twoThirds.m, 21845);
  EXPECT_EQ(twoThirds.e, 0);
  const AacDecSbrMantExp one = AacDecSbrDivMantExp(16384, 0, 16384, 0);  // a power of 2 needs no table
  EXPECT_EQ(Value(one), 1.0);
  std::mt19937 random(3);
  for (int i = 0; i < 20000; ++i) {
    const int16_t m1 = int16_t(1 + random() % 32767), m2 = int16_t(1 + random() % 32767);
    const int16_t e1 = int16_t(int(random() % 40) - 20), e2 = int16_t(int(random() % 40) - 20);
    const AacDecSbrMantExp q = AacDecSbrDivMantExp(m1, e1, m2, e2);
    const double want = (m1 * std::ldexp(1.0, e1)) / (m2 * std::ldexp(1.0, e2));
    ASSERT_NEAR(Value(q) / want, 1.0, 1.0 / 256) << m1 << "," << e1 << " / " << m2 << "," << e2;
    ASSERT_GE(q.m, 0x4000) << m1 << "," << e1 << " / " << m2 << "," << e2;
  }
  // A zero divisor counts 31 places of normalisation: a large value, no fault.
  const AacDecSbrMantExp large = AacDecSbrDivMantExp(16384, 0, 0, 0);
  EXPECT_EQ(large.m, 16384);
  EXPECT_EQ(large.e, 16);
}

TEST(SbrMantExp, RootsFollowTheDoubleRoot) {
  const AacDecSbrMantExp half = AacDecSbrSqrtMantExp({16384, 0});
  EXPECT_EQ(half.m, 23170);
  EXPECT_EQ(half.e, 0);
  const AacDecSbrMantExp one = AacDecSbrSqrtMantExp({16384, 1});  // an odd exponent: times sqrt(1/2)
  EXPECT_EQ(one.m, 16383);
  EXPECT_EQ(one.e, 1);
  for (int16_t m : {int16_t(0), int16_t(-5)}) {
    const AacDecSbrMantExp zero = AacDecSbrSqrtMantExp({m, 7});
    EXPECT_EQ(zero.m, 0);
    EXPECT_EQ(zero.e, -16);
  }
  for (int m = 1; m < 32768; m += 7) {
    for (int e = -9; e <= 9; ++e) {
      const AacDecSbrMantExp x{int16_t(m), int16_t(e)};
      ASSERT_NEAR(Value(AacDecSbrSqrtMantExp(x)) / std::sqrt(Value(x)), 1.0, 1.0 / 512) << m << "," << e;
    }
  }
}

TEST(SbrMantExp, FractionalDivisionIsTheTruncatedQuotient) {
  EXPECT_EQ(AacDecDivFrac(1, 2), 0);  // |a| >> 1 is 0
  EXPECT_EQ(AacDecDivFrac(1 << 20, 3 << 20), 10922);
  EXPECT_EQ(AacDecDivFrac(-(1 << 20), 3 << 20), -10922);
  EXPECT_EQ(AacDecDivFrac(1 << 20, -(3 << 20)), -10922);
  EXPECT_EQ(AacDecDivFrac(-2, -4), 16384);  // two negatives give a positive quotient
  EXPECT_EQ(AacDecDivFrac(kMin32 + 2, kMin32), 32767);
  std::mt19937 random(5);
  for (int i = 0; i < 20000; ++i) {
    const int32_t b = int32_t(random() >> 1) | 4, a = int32_t(random() % uint32_t(b));
    if ((a >> 1) >= (b >> 1)) continue;  // the halves of a and b meet: outside the division's range
    const double want = std::floor(double(a >> 1) * 32768 / double(b >> 1));
    ASSERT_EQ(AacDecDivFrac(a, b), int16_t(want)) << a << " / " << b;
  }
}

// Headroom and shifts act on their range of rows and bands alone, both parts of complex values.
TEST(SbrQmfRange, HeadroomAndShiftsKeepToTheirRange) {
  static AacDecSbrQmfRow rows[4];
  rows[1].re[5] = 0x00400000;   // 9 leading zeros: 8 redundant sign bits
  rows[2].im[6] = -0x01000000;  // 6 redundant sign bits, in the imaginary part
  rows[3].re[5] = 0x40000000;   // outside the rows measured
  EXPECT_EQ(AacDecSbrHeadroomReal(rows, 4, 8, 0, 3), 8);
  EXPECT_EQ(AacDecSbrHeadroomComplex(rows, 4, 8, 0, 3), 6);
  EXPECT_EQ(AacDecSbrHeadroomComplex(rows, 7, 8, 0, 3), 30);  // all zero: 1 alone
  EXPECT_EQ(AacDecSbrHeadroomReal(rows, 4, 8, 2, 2), 30);     // no rows
  rows[1].re[4] = -5;
  AacDecSbrShiftRowsComplex(rows, 5, 7, 1, 3, 3);
  EXPECT_EQ(rows[1].re[5], 0x02000000);
  EXPECT_EQ(rows[2].im[6], -0x08000000);
  EXPECT_EQ(rows[1].re[4], -5);  // band 4 lies outside the range
  EXPECT_EQ(rows[3].re[5], 0x40000000);
  AacDecSbrShiftRowsReal(rows, 4, 6, 1, 2, -1);
  EXPECT_EQ(rows[1].re[4], -3);  // arithmetic: the floor
  EXPECT_EQ(rows[1].re[5], 0x01000000);
  AacDecSbrShiftRowsReal(rows, 4, 6, 1, 2, -40);  // limited to 31 places
  EXPECT_EQ(rows[1].re[4], -1);
  EXPECT_EQ(rows[1].re[5], 0);
}

}  // namespace
}  // namespace zkaudec::aac::sbr
