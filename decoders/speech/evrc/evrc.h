// The EVRC decoder, as the frame sees it.
#pragma once

#include "common/codec.h"
#include "decoders/speech/evrc/code_tables.h"

namespace zkaudec {

extern const CodecOps kEvrcDecOps;

// Open with a table set of the caller's (the library's own Open passes kEvrcCodeTables, which may be null).
Result EvrcDecOpenWith(const evrc::EvrcCodeTables* tables, void** handle, const CodecOpenDefaults* defaults,
                       const void* config, const uint8_t* data, uint32_t size);

}  // namespace zkaudec
