// The constant tables of the floor 0 curve.
#pragma once

#include "decoders/vorbis/tables/constexpr_math.h"

#include <array>
#include <cstdint>

namespace zkaudec::vorbis {

// cos(pi k / 512) in Q31 for k = 0 to 512.
inline constexpr std::array<int32_t, 513> kFloor0Cosine = [] {
  std::array<int32_t, 513> table{};
  // pi k / 512 is k * 32 parts of the turn.
  for (int32_t k = 0; k <= 512; ++k) {
    table[k] =
        static_cast<int32_t>(RoundLimited(CosineOfTurn(k * (kTurn / 1024)) * 2147483648.0, INT32_MIN, INT32_MAX));
  }
  return table;
}();

// 2^(k / 256) in Q14 for k = 0 to 256, limited to 32767.
inline constexpr std::array<int16_t, 257> kFloor0Power = [] {
  std::array<int16_t, 257> table{};
  constexpr double kLn2 = 0.69314718055994530942;
  for (int32_t k = 0; k <= 256; ++k) {
    table[k] = static_cast<int16_t>(RoundLimited(16384 * ExpSeries(kLn2 * k / 256), 0, 32767));
  }
  return table;
}();

static_assert(kFloor0Cosine[0] == INT32_MAX && kFloor0Cosine[512] == INT32_MIN && kFloor0Cosine[256] == 0);
static_assert(kFloor0Power[0] == 16384 && kFloor0Power[128] == 23170 && kFloor0Power[256] == 32767);

}  // namespace zkaudec::vorbis
