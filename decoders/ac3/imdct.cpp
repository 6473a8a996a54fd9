// The inverse transforms of A/52 clause 7.9.4: one 512-sample transform or two 256-sample ones, each as a
// complex FFT of N/4 points between two rotations, then windowing, de-interleaving and overlap-add.
//
// The inverse FFT is the forward one on conjugated data: the pre-rotation writes the conjugate, in bit-reversed
// order, and the post-rotation reads the conjugate back, so neither costs a pass of its own. The window, the
// de-interleave and the overlap-add run as one pass.
#include "decoders/ac3/fixed_point.h"
#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/ac3_tables.h"
#include "decoders/ac3/tables/constants.h"

namespace zkaudec::ac3 {
namespace {

struct Complex {
  int32_t re, im;
};

inline int32_t Double(int32_t a) { return dsp::QAdd(a, a); }
inline int32_t Negate(int32_t a) { return dsp::QSub(0, a); }

// (x + jy)(c + js) for a twiddle word: each part the sum of two 32 by 16 products, doubled; both steps saturate,
// so that a full-scale value clips rather than changing its sign.
inline Complex Rotate(int32_t x, int32_t y, uint32_t word) {
  const int32_t w = int32_t(word);
  return {Double(BasicOpLSubSat(dsp::SmulWB(x, w), dsp::SmulWT(y, w))),
          Double(BasicOpLAddSat(dsp::SmulWT(x, w), dsp::SmulWB(y, w)))};
}

// (x - jy)(c + js). Each inner sum is at most sqrt(2) / 2 of full scale, so it needs no saturation.
inline Complex RotateConjugate(Complex v, uint32_t word) {
  const int32_t w = int32_t(word);
  return {Double(dsp::SmlaWT(dsp::SmulWB(v.re, w), v.im, w)),
          Double(WrapSub(dsp::SmulWT(v.re, w), dsp::SmulWB(v.im, w)))};
}

inline Complex Add(Complex a, Complex b) { return {BasicOpLAddSat(a.re, b.re), BasicOpLAddSat(a.im, b.im)}; }
inline Complex Sub(Complex a, Complex b) { return {BasicOpLSubSat(a.re, b.re), BasicOpLSubSat(a.im, b.im)}; }

// Radix-4 butterfly on points in bit-reversed order, saturating.
inline void Butterfly(Complex& x0, Complex& x1, Complex& x2, Complex& x3) {
  const Complex s01 = Add(x0, x1), d01 = Sub(x0, x1);
  const Complex s23 = Add(x2, x3), d23 = Sub(x2, x3);
  x0 = Add(s01, s23);
  x2 = Sub(s01, s23);
  x1 = {BasicOpLAddSat(d01.re, d23.im), BasicOpLSubSat(d01.im, d23.re)};
  x3 = {BasicOpLSubSat(d01.re, d23.im), BasicOpLAddSat(d01.im, d23.re)};
}

// Binary bit reversal of 7-bit indices; 6-bit indices are the same shifted right by one.
constexpr std::array<uint8_t, 128> kBitReverse = [] {
  std::array<uint8_t, 128> table{};
  for (int i = 0; i < 128; ++i) {
    int r = 0;
    for (int bit = 0; bit < 7; ++bit) r |= ((i >> bit) & 1) << (6 - bit);
    table[i] = uint8_t(r);
  }
  return table;
}();

// Forward FFT in place of bit-reversed data after its first radix-4 stage: the other radix-4 stages, and for 128
// points a last radix-2 stage.
template <int Points>
void Ac3DecFft(Complex* data) {
  constexpr int kStep = 128 / Points;  // through the 128-point twiddles
  constexpr bool kRadix2 = Points == 128;
  constexpr int kRadix4Points = kRadix2 ? Points / 2 : Points;
  for (int quarter = 4, stride = Points / 16; quarter < kRadix4Points; quarter *= 4, stride /= 4) {
    const int span = 4 * quarter;
    for (int group = 0; group < Points; group += span) {
      Complex* p = data + group;
      Butterfly(p[0], p[quarter], p[2 * quarter], p[3 * quarter]);
      for (int j = 1; j < quarter; ++j) {
        Complex x0 = p[j];
        // The pairing of twiddles with points follows from the bit-reversed order.
        Complex x1 = Rotate(p[j + quarter].re, p[j + quarter].im, kFftTwiddle[kStep * 2 * j * stride]);
        Complex x2 = Rotate(p[j + 2 * quarter].re, p[j + 2 * quarter].im, kFftTwiddle[kStep * j * stride]);
        Complex x3 = Rotate(p[j + 3 * quarter].re, p[j + 3 * quarter].im, kFftTwiddle[kStep * 3 * j * stride]);
        Butterfly(x0, x1, x2, x3);
        p[j] = x0;
        p[j + quarter] = x1;
        p[j + 2 * quarter] = x2;
        p[j + 3 * quarter] = x3;
      }
    }
  }
  if constexpr (kRadix2) {
    constexpr int kHalf = Points / 2;
    for (int k = 0; k < kHalf; ++k) {
      const Complex a = data[k];
      const Complex b = Rotate(data[k + kHalf].re, data[k + kHalf].im, kFftTwiddle[k]);
      data[k] = Add(a, b);
      data[k + kHalf] = Sub(a, b);
    }
  }
}

// The pre-rotation of N/2 coefficients taken every `step`, conjugated, in bit-reversed order, each four points
// going straight through the FFT's first radix-4 stage; then the rest of the FFT.
template <int Points>
void Core(const int32_t* coefficients, int step, const uint32_t* rotation, Complex* data) {
  constexpr int kLast = 2 * Points - 1;
  constexpr int kShift = Points == 128 ? 0 : 1;
  auto point = [&](int position) {
    const int k = kBitReverse[position << kShift];
    const Complex z = Rotate(coefficients[step * (kLast - 2 * k)], coefficients[step * 2 * k], rotation[k]);
    return Complex{z.re, Negate(z.im)};
  };
  for (int p = 0; p < Points; p += 4) {
    Complex x0 = point(p), x1 = point(p + 1), x2 = point(p + 2), x3 = point(p + 3);
    Butterfly(x0, x1, x2, x3);
    data[p] = x0;
    data[p + 1] = x1;
    data[p + 2] = x2;
    data[p + 3] = x3;
  }
  Ac3DecFft<Points>(data);
}

// The window entries of the de-interleave, four words per output pair n: each word holds the entry of a sample of
// the first half (low) and of the second half (high) at the same index, negated where the transform negates.
constexpr uint32_t PackWindow(int first, int second) {
  return uint32_t(uint16_t(int16_t(first))) | uint32_t(uint16_t(int16_t(second))) << 16;
}
constexpr std::array<std::array<uint32_t, 4>, 64> kWindowPairs = [] {
  std::array<std::array<uint32_t, 4>, 64> table{};
  for (int n = 0; n < 64; ++n) {
    table[n] = {PackWindow(-kWindow[2 * n], -kWindow[255 - 2 * n]),
                PackWindow(kWindow[2 * n + 1], kWindow[254 - 2 * n]),
                PackWindow(-kWindow[128 + 2 * n], kWindow[127 - 2 * n]),
                PackWindow(kWindow[129 + 2 * n], -kWindow[126 - 2 * n])};
  }
  return table;
}();

// Windows one sample of each half at `index`: out = sat(2 sat(first + delay)), and the delay takes the second.
inline void Overlap(int32_t* out, int32_t* delay, int index, int32_t first, int32_t second, uint32_t window) {
  const int32_t w = int32_t(window);
  out[index] = Double(dsp::QDAdd(delay[index], dsp::SmulWB(first, w)));
  delay[index] = Double(dsp::SmulWT(second, w));
}

}  // namespace

void Ac3DecImdct512(int32_t* buffer, int32_t* delay) {
  std::array<Complex, 128> z;
  Core<128>(buffer, 1, kRotation512.data(), z.data());
  // The post-rotation in place, then the window, the de-interleave and the overlap-add.
  for (int k = 0; k < 128; ++k) z[k] = RotateConjugate(z[k], kRotation512[k]);
  for (int n = 0; n < 64; ++n) {
    const auto& w = kWindowPairs[n];
    Overlap(buffer, delay, 2 * n, z[64 + n].im, z[64 + n].re, w[0]);
    Overlap(buffer, delay, 2 * n + 1, z[63 - n].re, z[63 - n].im, w[1]);
    Overlap(buffer, delay, 128 + 2 * n, z[n].re, z[n].im, w[2]);
    Overlap(buffer, delay, 129 + 2 * n, z[127 - n].im, z[127 - n].re, w[3]);
  }
}

void Ac3DecImdct256(int32_t* buffer, int32_t* delay) {
  std::array<Complex, 64> a;
  std::array<Complex, 64> b;
  Core<64>(buffer, 2, kRotation256.data(), a.data());
  Core<64>(buffer + 1, 2, kRotation256.data(), b.data());
  for (int k = 0; k < 64; ++k) {
    a[k] = RotateConjugate(a[k], kRotation256[k]);
    b[k] = RotateConjugate(b[k], kRotation256[k]);
  }
  for (int n = 0; n < 64; ++n) {
    const auto& w = kWindowPairs[n];
    Overlap(buffer, delay, 2 * n, a[n].im, b[n].re, w[0]);
    Overlap(buffer, delay, 2 * n + 1, a[63 - n].re, b[63 - n].im, w[1]);
    Overlap(buffer, delay, 128 + 2 * n, a[n].re, b[n].im, w[2]);
    Overlap(buffer, delay, 129 + 2 * n, a[63 - n].im, b[63 - n].re, w[3]);
  }
}

}  // namespace zkaudec::ac3
