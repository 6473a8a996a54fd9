// The decoder's own reads on the shared bit reader: the mantissa and exponent loops read a few bits at a time,
// and most reads find their bits in the reader's cached word.
#pragma once

#include "common/bit_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace zkaudec::ac3 {

// A read that needs the next word, or runs past the end. The common one, n bits (1 to 31) that go on into a next
// word wholly inside the data, loads that word in place; every other read is the shared reader's own.
[[gnu::noinline]] inline uint32_t Ac3DecReadBitsSlowly(BitReader& reader, int n) {
  const uintptr_t next = reader.word + 4;
  const uintptr_t offset = next - reinterpret_cast<uintptr_t>(reader.start);  // the word lies at or after the start
  if (n > reader.bitsLeft || n <= reader.cacheBits || n >= 32 || reader.size < 4 || offset > reader.size - 4) {
    return BitReaderRead(reader, n);
  }
  uint32_t word;
  std::memcpy(&word, __builtin_assume_aligned(reader.start + offset, 4), 4);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
  const int low = n - reader.cacheBits;  // 1 to 31: the cache holds fewer than n bits and n is below 32
  const uint32_t high = reader.cache & ((uint32_t(1) << reader.cacheBits) - 1);
  reader.bitsLeft -= n;
  reader.word = next;
  reader.cache = word;
  reader.cacheBits = 32 - low;
  return high << low | word >> (32 - low);
}

// n bits (0 to 32), as BitReaderRead gives them; a read that the cached word holds is taken from it in place.
inline uint32_t Ac3DecReadBits(BitReader& reader, int n) {
  if (n < reader.cacheBits && n <= reader.bitsLeft) [[likely]] {
    reader.bitsLeft -= n;
    reader.cacheBits -= n;
    return (reader.cache >> reader.cacheBits) & ((uint32_t(1) << n) - 1);
  }
  return Ac3DecReadBitsSlowly(reader, n);
}

// n bits (1 to 32) as a two's complement value.
inline int32_t Ac3DecReadSigned(BitReader& reader, int n) {
  const uint32_t sign = uint32_t(1) << (n - 1);
  return int32_t((Ac3DecReadBits(reader, n) ^ sign) - sign);
}

}  // namespace zkaudec::ac3
