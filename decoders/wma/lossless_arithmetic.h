// The arithmetic that the Lossless engine's stages share. Its sums of products wrap at 32 bits, as the format
// defines them.
#pragma once

#include "common/basic_op.h"

#include <cstdint>

namespace zkaudec::wma {

// -1, 0 or 1: the top bits of v and of -v, which takes three instructions and no test.
inline int32_t WmaDecSign(int32_t v) { return int32_t(v >> 31 | int32_t((0u - uint32_t(v)) >> 31)); }
inline int32_t WmaDecWrapMultiply(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

}  // namespace zkaudec::wma
