// The inverse transforms of A/52 clause 7.9.4: one 512-sample transform or two 256-sample ones, each as a
// complex inverse FFT of N/4 points between two rotations, then windowing, de-interleaving and overlap-add.
#include "decoders/ac3/fixed_point.h"
#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/ac3_tables.h"
#include "decoders/ac3/tables/constants.h"

namespace zkaudec::ac3 {
namespace {

struct Complex {
  int32_t re, im;
};

// (a + jb)(c + js) with c and s in Q15, each part the wrapping sum of two 32 by 16 products, doubled with saturation.
Complex Rotate(int32_t a, int32_t b, Twiddle t) {
  return {Saturate32(int64_t(WrappingAdd(MulHigh(a, t.cos), WrappingNegate(MulHigh(b, t.sin)))) * 2),
          Saturate32(int64_t(WrappingAdd(MulHigh(a, t.sin), MulHigh(b, t.cos))) * 2)};
}

// In-place inverse FFT, z[n] = sum of Z[k] exp(+j 2 pi k n / points), without scaling; the butterflies saturate.
template <int Points>
void InverseFft(std::array<Complex, Points>& data) {
  constexpr int kStride = 128 / Points;  // step through the 128-point twiddles
  for (int i = 1, j = 0; i < Points; ++i) {
    int bit = Points >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  for (int size = 2; size <= Points; size <<= 1) {
    const int half = size >> 1;
    const int step = (Points / size) * kStride;
    for (int group = 0; group < Points; group += size) {
      for (int k = 0; k < half; ++k) {
        const Complex p = data[group + k];
        const Complex q = data[group + k + half];
        Complex t = q;
        if (k != 0) {
          t = Rotate(q.re, q.im, kFftTwiddle[k * step]);
        }
        data[group + k] = {AddSat(p.re, t.re), AddSat(p.im, t.im)};
        data[group + k + half] = {SubSat(p.re, t.re), SubSat(p.im, t.im)};
      }
    }
  }
}

// The N/4-point core on N/2 coefficients taken every `step` from `first`.
template <int Points>
void Core(const int32_t* coefficients, int step, const std::array<Twiddle, Points>& rotation,
          std::array<Complex, Points>& y) {
  constexpr int kLast = 2 * Points - 1;
  for (int k = 0; k < Points; ++k) {
    y[k] = Rotate(coefficients[step * (kLast - 2 * k)], coefficients[step * 2 * k], rotation[k]);
  }
  InverseFft<Points>(y);
  for (int n = 0; n < Points; ++n) y[n] = Rotate(y[n].re, y[n].im, rotation[n]);
}

int32_t Window(int32_t value, int index) { return MulW(value, kWindow[index]); }
int32_t WindowNegated(int32_t value, int index) { return MulW(WrappingNegate(value), kWindow[index]); }

void OverlapAdd(int32_t* samples, int32_t* delay) {
  for (int n = 0; n < kBins; ++n) {
    const int32_t next = samples[kBins + n];
    samples[n] = Saturate32(int64_t(AddSat(samples[n], delay[n])) * 2);
    delay[n] = next;
  }
}

}  // namespace

void Imdct512(int32_t* buffer, int32_t* delay) {
  std::array<Complex, 128> y;
  Core<128>(buffer, 1, kRotation512, y);
  for (int n = 0; n < 64; ++n) {
    buffer[2 * n] = WindowNegated(y[64 + n].im, 2 * n);
    buffer[2 * n + 1] = Window(y[63 - n].re, 2 * n + 1);
    buffer[128 + 2 * n] = WindowNegated(y[n].re, 128 + 2 * n);
    buffer[129 + 2 * n] = Window(y[127 - n].im, 129 + 2 * n);
    buffer[256 + 2 * n] = WindowNegated(y[64 + n].re, 255 - 2 * n);
    buffer[257 + 2 * n] = Window(y[63 - n].im, 254 - 2 * n);
    buffer[384 + 2 * n] = Window(y[n].im, 127 - 2 * n);
    buffer[385 + 2 * n] = WindowNegated(y[127 - n].re, 126 - 2 * n);
  }
  OverlapAdd(buffer, delay);
}

void Imdct256(int32_t* buffer, int32_t* delay) {
  std::array<Complex, 64> a;
  std::array<Complex, 64> b;
  Core<64>(buffer, 2, kRotation256, a);
  Core<64>(buffer + 1, 2, kRotation256, b);
  for (int n = 0; n < 64; ++n) {
    buffer[2 * n] = WindowNegated(a[n].im, 2 * n);
    buffer[2 * n + 1] = Window(a[63 - n].re, 2 * n + 1);
    buffer[128 + 2 * n] = WindowNegated(a[n].re, 128 + 2 * n);
    buffer[129 + 2 * n] = Window(a[63 - n].im, 129 + 2 * n);
    buffer[256 + 2 * n] = WindowNegated(b[n].re, 255 - 2 * n);
    buffer[257 + 2 * n] = Window(b[63 - n].im, 254 - 2 * n);
    buffer[384 + 2 * n] = Window(b[n].im, 127 - 2 * n);
    buffer[385 + 2 * n] = WindowNegated(b[63 - n].re, 126 - 2 * n);
  }
  OverlapAdd(buffer, delay);
}

}  // namespace zkaudec::ac3
