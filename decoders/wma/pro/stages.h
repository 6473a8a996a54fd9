// The stages of a 9 Professional frame, in the order in which the frame driver runs them.
#pragma once

#include "decoders/wma/pro/engine.h"
#include "decoders/wma/state.h"

#include <cstdint>

namespace zkaudec::wma::pro {

// Band edges, band mapping and low-frequency cut-offs of every subframe length.
void SetupLayout(const State& s, Layout& layout);

// Tiling, post-processing matrix and trims.
Result ReadFrameHeader(BitReader& r, const State& s, ProEngine& e);

// Channel groups and their transforms, quantisation step, modifiers and scale factors; or the fields of a
// lossless subframe.
Result ReadSubframeHeader(BitReader& r, const State& s, ProEngine& e, Subframe& sub);

// The quantised coefficients of every coded channel, into its run of the sample buffer.
Result ReadCoefficients(BitReader& r, const State& s, ProEngine& e, const Subframe& sub);

// The values of a lossless subframe.
Result ReadLosslessValues(BitReader& r, const State& s, ProEngine& e, const Subframe& sub);

// Prediction and the level multiplier of a lossless subframe; the run ends reversed, as synthesis leaves one.
void ReconstructLossless(const State& s, ProEngine& e, const Subframe& sub);

// Headroom, channel transforms and dequantisation: each channel's run becomes spectral values with `shift`
// fractional bits.
void Dequantise(const State& s, ProEngine& e, const Subframe& sub);

// Each value times 2^s, s of either sign, the shift at most 31 places (left shifts wrap).
void ShiftRun(int32_t* x, uint32_t n, int32_t s);

// The channel's run of the current subframe.
inline int32_t* Run(const State& s, ProChannel& ch, const Tile& tile) {
  return ch.samples + s.frameLength / 2 + tile.start;
}

}  // namespace zkaudec::wma::pro
