#include "common/fft_radix4_passes.h"

namespace zkaudec {
namespace {

struct Complex {
  int32_t re;
  int32_t im;
};

inline Complex Rotated(const int32_t* point, uint32_t twiddle) {
  Complex x = {point[0], point[1]};
  FftRotate(&x.re, twiddle);
  return x;
}

// x0 + x1 + x2 + x3, (x0 - x1) - j(x2 - x3), (x0 + x1) - (x2 + x3), (x0 - x1) + j(x2 - x3), without scaling. The
// inputs are read before any output is stored, so that they stay in registers.
inline void Butterfly(int32_t* p0, int32_t* p1, int32_t* p2, int32_t* p3, Complex x0, Complex x1, Complex x2,
                      Complex x3) {
  const Complex sum01 = {WrapAdd(x0.re, x1.re), WrapAdd(x0.im, x1.im)};
  const Complex dif01 = {WrapSub(x0.re, x1.re), WrapSub(x0.im, x1.im)};
  const Complex sum23 = {WrapAdd(x2.re, x3.re), WrapAdd(x2.im, x3.im)};
  const Complex dif23 = {WrapSub(x2.re, x3.re), WrapSub(x2.im, x3.im)};
  p0[0] = WrapAdd(sum01.re, sum23.re);
  p0[1] = WrapAdd(sum01.im, sum23.im);
  p1[0] = WrapAdd(dif01.re, dif23.im);
  p1[1] = WrapSub(dif01.im, dif23.re);
  p2[0] = WrapSub(sum01.re, sum23.re);
  p2[1] = WrapSub(sum01.im, sum23.im);
  p3[0] = WrapSub(dif01.re, dif23.im);
  p3[1] = WrapAdd(dif01.im, dif23.re);
}

}  // namespace

void FftRadix4Passes(int32_t* data, uint32_t log2Points, const uint32_t* twiddles) {
  const uint32_t points = 1u << log2Points;
  for (uint32_t pass = 1; pass <= log2Points / 2; ++pass) {
    const uint32_t group = 1u << (2 * pass);
    const uint32_t quarter = group / 4;
    const uint32_t stride = points / group;
    const uint32_t offset = 2 * quarter;  // words between the four points of a butterfly
    // The first butterfly of each group takes no twiddles.
    for (int32_t* p = data; p < data + 2 * points; p += 2 * group) {
      Butterfly(p, p + offset, p + 2 * offset, p + 3 * offset, {p[0], p[1]}, {p[offset], p[offset + 1]},
                {p[2 * offset], p[2 * offset + 1]}, {p[3 * offset], p[3 * offset + 1]});
    }
    // Butterflies of one pass touch disjoint points: walking k outside the groups loads each twiddle once.
    for (uint32_t k = 1; k < quarter; ++k) {
      const uint32_t w1 = twiddles[2 * stride * k];
      const uint32_t w2 = twiddles[stride * k];
      const uint32_t w3 = twiddles[3 * stride * k];
      for (int32_t* p = data + 2 * k; p < data + 2 * points; p += 2 * group) {
        Butterfly(p, p + offset, p + 2 * offset, p + 3 * offset, {p[0], p[1]}, Rotated(p + offset, w1),
                  Rotated(p + 2 * offset, w2), Rotated(p + 3 * offset, w3));
      }
    }
  }
}

}  // namespace zkaudec
