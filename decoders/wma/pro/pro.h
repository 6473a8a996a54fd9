// The 9 Professional engine: frame and subframe headers, coefficients, channel transforms, dequantisation,
// synthesis, the post-processing matrix and the PCM output.
#pragma once

#include "decoders/wma/pro/code_tables.h"
#include "decoders/wma/state.h"

#include <cstdint>

namespace zkaudec::wma {

// The engine with its band layout for the stream; `tables` must not be null.
Result WmaDecProAllocate(WmaDecState& state, const pro::WmaDecProTables* tables);

// Breaks the sequence, empties the frame buffer and clears the synthesis history.
void WmaDecProReset(WmaDecState& state);

// Keeps and brings back everything that a frame changes.
void WmaDecProSave(WmaDecState& state);
void WmaDecProRestore(WmaDecState& state);

// One frame from the frame reader into interleaved 16-bit PCM: 0, CodecErrNeedInput (the frame ran short) or
// CodecErrBadData.
Result WmaDecProDecodeFrame(WmaDecState& state, uint8_t* out, uint32_t* written);

}  // namespace zkaudec::wma
