// DRA's Huffman tables. The library does not have the format's numbers yet: they plug in here, as the entry
// arrays of the 27 tables and one DraHuffmanTables record that points to them (docs/dra-tables.md gives each
// table's shape and scale).
#include "decoders/transform/dra/huffman_tables.h"

namespace zkaudec::dra {

const DraHuffmanTables* const kDraHuffmanTables = nullptr;

}  // namespace zkaudec::dra
