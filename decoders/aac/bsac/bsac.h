// The BSAC decoder, as the frame sees it.
#pragma once

#include "common/codec.h"
#include "decoders/aac/bsac/spectral_tables.h"

namespace zkaudec {

extern const CodecOps kBsacDecOps;

// Open with a table set of the caller's (the library's own Open passes bsac::kBsacDecTables, which may be null).
Result BsacDecOpenWith(const bsac::BsacDecTables* tables, void** handle, const CodecOpenDefaults* defaults,
                       const void* config, const uint8_t* data, uint32_t size);

}  // namespace zkaudec
