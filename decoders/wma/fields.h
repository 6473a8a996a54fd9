// Reading the fields of the 9 Professional and Lossless frames, most significant bit first.
#pragma once

#include "common/bit_reader.h"

#include <cstdint>

namespace zkaudec::wma {

inline uint32_t WmaDecReadBits(BitReader& r, uint32_t n) { return BitReaderRead(r, int(n)); }
inline bool WmaDecReadBit(BitReader& r) { return BitReaderReadBit(r) != 0; }

// Where the next bit lies, in bits from the start of the reader's data, whatever its budget says: the first
// unread bit of its word.
inline uint32_t WmaDecBitPosition(const BitReader& r) {
  return uint32_t(intptr_t(r.word - reinterpret_cast<uintptr_t>(r.start)) * 8 + 32 - r.cacheBits);
}

// A two's-complement field of `bits` bits (0 to 32).
inline int32_t WmaDecSignExtend(uint32_t value, uint32_t bits) {
  if (bits == 0) return 0;
  if (bits >= 32) return int32_t(value);
  const uint32_t sign = 1u << (bits - 1);
  return int32_t((value ^ sign) - sign);
}

}  // namespace zkaudec::wma
