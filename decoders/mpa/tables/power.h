// v^(4/3) for the layer III requantiser, computed at compile time from its formula.
#pragma once

#include "common/const_math.h"

#include <array>
#include <cstdint>

namespace zkaudec::mpa {

// v^(4/3) x 2^28 = mantissa x 2^exponent with the mantissa in [2^26, 2^27), packed as mantissa << 5 | exponent.
constexpr uint32_t Power43Entry(uint32_t v) {
  if (v == 0) return 0;
  const double value = double(v) * const_math::Cbrt(double(v)) * double(1 << 28);
  uint32_t exponent = 0;
  while (value >= double(uint64_t(1) << (27 + exponent))) ++exponent;
  auto mantissa = uint32_t(const_math::Round(value / double(uint64_t(1) << exponent)));
  if (mantissa >= 1u << 27) mantissa >>= 1, ++exponent;
  return mantissa << 5 | exponent;
}

constexpr std::array<uint32_t, 8207> Power43Table() {
  std::array<uint32_t, 8207> table{};
  for (uint32_t v = 0; v < table.size(); ++v) table[v] = Power43Entry(v);
  return table;
}

// v^(4/3) x 2^28 for v = 0 to 8206 as mantissa x 2^exponent: the mantissa (in [2^26, 2^27)) in the upper 27 bits,
// the exponent in the low 5; entry 0 is 0.
inline constexpr std::array<uint32_t, 8207> kPower43 = Power43Table();

}  // namespace zkaudec::mpa
