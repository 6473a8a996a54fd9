// The multi-level code tables of the standard and 9 Professional engines, and their decoder.
#pragma once

#include "common/huffman.h"

#include <cstdint>

namespace zkaudec::wma {

// 16-bit entries: bit 15 set marks a leaf (bits 11..14 the bits it takes at its level, bits 0..10 the symbol);
// clear, a link (bits 11..14 the next level's width, bits 0..10 its offset from the link; 0: no code). The first
// level is indexed by the first `firstWidth` bits.
struct WmaDecHuffTable {
  const uint16_t* entries;
  uint32_t size;  // entries of all levels
  uint8_t firstWidth;
};

constexpr uint16_t kHuffLeaf = 0x8000;

// Reads one code: its symbol; 0 for a code that the table does not hold (and for a table that points outside
// itself). A code cut off by the end of the data is read as if zeros followed; the budget shows the over-read.
inline uint32_t WmaDecHuffDecode(BitReader& r, const WmaDecHuffTable& table) {
  uint32_t width = table.firstWidth;
  uint32_t at = BitReaderPeekPadded(r, int(width));
  for (;;) {
    if (at >= table.size) return 0;
    const uint16_t entry = table.entries[at];
    const uint32_t bits = (entry >> 11) & 15, low = entry & 0x7FF;
    if (entry & kHuffLeaf) {
      BitReaderSkip(r, bits);
      return low;
    }
    BitReaderSkip(r, width);
    if (low == 0) return 0;
    width = bits;
    at += low + BitReaderPeekPadded(r, int(width));
  }
}

}  // namespace zkaudec::wma
