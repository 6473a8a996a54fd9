// The stages of a 9 Professional frame, in the order in which the frame driver runs them.
#pragma once

#include "decoders/wma/pro/engine.h"
#include "decoders/wma/state.h"

#include <cstdint>

namespace zkaudec::wma::pro {

// Band edges, band mapping and low-frequency cut-offs of every subframe length.
void WmaDecProSetup(const WmaDecState& s, WmaDecProLayout& layout);

// Tiling, post-processing matrix and trims.
Result WmaDecProFrameHeader(BitReader& r, const WmaDecState& s, WmaDecProEngine& e);

// Channel groups and their transforms, quantisation step, modifiers and scale factors; or the fields of a
// lossless subframe.
Result WmaDecProSubframeHeader(BitReader& r, const WmaDecState& s, WmaDecProEngine& e, WmaDecProSubframe& sub);

// The quantised coefficients of every coded channel, into its run of the sample buffer.
Result WmaDecProCoefficients(BitReader& r, const WmaDecState& s, WmaDecProEngine& e, const WmaDecProSubframe& sub);

// The values of a lossless subframe.
Result WmaDecProLosslessValues(BitReader& r, const WmaDecState& s, WmaDecProEngine& e, const WmaDecProSubframe& sub);

// Prediction and the level multiplier of a lossless subframe; the run ends reversed, as synthesis leaves one.
void WmaDecProReconstructLossless(const WmaDecState& s, WmaDecProEngine& e, const WmaDecProSubframe& sub);

// Headroom, channel transforms and dequantisation: each channel's run becomes spectral values with `shift`
// fractional bits.
void WmaDecProReconstruct(const WmaDecState& s, WmaDecProEngine& e, const WmaDecProSubframe& sub);

// Each value times 2^s, s of either sign, the shift at most 31 places (left shifts wrap).
void WmaDecShiftRun(int32_t* x, uint32_t n, int32_t s);

// The channel's run of the current subframe.
inline int32_t* WmaDecProRun(const WmaDecState& s, WmaDecProChannel& ch, const WmaDecTile& tile) {
  return ch.samples + s.frameLength / 2 + tile.start;
}

}  // namespace zkaudec::wma::pro
