// The operator set of the AMR-NB speech decoder: the common basic operators, seen from the enclosing namespace,
// and a dot product of its own.
#pragma once

#include "common/basic_op.h"

#include <cstdint>

namespace zkaudec::amrnb {

// The exact sum of x[i] y[i] over n values, saturated once to 32 bits (where a doubling accumulator would
// saturate at each step and be halved afterwards).
inline int32_t DotProduct(const int16_t* x, const int16_t* y, int n) {
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += int32_t(x[i]) * y[i];
  return Saturate32(sum);
}

}  // namespace zkaudec::amrnb
