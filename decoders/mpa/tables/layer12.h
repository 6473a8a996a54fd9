// The requantisation constants of layers I and II: the scale factors, computed from their formula, and the
// factors and offsets that turn a code into a fraction, as fixed values.
#pragma once

#include "common/const_math.h"

#include <array>
#include <cstdint>

namespace zkaudec::mpa {

constexpr int kNoScaleFactor = 63;

// round(2^28 x 2^(1 - i/3)) for i = 0 to 62 (Q28); 63, a subband without scale factor, is 0.
constexpr std::array<int32_t, 64> kScaleFactors = [] {
  std::array<int32_t, 64> s{};
  double cubeRoot = 1.26;  // of 2
  for (int i = 0; i < 60; ++i) cubeRoot -= (cubeRoot * cubeRoot * cubeRoot - 2) / (3 * cubeRoot * cubeRoot);
  double value = 2.0;
  for (int i = 0; i < kNoScaleFactor; ++i, value /= cubeRoot) s[i] = int32_t(const_math::Round(value * (1 << 28)));
  return s;
}();

// Layer I, by sample width n = 2 to 15 (entries 0 and 1 unused): a sample s becomes the Q31 fraction
// (2 s - 2^n + 2) / (2^n - 1) as s x factor + offset in wrapping 32-bit arithmetic. The factor is close to
// 2^32 / (2^n - 1) and the offset to -2^31 (2^n - 2) / (2^n - 1). They are fixed values, not rounded from those
// forms: several entries lie a unit away from them, and the output's bits depend on each.
inline constexpr uint32_t kLayer1Factor[16] = {
    0,          0,          0x55555556, 0x24924925, 0x11111110, 0x08421084, 0x04104105, 0x0204080F,
    0x01010100, 0x0080401F, 0x00401004, 0x00200401, 0x001000FF, 0x0008003F, 0x00040011, 0x00020004,
};
inline constexpr uint32_t kLayer1Offset[16] = {
    0,          0,          0xAAAAAAAA, 0x92492493, 0x88888889, 0x84210843, 0x82082082, 0x81020409,
    0x80808081, 0x80402010, 0x80200802, 0x80100201, 0x80080080, 0x80040020, 0x80020008, 0x80010003,
};

// Layer II, by codeword width l (the smallest with 2^l >= steps; 2 to 16 in use): close to 2^(32 - l), the unit of
// a code as a fraction of 2^32; fixed values as above.
inline constexpr uint32_t kLayer2CodeUnit[18] = {
    0,          0x7FFFFFFF, 0x40000000, 0x20000000, 0x10000000, 0x08000000, 0x04000000, 0x02000000, 0x01000000,
    0x00800000, 0x00400000, 0x00200001, 0x000FFFFF, 0x00080001, 0x0003FFFF, 0x00020000, 0x00010001, 0,
};

}  // namespace zkaudec::mpa
