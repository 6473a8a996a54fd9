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
// The ten prediction coefficients -a_m (Q20) of the filter A(z) = 1 + sum a_m z^-m of ten line-spectral pairs
// (-2 cos w, Q30).
void WmaDecLspToLpc(const int32_t* lsp, int32_t* lpc);
// The coefficients 0 .. order (order even) of a symmetric polynomial (Q20) times (1, x, 1), x in Q30, in place.
void WmaDecPolyMulSym(int32_t* p, int order, int32_t x);
// 2^21 / |re + j im| of a Q20 value: 1 / |A| in Q21, saturated; all ones for 0.
uint32_t WmaDecInvMagnitude(int64_t re, int64_t im);
// The envelope 1 / |A(e^jw)| in Q21 at w = pi k / n, n a power of two from 128 to 8192, from the prediction
// coefficients; returns its largest value.
uint32_t WmaDecLspCurve(const int32_t* lpc, uint32_t n, uint32_t* curve);

}  // namespace zkaudec::wma
