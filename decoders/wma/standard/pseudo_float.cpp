/*
 * Does scale arithmetic on pairs of a 16-bit mantissa and a binary exponent, with powers of ten
 * taken from tables built at compile time. WmaDecPow10 multiplies a whole power by a fractional
 * one, and the product, sum, quotient and root functions renormalise positive results so that they
 * can feed one another. WmaDecPfScaleRun ends the chain, turning integer levels into saturated
 * fixed-point coefficients through WmaDecShiftBy.
 */
#include "decoders/wma/standard/pseudo_float.h"

#include "common/basic_op.h"

#include <algorithm>
#include <array>
#include <bit>

namespace zkaudec::wma {
namespace {

// Redundant sign bits of a positive 32-bit value; 31 for 0.
int Norm(uint32_t magnitude) { return magnitude == 0 ? 31 : std::countl_zero(magnitude) - 1; }

// v > 0 as a pseudo-float, its mantissa truncated: the form of the format's power tables.
constexpr WmaDecPseudoFloat Normalise(double v) {
  // The exponent counts negative powers of two, so halving lowers it: 10 becomes 0.625 with e = -4
  // and mantissa 20480.
  int32_t e = 0;
  while (v >= 1) v /= 2, --e;
  while (v < 0.5) v *= 2, ++e;
  return {int32_t(v * 32768), e};
}

// e^x at compile time, by its series (x below 3 here).
constexpr double Exp(double x) {
  double sum = 0, term = 1;
  for (int k = 1; k < 60; ++k) sum += term, term *= x / k;
  return sum;
}

constexpr int kLowestPower = -2, kHighestPower = 13;
constexpr auto kPowers = [] {
  std::array<WmaDecPseudoFloat, kHighestPower - kLowestPower + 1> table{};
  for (int n = kLowestPower; n <= kHighestPower; ++n) {
    double v = 1;
    for (int i = 0; i < n; ++i) v *= 10;
    for (int i = 0; i > n; --i) v /= 10;
    table[size_t(n - kLowestPower)] = Normalise(v);
  }
  return table;
}();
// Pins the truncation: 10^-2 is 0.64 * 2^-6, and 0.64 * 32768 = 20971.52 is cut to 20971.
static_assert(kPowers[0].mantissa == 20971 && kPowers[0].exponent == 6);
static_assert(kPowers[15].mantissa == 18626 && kPowers[15].exponent == -44);

// 10^(r / b) for r = 0 .. b - 1.
template <int b>
constexpr auto kFractions = [] {
  constexpr double kLn10 = 2.30258509299404568401799145468;
  std::array<WmaDecPseudoFloat, b> table{};
  for (int r = 0; r < b; ++r) table[size_t(r)] = Normalise(Exp(kLn10 * r / b));
  return table;
}();
static_assert(kFractions<20>[1].mantissa == 18383 && kFractions<20>[3].mantissa == 23143);
static_assert(kFractions<16>[1].mantissa == 18919 && kFractions<16>[3].mantissa == 25230);
static_assert(kFractions<16>[15].exponent == -4 && kFractions<20>[6].exponent == -1 &&
              kFractions<20>[7].exponent == -2);

// Beyond 10^40 either way every scale saturates or vanishes; the bound keeps the multiplications few.
constexpr int kPowerReach = 40;

}  // namespace

int32_t WmaDecShiftBy(int64_t x, int shift) {
  if (shift >= 0) return Saturate32(x >> std::min(shift, 31));
  // Saturating first keeps the product within 64 bits even at 2^32, where any nonzero value
  // saturates anyway.
  return Saturate32(Saturate32(x) * (int64_t(1) << std::min(-shift, 32)));
}

WmaDecPseudoFloat WmaDecPfFromFixed(int32_t a, int32_t fractionBits) {
  const uint32_t magnitude = a == INT32_MIN ? uint32_t(INT32_MAX) : uint32_t(a < 0 ? -a : a);
  const int s = Norm(magnitude);
  // The shift brings the leading bit to bit 30 and the exponent makes up for it: 2^19 with 19
  // fractional bits has s = 11 and gives {0x4000, -1}, which is 1.0.
  return {int32_t(uint32_t(a) << s) >> 16, fractionBits + s - 31};
}

WmaDecPseudoFloat WmaDecPfMul(WmaDecPseudoFloat x, WmaDecPseudoFloat y) {
  const int32_t p = x.mantissa * y.mantissa;
  // Two normalised mantissas multiply to between 2^28 and 2^30; below 2^29 one place less is
  // dropped, and the exponent rises by one to match.
  if (p < 0x20000000) return {p >> 14, x.exponent + y.exponent + 1};
  return {p >> 15, x.exponent + y.exponent};
}

WmaDecPseudoFloat WmaDecPfAdd(WmaDecPseudoFloat x, WmaDecPseudoFloat y) {
  if (x.mantissa == 0) return y;
  if (y.mantissa == 0) return x;
  if (x.exponent > y.exponent) std::swap(x, y);  // y is now the one to align
  const int32_t sum = x.mantissa + (y.mantissa >> std::min(y.exponent - x.exponent, 31));
  if (sum == 0) return {0, 0};
  // A carry gives k = -1: 1.0 + 1.0 sums to 0x8000, which becomes {0x4000, -2}.
  const int k = Norm(uint32_t(sum < 0 ? -sum : sum)) - 16;
  return {k >= 0 ? sum << k : sum >> -k, x.exponent + k};
}

WmaDecPseudoFloat WmaDecPfDiv(WmaDecPseudoFloat x, WmaDecPseudoFloat y) {
  if (y.mantissa <= 0) return kPfOne;
  if (x.mantissa <= 0) return {0, 0};
  const bool below = x.mantissa < y.mantissa;
  // Doubling a smaller dividend keeps the quotient in 1 .. 2, hence the mantissa at 0x4000 or
  // above.
  const int32_t dividend = below ? 2 * x.mantissa : x.mantissa;
  return {(dividend << 14) / y.mantissa, x.exponent - y.exponent - (below ? 0 : 1)};
}

WmaDecPseudoFloat WmaDecPfSqrt(WmaDecPseudoFloat x) {
  if (x.mantissa <= 0) return {0, 0};
  int64_t c = 0x5E00;
  // Approaches sqrt(mantissa * 2^15) with a fixed slope in place of a division; for 0x4000 the
  // five rounds end at 23172, against 23170.5 exactly.
  for (int i = 0; i < 5; ++i) c += ((int64_t(x.mantissa) << 16) - 2 * c * c) >> 17;
  if ((x.exponent & 1) == 0) return {int32_t(c), x.exponent / 2};
  // An odd exponent leaves half a power of two over, taken in by 23170, which is 1 / sqrt(2) in
  // Q15.
  int32_t root = int32_t((c * 23170) >> 15);
  int32_t e = (x.exponent - 1) / 2;
  if (root < 0x4000) root <<= 1, e += 1;
  return {root, e};
}

WmaDecPseudoFloat WmaDecPow10(int32_t a, int32_t b) {
  // Rounds towards minus infinity so that r is a valid table index: a = -5, b = 16 gives n = -1
  // and r = 11.
  int32_t n = a >= 0 ? a / b : -((-a + b - 1) / b);
  const int32_t r = a - n * b;
  n = std::clamp(n, -kPowerReach, kPowerReach);
  WmaDecPseudoFloat p;
  if (n > kHighestPower) {
    p = kPowers.back();
    for (int32_t i = kHighestPower; i < n; ++i) p = WmaDecPfMul(p, kPowers[1 - kLowestPower]);
  } else if (n < kLowestPower) {
    p = kPowers.front();
    for (int32_t i = kLowestPower; i > n; --i) p = WmaDecPfMul(p, kPowers[-1 - kLowestPower]);
  } else {
    p = kPowers[size_t(n - kLowestPower)];
  }
  return WmaDecPfMul(p, b == 16 ? kFractions<16>[size_t(r)] : kFractions<20>[size_t(r)]);
}

void WmaDecPfScaleRun(int32_t* buffer, WmaDecPseudoFloat x, uint32_t from, uint32_t to) {
  // The doubled product has 16 + exponent fractional bits, and 5 are kept: level 3 times 1.0 is
  // 98304 >> 10 = 96, or 3 * 32.
  const int shift = x.exponent + 11;
  // The product is a 32-bit one; levels have at most 13 bits and the mantissa 16, so it never wraps.
  for (uint32_t i = from; i < to; ++i)
    buffer[i] = WmaDecShiftBy(Saturate32(2 * int64_t(Wrap32(int64_t(x.mantissa) * buffer[i]))), shift);
}

}  // namespace zkaudec::wma
