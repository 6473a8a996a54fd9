// The rules by which the AAC decoder's formula tables (formulas.h, tool_formulas.h) are computed at compile time.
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

// A rotation value in Q15: 32768 x rounded where it lies within 0.001 of an integer, cut toward zero elsewhere,
// limited to 16 bits.
constexpr int16_t RotationQ15(double x) {
  const double v = 32768 * x;
  const int64_t nearest = const_math::Round(v);
  const double off = v - double(nearest);
  return int16_t(const_math::Limit(off < 0.001 && off > -0.001 ? nearest : int64_t(v), -32768, 32767));
}

constexpr uint32_t RotationWord(double angle) {
  return uint32_t(uint16_t(RotationQ15(const_math::Sin(angle)))) << 16 | uint16_t(RotationQ15(const_math::Cos(angle)));
}

// e^(-j pi (4k + 1) / 4N) for k = 0 .. N/2 - 1, before the IMDCT's FFT.
template <std::size_t N>
constexpr std::array<uint32_t, N / 2> PreRotation() {
  std::array<uint32_t, N / 2> table{};
  for (std::size_t k = 0; k < N / 2; ++k) table[k] = RotationWord(-kPi * double(4 * k + 1) / double(4 * N));
  return table;
}

// e^(-j pi k / N) for k = 0 .. N/2 - 1, after it.
template <std::size_t N>
constexpr std::array<uint32_t, N / 2> PostRotation() {
  std::array<uint32_t, N / 2> table{};
  for (std::size_t k = 0; k < N / 2; ++k) table[k] = RotationWord(-kPi * double(k) / double(N));
  return table;
}

// Whether r^3 <= 2^33 x^4, for r < 2^25 and x <= 1024: both sides as two digits of base 2^25.
constexpr bool CubeAtMost(uint64_t r, uint64_t x) {
  const uint64_t square = r * r, low = (square & 0x1FFFFFF) * r;
  const uint64_t high = (square >> 25) * r + (low >> 25), bound = x * x * x * x << 8;
  return high < bound || (high == bound && (low & 0x1FFFFFF) == 0);
}

// floor(x^(4/3) * 2048) for x = 0 .. N - 1, the cube root of 2^33 x^4 found exactly by bisection; one less at the
// perfect cubes from 8 on.
template <std::size_t N>
constexpr std::array<int32_t, N> Rescale() {
  std::array<int32_t, N> table{};
  for (std::size_t x = 0; x < N; ++x) {
    uint64_t low = 0, high = uint64_t(1) << 25;  // low^3 <= 2^33 x^4 < high^3
    while (high - low > 1) {
      const uint64_t middle = (low + high) / 2;
      (CubeAtMost(middle, x) ? low : high) = middle;
    }
    uint64_t root = 0;
    while ((root + 1) * (root + 1) * (root + 1) <= x) ++root;
    table[x] = int32_t(low) - (root >= 2 && root * root * root == x ? 1 : 0);
  }
  return table;
}

// TNS reflection coefficients in Q24 for `bits`-bit codes: sin(i pi / (2^bits - 1)) for the first half of the
// table, sin((i - N) pi / (2^bits + 1)) for the second.
template <std::size_t N>
constexpr std::array<int32_t, N> TnsCoefficients(int bits) {
  std::array<int32_t, N> table{};
  for (std::size_t i = 0; i < N; ++i) {
    const double angle =
        i < N / 2 ? double(i) * kPi / double((1 << bits) - 1) : (double(i) - double(N)) * kPi / double((1 << bits) + 1);
    table[i] = int32_t(const_math::Round((1 << 24) * const_math::Sin(angle)));
  }
  return table;
}

// 2^((i - 23) / 24) in Q14 for i = 0 .. 46.
constexpr std::array<int16_t, 47> DrcGain() {
  std::array<int16_t, 47> table{};
  for (int i = 0; i < 47; ++i) table[i] = int16_t(const_math::Round(8192 * const_math::Exp2((i + 1) / 24.0)));
  return table;
}

}  // namespace formula

}  // namespace zkaudec::aac
