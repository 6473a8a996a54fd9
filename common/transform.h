// Integer transform kernels shared by several filter banks: an in-place complex FFT, the radix-4 butterfly, and
// the rotations that turn an FFT into an inverse MDCT.
//
// Complex data are interleaved int32_t pairs (real, imaginary). A twiddle word holds two Q15 values, c in its
// low and s in its high 16 bits, and stands for c + js; multiplying by it takes the upper 32 bits of each 48-bit
// product (floor of x c / 2^16) and doubles with saturation, a net scale of 1 / 2^15. No kernel scales: each
// radix-4 stage can grow magnitudes by 4 and the radix-2 stage by 2, and the caller leaves that headroom.
#pragma once

#include <cstdint>

#include "common/basic_op.h"
#include "platform/dsp.h"

namespace zkaudec {

// In-place forward DFT of `points` complex values, a power of 4, times 2 when `radix2` is set. Twiddle word
// k stands for e^(-j 2 pi k / points), for k up to at least three quarters of the points.
void FftComplexRadix4(int32_t* data, int points, bool radix2, const uint32_t* twiddles);
// Exchanges complex point i with the point at the index of i's bits reversed, each pair once; `points` is a
// power of two. The first step of FftComplexRadix4, for callers with passes of their own.
void FftBitReverse(int32_t* data, int points);
// The same for input already in bit-reversed order (point i at the index whose bits are i's, reversed), for
// callers that can write it so at no cost.
void FftComplexRadix4Reversed(int32_t* data, int points, bool radix2, const uint32_t* twiddles);

// The stages after the first of FftComplexRadix4Reversed, for data that MdctPreRotateReversedFirstStage wrote.
void FftComplexRadix4AfterFirstStage(int32_t* data, int points, bool radix2, const uint32_t* twiddles);

// The same for a size fixed at compile time (16 or 32 points, 32 with the radix-2 stage), for callers that run
// one small size in an inner loop: the same operations in the same order, so the same bits, unrolled.
template <int points>
void FftComplexRadix4Reversed(int32_t* data, const uint32_t* twiddles);

// The same after its first stage, the butterflies of four adjacent points, which the caller has done (with
// FftButterflyPoints, as it writes the input).
template <int points>
void FftComplexRadix4AfterFirstStage(int32_t* data, const uint32_t* twiddles);

// The radix-4 butterfly on four complex values, in place, unscaled and wrapping.
void FftRadix4Butterfly(int32_t* a, int32_t* b, int32_t* c, int32_t* d);

// One complex value of the transforms, held apart from the interleaved data.
struct FftPoint {
  int32_t re, im;
};

// The 32-point transform's stages between its first and its closing radix-2 stage, for a caller that runs the
// closing stage itself (FftRadix2Butterfly on points k and k + 16 with twiddle word k) inside its own output loop.
void FftComplexRadix4MiddleStages32(int32_t* data, const uint32_t* twiddles);

// The closing radix-2 stage's butterfly of a transform of 2 x 4^n points: a + bw and a - bw, both inner sums of
// the twiddle product saturating, the outer sums wrapping.
inline void FftRadix2Butterfly(FftPoint& a, FftPoint& b, uint32_t word) {
  const int32_t w = int32_t(word);
  const int32_t re = dsp::QSub(dsp::SmulWB(b.re, w), dsp::SmulWT(b.im, w));
  const int32_t im = dsp::QAdd(dsp::SmulWT(b.re, w), dsp::SmulWB(b.im, w));
  const FftPoint product{dsp::QAdd(re, re), dsp::QAdd(im, im)};
  b = {WrapSub(a.re, product.re), WrapSub(a.im, product.im)};
  a = {WrapAdd(a.re, product.re), WrapAdd(a.im, product.im)};
}

// The same butterfly on values held in variables: x0 + x1 + x2 + x3, (x0 - x1) - j(x2 - x3),
// (x0 + x1) - (x2 + x3) and (x0 - x1) + j(x2 - x3).
inline void FftButterflyPoints(FftPoint& x0, FftPoint& x1, FftPoint& x2, FftPoint& x3) {
  const FftPoint sum01{WrapAdd(x0.re, x1.re), WrapAdd(x0.im, x1.im)},
      diff01{WrapSub(x0.re, x1.re), WrapSub(x0.im, x1.im)};
  const FftPoint sum23{WrapAdd(x2.re, x3.re), WrapAdd(x2.im, x3.im)},
      diff23{WrapSub(x2.re, x3.re), WrapSub(x2.im, x3.im)};
  x0 = {WrapAdd(sum01.re, sum23.re), WrapAdd(sum01.im, sum23.im)};
  x1 = {WrapAdd(diff01.re, diff23.im), WrapSub(diff01.im, diff23.re)};
  x2 = {WrapSub(sum01.re, sum23.re), WrapSub(sum01.im, sum23.im)};
  x3 = {WrapSub(diff01.re, diff23.im), WrapAdd(diff01.im, diff23.re)};
}

// For k below count / 4: output point k = (input[2k] + j input[count/2 - 1 - 2k]) times rotation word k.
// `count` is a multiple of 8; the output may be the input.
void MdctPreRotate(const int32_t* input, int32_t* output, int count, const uint32_t* rotation);
// The same, writing point k at the index of k's bits reversed, ready for FftComplexRadix4Reversed; count / 4 is
// a power of two of at least 2, and the output may not be the input.
void MdctPreRotateReversed(const int32_t* input, int32_t* output, int count, const uint32_t* rotation);

// MdctPreRotateReversed followed by the first radix-4 stage of FftComplexRadix4Reversed, with the same bits; the
// FFT goes on with FftComplexRadix4AfterFirstStage. count / 4 is a power of two of at least 4, and the output
// may not be the input.
void MdctPreRotateReversedFirstStage(const int32_t* input, int32_t* output, int count, const uint32_t* rotation);

// (x + jy) times a rotation word, as the two rotations below take each point: the real part is formed from -y,
// and both inner sums wrap. For callers that fold the rotations into their own input and output loops.
inline void RotatePoint(int32_t x, int32_t y, uint32_t word, int32_t& re, int32_t& im) {
  const int32_t w = int32_t(word), minusY = int32_t(0u - uint32_t(y));
  const int32_t r = dsp::SmlaWT(dsp::SmulWB(x, w), minusY, w), i = dsp::SmlaWB(dsp::SmulWT(x, w), y, w);
  re = dsp::QAdd(r, r), im = dsp::QAdd(i, i);
}

// With (u + jv) = input point k times rotation word k: output[2k] = u and output[count/2 - 1 - 2k] = -v.
// `count` is a multiple of 8; the output may be the input.
void MdctPostRotate(const int32_t* input, int32_t* output, int count, const uint32_t* rotation);

}  // namespace zkaudec
