// The form of DRA's 27 Huffman tables, which the decoder reads through one record. The library is built without
// the format's numbers (see docs/dra-tables.md): where the record is absent, a call that needs it answers
// CodecErrUnsupported.
#pragma once

#include <cstdint>

namespace zkaudec::dra {

// One table: 16-bit entries of a multi-level look-up. An entry with bit 15 set is a leaf: bits 11..14 give the
// bits it takes, bits 0..10 its symbol. Otherwise it links to a next level: bits 11..14 give that level's width,
// bits 0..10 its offset from the entry (after the current width has been taken).
struct DraHuffmanTable {
  const uint16_t* entries;
  uint32_t size;           // entries in all levels
  uint16_t value;          // the offset, escape symbol or modulus of the table
  uint8_t dimension;       // values a symbol packs: 1, 2 or 4
  uint8_t signedByOffset;  // 1 when `value` is subtracted from each value
  uint8_t firstWidth;      // bits of the first look-up: 5, or 4 for the cluster-length table
};

// The tables of one block kind.
struct DraHuffmanKind {
  DraHuffmanTable segmentLength;  // symbols 0.. with an escape (31 short, 63 long): segment lengths - 1
  DraHuffmanTable codebookDelta;  // 0..16: codebook changes
  DraHuffmanTable codebooks[9];   // 1..4 packed (offset 1, 2, 4, 8), 5..8 one value (offset 15, 31, 63, 127),
                                  // 9 magnitudes 0..255 with escape 255
  DraHuffmanTable escapeWidth;    // 0..15, modulus 16
  DraHuffmanTable step;           // 0..115, modulus 116
};

struct DraHuffmanTables {
  DraHuffmanTable clusterLength;  // 0..5, one table for both kinds
  DraHuffmanKind kinds[2];        // 0 short blocks, 1 long blocks
};

// The library's tables: null until the format's numbers are supplied in tables/huffman.cpp.
extern const DraHuffmanTables* const kDraHuffmanTables;

}  // namespace zkaudec::dra
