// The standard engine (versions 1 and 2): set-up, reset, and one frame from the frame reader into PCM.
#pragma once

#include "decoders/wma/standard/engine.h"
#include "decoders/wma/state.h"

#include <cstdint>

namespace zkaudec::wma {

// Allocates the engine and derives everything that depends on the stream only. `tables` may be null: the engine
// is then set up, and the caller refuses the stream.
Result WmaDecStdOpen(WmaDecState& state, const WmaDecStdTables* tables);

// Block lengths back to the frame length, channel buffers and exponents cleared. The noise generator goes on.
void WmaDecStdReset(WmaDecState& state);

// One frame into interleaved 16-bit PCM: 0 or CodecErrBadData. Counts down the packet's frames.
Result WmaDecStdDecodeFrame(WmaDecState& state, uint8_t* out, uint32_t* written);

// Stages that the frame runs, exposed for their tests.
void WmaDecStdBlockLimits(const WmaDecState& state, WmaDecStdEngine& e);
Result WmaDecStdBlockHeader(WmaDecState& state, WmaDecStdEngine& e);
// The levels of a coded channel, into the first `coefficientCount` values of its block (cleared before).
Result WmaDecStdCoefficients(BitReader& r, const WmaDecState& state, WmaDecStdEngine& e, uint32_t channel);
// The envelope 1 / |A(e^jw)| of ten line-spectral pairs (-2 cos w, Q30) at w = pi k / n, scaled so that its
// largest value has 24 bits; returns that value. `scratch` holds n words.
uint32_t WmaDecLspCurve(const int32_t* lsp, uint32_t n, uint32_t* curve, int32_t* scratch);

}  // namespace zkaudec::wma
