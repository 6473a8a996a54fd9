// Double-precision functions that can run at compile time, for the tables that decoders compute from their
// formulas. Each is accurate to a few units in the last place over the ranges the tables use.
#pragma once

#include <cstdint>

namespace zkaudec::const_math {

inline constexpr double kPi = 3.14159265358979323846264338327950288;

// sin x for any x, by reduction to [-pi, pi] and the Taylor series.
constexpr double Sin(double x) {
  const double turns = x / (2 * kPi);
  const int64_t whole = int64_t(turns) - (turns < 0 ? 1 : 0);
  double r = x - double(whole) * 2 * kPi;
  if (r > kPi) r -= 2 * kPi;
  double sum = 0, term = r;
  for (int k = 1; k < 60; k += 2) sum += term, term *= -r * r / double((k + 1) * (k + 2));
  return sum;
}

constexpr double Cos(double x) { return Sin(x + kPi / 2); }

// 2^x for any x, from the series of e^(x ln 2) on the fractional part.
constexpr double Exp2(double x) {
  const int64_t whole = int64_t(x) - (x < 0 && double(int64_t(x)) != x ? 1 : 0);
  const double y = (x - double(whole)) * 0.693147180559945309417232121458;
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) term *= y / k, sum += term;
  for (int64_t i = 0; i < whole; ++i) sum *= 2;
  for (int64_t i = 0; i > whole; --i) sum /= 2;
  return sum;
}

// log2 x for a positive x: the power of two taken out, then 2 atanh((m - 1) / (m + 1)) / ln 2 on the mantissa
// m in [1, 2), whose series falls by at least a ninth a term.
constexpr double Log2(double x) {
  int64_t whole = 0;
  for (; x >= 2; x /= 2) ++whole;
  for (; x < 1; x *= 2) --whole;
  const double z = (x - 1) / (x + 1);
  double sum = 0, power = z;
  for (int k = 1; k < 60; k += 2) sum += power / k, power *= z * z;
  return double(whole) + 2 * sum / 0.693147180559945309417232121458;
}

// The square root of a positive x, by Newton's iteration from a power of two above it.
constexpr double Sqrt(double x) {
  double root = 1;
  while (root * root < x) root *= 2;
  for (int i = 0; i < 80; ++i) root = (root + x / root) / 2;
  return root;
}

// The modified Bessel function of the first kind and order zero, I0(x), by its power series, summed until a term
// falls below 1e-20 of the sum.
constexpr double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; term > 1e-20 * sum; ++k) {
    const double ratio = x / (2 * k);
    term *= ratio * ratio;
    sum += term;
  }
  return sum;
}

// The cube root of a non-negative x: powers of eight taken out, then Newton's iteration on the rest, in [1, 8).
constexpr double Cbrt(double x) {
  if (x <= 0) return 0;
  double scale = 1;
  for (; x >= 8; x /= 8) scale *= 2;
  for (; x < 1; x *= 8) scale /= 2;
  double root = 1 + (x - 1) / 7;
  for (int i = 0; i < 8; ++i) root = (2 * root + x / (root * root)) / 3;
  return root * scale;
}

// The nearest integer; halves away from zero. The fraction is compared rather than a half added, which would
// carry the double just below one half up to 1.
constexpr int64_t Round(double x) {
  const double magnitude = x < 0 ? -x : x;
  int64_t whole = int64_t(magnitude);
  if (magnitude - double(whole) >= 0.5) ++whole;
  return x < 0 ? -whole : whole;
}

// A value limited to [low, high].
constexpr int64_t Limit(int64_t x, int64_t low, int64_t high) { return x < low ? low : x > high ? high : x; }

}  // namespace zkaudec::const_math
