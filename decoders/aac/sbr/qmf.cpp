#include "decoders/aac/sbr/qmf.h"

#include <cstring>

#include "common/transform.h"
#include "decoders/aac/sbr/tables.h"
#include "platform/dsp.h"

namespace zkaudec::aac::sbr {
namespace {

// cos and sin of pi j / 256 for any integer j.
constexpr int16_t Cos(int j) { return kQmfCosine[j & 511]; }
constexpr int16_t Sin(int j) { return kQmfCosine[(j - 128) & 511]; }

// The twiddle word of e^(-i pi j / 256): cos in the low, -sin in the high 16 bits.
constexpr uint32_t Rotation(int j) {
  return uint32_t(static_cast<uint16_t>(Cos(j))) | uint32_t(static_cast<uint16_t>(-Sin(j))) << 16;
}

// A DCT-IV of `size` points, y[n] = sum x[k] cos(pi (k + 1/2)(n + 1/2) / size), as one complex FFT of size / 2
// points between two rotations: e^(-i pi (4k + 1) / 4 size) before, e^(-i pi k / size) after.
template <int size>
struct DctIv {
  static constexpr int kPoints = size / 2;
  uint32_t pre[kPoints], post[kPoints], twiddles[kPoints];
  constexpr DctIv() : pre(), post(), twiddles() {
    for (int k = 0; k < kPoints; ++k) {
      pre[k] = Rotation((4 * k + 1) * 64 / size);
      post[k] = Rotation(256 / size * k);
      twiddles[k] = Rotation(512 / kPoints * k);
    }
  }
  // In place. An FFT of 32 or 16 points grows magnitudes by up to that much: the caller leaves the headroom.
  void operator()(int32_t* x) const {
    int32_t data[2 * kPoints];
    MdctPreRotateReversed(x, data, 2 * size, pre);
    FftComplexRadix4Reversed(data, kPoints, kPoints == 32, twiddles);
    MdctPostRotate(data, x, 2 * size, post);
  }
};
constexpr DctIv<64> kDctIv64;
constexpr DctIv<32> kDctIv32;

// v[n] = 2 sum over k < m of Re(X[k] e^(i pi (k + 1/2)(2n + 1 - 4m) / 2m)), n = 0..2m-1, from a[k] = Re X[k]
// and b[m - 1 - k] = Im X[k], both overwritten. With psi = pi (k + 1/2)(n + 1/2) / m the sum is
// sum (Xi sin psi - Xr cos psi) below m, and at 2m - 1 - n the two sums added; the sine sum is a DCT-IV of Xi
// reversed, with every other output negated.
void Modulate(int32_t* a, int32_t* b, int m, int32_t* v) {
  const auto transform = [m](int32_t* x) { m == 64 ? kDctIv64(x) : kDctIv32(x); };
  transform(a);
  transform(b);
  for (int n = 0; n < m; ++n) {
    const int32_t sine = n & 1 ? -b[n] : b[n];
    v[n] = dsp::QDAdd(0, dsp::QSub(sine, a[n]));
    v[2 * m - 1 - n] = dsp::QDAdd(0, dsp::QAdd(sine, a[n]));
  }
}

inline int16_t Saturate16(int64_t x) { return static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }

// The window taps in the order the banks take them: per analysis value n the five of x[-(n + 64j)], per
// synthesis sample n the ten of v[4mi + n] and v[4mi + 3m + n].
struct AnalysisWindow {
  int16_t taps[64][5];
  constexpr AnalysisWindow() : taps() {
    for (int n = 0; n < 64; ++n)
      for (int j = 0; j < 5; ++j) taps[n][j] = kQmfWindow[2 * (n + 64 * j)];
  }
};
constexpr AnalysisWindow kAnalysisWindow;

template <int m>
struct SynthesisWindow {
  int16_t taps[m][10];
  constexpr SynthesisWindow() : taps() {
    for (int n = 0; n < m; ++n)
      for (int i = 0; i < 5; ++i) {
        taps[n][2 * i] = kQmfWindow[64 / m * (2 * m * i + n)];
        taps[n][2 * i + 1] = kQmfWindow[64 / m * (2 * m * i + m + n)];
      }
  }
};
constexpr SynthesisWindow<64> kSynthesisWindow64;
constexpr SynthesisWindow<32> kSynthesisWindow32;

// The analysis's closing rotation e^(-i phi[k]), phi = pi (2k + 1) d / 256: cos and sin per band, d = 3 for
// the complex-valued bank and 194 for the real-valued one.
struct AnalysisRotation {
  int16_t complexValued[32][2], realValued[32][2];
  constexpr AnalysisRotation() : complexValued(), realValued() {
    for (int k = 0; k < 32; ++k) {
      complexValued[k][0] = Cos((2 * k + 1) * 3), complexValued[k][1] = Sin((2 * k + 1) * 3);
      realValued[k][0] = Cos((2 * k + 1) * 194), realValued[k][1] = Sin((2 * k + 1) * 194);
    }
  }
};
constexpr AnalysisRotation kAnalysisRotation;

// The real-valued synthesis's cos delta[k] (low half) and sin delta[k] (high half), delta = pi (2k + 1)(m + 1) / 4m.
template <int m>
struct SynthesisDelta {
  uint32_t words[m];
  constexpr SynthesisDelta() : words() {
    constexpr int step = m == 64 ? 65 : 66;
    for (int k = 0; k < m; ++k) {
      const int delta = (2 * k + 1) * step;
      words[k] = uint32_t(static_cast<uint16_t>(Cos(delta))) | uint32_t(static_cast<uint16_t>(Sin(delta))) << 16;
    }
  }
};
constexpr SynthesisDelta<64> kSynthesisDelta64;
constexpr SynthesisDelta<32> kSynthesisDelta32;

// Output samples n = 0..m-1 from the newest 10m values of v, rounded and saturated.
template <int m>
void Window(const int32_t* v, const SynthesisWindow<m>& window, int16_t* out) {
  for (int n = 0; n < m; ++n) {
    const int32_t* x = v + n;
    const int16_t* w = window.taps[n];
    // One 64-bit multiply-accumulate per tap, in a chain the compiler keeps.
    int64_t sum = 0;
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) {
      sum += int64_t(x[4 * m * i]) * w[2 * i];
      sum += int64_t(x[4 * m * i + 3 * m]) * w[2 * i + 1];
    }
    out[n] = Saturate16((sum + (int64_t(1) << 22)) >> 23);
  }
}

}  // namespace

void QmfAnalyse(QmfAnalysis& bank, const int16_t* core, int slots, QmfRow* rows, bool complexValued) {
  int16_t* x = bank.samples;
  std::memcpy(x + kAnalysisHistory, core, sizeof(int16_t) * 32 * slots);
  for (int l = 0; l < slots; ++l) {
    // The 320 samples that end with the slot's 32 new ones, newest first, windowed and folded to 64.
    const int16_t* newest = x + 32 * l + 319;
    int32_t u[64];
    for (int n = 0; n < 64; ++n) {
      const int16_t* w = kAnalysisWindow.taps[n];
      int32_t sum = 0;
#pragma GCC unroll 5
      for (int j = 0; j < 5; ++j) sum += int32_t(newest[-(n + 64 * j)]) * w[j];
      u[n] = sum;
    }
    QmfRow& row = rows[l];
    // X[k] = 2 sum u[n] e^(i pi (k + 1/2)(2n - 1/2) / 64), or the real part of the same sum with (2n - 96), is
    // 2 e^(-i phi[k]) (C[k] + i S[k]) with phi = pi (2k + 1) d / 256, d = 3 or 194, C the DCT-IV of
    // u[n] - u[63 - n] and S the sine transform of u[n] + u[63 - n], n < 32: a DCT-IV of the sums reversed, with
    // every other output negated.
    int32_t c[32], s[32];
    for (int n = 0; n < 32; ++n) c[n] = (u[n] - u[63 - n]) >> 8, s[31 - n] = (u[n] + u[63 - n]) >> 8;
    kDctIv32(c);
    kDctIv32(s);
    const int16_t(*phi)[2] = complexValued ? kAnalysisRotation.complexValued : kAnalysisRotation.realValued;
    for (int k = 0; k < 32; ++k) {
      const int64_t ck = c[k], sk = k & 1 ? -s[k] : s[k], cosine = phi[k][0], sine = phi[k][1];
      row.re[k] = static_cast<int32_t>((ck * cosine + sk * sine) >> 13);
      row.im[k] = complexValued ? static_cast<int32_t>((sk * cosine - ck * sine) >> 13) : 0;
    }
    std::memset(row.re + 32, 0, sizeof(int32_t) * 32);
    std::memset(row.im + 32, 0, sizeof(int32_t) * 32);
  }
  std::memmove(x, x + 32 * slots, sizeof(int16_t) * kAnalysisHistory);
}

void QmfSynthesise(QmfSynthesis& bank, const QmfRow* rows, int slots, int bands, int16_t* out, bool complexValued) {
  const int m = bands;
  const int length = 20 * m;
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
    // 1/32 sum X[k] cos(pi (k + 1/2)(2n - m) / 2m); kept at 2^8 times the sample scale, so the parts go in
    // taken down by 2^7. The real kernel is the complex one's cos(psi - delta[k]), delta = pi (2k + 1)(m + 1) / 4m,
    // so it takes Re X = -2 X cos delta and Im X = 2 X sin delta.
    int32_t a[64], b[64];
    if (complexValued) {
      for (int k = 0; k < m; ++k) a[k] = row.re[k] >> 7, b[m - 1 - k] = row.im[k] >> 7;
    } else {
      // floor(x c / 2^21): x c / 2^16 rounded down, then 5 bits more.
      const uint32_t* delta = m == 64 ? kSynthesisDelta64.words : kSynthesisDelta32.words;
      for (int k = 0; k < m; ++k) {
        const int32_t x = row.re[k];
        a[k] = -(dsp::SmulWB(x, int32_t(delta[k])) >> 5);
        b[m - 1 - k] = dsp::SmulWT(x, int32_t(delta[k])) >> 5;
      }
    }
    Modulate(a, b, m, v);
    // Ten taps per output sample, as the standard's synthesis builds g from v and windows it.
    if (m == 64)
      Window(v, kSynthesisWindow64, out + l * m);
    else
      Window(v, kSynthesisWindow32, out + l * m);
  }
}

}  // namespace zkaudec::aac::sbr
