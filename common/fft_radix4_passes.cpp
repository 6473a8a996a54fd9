#include "common/fft_radix4_passes.h"

#include "platform/fft_butterflies.h"

namespace zkaudec {
namespace {

struct Complex {
  int32_t re;
  int32_t im;
};

inline Complex Point(const int32_t* p) { return {p[0], p[1]}; }

inline Complex Rotated(const int32_t* p, uint32_t twiddle) {
  Complex x = Point(p);
  FftRotate(&x.re, twiddle);
  return x;
}

// x0 + x1 + x2 + x3, (x0 - x1) - j(x2 - x3), (x0 + x1) - (x2 + x3), (x0 - x1) + j(x2 - x3) into the points at p,
// p + offset, p + 2 offset and p + 3 offset, without scaling. The inputs are read before any output is stored, so
// that they stay in registers.
template <uint32_t kOffset>
inline void Butterfly(int32_t* p, Complex x0, Complex x1, Complex x2, Complex x3) {
  const Complex sum01 = {WrapAdd(x0.re, x1.re), WrapAdd(x0.im, x1.im)};
  const Complex dif01 = {WrapSub(x0.re, x1.re), WrapSub(x0.im, x1.im)};
  const Complex sum23 = {WrapAdd(x2.re, x3.re), WrapAdd(x2.im, x3.im)};
  const Complex dif23 = {WrapSub(x2.re, x3.re), WrapSub(x2.im, x3.im)};
  p[0] = WrapAdd(sum01.re, sum23.re);
  p[1] = WrapAdd(sum01.im, sum23.im);
  p[kOffset] = WrapAdd(dif01.re, dif23.im);
  p[kOffset + 1] = WrapSub(dif01.im, dif23.re);
  p[2 * kOffset] = WrapSub(sum01.re, sum23.re);
  p[2 * kOffset + 1] = WrapSub(sum01.im, sum23.im);
  p[3 * kOffset] = WrapSub(dif01.re, dif23.im);
  p[3 * kOffset + 1] = WrapAdd(dif01.im, dif23.re);
}

// One radix-4 pass over groups of 4 kQuarter points. The quarter is fixed, so that the four points of a butterfly
// lie at constant offsets: point k + q takes twiddle 2tk, k + 2q twiddle tk and k + 3q twiddle 3tk, t being
// points / group.
template <uint32_t kQuarter>
void Radix4Pass(int32_t* data, uint32_t points, const uint32_t* twiddles) {
  constexpr uint32_t kOffset = 2 * kQuarter;  // words between the four points of a butterfly
  constexpr uint32_t kGroupWords = 8 * kQuarter;
  const uint32_t stride = points / (4 * kQuarter);
  int32_t* const end = data + 2 * points;
  // The first butterfly of each group takes no twiddles.
  for (int32_t* p = data; p < end; p += kGroupWords) {
    Butterfly<kOffset>(p, Point(p), Point(p + kOffset), Point(p + 2 * kOffset), Point(p + 3 * kOffset));
  }
  // Butterflies of one pass touch disjoint points: walking k outside the groups loads each twiddle once.
  for (uint32_t k = 1; k < kQuarter; ++k) {
    const uint32_t w1 = twiddles[2 * stride * k];
    const uint32_t w2 = twiddles[stride * k];
    const uint32_t w3 = twiddles[3 * stride * k];
    for (int32_t* p = data + 2 * k; p < end; p += kGroupWords) {
      Butterfly<kOffset>(p, Point(p), Rotated(p + kOffset, w1), Rotated(p + 2 * kOffset, w2),
                         Rotated(p + 3 * kOffset, w3));
    }
  }
}

}  // namespace

void FftRadix4Passes(int32_t* data, uint32_t log2Points, const uint32_t* twiddles) {
  Invariant(log2Points <= kFftMaxLog2Points);
  const uint32_t points = 1u << log2Points;
  const uint32_t passes = log2Points / 2;
  if (passes >= 1) Radix4Pass<1>(data, points, twiddles);
  if (passes >= 2) Radix4Pass<4>(data, points, twiddles);
  if (passes >= 3) Radix4Pass<16>(data, points, twiddles);
  if (passes >= 4) Radix4Pass<64>(data, points, twiddles);
  if (passes >= 5) Radix4Pass<256>(data, points, twiddles);
}

void FftRadix2Pass(int32_t* data, uint32_t log2Points, const uint32_t* twiddles) {
  dsp::FftRadix2Butterflies(data, (1u << log2Points) / 2, twiddles);
}

void FftBitReversed(int32_t* data, uint32_t log2Points, const uint32_t* twiddles) {
  FftRadix4Passes(data, log2Points, twiddles);
  if (log2Points % 2 == 1) FftRadix2Pass(data, log2Points, twiddles);
}

}  // namespace zkaudec
