// The RealAudio Lossless decoder as the frame sees it.
#pragma once

#include "common/codec.h"
#include "decoders/lossless/ralf/code_tables.h"

namespace zkaudec {

extern const CodecOps kRallDecOps;

// Open with a table set of the caller's (the library's own Open passes kRallCodeTables, which may be null).
Result RallDecOpenWith(const RallCodeTables* tables, void** handle, const CodecOpenDefaults* defaults,
                       const void* config, const uint8_t* data, uint32_t size);

}  // namespace zkaudec
