#include "decoders/aac/sbr/qmf.h"

#include <cstring>

#include "common/transform.h"
#include "decoders/aac/sbr/tables.h"

namespace zkaudec::aac::sbr {
namespace {

// cos and sin of pi j / 256 for any integer j.
inline int32_t Cos(int j) { return kQmfCosine[j & 511]; }
inline int32_t Sin(int j) { return kQmfCosine[(j - 128) & 511]; }

// FFT twiddles e^(-j 2 pi k / points): cos in the low, -sin in the high 16 bits.
template <int points>
struct Twiddles {
  uint32_t words[points];
  constexpr Twiddles() : words() {
    for (int k = 0; k < points; ++k) {
      const int j = 512 / points * k;
      const uint32_t c = static_cast<uint16_t>(kQmfCosine[j & 511]);
      const uint32_t s = static_cast<uint16_t>(-kQmfCosine[(j - 128) & 511]);
      words[k] = c | s << 16;
    }
  }
};
constexpr Twiddles<64> kTwiddles64;
constexpr Twiddles<128> kTwiddles128;

// Where the FFT wants point i: the index of i's bits reversed.
template <int bits>
struct BitReversal {
  uint8_t at[1 << bits];
  constexpr BitReversal() : at() {
    for (int i = 0; i < (1 << bits); ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      at[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr BitReversal<6> kReversal64;
constexpr BitReversal<7> kReversal128;

// v[n] = 2^8 x scale x Re(sum over k < m of X[k] e^(i (2 pi k n / 2m + pi n / 2m + phi[k]))), n = 0..2m-1, with
// phi[k] = pi phase[k] / 256 and X[k] = q[k] / 2^8: one complex FFT of 2m points.
void Modulate(const int32_t* re, const int32_t* im, int m, const int* phase, int shift, int32_t* v) {
  const int points = 2 * m;
  int32_t data[2 * 128];
  // conj(X e^(i phi)), taken down by 2^7 for the FFT's growth, written in the FFT's bit-reversed order; the
  // upper half of the points is zero.
  const uint8_t* at = points == 128 ? kReversal128.at : kReversal64.at;
  for (int k = m; k < points; ++k) data[2 * at[k]] = data[2 * at[k] + 1] = 0;
  for (int k = 0; k < m; ++k) {
    const int64_t xr = re[k] >> 7, xi = im ? im[k] >> 7 : 0;
    const int64_t c = Cos(phase[k]), s = Sin(phase[k]);
    data[2 * at[k]] = static_cast<int32_t>((xr * c - xi * s) >> 15);
    data[2 * at[k] + 1] = static_cast<int32_t>(-((xr * s + xi * c) >> 15));
  }
  if (points == 128)
    FftComplexRadix4Reversed(data, 128, true, kTwiddles128.words);
  else
    FftComplexRadix4Reversed(data, 64, false, kTwiddles64.words);
  // Re(e^(i pi n / 2m) conj(F[n])) = Fr cos + Fi sin.
  const int step = 256 / points;
  for (int n = 0; n < points; ++n) {
    const int64_t fr = data[2 * n], fi = data[2 * n + 1];
    v[n] = static_cast<int32_t>((fr * Cos(step * n) + fi * Sin(step * n)) >> shift);
  }
}

// The rotations of the modulation: complex synthesis e^(i pi (2k+1)(1 - 4m) / 4m), real synthesis
// e^(-i pi (2k+1) / 4).
struct Phases {
  int complex64[64], complex32[32], real[64];
  constexpr Phases() : complex64(), complex32(), real() {
    for (int k = 0; k < 64; ++k) complex64[k] = (2 * k + 1) * (1 - 256);
    for (int k = 0; k < 32; ++k) complex32[k] = (2 * k + 1) * (1 - 128) * 2;
    for (int k = 0; k < 64; ++k) real[k] = -(2 * k + 1) * 64;
  }
};
constexpr Phases kPhases;

inline int16_t Saturate16(int64_t x) { return static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }

}  // namespace

void QmfAnalyse(QmfAnalysis& bank, const int16_t* core, int slots, QmfRow* rows, bool complexValued) {
  int16_t* x = bank.samples;
  std::memcpy(x + kAnalysisHistory, core, sizeof(int16_t) * 32 * slots);
  for (int l = 0; l < slots; ++l) {
    // The 320 samples that end with the slot's 32 new ones, newest first, windowed and folded to 64.
    const int16_t* newest = x + 32 * l + 319;
    int32_t u[64];
    for (int n = 0; n < 64; ++n) {
      int32_t sum = 0;
      for (int j = 0; j < 5; ++j) sum += int32_t(newest[-(n + 64 * j)]) * kQmfWindow[2 * (n + 64 * j)];
      u[n] = sum;
    }
    QmfRow& row = rows[l];
    // X[k] = 2 sum u[n] e^(i pi (k + 1/2)(2n - 1/2) / 64), or the real part of the same sum with (2n - 96):
    // 2 e^(-i pi (2k + 1) d / 256) x sum (u[n] e^(i pi n / 64)) e^(i 2 pi k n / 64), d = 1 or 192, by one
    // 64-point FFT of conj(u[n] e^(i pi n / 64)).
    int32_t data[2 * 64];
    for (int n = 0; n < 64; ++n) {
      const int64_t sample = u[n] >> 8;
      data[2 * kReversal64.at[n]] = static_cast<int32_t>((sample * Cos(4 * n)) >> 15);
      data[2 * kReversal64.at[n] + 1] = static_cast<int32_t>(-((sample * Sin(4 * n)) >> 15));
    }
    FftComplexRadix4Reversed(data, 64, false, kTwiddles64.words);
    for (int k = 0; k < 32; ++k) {
      const int p = (2 * k + 1) * (complexValued ? 1 : 192);
      const int64_t fr = data[2 * k], fi = data[2 * k + 1], c = Cos(p), s = Sin(p);
      row.re[k] = static_cast<int32_t>((fr * c - fi * s) >> 13);
      row.im[k] = complexValued ? static_cast<int32_t>(-((fr * s + fi * c) >> 13)) : 0;
    }
    std::memset(row.re + 32, 0, sizeof(int32_t) * 32);
    std::memset(row.im + 32, 0, sizeof(int32_t) * 32);
  }
  std::memmove(x, x + 32 * slots, sizeof(int16_t) * kAnalysisHistory);
}

void QmfSynthesise(QmfSynthesis& bank, const QmfRow* rows, int slots, int bands, int16_t* out, bool complexValued) {
  const int m = bands;
  const int length = 20 * m;
  const int windowStep = 64 / m;
  constexpr int kSpan = sizeof bank.v / sizeof bank.v[0];
  const int top = kSpan - length;
  for (int l = 0; l < slots; ++l) {
    const QmfRow& row = rows[l];
    const int newest = top - bank.moved;  // where the window lies now
    int start = newest - 2 * m;
    if (start < 0) {
      std::memmove(bank.v + top + 2 * m, bank.v + newest, sizeof(int32_t) * (length - 2 * m));
      start = top;
    }
    bank.moved = top - start;
    int32_t* v = bank.v + start;
    // v[n] = 1/64 sum Re(X[k] e^(i pi (k + 1/2)(2n - 4m + 1) / 2m)), or with real values
    // 1/32 sum X[k] cos(pi (k + 1/2)(2n - m) / 2m); kept at 2^8 times the sample scale. The FFT's output is
    // 2^-7 x 2^8 x the sum: 1/64 of it is a shift by 14, 1/32 by 13.
    if (complexValued)
      Modulate(row.re, row.im, m, m == 64 ? kPhases.complex64 : kPhases.complex32, 14, v);
    else
      Modulate(row.re, nullptr, m, kPhases.real, 13, v);
    // Ten taps per output sample, as the standard's synthesis builds g from v and windows it.
    int16_t* o = out + l * m;
    for (int n = 0; n < m; ++n) {
      int64_t sum = 0;
      for (int i = 0; i < 5; ++i) {
        sum += int64_t(v[4 * m * i + n]) * kQmfWindow[windowStep * (2 * m * i + n)];
        sum += int64_t(v[4 * m * i + 3 * m + n]) * kQmfWindow[windowStep * (2 * m * i + m + n)];
      }
      o[n] = Saturate16((sum + (int64_t(1) << 22)) >> 23);
    }
  }
}

}  // namespace zkaudec::aac::sbr
