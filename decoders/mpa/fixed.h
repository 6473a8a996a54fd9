// The decoder's arithmetic: wrapping sums, fractional products and the constant-expression mathematics that
// its coefficient tables are computed with.
#pragma once

#include "common/basic_op.h"
#include "common/const_math.h"
#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec::mpa {

// Sums wrap (only a damaged stream gets near the limits): WrapAdd, WrapSub and WrapDouble of common/basic_op.h.
// What the decoder adds to them: a wrapping negation and shift.
constexpr int32_t Neg(int32_t a) { return int32_t(0u - uint32_t(a)); }
// a x 2^n, wrapping.
constexpr int32_t Shl(int32_t a, int n) { return int32_t(uint32_t(a) << n); }

// The common 32 x 32 fractional product: a b / 2^31 without the product of the low halves, saturated.
using ::zkaudec::BasicOpMpy32x32;
// BasicOpMpy32x32(a, b) for 0 <= b < 2^30, where it cannot saturate, in two 32-bit products: a times twice the
// high half of b on the 32 x 16 multiply gives 2 hi(a) hi(b) + floor(lo(a) hi(b) / 2^15) at once. The layer II
// scaling, whose scale factors are at most 2^29.
inline int32_t Mpy32x32Positive(int32_t a, int32_t b) {
  const int32_t cross = (int32_t(uint32_t(b) & 0xFFFF) * (a >> 16)) >> 15;
  return dsp::SmlaWB(cross, a, 2 * (b >> 16));
}

// x times a Q31 fraction c, as x c / 2 (the high word of the 64-bit product).
inline int32_t MulHalf(int32_t x, int32_t c) { return dsp::MulHigh(x, c); }
// x times a Q31 fraction c.
inline int32_t Mul(int32_t x, int32_t c) { return WrapDouble(dsp::MulHigh(x, c)); }

namespace math {

constexpr double kPi = 3.14159265358979323846;

constexpr double Sin(double x) {
  while (x > kPi) x -= 2 * kPi;
  while (x < -kPi) x += 2 * kPi;
  double term = x, sum = x;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}
constexpr double Cos(double x) { return Sin(x + kPi / 2); }
constexpr double Sqrt(double x) {
  if (x <= 0) return 0;
  double r = x > 1 ? x : 1;
  for (int i = 0; i < 100; ++i) r = 0.5 * (r + x / r);
  return r;
}
// x as a Q31 fraction (x in [-1, 1]; 1 becomes the largest value).
constexpr int32_t Q31(double x) {
  const int64_t v = const_math::Round(x * 2147483648.0);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

}  // namespace math
}  // namespace zkaudec::mpa
