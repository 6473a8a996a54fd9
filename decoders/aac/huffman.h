// Decoding one code of a compile-time look-up (common/huffman.h) from the AAC reader.
#pragma once

#include "common/huffman.h"
#include "decoders/aac/bits.h"

namespace zkaudec::aac {

// The symbol, or -1 where no code begins; a code cut off by the end drives the budget negative.
template <std::size_t size>
inline int AacDecHuffmanRead(AacDecReader& reader, const HuffmanLookup<size>& lookup) {
  const uint32_t bits = BitReaderPeekPadded(reader, 32);
  HuffmanEntry entry = lookup.entries[bits >> (32 - lookup.rootBits)];
  int consumed = 0;
  if (entry.length == 0 && entry.value >= 0) {
    consumed = lookup.rootBits;
    entry = lookup.entries[std::size_t(entry.value) + ((bits << lookup.rootBits) >> (32 - entry.subBits))];
  }
  if (entry.value < 0) return -1;
  AacDecConsumeBits(reader, static_cast<uint32_t>(consumed + entry.length));
  return entry.value;
}

}  // namespace zkaudec::aac
