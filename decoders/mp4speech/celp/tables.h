// The CELP decoder's formula tables, computed at compile time; its logarithm is common/log_tables.h's.
#pragma once

#include "common/const_math.h"
#include "common/trig_tables.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zkaudec::mp4celp {

// round(32768 cos(pi i / 256)), clamped to 16 bits.
inline constexpr auto kCosine = CosineQ15<257>(512);

// round(16384 2^(i / 256)), 32767 at the end. Entry 49, 18708.4997 before rounding, holds 18709 as the decoder's
// own table has it.
inline constexpr auto kPow2 = [] {
  std::array<int16_t, 257> table{};
  for (std::size_t i = 0; i < 256; ++i)
    table[i] = int16_t(const_math::Round(16384 * const_math::Exp2(double(i) / 256)));
  table[49] = 18709;
  table[256] = 32767;
  return table;
}();

}  // namespace zkaudec::mp4celp
