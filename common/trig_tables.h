// Cosine, sine and FFT twiddle tables in Q15, computed at compile time by one rule wherever a decoder needs them:
// round(32768 x), limited to 16 bits.
#pragma once

#include "common/const_math.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zkaudec {

// round(32768 x) limited to [-32768, 32767].
constexpr int16_t TrigQ15(double x) { return int16_t(const_math::Limit(const_math::Round(32768 * x), -32768, 32767)); }

// cos(2 pi i / period) for i = 0 .. N - 1.
template <std::size_t N>
constexpr std::array<int16_t, N> CosineQ15(uint32_t period) {
  std::array<int16_t, N> table{};
  for (std::size_t i = 0; i < N; ++i) table[i] = TrigQ15(const_math::Cos(2 * const_math::kPi * double(i) / period));
  return table;
}

// sin(2 pi i / period) for i = 0 .. N - 1.
template <std::size_t N>
constexpr std::array<int16_t, N> SineQ15(uint32_t period) {
  std::array<int16_t, N> table{};
  for (std::size_t i = 0; i < N; ++i) table[i] = TrigQ15(const_math::Sin(2 * const_math::kPi * double(i) / period));
  return table;
}

// e^(-j 2 pi k / n) for k = 0 .. N - 1 (e^(+j ...) when `inverse`), one word each: the cosine in the low half, the
// sine in the high half.
template <std::size_t N>
constexpr std::array<uint32_t, N> FftTwiddlesQ15(uint32_t n, bool inverse = false) {
  std::array<uint32_t, N> table{};
  for (std::size_t k = 0; k < N; ++k) {
    const double angle = 2 * const_math::kPi * double(k) / n;
    const int16_t c = TrigQ15(const_math::Cos(angle)),
                  s = TrigQ15(inverse ? const_math::Sin(angle) : -const_math::Sin(angle));
    table[k] = uint32_t(uint16_t(s)) << 16 | uint16_t(c);
  }
  return table;
}

}  // namespace zkaudec
