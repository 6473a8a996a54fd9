// Samples go to host buffers of any alignment, in the processor's byte order, a byte at a time: on processors
// without unaligned access that is what a 2-byte copy costs anyway, and it stays inline.
#pragma once

#include <bit>
#include <cstdint>

namespace zkaudec {

inline void StoreSample(uint8_t* at, int16_t sample) {
  const auto bits = static_cast<uint16_t>(sample);
  constexpr bool kLittle = std::endian::native == std::endian::little;
  at[kLittle ? 0 : 1] = static_cast<uint8_t>(bits);
  at[kLittle ? 1 : 0] = static_cast<uint8_t>(bits >> 8);
}

inline int16_t LoadSample(const uint8_t* at) {
  constexpr bool kLittle = std::endian::native == std::endian::little;
  return static_cast<int16_t>(at[kLittle ? 0 : 1] | at[kLittle ? 1 : 0] << 8);
}

// A little-endian 16-bit value from a block.
inline int16_t ReadLe16(const uint8_t* at) { return static_cast<int16_t>(at[0] | at[1] << 8); }

}  // namespace zkaudec
