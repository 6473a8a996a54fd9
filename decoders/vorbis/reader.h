// The LSB-first reader of the header and audio packets: the first bit read is bit 0 of the first byte. Past the
// packet's end it gives zero bits and `bitsLeft` goes negative and stays so; a read that does not fit moves
// nothing.
#pragma once

#include "common/invariant.h"

#include <cstdint>

namespace zkaudec::vorbis {

struct VorbisDecPacketReader {
  const uint8_t* next = nullptr;  // the next byte to enter the cache
  const uint8_t* end = nullptr;
  uint32_t cache = 0;      // unread bits, the next one in bit 0
  uint32_t cacheBits = 0;  // 0 to 32
  int32_t bitsLeft = 0;    // unread bits of the packet, negative once a read ran past its end
};

// Packets are far below 2^28 bytes; a longer one is read as if it ended there.
inline constexpr uint32_t kMaxPacketBytes = (1u << 28) - 1;

inline void VorbisDecReaderInit(VorbisDecPacketReader& reader, const uint8_t* data, uint32_t size) {
  if (size > kMaxPacketBytes) size = kMaxPacketBytes;
  reader.next = data;
  reader.end = data + size;
  reader.cache = 0;
  reader.cacheBits = 0;
  reader.bitsLeft = static_cast<int32_t>(size * 8);
}

// Tops the cache up to at least 25 bits where the packet has them.
inline void VorbisDecReaderFill(VorbisDecPacketReader& reader) {
  while (reader.cacheBits <= 24 && reader.next != reader.end) {
    reader.cache |= static_cast<uint32_t>(*reader.next++) << reader.cacheBits;
    reader.cacheBits += 8;
  }
}

// The next n bits (n up to 24), zero beyond the packet's end; nothing is consumed.
inline uint32_t VorbisDecPeekBits(VorbisDecPacketReader& reader, uint32_t n) {
  VorbisDecReaderFill(reader);
  return reader.cache & ((1u << n) - 1);
}

// Drops n bits (n up to 24) that a peek has shown to be there. Every caller's n is a read's width or a code book
// level's, which are bounded so.
inline void VorbisDecReaderConsume(VorbisDecPacketReader& reader, uint32_t n) {
  Invariant(n <= 24);
  reader.cache >>= n;
  reader.cacheBits -= n;
  reader.bitsLeft -= static_cast<int32_t>(n);
}

// Marks the packet as read to its end and beyond.
inline void VorbisDecReaderExhaust(VorbisDecPacketReader& reader) {
  reader.next = reader.end;
  reader.cache = 0;
  reader.cacheBits = 0;
  reader.bitsLeft = -1;
}

inline bool VorbisDecReaderPastEnd(const VorbisDecPacketReader& reader) { return reader.bitsLeft < 0; }

// n bits from 0 to 32 as an unsigned value; 0 when fewer remain, and then the position does not move and the
// budget is spent.
inline uint32_t VorbisDecReadBits(VorbisDecPacketReader& reader, uint32_t n) {
  if (reader.bitsLeft < static_cast<int32_t>(n)) {
    reader.bitsLeft = -1;
    return 0;
  }
  if (n > 24) {
    const uint32_t low = VorbisDecReadBits(reader, 16);
    return low | (VorbisDecReadBits(reader, n - 16) << 16);
  }
  const uint32_t value = VorbisDecPeekBits(reader, n);
  VorbisDecReaderConsume(reader, n);
  return value;
}

inline bool VorbisDecReadBit(VorbisDecPacketReader& reader) { return VorbisDecReadBits(reader, 1) != 0; }

// The position of the highest set bit counted from 1: 0 for 0, 1 for 1, 2 for 2 and 3, and so on.
constexpr uint32_t VorbisDecIlog(uint32_t v) {
  uint32_t bits = 0;
  while (v != 0) {
    ++bits;
    v >>= 1;
  }
  return bits;
}

}  // namespace zkaudec::vorbis
