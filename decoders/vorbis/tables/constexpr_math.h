// Sine, cosine and powers of two that the compiler evaluates, for tables given by their formulas.
#pragma once

#include <cstdint>

namespace zkaudec::vorbis {

inline constexpr double kPi = 3.14159265358979323846;

// Taylor series on |x| <= pi/4, where eleven terms leave an error far below one part in 2^53.
constexpr double SineSeries(double x) {
  double term = x;
  double sum = x;
  for (int k = 1; k <= 11; ++k) {
    term *= -x * x / ((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

constexpr double CosineSeries(double x) {
  double term = 1;
  double sum = 1;
  for (int k = 1; k <= 11; ++k) {
    term *= -x * x / ((2 * k - 1) * (2 * k));
    sum += term;
  }
  return sum;
}

// sin(x) for 0 <= x <= pi/2.
constexpr double SineQuadrant(double x) { return x <= kPi / 4 ? SineSeries(x) : CosineSeries(kPi / 2 - x); }

// sin and cos of 2 pi turn / kTurn, reduced by exact integer arithmetic to the first octant.
inline constexpr int32_t kTurn = 32768;

constexpr double SineOfTurn(int32_t turn) {
  turn %= kTurn;
  if (turn < 0) turn += kTurn;
  const bool negative = turn >= kTurn / 2;
  if (negative) turn -= kTurn / 2;
  if (turn > kTurn / 4) turn = kTurn / 2 - turn;
  const double value = SineQuadrant(2 * kPi * turn / kTurn);
  return negative ? -value : value;
}

constexpr double CosineOfTurn(int32_t turn) { return SineOfTurn(turn + kTurn / 4); }

// e^x for |x| <= 1 by its series.
constexpr double ExpSeries(double x) {
  double term = 1;
  double sum = 1;
  for (int k = 1; k <= 24; ++k) {
    term *= x / k;
    sum += term;
  }
  return sum;
}

constexpr double FloorOf(double x) {
  const auto truncated = static_cast<double>(static_cast<int64_t>(x));
  return truncated > x ? truncated - 1 : truncated;
}

// The integer nearest to x, halves upward, limited to [low, high].
constexpr int64_t RoundLimited(double x, int64_t low, int64_t high) {
  const auto value = static_cast<int64_t>(FloorOf(x + 0.5));
  return value < low ? low : (value > high ? high : value);
}

}  // namespace zkaudec::vorbis
