// Logarithm tables in Q15, computed at compile time by one rule wherever a decoder needs them.
#pragma once

#include "common/const_math.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zkaudec {

// round(32768 log2(1 + i / steps)) for i = 0 .. N - 1, limited to 32767: the logarithm of a normalised mantissa,
// for the interpolation between entries i and i + 1.
template <std::size_t N>
constexpr std::array<int16_t, N> Log2Q15(uint32_t steps) {
  std::array<int16_t, N> table{};
  for (std::size_t i = 0; i < N; ++i)
    table[i] = int16_t(const_math::Limit(const_math::Round(32768 * const_math::Log2(1 + double(i) / steps)), 0, 32767));
  return table;
}

// round(32768 log2(1 + i / 256)) for i = 0 .. 256, 32767 at the end.
inline constexpr auto kMantissaLog2Q15 = Log2Q15<257>(256);

// log2(m / 16384) in Q30 for a mantissa m normalised to 16384..32767: the table's entry for the eight bits below
// the leading one, interpolated over the six bits after them. Only those 14 bits are read, and the result stays
// below 2^30.
constexpr int32_t MantissaLog2Q30(int32_t m) {
  const int i = (m >> 6) & 255, f = m & 63;
  return (kMantissaLog2Q15[i + 1] - kMantissaLog2Q15[i]) * (f * 512) + kMantissaLog2Q15[i] * 32768;
}

}  // namespace zkaudec
