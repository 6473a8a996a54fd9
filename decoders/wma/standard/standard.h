// The standard engine (versions 1 and 2): set-up, reset, and one frame from the frame reader into PCM.
#pragma once

#include "decoders/wma/standard/engine.h"
#include "decoders/wma/state.h"

#include <cstdint>

namespace zkaudec::wma {

// Allocates the engine and derives everything that depends on the stream only. `tables` may be null: the engine
// is then set up, and the caller refuses the stream.
Result StdOpen(State& state, const StandardTables* tables);

// Block lengths back to the frame length, channel buffers and exponents cleared. The noise generator goes on.
void StdReset(State& state);

// One frame into interleaved 16-bit PCM: 0 or CodecErrBadData. Counts down the packet's frames.
Result StdDecodeFrame(State& state, uint8_t* out, uint32_t* written);

// Stages exposed for their tests.
struct StdStages {
  static void BlockLimits(const State& state, StdEngine& e);
  static Result BlockHeader(State& state, StdEngine& e);
  // The levels of a coded channel, into the first `coefficientCount` values of its block (cleared before).
  static Result Coefficients(BitReader& r, const State& state, StdEngine& e, uint32_t channel);
  // The envelope 1 / |A(e^jw)| of ten line-spectral pairs (-2 cos w, Q30) at w = pi k / n, scaled so that its
  // largest value has 24 bits; returns that value. `scratch` holds n words.
  static uint32_t LspCurve(const int32_t* lsp, uint32_t n, uint32_t* curve, int32_t* scratch);
};

}  // namespace zkaudec::wma
