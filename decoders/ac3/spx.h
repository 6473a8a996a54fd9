// Spectral extension of E-AC-3 (A/52 Annex E): the bands above the coded bandwidth are rebuilt from a
// translated copy of lower bins, blended with noise of the band's energy and scaled by the coordinates.
#pragma once

#include "decoders/ac3/stages.h"

namespace zkaudec::ac3 {

// Rebuilds the extension range of every extended channel that `keep` admits. `seed` is the noise generator.
void Ac3DecSpectralExtension(Ac3DecBlock& block, std::span<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers,
                             int nfchans, int keepBelow, uint32_t& seed);

// Q15 square root of a Q15 value.
int16_t Ac3DecSpxSqrt(int32_t a);

// The band's root mean square as a Q15 mantissa and a shift: rms = mantissa x 2^(7 - shift) in coefficient units.
struct Ac3DecSpxRms {
  int32_t mantissa;
  int shift;
};
Ac3DecSpxRms Ac3DecSpxBandRms(const int32_t* coefficients, int count);

// Noise blend (Q15 sqrt of the band's position ratio less the blend offset) and signal blend of one band.
void Ac3DecSpxBlendFactors(int bandStart, int size, int endBin, int blend, int16_t& nblend, int16_t& sblend);

}  // namespace zkaudec::ac3
