// Code books: their parse from the setup header, their values, and the code word decode that the floors and
// residues use for every entropy-coded field.
#pragma once

#include "decoders/vorbis/state.h"

#include <cstdint>

namespace zkaudec::vorbis {

// A value m x 2^e; non-zero mantissas are held with bit 30 of |m| set.
struct VorbisDecPseudoFloat {
  int32_t mantissa;
  int32_t exponent;
};

// The sum of two values, rounded into the same form.
VorbisDecPseudoFloat VorbisDecPseudoFloatAdd(VorbisDecPseudoFloat a, VorbisDecPseudoFloat b);
// A Vorbis float32 field: mantissa in bits 0-20, biased exponent in bits 21-30, sign in bit 31.
VorbisDecPseudoFloat VorbisDecPseudoFloatUnpack(uint32_t bits);
// The largest r with r^dimensions <= entries.
uint32_t VorbisDecLookup1Values(uint32_t entries, uint32_t dimensions);

// Reads the code book list into state.codebooks: CodecErrBadData for a book that cannot be, E_OUTOFMEMORY when
// the set-up's memory runs out.
Result VorbisDecParseCodebooks(VorbisDecState& state);

// Lowest free code word per entry, LSB-first (bit 0 is the first bit of the stream), for entries of non-zero
// length; CodecErrBadData for an over-full tree or a length above 32.
Result VorbisDecBuildCodewords(const uint8_t* lengths, uint32_t entries, uint32_t* codewords);

inline constexpr int32_t kCodeEnd = -1;  // the packet ended inside the code word
inline constexpr int32_t kCodeBad = -2;  // no code word of the book starts here

// The entry number of the next code word, or kCodeEnd or kCodeBad. At the end the reader is left exhausted.
inline int32_t VorbisDecHuffDecode(VorbisDecPacketReader& reader, const VorbisDecCodebook& book) {
  uint32_t width = book.firstLevelWidth;
  const VorbisDecHuffEntry* slot = book.table + VorbisDecPeekBits(reader, width);
  while (slot->length < 0) {
    if (reader.bitsLeft < static_cast<int32_t>(width)) break;
    VorbisDecReaderConsume(reader, width);
    width = static_cast<uint32_t>(-slot->length);
    slot = book.table + slot->value + VorbisDecPeekBits(reader, width);
  }
  // Bits past the end read as zeros: whatever they lead to, the packet has ended inside this code word.
  const auto length = static_cast<uint32_t>(slot->length);
  if (reader.bitsLeft < static_cast<int32_t>(slot->length > 0 ? length : width)) {
    VorbisDecReaderExhaust(reader);
    return kCodeEnd;
  }
  if (slot->length <= 0) return kCodeBad;
  VorbisDecReaderConsume(reader, length);
  return slot->value;
}

// Whether the reader holds `bits` bits and 32 beyond them, so that code words of up to `bits` bits in all may be
// read with VorbisDecHuffDecodeAhead: its cache never runs more than 32 bits ahead of what it has consumed.
inline bool VorbisDecReaderHolds(const VorbisDecPacketReader& reader, uint32_t bits) {
  return reader.bitsLeft >= 0 && static_cast<uint64_t>(reader.bitsLeft) >= static_cast<uint64_t>(bits) + 32;
}

// Puts bitsLeft right after reads by VorbisDecHuffDecodeAhead, which leave it as it was.
inline void VorbisDecReaderRecount(VorbisDecPacketReader& reader) {
  reader.bitsLeft = static_cast<int32_t>(static_cast<uint32_t>(reader.end - reader.next) * 8 + reader.cacheBits);
}

namespace detail {

inline void DropBits(VorbisDecPacketReader& reader, uint32_t n) {
  reader.cache >>= n;
  reader.cacheBits -= n;
}

// The code words longer than the first level, from its slot: subtables walked with the cache topped up a byte at
// a time, no end test.
[[gnu::cold]] inline int32_t HuffDecodeAheadLong(VorbisDecPacketReader& reader, const VorbisDecHuffEntry* table,
                                                 uint32_t width, VorbisDecHuffEntry slot) {
  while (slot.length < 0) {
    DropBits(reader, width);
    width = static_cast<uint32_t>(-slot.length);
    while (reader.cacheBits <= 24) {
      reader.cache |= static_cast<uint32_t>(*reader.next++) << reader.cacheBits;
      reader.cacheBits += 8;
    }
    slot = table[static_cast<uint32_t>(slot.value) + (reader.cache & ((1u << width) - 1))];
  }
  if (slot.length == 0) return kCodeBad;
  DropBits(reader, static_cast<uint32_t>(slot.length));
  return slot.value;
}

}  // namespace detail

// VorbisDecHuffDecode for a reader that VorbisDecReaderHolds the code word in: bytes come two at a time with no end
// test, and bitsLeft stands still until VorbisDecReaderRecount. `table` and `width` are the book's table and first
// level width, held by the caller across its code words. False for a code word that the book lacks; else the
// entry number is in `entry`.
inline bool VorbisDecHuffDecodeAhead(VorbisDecPacketReader& reader, const VorbisDecHuffEntry* table, uint32_t width,
                                     uint32_t& entry) {
  // Seventeen bits or more cover the first level of either width.
  if (reader.cacheBits <= 16) {
    const uint32_t pair = static_cast<uint32_t>(reader.next[0]) | (static_cast<uint32_t>(reader.next[1]) << 8);
    reader.cache |= pair << reader.cacheBits;
    reader.next += 2;
    reader.cacheBits += 16;
  }
  const VorbisDecHuffEntry slot = table[reader.cache & ((1u << width) - 1)];
  if (slot.length > 0) {
    detail::DropBits(reader, static_cast<uint32_t>(slot.length));
    entry = static_cast<uint32_t>(slot.value);
    return true;
  }
  const int32_t found = detail::HuffDecodeAheadLong(reader, table, width, slot);
  entry = static_cast<uint32_t>(found);
  return found >= 0;
}

}  // namespace zkaudec::vorbis
