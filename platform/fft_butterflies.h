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

// The first radix-4 pass, which takes no twiddles: each group of four consecutive points x0 to x3 (points a
// multiple of 4, at least 4) becomes x0 + x1 + x2 + x3, (x0 - x1) - j(x2 - x3), (x0 + x1) - (x2 + x3) and
// (x0 - x1) + j(x2 - x3), wrapping.
inline void FftRadix4FirstButterflies(int32_t* data, uint32_t points) {
  for (int32_t* end = data + 2 * points; data != end; data += 8) {
    uint32_t x[8];
    for (int i = 0; i < 8; ++i) x[i] = uint32_t(data[i]);
    const uint32_t sum01Re = x[0] + x[2], sum01Im = x[1] + x[3], dif01Re = x[0] - x[2], dif01Im = x[1] - x[3];
    const uint32_t sum23Re = x[4] + x[6], sum23Im = x[5] + x[7], dif23Re = x[4] - x[6], dif23Im = x[5] - x[7];
    data[0] = int32_t(sum01Re + sum23Re);
    data[1] = int32_t(sum01Im + sum23Im);
    data[2] = int32_t(dif01Re + dif23Im);
    data[3] = int32_t(dif01Im - dif23Re);
    data[4] = int32_t(sum01Re - sum23Re);
    data[5] = int32_t(sum01Im - sum23Im);
    data[6] = int32_t(dif01Re - dif23Im);
    data[7] = int32_t(dif01Im + dif23Re);
  }
}

struct FftPoint {
  int32_t re;
  int32_t im;
};

inline FftPoint FftLoad(const int32_t* p) { return {p[0], p[1]}; }

// The point at p times the twiddle: (2 (re c - im s), 2 (re s + im c)), each product floor(x v / 2^16) by the
// processor's 32 x 16-bit multiplies, wrapping.
inline FftPoint FftRotated(const int32_t* p, uint32_t twiddle) {
  const int32_t re = p[0], im = p[1];
  const auto w = int32_t(twiddle);
  return {int32_t(2 * (uint32_t(dsp::SmulWB(re, w)) - uint32_t(dsp::SmulWT(im, w)))),
          int32_t(2 * (uint32_t(dsp::SmulWT(re, w)) + uint32_t(dsp::SmulWB(im, w))))};
}

// x0 + x1 + x2 + x3, (x0 - x1) - j(x2 - x3), (x0 + x1) - (x2 + x3), (x0 - x1) + j(x2 - x3) into the points at p,
// p + offset, p + 2 offset and p + 3 offset (offset in words), wrapping. The inputs are read before any output is
// stored, so that they stay in registers.
template <uint32_t kOffset>
inline void FftButterfly4(int32_t* p, FftPoint x0, FftPoint x1, FftPoint x2, FftPoint x3) {
  const uint32_t sum01Re = uint32_t(x0.re) + uint32_t(x1.re), sum01Im = uint32_t(x0.im) + uint32_t(x1.im);
  const uint32_t dif01Re = uint32_t(x0.re) - uint32_t(x1.re), dif01Im = uint32_t(x0.im) - uint32_t(x1.im);
  const uint32_t sum23Re = uint32_t(x2.re) + uint32_t(x3.re), sum23Im = uint32_t(x2.im) + uint32_t(x3.im);
  const uint32_t dif23Re = uint32_t(x2.re) - uint32_t(x3.re), dif23Im = uint32_t(x2.im) - uint32_t(x3.im);
  p[0] = int32_t(sum01Re + sum23Re);
  p[1] = int32_t(sum01Im + sum23Im);
  p[kOffset] = int32_t(dif01Re + dif23Im);
  p[kOffset + 1] = int32_t(dif01Im - dif23Re);
  p[2 * kOffset] = int32_t(sum01Re - sum23Re);
  p[2 * kOffset + 1] = int32_t(sum01Im - sum23Im);
  p[3 * kOffset] = int32_t(dif01Re - dif23Im);
  p[3 * kOffset + 1] = int32_t(dif01Im + dif23Re);
}

// The butterflies of one radix-4 pass over groups of 4 kQuarter points that share a twiddled column: from p up
// to `end`, a group (8 kQuarter words) a step, point 0 as it is and points 1, 2 and 3 (2 kQuarter words apart)
// times w1, w2 and w3.
template <uint32_t kQuarter>
inline void FftRadix4Column(int32_t* p, const int32_t* end, uint32_t w1, uint32_t w2, uint32_t w3) {
  constexpr uint32_t kOffset = 2 * kQuarter;
  for (; p < end; p += 4 * kOffset) {
    FftButterfly4<kOffset>(p, FftLoad(p), FftRotated(p + kOffset, w1), FftRotated(p + 2 * kOffset, w2),
                           FftRotated(p + 3 * kOffset, w3));
  }
}

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__)
#define ZKAUDEC_ARM_FFT_BUTTERFLIES 1
namespace dsp_arm {

// Each point read and written with one load and one store, the doubling of the products taken in the adds
// (platform/fft_butterflies.cpp). Hidden, so that calls from the library go straight to it.
[[gnu::visibility("hidden")]] void FftRadix2Butterflies(int32_t* data, uint32_t half, const uint32_t* twiddles);
// Each group of four points read and written with one load and one store.
[[gnu::visibility("hidden")]] void FftRadix4FirstButterflies(int32_t* data, uint32_t points);

// Columns of quarters 4, 16 and 64, every pointer and twiddle in a register, the products' doubling taken in the
// adds; others in the portable form. Hidden, so that calls from the library go straight to them.
[[gnu::visibility("hidden")]] void FftRadix4Column4(int32_t* p, const int32_t* end, uint32_t w1, uint32_t w2,
                                                    uint32_t w3);
[[gnu::visibility("hidden")]] void FftRadix4Column16(int32_t* p, const int32_t* end, uint32_t w1, uint32_t w2,
                                                     uint32_t w3);
[[gnu::visibility("hidden")]] void FftRadix4Column64(int32_t* p, const int32_t* end, uint32_t w1, uint32_t w2,
                                                     uint32_t w3);
template <uint32_t kQuarter>
inline void FftRadix4Column(int32_t* p, const int32_t* end, uint32_t w1, uint32_t w2, uint32_t w3) {
  if constexpr (kQuarter == 4) {
    FftRadix4Column4(p, end, w1, w2, w3);
  } else if constexpr (kQuarter == 16) {
    FftRadix4Column16(p, end, w1, w2, w3);
  } else if constexpr (kQuarter == 64) {
    FftRadix4Column64(p, end, w1, w2, w3);
  } else {
    dsp_portable::FftRadix4Column<kQuarter>(p, end, w1, w2, w3);
  }
}

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::FftRadix2Butterflies;
using dsp_portable::FftRadix4Column;
using dsp_portable::FftRadix4FirstButterflies;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
