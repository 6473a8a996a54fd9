// The code tables of the WMA transform engines: 16-bit entries of a multi-level look-up, in the form that the
// format's tables take.
#pragma once

#include "common/bit_reader.h"
#include "common/huffman.h"

#include <cstdint>

namespace zkaudec::wma {

// An entry with bit 15 set is a leaf: bits 0..10 its symbol, bits 11..14 the bits it takes at its level. Any other
// entry links onward: bits 0..10 the distance from the entry to the next level (0: no code begins so), bits
// 11..14 that level's width. `size` bounds every look-up, so that a table is never read outside itself.
struct HuffTable {
  const uint16_t* entries;
  uint32_t size;
  uint8_t firstWidth;
};

constexpr uint16_t kHuffLeaf = 0x8000;

// One symbol; an invalid code gives 0. Bits past the data read as zeros, and the budget shows the over-read.
inline uint32_t HuffDecode(BitReader& r, const HuffTable& table) {
  uint32_t width = table.firstWidth;
  uint32_t at = BitReaderPeekPadded(r, int(width));
  while (at < table.size) {
    const uint16_t entry = table.entries[at];
    if (entry & kHuffLeaf) {
      BitReaderSkip(r, (entry >> 11) & 15);
      return entry & 0x7FF;
    }
    BitReaderSkip(r, width);
    const uint32_t distance = entry & 0x7FF;
    if (distance == 0) return 0;
    width = (entry >> 11) & 15;
    at += distance + BitReaderPeekPadded(r, int(width));
  }
  return 0;
}

}  // namespace zkaudec::wma
