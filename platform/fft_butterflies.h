// Butterflies of an in-place complex FFT on signed 32-bit pairs (re, im in consecutive words), by twiddle words of
// two Q15 values, c in the low and s in the high 16 bits, standing for c + js. A point times a twiddle is
// 2 floor(x c / 2^16) and so on, everything wrapping. Like dsp.h, a portable form and, on ARMv5TE and later, one
// with the same bits.
#pragma once

#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec {

namespace dsp_portable {

// The closing radix-2 pass of a transform of 2 half points (half >= 1): for k below half, point k + half times
// twiddles[k] is y, and points k and k + half become x + y and x - y, x being point k.
inline void FftRadix2Butterflies(int32_t* data, uint32_t half, const uint32_t* twiddles) {
  int32_t* high = data + 2 * half;
  for (uint32_t k = 0; k < half; ++k, data += 2, high += 2) {
    const auto w = int32_t(twiddles[k]);
    const int32_t re = high[0], im = high[1];
    const uint32_t halfRe = uint32_t(SmulWB(re, w)) - uint32_t(SmulWT(im, w));
    const uint32_t halfIm = uint32_t(SmulWT(re, w)) + uint32_t(SmulWB(im, w));
    const auto x = uint32_t(data[0]), y = uint32_t(data[1]);
    data[0] = int32_t(x + 2 * halfRe);
    data[1] = int32_t(y + 2 * halfIm);
    high[0] = int32_t(x - 2 * halfRe);
    high[1] = int32_t(y - 2 * halfIm);
  }
}

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__)
#define ZKAUDEC_ARM_FFT_BUTTERFLIES 1
namespace dsp_arm {

// Each point read and written with one load and one store, the doubling of the products taken in the adds
// (platform/fft_butterflies.cpp). Hidden, so that calls from the library go straight to it.
[[gnu::visibility("hidden")]] void FftRadix2Butterflies(int32_t* data, uint32_t half, const uint32_t* twiddles);

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::FftRadix2Butterflies;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
