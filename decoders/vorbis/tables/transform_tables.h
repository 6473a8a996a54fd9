// The constant tables of the transform and the overlap-add, one of each per block size.
#pragma once

#include "common/fft_radix4_passes.h"

#include <cstdint>

namespace zkaudec::vorbis {

// Block sizes 2^6 to 2^13, FFT sizes 2^4 to 2^11.
inline constexpr uint32_t kTableMinLog2 = 6;
inline constexpr uint32_t kTableMaxLog2 = 13;

// n / 2 Q15 values of the window's rising half, entry k = sin(pi/2 sin^2(pi (k + 1/2) / n)), limited to 32767;
// on a 4-byte boundary, so that the values can be read in pairs.
const int16_t* VorbisDecWindow(uint32_t log2n);
// Each table holds words of two Q15 values, the cosine in the low and the sine in the high half.
// n / 4 words (cos, -sin) of 2 pi (k + 1/4) / n.
const uint32_t* VorbisDecPreRotation(uint32_t log2n);
// n / 4 words (cos, -sin) of 2 pi k / n.
const uint32_t* VorbisDecPostRotation(uint32_t log2n);
// N words (cos, -sin) of 2 pi k / N for the FFT of N = n / 4 points.
const uint32_t* VorbisDecFftTwiddles(uint32_t log2N);
// Bit reversal over 11 bits; over fewer bits L, shift right by 11 - L.
const uint16_t* VorbisDecBitReverse11();

}  // namespace zkaudec::vorbis
