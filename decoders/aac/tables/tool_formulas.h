// The spectral tools' tables, each computed at compile time from its formula by the rules of formula_rules.h: the
// rescaling powers, the TNS coefficients and the dynamic range gains.
#pragma once

#include "decoders/aac/tables/formula_rules.h"

namespace zkaudec::aac {

// floor(x^(4/3) * 2048) for x = 0..1024 (one less at the perfect cubes from 8 on).
inline constexpr auto kRescale = formula::Rescale<1025>();

// TNS reflection coefficients, Q24, by resolution and compression.
inline constexpr auto kTnsCoef3 = formula::TnsCoefficients<8>(3);
inline constexpr auto kTnsCoef4 = formula::TnsCoefficients<16>(4);
inline constexpr auto kTnsCoef3Compressed = formula::TnsCoefficients<4>(3);
inline constexpr auto kTnsCoef4Compressed = formula::TnsCoefficients<8>(4);

// Dynamic range gains 2^(r/24), Q14, at entry 23 + r.
inline constexpr auto kDrcGain = formula::DrcGain();

}  // namespace zkaudec::aac
