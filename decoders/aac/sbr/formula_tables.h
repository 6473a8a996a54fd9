// The SBR decoder's tables defined by a formula, computed at compile time.
#pragma once

#include "common/const_math.h"
#include "common/trig_tables.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zkaudec::aac::sbr {

// cos(pi j / 256), j = 0..511, Q15.
inline constexpr auto kQmfCosine = CosineQ15<512>(512);

// round(4096 log2(k)), k = 0..64 (entry 0 stands for minus infinity).
inline constexpr auto kLog2Q12 = [] {
  std::array<int16_t, 65> table{-32768};
  for (std::size_t k = 1; k < table.size(); ++k)
    table[k] = int16_t(const_math::Round(4096 * const_math::Log2(double(k))));
  return table;
}();

}  // namespace zkaudec::aac::sbr
