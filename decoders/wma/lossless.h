// The 9 Lossless engine: frame and subframe headers, residuals, the chain of predictors and the PCM output.
#pragma once

#include "decoders/wma/state.h"

#include <cstdint>

namespace zkaudec::wma {

Result LosslessAllocate(State& state);

// Breaks the sequence and empties the frame buffer; filters and their histories stay.
void LosslessReset(State& state);

// Keeps and brings back everything that a frame changes.
void LosslessSave(State& state);
void LosslessRestore(State& state);

// One frame from the frame reader into interleaved 16-bit PCM: 0, CodecErrNeedInput (the frame ran short) or
// CodecErrBadData.
Result LosslessDecodeFrame(State& state, uint8_t* out, uint32_t* written);

// Stages exposed for their tests.
struct LosslessStages {
  // `count` samples through one adaptive filter at update speed `speed` (8, or 16 while doubled); 16-bit or 24-bit
  // histories.
  static void Lms(LmsFilter& filter, int32_t* samples, uint32_t count, int32_t speed, bool wide);
  // The update values of the `order` entries from ring place `first` doubled, or halved toward zero.
  static void ScaleUpdates(LmsFilter& filter, uint32_t first, bool wide, bool doubled);
  // The residual code: q ones, the escape, then k bits.
  static int32_t RiceSample(BitReader& r, uint32_t& average, uint32_t averagingShift);
  // `count` of them, stopping where the data ends.
  static void RiceSamples(BitReader& r, int32_t* x, uint32_t count, uint32_t& average, uint32_t averagingShift);
  static uint32_t BitLength(uint32_t x);
  // The adaptive filter across the channels of a tile, after each channel's own filters. Asked for the two-channel
  // step that follows it, it may take that as well: it says whether it did.
  static bool CrossFilter(const State& s, LosslessEngine& e, const Tile& tile, bool twoChannelStep);
  // One channel's `length` samples through the prefilter of the current set, which keeps its last four outputs.
  static void Prefilter(const LosslessEngine& e, LosslessChannel& ch, int32_t* x, uint32_t length);
};

}  // namespace zkaudec::wma
