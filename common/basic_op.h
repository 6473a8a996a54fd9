// The basic fixed-point operators: saturating 16-bit and 32-bit arithmetic in the manner of the ITU-T basic
// operators (without their overflow and carry flags), the 32x16 and 32x32 products, and the table-based
// logarithm, power and square-root functions of ITU-T G.729, G.723.1 and 3GPP TS 26.073 and 26.173.
//
// A 16-bit operand is int16_t, a 32-bit one int32_t; Q15 and Q31 are their fractional readings. x >> n is an
// arithmetic shift (the floor of x / 2^n). Each decoder whose bit-exact behaviour rests on a variant states
// that variant in its own operator set; these are the definitions.
#pragma once

#include "platform/dsp.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace zkaudec {

constexpr int16_t kMax16 = INT16_MAX;
constexpr int16_t kMin16 = INT16_MIN;

constexpr int16_t Saturate16(int64_t x) { return x > kMax16 ? kMax16 : x < kMin16 ? kMin16 : int16_t(x); }
// The same for a 32-bit value, in 32-bit compares: a 64-bit value takes a register pair on a 32-bit processor.
// As a maximum and a minimum the compiler knows the result's range, so a caller that keeps it in a 32-bit
// variable (a predictor) takes no sign extension, and the two limits become conditional moves, not branches.
constexpr int16_t Saturate16(int32_t x) {
  constexpr int32_t kLow = kMin16, kHigh = kMax16;
  return int16_t(std::min(std::max(x, kLow), kHigh));
}
constexpr int32_t Saturate32(int64_t x) { return dsp_portable::Saturate32(x); }
// Two's complement wrapping to 32 bits.
constexpr int32_t Wrap32(int64_t x) { return int32_t(uint32_t(uint64_t(x))); }
constexpr int16_t Wrap16(int64_t x) { return int16_t(uint16_t(uint64_t(x))); }
// Sums, differences and doublings that wrap as the 32-bit registers do: the one definition for every decoder.
constexpr int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
constexpr int32_t WrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
constexpr int32_t WrapDouble(int32_t a) { return int32_t(uint32_t(a) << 1); }

// ---- Sixteen-bit operators ----------------------------------------------------------------------------------

constexpr int16_t BasicOpAdd(int16_t a, int16_t b) { return Saturate16(int32_t(a) + b); }
constexpr int16_t BasicOpSub(int16_t a, int16_t b) { return Saturate16(int32_t(a) - b); }
constexpr int16_t BasicOpAbs(int16_t a) { return Saturate16(a < 0 ? -int32_t(a) : a); }
constexpr int16_t BasicOpNegate(int16_t a) { return Saturate16(-int32_t(a)); }
constexpr int16_t BasicOpSaturate(int32_t value) { return Saturate16(value); }
constexpr int16_t BasicOpExtractHigh(int32_t value) { return int16_t(value >> 16); }
constexpr int16_t BasicOpExtractLow(int32_t value) { return Wrap16(value); }
// The low 16 bits of a b, without saturation.
constexpr int16_t BasicOpIMult(int16_t a, int16_t b) { return Wrap16(int32_t(a) * b); }

constexpr int16_t BasicOpShr(int16_t a, int n);

// a times 2^n, saturated; a negative n shifts right.
constexpr int16_t BasicOpShl(int16_t a, int n) {
  if (n < 0) return BasicOpShr(a, n < -32 ? 32 : -n);
  if (a == 0) return 0;
  if (n > 15) return a > 0 ? kMax16 : kMin16;
  return Saturate16(int32_t(a) * (int32_t(1) << n));
}

// a >> n; a negative n shifts left with saturation.
constexpr int16_t BasicOpShr(int16_t a, int n) {
  if (n < 0) return BasicOpShl(a, n < -32 ? 32 : -n);
  if (n >= 15) return a < 0 ? -1 : 0;
  return int16_t(a >> n);
}

// a >> n rounded to nearest; a count of 0 or less shifts left with saturation.
constexpr int16_t BasicOpShrR(int16_t a, int n) {
  if (n > 15) return 0;
  if (n <= 0) return -n >= 32 ? 0 : Saturate16(int64_t(a) * (int64_t(1) << -n));
  return Saturate16((int32_t(a) + (1 << (n - 1))) >> n);
}

namespace basic_op_detail {
// The 16-bit result of a product already shifted down by 15: bit 16 stands for the sign of what follows.
constexpr int16_t FromProduct(int32_t shifted) {
  if (shifted & 0x10000) shifted = int32_t(uint32_t(shifted) | 0xFFFF0000u);
  return Saturate16(shifted);
}
}  // namespace basic_op_detail

// a b / 2^15, floored and saturated: -32768 times -32768 gives 32767.
constexpr int16_t BasicOpMult(int16_t a, int16_t b) { return basic_op_detail::FromProduct((int32_t(a) * b) >> 15); }
// As BasicOpMult, rounded.
constexpr int16_t BasicOpMultR(int16_t a, int16_t b) {
  return basic_op_detail::FromProduct(Wrap32(int64_t(a) * b + 0x4000) >> 15);
}

constexpr int16_t BasicOpRound(int32_t value) {
  if (std::is_constant_evaluated()) return int16_t(Saturate32(int64_t(value) + 0x8000) >> 16);
  return int16_t(dsp::QAdd(value, 0x8000) >> 16);
}

// ---- Thirty-two-bit operators -------------------------------------------------------------------------------

// Outside constant evaluation these run on the processor's saturating instructions (the same bits).
constexpr int32_t BasicOpLAddSat(int32_t a, int32_t b) {
  return std::is_constant_evaluated() ? Saturate32(int64_t(a) + b) : dsp::QAdd(a, b);
}
constexpr int32_t BasicOpLSubSat(int32_t a, int32_t b) {
  return std::is_constant_evaluated() ? Saturate32(int64_t(a) - b) : dsp::QSub(a, b);
}
constexpr int32_t BasicOpLNegate(int32_t a) { return Saturate32(-int64_t(a)); }
constexpr int32_t BasicOpLAbs(int32_t a) { return Saturate32(a < 0 ? -int64_t(a) : a); }
// 2 a b, saturated: -32768 times -32768 gives the largest value.
constexpr int32_t BasicOpLMult(int16_t a, int16_t b) {
  const int32_t product = int32_t(a) * b;
  return std::is_constant_evaluated() ? Saturate32(2 * int64_t(product)) : dsp::QAdd(product, product);
}
constexpr int32_t BasicOpLMac(int32_t acc, int16_t a, int16_t b) {
  return std::is_constant_evaluated() ? BasicOpLAddSat(acc, BasicOpLMult(a, b)) : dsp::QDAdd(acc, int32_t(a) * b);
}
constexpr int32_t BasicOpLMsu(int32_t acc, int16_t a, int16_t b) {
  return std::is_constant_evaluated() ? BasicOpLSubSat(acc, BasicOpLMult(a, b)) : dsp::QDSub(acc, int32_t(a) * b);
}
// Rounds acc + 2 a b to 16 bits; the rounding addition wraps.
constexpr int16_t BasicOpMacR(int32_t acc, int16_t a, int16_t b) {
  return int16_t(Wrap32(int64_t(BasicOpLMac(acc, a, b)) + 0x8000) >> 16);
}
constexpr int16_t BasicOpMsuR(int32_t acc, int16_t a, int16_t b) {
  return int16_t(Wrap32(int64_t(BasicOpLMsu(acc, a, b)) + 0x8000) >> 16);
}
// a b, neither doubled nor saturated (a 16 x 16 product always fits).
constexpr int32_t BasicOpLMult0(int16_t a, int16_t b) { return int32_t(a) * b; }
// The low 16 bits of a, sign-extended.
constexpr int32_t BasicOpDepositLow(int32_t a) { return Wrap16(a); }
constexpr int32_t BasicOpDepositHigh(int16_t a) { return int32_t(uint32_t(uint16_t(a)) << 16); }

constexpr int32_t BasicOpLShr(int32_t value, int n);

// value times 2^n, saturated; a count of 0 or less shifts right.
constexpr int32_t BasicOpLShl(int32_t value, int n) {
  if (n <= 0) return BasicOpLShr(value, n < -64 ? 64 : -n);
  if (value == 0) return 0;
  if (n >= 31) return value > 0 ? kMax32 : kMin32;
  if (value > (kMax32 >> n)) return kMax32;
  if (value < (kMin32 >> n)) return kMin32;
  return int32_t(uint32_t(value) << n);
}

// value >> n; a negative count shifts left with saturation.
constexpr int32_t BasicOpLShr(int32_t value, int n) {
  if (n < 0) return BasicOpLShl(value, n < -64 ? 64 : -n);
  if (n > 30) return value < 0 ? -1 : 0;
  return value >> n;
}

// Shifts that wrap: value times 2^n for n > 0 (0 from 32 places on), value >> -n for n < 0 (the sign from 32
// places on).
constexpr int32_t BasicOpLShlNoSat(int32_t value, int n) {
  if (n > 0) return n >= 32 ? 0 : int32_t(uint32_t(value) << n);
  if (n < 0) return n <= -32 ? (value < 0 ? -1 : 0) : value >> -n;
  return value;
}
// value >> n for n > 0, value times 2^-n, wrapping, for n < 0.
constexpr int32_t BasicOpLShrNoSat(int32_t value, int n) { return BasicOpLShlNoSat(value, n < -64 ? 64 : -n); }

// value >> n rounded to nearest.
constexpr int32_t BasicOpLShrR(int32_t value, int n) {
  if (n > 31) return 0;
  const int32_t shifted = BasicOpLShr(value, n);
  return n > 0 && (value >> (n - 1)) & 1 ? Wrap32(int64_t(shifted) + 1) : shifted;
}

// The left shift that brings a into 0x4000 to 0x7FFF (its complement when negative).
constexpr int BasicOpNormS(int16_t a) {
  if (a == 0) return 0;
  if (a == -1) return 15;
  const int32_t magnitude = a < 0 ? ~int32_t(a) : a;
  return dsp_portable::Clz(uint32_t(magnitude)) - 17;
}

// The left shift that brings value into 0x40000000 to 0x7FFFFFFF (its complement when negative).
constexpr int BasicOpNormL(int32_t value) {
  if (value == 0) return 0;
  if (value == -1) return 31;
  return dsp_portable::Clz(uint32_t(value < 0 ? ~value : value)) - 1;
}

// Shifts *value left in place until it is at least 0x40000000, or below -0x40000000 when negative.
constexpr int BasicOpNormalizeL(int32_t* value) {
  if (*value == 0) return 0;
  int places = 0;
  if (*value > 0) {
    while (*value < 0x40000000) *value <<= 1, ++places;
  } else {
    while (*value >= -0x40000000) *value = int32_t(uint32_t(*value) << 1), ++places;
  }
  return places;
}

// The shift that brings the top set bit of the non-negative value high:low to bit 62; 63 for 0.
constexpr int BasicOpNorm64(uint32_t high, uint32_t low) {
  if (high != 0) return dsp_portable::Clz(high) - 1;
  return low == 0 ? 63 : 31 + dsp_portable::Clz(low);
}

// a / b in Q15 for 0 <= a <= b, by fifteen steps of restoring division.
constexpr int16_t BasicOpDivS(int16_t a, int16_t b) {
  if (a == 0) return 0;
  if (a == b) return kMax16;
  int32_t remainder = a, quotient = 0;
  for (int step = 0; step < 15; ++step) {
    quotient <<= 1;
    remainder = Wrap32(int64_t(remainder) * 2);
    if (remainder >= b) remainder -= b, quotient += 1;
  }
  return Wrap16(quotient);
}

// value / (2 d) for d > 0, by fifteen steps of restoring division; 32767 when value >= d times 2^16.
constexpr int16_t BasicOpDivL(int32_t value, int16_t d) {
  const int32_t denominator = BasicOpDepositHigh(d);
  if (value >= denominator) return kMax16;
  int32_t remainder = value >> 1, half = denominator >> 1, quotient = 0;
  for (int step = 0; step < 15; ++step) {
    quotient <<= 1;
    remainder = Wrap32(int64_t(remainder) * 2);
    if (remainder >= half) remainder = Wrap32(int64_t(remainder) - half), quotient += 1;
  }
  return Wrap16(quotient);
}

// ---- Products of 32-bit values ------------------------------------------------------------------------------

namespace basic_op_detail {
constexpr int32_t High(int32_t x) { return x >> 16; }
constexpr int64_t Low(int32_t x) { return int64_t(uint32_t(x) & 0xFFFF); }
// floor(x / 2^n) of a 64-bit value.
constexpr int64_t Floor(int64_t x, int n) { return x >> n; }
}  // namespace basic_op_detail

// 2 floor(value v / 2^16), saturated; v is the low 16 bits of its argument. Outside constant evaluation the
// products run on the processor's 32 x 16 multiply (which reads only the low half of v) and saturating add.
constexpr int32_t BasicOpMulW(int32_t value, int32_t v) {
  if (std::is_constant_evaluated())
    return Saturate32(2 * basic_op_detail::Floor(int64_t(value) * int16_t(Wrap16(v)), 16));
  const int32_t product = dsp::SmulWB(value, v);
  return dsp::QAdd(product, product);
}
// acc plus or minus BasicOpMulW(value, v), saturated: the processor's saturating doubling add and subtract.
constexpr int32_t BasicOpMacW(int32_t acc, int32_t value, int32_t v) {
  if (std::is_constant_evaluated()) return BasicOpLAddSat(acc, BasicOpMulW(value, v));
  return dsp::QDAdd(acc, dsp::SmulWB(value, v));
}
constexpr int32_t BasicOpMsuW(int32_t acc, int32_t value, int32_t v) {
  if (std::is_constant_evaluated()) return BasicOpLSubSat(acc, BasicOpMulW(value, v));
  return dsp::QDSub(acc, dsp::SmulWB(value, v));
}
// floor(value v / 2^16), saturated, as floor(lo(value) v / 2^16) + hi(value) v. The magnitude is at most 2^30,
// so the saturation never acts and the processor's 32 x 16 multiply gives the same bits.
constexpr int32_t BasicOpMulShr16(int32_t value, int16_t v) {
  using namespace basic_op_detail;
  if (std::is_constant_evaluated()) return Saturate32(Floor(Low(value) * v, 16) + int64_t(High(value)) * v);
  return dsp::SmulWB(value, v);
}
// floor(value v / 2^16) times 4, wrapping.
constexpr int32_t BasicOpMulWShl2(int32_t value, int16_t v) {
  if (std::is_constant_evaluated())
    return int32_t(uint32_t(Wrap32(basic_op_detail::Floor(int64_t(value) * v, 16))) << 2);
  return int32_t(uint32_t(dsp::SmulWB(value, v)) << 2);
}
// The high word of the 64-bit product a b, doubled or quadrupled, wrapping.
constexpr int32_t BasicOpMulHigh32Shl1(int32_t a, int32_t b) {
  if (std::is_constant_evaluated()) return int32_t(uint32_t(Wrap32((int64_t(a) * b) >> 32)) << 1);
  return int32_t(uint32_t(dsp::MulHigh(a, b)) << 1);
}
constexpr int32_t BasicOpMulHigh32Shl2(int32_t a, int32_t b) {
  if (std::is_constant_evaluated()) return int32_t(uint32_t(Wrap32((int64_t(a) * b) >> 32)) << 2);
  return int32_t(uint32_t(dsp::MulHigh(a, b)) << 2);
}
// floor(value v / 2^15), saturated: a Q31 value times a Q15 one.
constexpr int32_t BasicOpMpy32x16(int32_t value, int16_t v) { return Saturate32((int64_t(value) * v) >> 15); }

// a b / 2^31 without the product of the low halves, saturated.
constexpr int32_t BasicOpMpy32x32(int32_t a, int32_t b) {
  using namespace basic_op_detail;
  if (a == kMin32 && b == kMin32) return kMax32;
  return Saturate32(Floor(Low(a) * High(b), 15) + Floor(Low(b) * High(a), 15) + 2 * int64_t(High(a)) * High(b));
}
// a b / 2^32 without the product of the low halves, saturated.
constexpr int32_t BasicOpMpy32x32High(int32_t a, int32_t b) {
  using namespace basic_op_detail;
  if (a == kMin32 && b == kMin32) return kMax32;
  return Saturate32(int64_t(High(a)) * High(b) + Floor(Low(a) * High(b), 16) + Floor(Low(b) * High(a), 16));
}
// floor(a' b' / 2^31) with bit 0 of each operand cleared, wrapping.
constexpr int32_t BasicOpMpy32(int32_t a, int32_t b) {
  const int64_t product = int64_t(a & ~1) * (b & ~1);
  return Wrap32(product >> 31);
}
// The low word of a b >> count (0 to 63).
constexpr int32_t BasicOpMulShr64(int32_t a, int32_t b, int count) { return Wrap32((int64_t(a) * b) >> (count & 63)); }
// a 2^31 / b for 0 <= a < b < 2^30, floored. Outside that domain: the largest value, or 0 for a negative a.
constexpr int32_t BasicOpDiv32(int32_t a, int32_t b) {
  if (a < 0) return 0;
  if (b <= a) return kMax32;
  return int32_t((int64_t(a) << 31) / b);
}

// ---- Double precision and tables ----------------------------------------------------------------------------

// Splits value into hi and lo with value = hi 2^16 + lo 2.
constexpr void BasicOpLExtract(int32_t value, int16_t* hi, int16_t* lo) {
  *hi = BasicOpExtractHigh(value);
  *lo = BasicOpExtractLow(BasicOpLMsu(value >> 1, *hi, 16384));
}
// (hi, lo) times n, in double precision.
constexpr int32_t BasicOpMpy32x16Dpf(int16_t hi, int16_t lo, int16_t n) {
  return BasicOpLMac(BasicOpLMult(hi, n), BasicOpMult(lo, n), 1);
}

namespace basic_op_detail {

// The interpolation tables of the logarithm, power and square-root operators, from their formulas.
constexpr double Log(double x) {  // x in [1, 2], by 2 atanh((x - 1) / (x + 1))
  const double t = (x - 1) / (x + 1), t2 = t * t;
  double sum = 0, power = t;
  for (int k = 1; k < 80; k += 2) sum += power / k, power *= t2;
  return 2 * sum;
}
constexpr double Exp(double x) {  // x in [0, 1]
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) term *= x / k, sum += term;
  return sum;
}
constexpr double Sqrt(double x) {  // x in [1, 4]
  double root = x;
  for (int i = 0; i < 40; ++i) root = (root + x / root) / 2;
  return root;
}
constexpr int16_t RoundLimited(double x) {
  const double rounded = x + 0.5;
  const int32_t value = int32_t(rounded) - (rounded < 0 && double(int32_t(rounded)) != rounded);
  return int16_t(value > kMax16 ? kMax16 : value);
}
constexpr double kLn2 = 0.693147180559945309417232121458;

template <int size, class Formula>
struct Table {
  int16_t values[size];
  constexpr explicit Table(Formula formula) : values{} {
    for (int i = 0; i < size; ++i) values[i] = RoundLimited(formula(i));
  }
  constexpr int16_t operator[](int i) const { return values[i]; }
};

// log2 table: round(32767 log2(1 + i/32)); pow2: round(16384 2^(i/32)); inverse square root:
// round(32768 / sqrt(1 + i/16)); square root: round(16384 sqrt(1 + i/16)); all limited to 32767.
inline constexpr Table<33, double (*)(int)> kLog2Table(+[](int i) { return 32767 * Log(1 + i / 32.0) / kLn2; });
inline constexpr Table<33, double (*)(int)> kPow2Table(+[](int i) { return 16384 * Exp(i / 32.0 * kLn2); });
inline constexpr Table<49, double (*)(int)> kInvSqrtTable(+[](int i) { return 32768 / Sqrt(1 + i / 16.0); });
inline constexpr Table<49, double (*)(int)> kSqrtTable(+[](int i) { return 16384 * Sqrt(1 + i / 16.0); });

// table[i] 2^16 - 2 a (table[i] - table[i + 1]), i limited to the table so that no input reads outside it.
template <class T>
constexpr int32_t Interpolate(const T& table, int size, int i, int16_t a) {
  i = i < 0 ? 0 : i > size - 2 ? size - 2 : i;
  return BasicOpLMsu(BasicOpDepositHigh(table[i]), BasicOpSub(table[i], table[i + 1]), a);
}
constexpr int TopIndex(int32_t value) { return value >> 25; }
constexpr int16_t Fraction(int32_t value) { return int16_t((value >> 10) & 0x7FFF); }

}  // namespace basic_op_detail

// log2 of a value normalised by `shift` places: exponent 30 - shift, fraction in Q15.
constexpr void BasicOpLog2Norm(int32_t value, int shift, int16_t* exponent, int16_t* fraction) {
  using namespace basic_op_detail;
  if (value <= 0) {
    *exponent = 0;
    *fraction = 0;
    return;
  }
  *exponent = Saturate16(30 - shift);
  *fraction = BasicOpExtractHigh(Interpolate(kLog2Table, 33, TopIndex(value) - 32, Fraction(value)));
}

constexpr void BasicOpLog2(int32_t value, int16_t* exponent, int16_t* fraction) {
  const int shift = BasicOpNormL(value);
  BasicOpLog2Norm(BasicOpLShl(value, shift), shift, exponent, fraction);
}

// 2 to the power exponent.fraction (fraction in Q15).
constexpr int32_t BasicOpPow2(int16_t exponent, int16_t fraction) {
  using namespace basic_op_detail;
  const int index = (uint16_t(fraction) >> 10) & 31;
  const int16_t a = int16_t((int32_t(fraction) << 5) & 0x7FFF);
  return BasicOpLShrR(Interpolate(kPow2Table, 33, index, a), 30 - exponent);
}

// 1 / sqrt(value); 0x3FFFFFFF for value <= 0.
constexpr int32_t BasicOpInvSqrt(int32_t value) {
  using namespace basic_op_detail;
  if (value <= 0) return 0x3FFFFFFF;
  int shift = BasicOpNormL(value);
  value = BasicOpLShl(value, shift);
  const int exponent = 30 - shift;
  if ((exponent & 1) == 0) value >>= 1;
  return BasicOpLShr(Interpolate(kInvSqrtTable, 49, TopIndex(value) - 16, Fraction(value)), (exponent >> 1) + 1);
}

// The inverse square root of fraction 2^exponent, in place; a fraction of 0 or less gives the largest value.
constexpr void BasicOpIsqrtN(int32_t* fraction, int16_t* exponent) {
  using namespace basic_op_detail;
  if (*fraction <= 0) {
    *fraction = kMax32;
    *exponent = 0;
    return;
  }
  if (*exponent & 1) *fraction >>= 1;
  *exponent = BasicOpNegate(BasicOpShr(BasicOpSub(*exponent, 1), 1));
  *fraction = Interpolate(kInvSqrtTable, 49, TopIndex(*fraction) - 16, Fraction(*fraction));
}

// sqrt(value 2^-exponent) with the even normalising shift in *exponent; 0 for value <= 0.
constexpr int32_t BasicOpSqrtLExp(int32_t value, int16_t* exponent) {
  using namespace basic_op_detail;
  if (value <= 0) {
    *exponent = 0;
    return 0;
  }
  const int shift = BasicOpNormL(value) & ~1;
  value = BasicOpLShl(value, shift);
  *exponent = int16_t(shift);
  return Interpolate(kSqrtTable, 49, TopIndex(value) - 16, Fraction(value));
}

// The 16-bit square root of value, bit by bit.
constexpr int16_t BasicOpSqrt(int32_t value) {
  int16_t result = 0, step = 0x4000;
  for (int i = 0; i < 14; ++i) {
    const int16_t trial = BasicOpAdd(result, step);
    if (value >= BasicOpLMult(trial, trial)) result = trial;
    step >>= 1;
  }
  return result;
}

// ---- Other members ------------------------------------------------------------------------------------------

// x unchanged: stands where another decoder's copy of an operator saturates or extracts.
template <class T>
constexpr T BasicOpIdentity(T x) {
  return x;
}

// The 16-bit linear congruential generator: seed 31821 + 13849.
constexpr int16_t BasicOpRandom(int16_t* seed) {
  *seed = Wrap16(int32_t(*seed) * 31821 + 13849);
  return *seed;
}

constexpr void BasicOpCopy(const int16_t* source, int16_t* destination, int count) {
  for (int i = 0; i < count; ++i) destination[i] = source[i];
}
constexpr void BasicOpSetZero(int16_t* destination, int count) {
  for (int i = 0; i < count; ++i) destination[i] = 0;
}

// Compares m1 2^-e1 with m2 2^-e2: -1, 0 or 1.
constexpr int PseudoFloatCompare(int16_t m1, int16_t e1, int16_t m2, int16_t e2) {
  if (m1 != 0 && m2 != 0) {
    const int16_t difference = Wrap16(int32_t(e1) - e2);
    if (difference > 0) m1 = int16_t(m1 >> (difference > 16 ? 16 : difference));
    if (difference < 0) m2 = int16_t(m2 >> (-difference > 16 ? 16 : -difference));
  }
  return m1 == m2 ? 0 : m1 > m2 ? 1 : -1;
}

}  // namespace zkaudec
