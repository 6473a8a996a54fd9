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

}  // namespace zkaudec
