// The operators of the 9 Professional engine: the common ones, but for a normalisation counted on the magnitude
// and a product of two 32-bit values.
#pragma once

#include "common/basic_op.h"

#include <bit>
#include <cstdint>

namespace zkaudec::wma::pro {

using zkaudec::BasicOpLAddSat;
using zkaudec::BasicOpMult;
using zkaudec::BasicOpMulW;
using zkaudec::BasicOpMulWShl2;

// Differs: counted on |value| (|MIN32| taken as MAX32) instead of the complement, and 0 gives 31.
constexpr int BasicOpNormL(int32_t value) {
  const uint32_t magnitude = value == kMin32 ? uint32_t(kMax32) : uint32_t(value < 0 ? -value : value);
  return magnitude == 0 ? 31 : std::countl_zero(magnitude) - 1;
}

// Differs: both operands are 32-bit, and the product keeps its low 32 bits.
constexpr int32_t BasicOpLMult0(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

}  // namespace zkaudec::wma::pro
