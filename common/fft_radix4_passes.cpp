#include "common/fft_radix4_passes.h"

namespace zkaudec {
namespace {

// x0 + x1 + x2 + x3, (x0 - x1) - j(x2 - x3), (x0 + x1) - (x2 + x3), (x0 - x1) + j(x2 - x3), without scaling.
inline void Butterfly(int32_t* p0, int32_t* p1, int32_t* p2, int32_t* p3) {
  const int32_t sum01Re = WrapAdd(p0[0], p1[0]);
  const int32_t sum01Im = WrapAdd(p0[1], p1[1]);
  const int32_t dif01Re = WrapSub(p0[0], p1[0]);
  const int32_t dif01Im = WrapSub(p0[1], p1[1]);
  const int32_t sum23Re = WrapAdd(p2[0], p3[0]);
  const int32_t sum23Im = WrapAdd(p2[1], p3[1]);
  const int32_t dif23Re = WrapSub(p2[0], p3[0]);
  const int32_t dif23Im = WrapSub(p2[1], p3[1]);
  p0[0] = WrapAdd(sum01Re, sum23Re);
  p0[1] = WrapAdd(sum01Im, sum23Im);
  p1[0] = WrapAdd(dif01Re, dif23Im);
  p1[1] = WrapSub(dif01Im, dif23Re);
  p2[0] = WrapSub(sum01Re, sum23Re);
  p2[1] = WrapSub(sum01Im, sum23Im);
  p3[0] = WrapSub(dif01Re, dif23Im);
  p3[1] = WrapAdd(dif01Im, dif23Re);
}

}  // namespace

void FftRadix4Passes(int32_t* data, uint32_t log2Points, const FftTwiddle* twiddles) {
  const uint32_t points = 1u << log2Points;
  for (uint32_t pass = 1; pass <= log2Points / 2; ++pass) {
    const uint32_t group = 1u << (2 * pass);
    const uint32_t quarter = group / 4;
    const uint32_t stride = points / group;
    // Butterflies of one pass touch disjoint points: walking k outside the groups loads each twiddle once.
    for (uint32_t k = 0; k < quarter; ++k) {
      const FftTwiddle w1 = twiddles[2 * stride * k];
      const FftTwiddle w2 = twiddles[stride * k];
      const FftTwiddle w3 = twiddles[3 * stride * k];
      for (uint32_t start = k; start < points; start += group) {
        int32_t* p0 = data + 2 * start;
        int32_t* p1 = p0 + 2 * quarter;
        int32_t* p2 = p1 + 2 * quarter;
        int32_t* p3 = p2 + 2 * quarter;
        if (k != 0) {
          FftRotate(p1, w1);
          FftRotate(p2, w2);
          FftRotate(p3, w3);
        }
        Butterfly(p0, p1, p2, p3);
      }
    }
  }
}

}  // namespace zkaudec
