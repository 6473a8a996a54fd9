// The fixed-point inverse MDCT for block sizes 64 to 8192: a pre-rotation, an n/4-point complex FFT and a
// post-rotation, in 32-bit integers with Q15 coefficients, scaled down by 2^8 at the end.
#pragma once

#include <cstdint>

namespace zkaudec::vorbis {

// n / 2 spectral values of `input` (unchanged) to the n / 2 time values of the half output in `output`, which
// must not overlap `input`. log2n from 6 to 13.
void VorbisDecImdct(const int32_t* input, int32_t* output, uint32_t log2n);

// In-place FFT of 2^log2Points complex points (log2Points from 4 to 11) already in bit-reversed order.
void VorbisDecFftBitReversed(int32_t* data, uint32_t log2Points);

}  // namespace zkaudec::vorbis
