// The radix-4 pass loop of an in-place complex FFT on signed 32-bit pairs, shared by the transforms whose
// twiddle products are the plain doubled high words (nothing saturates, everything wraps).
#pragma once

#include "common/basic_op.h"
#include "common/invariant.h"
#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec {

// A twiddle word holds two Q15 values, c in its low and s in its high 16 bits, and stands for c + js.
constexpr uint32_t FftTwiddleWord(int16_t c, int16_t s) {
  return uint32_t(uint16_t(c)) | (uint32_t(uint16_t(s)) << 16);
}

// Multiplies the complex point (point[0], point[1]) by the twiddle word in place, each product being
// 2 floor(x w / 2^16) modulo 2^32: (re c - im s, re s + im c). The doubling of the two products is taken once,
// on their sum, which gives the same bits.
inline void FftRotate(int32_t* point, uint32_t twiddle) {
  const int32_t re = point[0];
  const int32_t im = point[1];
  const auto w = int32_t(twiddle);
  point[0] = WrapDouble(WrapSub(dsp::SmulWB(re, w), dsp::SmulWT(im, w)));
  point[1] = WrapDouble(WrapAdd(dsp::SmulWT(re, w), dsp::SmulWB(im, w)));
}

// The largest transform the passes serve: 2^11 complex points (five radix-4 passes and a radix-2 one).
inline constexpr uint32_t kFftMaxLog2Points = 11;

// The radix-4 passes over 2^log2Points complex points (re, im in consecutive words), already in bit-reversed
// order: floor(log2Points / 2) passes of groups of 4, 16, 64, ... points. In a group of g points with quarter q
// and stride t = points / g, point k + q takes twiddle 2tk, point k + 2q twiddle tk and point k + 3q twiddle 3tk
// before the butterfly x0 + x1 + x2 + x3, (x0 - x1) - j(x2 - x3), (x0 + x1) - (x2 + x3), (x0 - x1) + j(x2 - x3),
// so `twiddles` needs 3/4 of `points` words; word k is (cos, -sin) of 2 pi k / points. A transform of odd
// log2Points finishes with FftRadix2Pass. log2Points is at most kFftMaxLog2Points.
void FftRadix4Passes(int32_t* data, uint32_t log2Points, const uint32_t* twiddles);

// The closing radix-2 pass of a transform of odd log2Points: for k below half the points, point k + half takes
// twiddle k, and the pair becomes its sum and difference, wrapping.
void FftRadix2Pass(int32_t* data, uint32_t log2Points, const uint32_t* twiddles);

// The whole transform of points already in bit-reversed order: the radix-4 passes, and the radix-2 one when
// log2Points is odd.
void FftBitReversed(int32_t* data, uint32_t log2Points, const uint32_t* twiddles);

}  // namespace zkaudec
