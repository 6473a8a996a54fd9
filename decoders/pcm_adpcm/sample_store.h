// Samples go to host buffers of any alignment, in the processor's byte order.
#pragma once

#include <cstdint>
#include <cstring>

namespace zkaudec {

inline void StoreSample(uint8_t* at, int16_t sample) { std::memcpy(at, &sample, sizeof sample); }

inline int16_t LoadSample(const uint8_t* at) {
  int16_t sample;
  std::memcpy(&sample, at, sizeof sample);
  return sample;
}

// A little-endian 16-bit value from a block.
inline int16_t ReadLe16(const uint8_t* at) { return static_cast<int16_t>(at[0] | at[1] << 8); }

}  // namespace zkaudec
