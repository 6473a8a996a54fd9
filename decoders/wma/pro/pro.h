// The 9 Professional engine: frame and subframe headers, coefficients, channel transforms, dequantisation,
// synthesis, the post-processing matrix and the PCM output.
#pragma once

#include "decoders/wma/pro/code_tables.h"
#include "decoders/wma/state.h"

#include <cstdint>

namespace zkaudec::wma {

// The engine with its band layout for the stream; `tables` must not be null.
Result ProAllocate(State& state, const pro::ProCodeTables* tables);

// Breaks the sequence, empties the frame buffer and clears the synthesis history.
void ProReset(State& state);

// Keeps and brings back everything that a frame changes.
void ProSave(State& state);
void ProRestore(State& state);

// One frame from the frame reader into interleaved 16-bit PCM: 0, CodecErrNeedInput (the frame ran short) or
// CodecErrBadData.
Result ProDecodeFrame(State& state, uint8_t* out, uint32_t* written);

}  // namespace zkaudec::wma
