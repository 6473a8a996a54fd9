// The DRA decoder, as the frame sees it.
#pragma once

#include "common/codec.h"
#include "decoders/transform/dra/huffman_tables.h"

namespace zkaudec {

extern const CodecOps kDraDecOps;

// Open with a table set of the caller's (the library's own Open passes kDraHuffmanTables, which may be null).
Result DraDecOpenWith(const dra::DraHuffmanTables* tables, void** handle, const CodecOpenDefaults* defaults,
                      const uint8_t* data, uint32_t size);

}  // namespace zkaudec
