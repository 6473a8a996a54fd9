// The decoder's own reads on the shared bit reader: the mantissa and exponent loops read a few bits at a time,
// and most reads find their bits in the reader's cached word.
#pragma once

#include "common/bit_reader.h"

#include <cstdint>

namespace zkaudec::ac3 {

// A read that needs the next word, or runs past the end.
[[gnu::noinline]] inline uint32_t ReadBitsSlowly(BitReader& reader, int n) { return BitReaderRead(reader, n); }

// n bits (0 to 32), as BitReaderRead gives them; a read that the cached word holds is taken from it in place.
inline uint32_t ReadBits(BitReader& reader, int n) {
  if (n < reader.cacheBits && n <= reader.bitsLeft) [[likely]] {
    reader.bitsLeft -= n;
    reader.cacheBits -= n;
    return (reader.cache >> reader.cacheBits) & ((uint32_t(1) << n) - 1);
  }
  return ReadBitsSlowly(reader, n);
}

// n bits (1 to 32) as a two's complement value.
inline int32_t ReadSigned(BitReader& reader, int n) {
  const uint32_t sign = uint32_t(1) << (n - 1);
  return int32_t((ReadBits(reader, n) ^ sign) - sign);
}

}  // namespace zkaudec::ac3
