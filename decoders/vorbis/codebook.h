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

}  // namespace zkaudec::vorbis
