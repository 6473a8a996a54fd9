// The rules by which the AAC decoder's formula tables (tables/formulas.h) are computed at compile time.
#pragma once

#include "common/const_math.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zkaudec::aac {

namespace formula {

using const_math::kPi;

// How a window value in [0, 1] becomes Q15: rounded on 32768 (limited to 32767), rounded on 32767, or cut to the
// integer below on 32768 (limited to 32767).
enum class Q15Rule { kRound32768, kRound32767, kFloor32768 };

constexpr int16_t WindowQ15(double x, Q15Rule rule) {
  switch (rule) {
    case Q15Rule::kRound32768:
      return int16_t(const_math::Limit(const_math::Round(32768 * x), 0, 32767));
    case Q15Rule::kRound32767:
      return int16_t(const_math::Round(32767 * x));
    default:
      return int16_t(const_math::Limit(int64_t(32768 * x), 0, 32767));
  }
}

// Rising half of the sine window of 2N points: sin(pi (i + 1/2) / 2N).
template <std::size_t N>
constexpr std::array<int16_t, N> SineWindow(Q15Rule rule) {
  std::array<int16_t, N> table{};
  for (std::size_t i = 0; i < N; ++i) table[i] = WindowQ15(const_math::Sin(kPi * (double(i) + 0.5) / (2 * N)), rule);
  return table;
}

// Rising half of the Kaiser-Bessel-derived window of 2N points: the square root of the running sum of the Kaiser
// window I0(pi alpha sqrt(1 - (2n / N - 1)^2)), n = 0 .. N, over its whole sum.
template <std::size_t N>
constexpr std::array<int16_t, N> KbdWindow(double alpha, Q15Rule rule) {
  std::array<double, N + 1> kaiser{};
  double total = 0;
  for (std::size_t n = 0; n <= N; ++n) {
    const double x = 2.0 * double(n) / N - 1;
    kaiser[n] = const_math::BesselI0(kPi * alpha * const_math::Sqrt(1 - x * x));
    total += kaiser[n];
  }
  std::array<int16_t, N> table{};
  double running = 0;
  for (std::size_t n = 0; n < N; ++n) {
    running += kaiser[n];
    table[n] = WindowQ15(const_math::Sqrt(running / total), rule);
  }
  return table;
}

// Rising half of the low-overlap window of 2N points: zeros, a sine slope of `Slope` points, ones.
template <std::size_t N, std::size_t Slope>
constexpr std::array<int16_t, N> LowOverlapWindow() {
  std::array<int16_t, N> table{};
  constexpr std::size_t flat = (N - Slope) / 2;
  for (std::size_t i = 0; i < N; ++i) {
    const double x = i < flat           ? 0.0
                     : i < flat + Slope ? const_math::Sin(kPi * (double(i - flat) + 0.5) / (2 * Slope))
                                        : 1.0;
    table[i] = WindowQ15(x, Q15Rule::kFloor32768);
  }
  return table;
}

}  // namespace formula

}  // namespace zkaudec::aac
