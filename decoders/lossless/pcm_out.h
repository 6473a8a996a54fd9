// Writing 16-bit samples into a host's buffer, which need not be aligned, in the processor's byte order.
#pragma once

#include <bit>
#include <cstdint>

namespace zkaudec::lossless {

/// Stores the low 16 bits of `value` and advances `out`.
inline void PutSample16(uint8_t*& out, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
  } else {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
  }
  out += 2;
}

}  // namespace zkaudec::lossless
