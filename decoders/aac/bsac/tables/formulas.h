// The BSAC decoder's tables defined by a formula, computed at compile time. The concealment's random signs are
// plain bits, in tables/signs.h.
#pragma once

#include "common/const_math.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zkaudec::bsac {
namespace formulas {

// floor(k^(4/3) x 128), one less at the cubes above 1: the format takes the power in double precision, whose
// 4/3 falls just short, and floors it (1000 gives 1279999).
constexpr std::array<uint32_t, 1025> Pow43() {
  std::array<uint32_t, 1025> table{};
  for (uint32_t k = 0; k < table.size(); ++k) {
    const double root = const_math::Cbrt(double(k));
    const auto whole_root = uint32_t(const_math::Round(root));
    const bool cube = k > 1 && whole_root * whole_root * whole_root == k;
    table[k] = uint32_t(double(k) * root * 128) - (cube ? 1 : 0);
  }
  return table;
}

// floor(2^((first - k) / 4)) for k = 0 .. N - 1; 0 where the exponent is negative.
template <std::size_t N>
constexpr std::array<uint32_t, N> QuarterPowers(int first) {
  std::array<uint32_t, N> table{};
  for (std::size_t k = 0; k < N; ++k) {
    const int exponent4 = first - int(k);
    table[k] = exponent4 < 0 ? 0 : uint32_t(const_math::Exp2(exponent4 / 4.0));
  }
  return table;
}

// sin(c / (half -/+ 1/2) x pi / 2) x 65536 for c = -half .. half - 1, truncated toward zero; half = 2^(bits - 1).
template <int Bits>
constexpr std::array<int32_t, 1 << Bits> TnsCoefficients() {
  constexpr int half = 1 << (Bits - 1);
  std::array<int32_t, 1 << Bits> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const int c = int(i) - half;
    const double step = c >= 0 ? half - 0.5 : half + 0.5;
    table[i] = int32_t(const_math::Sin(c / step * const_math::kPi / 2) * 65536);
  }
  return table;
}

// Fades of lengths 1 to 5 are the format's own values; the fade of length c from 6 on falls geometrically,
// entry k being floor(32768 g^(k + 1)) with g = max(2^-0.5, (1006 / 32768)^(1 / c)), so that the longer ones end
// on 1006. The millionth added keeps the exact powers of two whole.
constexpr std::array<int16_t, 465> Fades() {
  constexpr int16_t given[15] = {23170, 22719, 15753, 23170, 16384, 11585, 22719, 15753,
                                 10922, 7573,  23170, 16384, 11585, 8192,  5792};
  std::array<int16_t, 465> table{};
  std::size_t at = 0;
  for (const int16_t value : given) table[at++] = value;
  const double floor_log2 = const_math::Log2(1006 / 32768.0);
  for (int c = 6; c <= 30; ++c) {
    const double log2_ratio = floor_log2 / c > -0.5 ? floor_log2 / c : -0.5;
    for (int k = 0; k < c; ++k) table[at++] = int16_t(32768 * const_math::Exp2(log2_ratio * (k + 1)) + 1e-6);
  }
  return table;
}

}  // namespace formulas

// floor(k^(4/3) x 128) for k = 0 to 1024 (Q7), as the format computes it.
inline constexpr std::array<uint32_t, 1025> BsacDecPow43Table = formulas::Pow43();

// floor(2^((123 - k) / 4)) for k = 0 to 123.
inline constexpr std::array<uint32_t, 124> BsacDecGainTable = formulas::QuarterPowers<124>(123);

// floor(2^(15 - p / 4)) for is_position p = -64 to 63 (Q15); index p + 64.
inline constexpr std::array<uint32_t, 128> BsacDecIsScaleTable = formulas::QuarterPowers<128>(124);

// TNS coefficients -4 to 3 of 3-bit width and -8 to 7 of 4-bit width, Q16.
inline constexpr std::array<int32_t, 8> BsacDecTnsCoef3 = formulas::TnsCoefficients<3>();
inline constexpr std::array<int32_t, 16> BsacDecTnsCoef4 = formulas::TnsCoefficients<4>();

// Q15 fade gains: the fade of length c (1 to 30) has c entries from entry c(c - 1) / 2.
inline constexpr std::array<int16_t, 465> BsacDecFadeTable = formulas::Fades();

}  // namespace zkaudec::bsac
