// The arithmetic that the Lossless engine's stages share. Its sums of products wrap at 32 bits, as the format
// defines them.
#pragma once

#include <cstdint>

namespace zkaudec::wma {

inline int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }
inline int32_t WrapMultiply(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

}  // namespace zkaudec::wma
