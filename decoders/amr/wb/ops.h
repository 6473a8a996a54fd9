// The operator set of the AMR-WB speech decoder: the common basic operators, seen from the enclosing namespace,
// and the two shifts that differ (they hide the common ones here).
#pragma once

#include "common/basic_op.h"

#include <cstdint>

namespace zkaudec::amrwb {

// a 2^n with the product taken modulo 2^32 before the 16-bit clamp (the common operator clamps any count of 16
// or more): a left shift of 32 places or more gives 0; a negative count shifts right.
constexpr int16_t BasicOpShl(int16_t a, int n) {
  if (n < 0) return int16_t(-n >= 32 ? (a < 0 ? -1 : 0) : a >> -n);
  if (n >= 32) return 0;
  return BasicOpSaturate(int32_t(uint32_t(int32_t(a)) << n));
}
constexpr int16_t BasicOpShr(int16_t a, int n) {
  if (n < 0) return BasicOpShl(a, -n);
  return int16_t(n >= 32 ? (a < 0 ? -1 : 0) : a >> n);
}

}  // namespace zkaudec::amrwb
