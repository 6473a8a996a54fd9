// The 9 Lossless engine: frame and subframe headers, residuals, the chain of predictors and the PCM output.
#pragma once

#include "decoders/wma/state.h"

#include <cstdint>

namespace zkaudec::wma {

Result WmaDecLosslessAllocate(WmaDecState& state);

// Breaks the sequence and empties the frame buffer; filters and their histories stay.
void WmaDecLosslessReset(WmaDecState& state);

// Keeps and brings back everything that a frame changes.
void WmaDecLosslessSave(WmaDecState& state);
void WmaDecLosslessRestore(WmaDecState& state);

// One frame from the frame reader into interleaved 16-bit PCM: 0, CodecErrNeedInput (the frame ran short) or
// CodecErrBadData.
Result WmaDecLosslessDecodeFrame(WmaDecState& state, uint8_t* out, uint32_t* written);

// Stages that the frame runs, exposed for their tests.
// `count` samples through one adaptive filter at update speed `speed` (8, or 16 while doubled); 16-bit or 24-bit
// histories.
void WmaDecLmsFilter(WmaDecLms& filter, int32_t* samples, uint32_t count, int32_t speed, bool wide);
// The update values of the `order` entries from ring place `first` doubled, or halved toward zero.
void WmaDecLmsScaleUpdates(WmaDecLms& filter, uint32_t first, bool wide, bool doubled);
// The residual code: q ones, the escape, then k bits.
int32_t WmaDecRiceSample(BitReader& r, uint32_t& average, uint32_t averagingShift);
// `count` of them, stopping where the data ends.
void WmaDecRiceSamples(BitReader& r, int32_t* x, uint32_t count, uint32_t& average, uint32_t averagingShift);
uint32_t WmaDecBitLength(uint32_t x);
// The adaptive filter across the channels of a tile, after each channel's own filters. Asked for the two-channel
// step that follows it, it may take that as well: it says whether it did.
bool WmaDecLosslessCrossFilter(const WmaDecState& s, WmaDecLosslessEngine& e, const WmaDecTile& tile,
                               bool twoChannelStep);
// One channel's `length` samples through the prefilter of the current set, which keeps its last four outputs.
void WmaDecLosslessPrefilter(const WmaDecLosslessEngine& e, WmaDecLosslessChannel& ch, int32_t* x, uint32_t length);

}  // namespace zkaudec::wma
