#include "decoders/aac/sbr/qmf.h"

#include <algorithm>
#include <cstring>

#include "common/basic_op.h"
#include "common/transform.h"
#include "decoders/aac/sbr/scale.h"
#include "decoders/aac/sbr/tables.h"
#include "platform/dsp.h"
#include "platform/five_tap_window.h"
#include "platform/ten_tap_window.h"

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
// points between two rotations: e^(-i pi (4k + 1) / 4 size) before, e^(-i pi k / size) after. The banks run the
// rotations inside their own input and output loops, a pair of transforms at a time.
template <int size>
struct AacDecSbrDctIv {
  static constexpr int kPoints = size / 2;
  uint32_t pre[kPoints], post[kPoints], twiddles[kPoints];
  uint8_t reversed[kPoints];  // where point k goes in the FFT's bit-reversed input
  constexpr AacDecSbrDctIv() : pre(), post(), twiddles(), reversed() {
    for (int k = 0; k < kPoints; ++k) {
      pre[k] = Rotation((4 * k + 1) * 64 / size);
      post[k] = Rotation(256 / size * k);
      twiddles[k] = Rotation(512 / kPoints * k);
      int r = 0;
      for (int i = 1, j = kPoints / 2; i < kPoints; i <<= 1, j >>= 1)
        if (k & i) r |= j;
      reversed[k] = static_cast<uint8_t>(r);
    }
  }
  // The FFT of the pre-rotated input, `source(p, even, odd)` giving x[2p] and x[size - 1 - 2p]: the rotations
  // feed the first pass's butterflies directly. Bit reversal is its own inverse, so FFT input i is point
  // reversed[i]. An FFT of 32 or 16 points grows magnitudes by up to that much: the caller leaves the headroom.
  // A 32-point FFT's closing radix-2 stage is left to TransformOutputs.
  template <class Source>
  void Transform(int32_t* data, const Source& source) const {
    const auto input = [this, &source](int i) {
      const int p = reversed[i];
      int32_t even, odd;
      source(p, even, odd);
      FftPoint x;
      RotatePoint(even, odd, pre[p], x.re, x.im);
      return x;
    };
    const auto output = [data](int i, FftPoint x) { data[2 * i] = x.re, data[2 * i + 1] = x.im; };
#pragma GCC unroll 8
    for (int group = 0; group < kPoints; group += 4) {
      FftPoint x0 = input(group), x1 = input(group + 1), x2 = input(group + 2), x3 = input(group + 3);
      FftButterflyPoints(x0, x1, x2, x3);
      output(group, x0), output(group + 1, x1), output(group + 2, x2), output(group + 3, x3);
    }
    if constexpr (kPoints == 32)
      FftComplexRadix4MiddleStages32(data, twiddles);
    else
      FftComplexRadix4AfterFirstStage<kPoints>(data, twiddles);
  }
  // `output(k, a, b)` for each point k of two transforms' FFTs: a 32-point FFT's closing radix-2 stage runs here,
  // on points k and k + 16 of both at once, so that its results go to the output without a store and a load.
  template <class Output>
  void TransformOutputs(const int32_t* a, const int32_t* b, const Output& output) const {
    const auto point = [](const int32_t* data, int k) { return FftPoint{data[2 * k], data[2 * k + 1]}; };
    if constexpr (kPoints == 32) {
      constexpr int kHalf = kPoints / 2;
      for (int k = 0; k < kHalf; ++k) {
        FftPoint a0 = point(a, k), a1 = point(a, k + kHalf), b0 = point(b, k), b1 = point(b, k + kHalf);
        FftRadix2Butterfly(a0, a1, twiddles[k]);
        FftRadix2Butterfly(b0, b1, twiddles[k]);
        output(k, a0, b0);
        output(k + kHalf, a1, b1);
      }
    } else {
      for (int k = 0; k < kPoints; ++k) output(k, point(a, k), point(b, k));
    }
  }
  // Point p of the FFT's input from x[2p] and x[size - 1 - 2p], for callers that take two transforms' inputs
  // from the same values, which then go through Fft.
  void PreRotate(int32_t* data, int p, int32_t even, int32_t odd) const {
    int32_t* point = data + 2 * reversed[p];
    RotatePoint(even, odd, pre[p], point[0], point[1]);
  }
  void Fft(int32_t* data) const { FftComplexRadix4Reversed<kPoints>(data, twiddles); }
  // y[2k] and y[size - 1 - 2k] from the FFT's point k.
  void PostRotate(FftPoint x, int k, int32_t& even, int32_t& odd) const {
    int32_t im;
    RotatePoint(x.re, x.im, post[k], even, im);
    odd = WrapSub(0, im);
  }
  void PostRotate(const int32_t* data, int k, int32_t& even, int32_t& odd) const {
    PostRotate(FftPoint{data[2 * k], data[2 * k + 1]}, k, even, odd);
  }
};
template <int size>
constexpr AacDecSbrDctIv<size> kDctIv{};

// The window taps in the order the banks take them: per analysis value n the five of x[-(n + 64j)], paired
// for n = 2q and 2q + 1 in one word as the samples are (n + 1's tap in the low half, n's in the high), per
// synthesis sample n the ten of v[4mi + n] and v[4mi + 3m + n].
struct AacDecSbrAnalysisWindow {
  uint32_t pairs[32][5];
  constexpr AacDecSbrAnalysisWindow() : pairs() {
    for (int q = 0; q < 32; ++q)
      for (int j = 0; j < 5; ++j)
        pairs[q][j] = uint32_t(static_cast<uint16_t>(kQmfWindow[2 * (2 * q + 1 + 64 * j)])) |
                      uint32_t(static_cast<uint16_t>(kQmfWindow[2 * (2 * q + 64 * j)])) << 16;
  }
};
constexpr AacDecSbrAnalysisWindow kAnalysisWindow;

template <int m>
struct AacDecSbrSynthesisWindow {
  // Q15; word 10 q + j holds tap j of output 2q (low half) and of output 2q + 1 (high half).
  uint32_t pairs[m / 2][kTenTapWindowTaps];
  constexpr AacDecSbrSynthesisWindow() : pairs() {
    const auto tap = [](int n, int j) {
      return uint32_t(static_cast<uint16_t>(kQmfWindow[64 / m * (2 * m * (j / 2) + m * (j % 2) + n)]));
    };
    for (int q = 0; q < m / 2; ++q)
      for (int j = 0; j < kTenTapWindowTaps; ++j) pairs[q][j] = tap(2 * q, j) | tap(2 * q + 1, j) << 16;
  }
};
constexpr AacDecSbrSynthesisWindow<64> kSynthesisWindow64;
constexpr AacDecSbrSynthesisWindow<32> kSynthesisWindow32;

// The analysis's closing rotation e^(-i phi[k]), phi = pi (2k + 1) d / 256: cos, sin and -sin per band, d = 3 for
// the complex-valued bank and 194 for the real-valued one (-sin a word of its own, so that each part of the
// rotation is a sum of two products).
struct AacDecSbrAnalysisRotation {
  int32_t complexValued[32][3], realValued[32][3];
  constexpr AacDecSbrAnalysisRotation() : complexValued(), realValued() {
    for (int k = 0; k < 32; ++k) {
      complexValued[k][0] = Cos((2 * k + 1) * 3), complexValued[k][1] = Sin((2 * k + 1) * 3);
      complexValued[k][2] = -complexValued[k][1];
      realValued[k][0] = Cos((2 * k + 1) * 194), realValued[k][1] = Sin((2 * k + 1) * 194);
      realValued[k][2] = -realValued[k][1];
    }
  }
};
constexpr AacDecSbrAnalysisRotation kAnalysisRotation;

// The real-valued synthesis's cos delta[k] (low half) and sin delta[k] (high half), delta = pi (2k + 1)(m + 1) / 4m.
template <int m>
struct AacDecSbrSynthesisDelta {
  uint32_t words[m];
  constexpr AacDecSbrSynthesisDelta() : words() {
    constexpr int step = m == 64 ? 65 : 66;
    for (int k = 0; k < m; ++k) {
      const int delta = (2 * k + 1) * step;
      words[k] = uint32_t(static_cast<uint16_t>(Cos(delta))) | uint32_t(static_cast<uint16_t>(Sin(delta))) << 16;
    }
  }
};
template <int m>
constexpr AacDecSbrSynthesisDelta<m> kSynthesisDelta{};

// The two transforms' post-rotated point k folded into four of the slot's 2m values t, which enter the delay line
// as t >> shift, saturated. Inlined into the transforms' output loop, where a call would cost more than the fold.
template <int m, int shift>
struct AacDecSbrDelayLineFold {
  int16_t* v;
  static int16_t Put(int32_t t) { return Saturate16(int32_t(t >> shift)); }
  [[gnu::always_inline]] void operator()(int k, FftPoint pointA, FftPoint pointB) const {
    int32_t a0, a1, b0, b1;
    kDctIv<m>.PostRotate(pointA, k, a0, a1);
    kDctIv<m>.PostRotate(pointB, k, b0, b1);
    const int even = 2 * k, odd = m - 1 - 2 * k;
    v[even] = Put(dsp::QSub(b0, a0));
    v[2 * m - 1 - even] = Put(dsp::QAdd(b0, a0));
    const int32_t sine = WrapSub(0, b1);  // negated at odd n
    v[odd] = Put(dsp::QSub(sine, a1));
    v[2 * m - 1 - odd] = Put(dsp::QAdd(sine, a1));
  }
};

// v[n] = 1/64 sum Re(X[k] e^(i pi (k + 1/2)(2n - 4m + 1) / 2m)), n = 0..2m-1, or with real values
// 1/32 sum X[k] cos(pi (k + 1/2)(2n - m) / 2m), into the 16-bit delay line, saturated. The complex parts come in
// at 4 times the sample scale and leave at 2^8 times it, the real values come in at 2^6 times it and leave at
// 2^7 times it, before the shift to the delay line. The real kernel is the complex one's cos(psi - delta[k]),
// delta = pi (2k + 1)(m + 1) / 4m, so it takes Re X = -2 X cos delta and Im X = 2 X sin delta.
// With a[k] = Re X[k], b[m - 1 - k] = Im X[k] and psi = pi (k + 1/2)(n + 1/2) / m the sum is
// sum (Xi sin psi - Xr cos psi) below m, and at 2m - 1 - n the two sums added: A, the DCT-IV of a, and B, the
// DCT-IV of b with every other output negated.
// The bands go in shifted right: those below kx by `down.low`, the others by `down.high` (at most 31 places).
template <int m, bool complexValued>
void AacDecSbrModulate(const int32_t* re, const int32_t* im, int kx, AacDecSbrSlotShifts down, int16_t* v) {
  const AacDecSbrDctIv<m>& dct = kDctIv<m>;
  const auto in = [kx, down](const int32_t* part, int k) { return part[k] >> (k < kx ? down.low : down.high); };
  // Point p of each transform takes inputs 2p and m - 1 - 2p, which come from bands 2p and m - 1 - 2p.
  // One array, so that one pointer reaches both transforms' points.
  int32_t ab[2][m];
  int32_t* const a = ab[0];
  int32_t* const b = ab[1];
  if (complexValued) {
    dct.Transform(a,
                  [re, in](int p, int32_t& even, int32_t& odd) { even = in(re, 2 * p), odd = in(re, m - 1 - 2 * p); });
    dct.Transform(b,
                  [im, in](int p, int32_t& even, int32_t& odd) { even = in(im, m - 1 - 2 * p), odd = in(im, 2 * p); });
  } else {
    // floor(x c / 2^19): x c / 2^16 rounded down, then 3 bits more.
    const uint32_t* delta = kSynthesisDelta<m>.words;
    dct.Transform(a, [re, in, delta](int p, int32_t& even, int32_t& odd) {
      const int low = 2 * p, high = m - 1 - 2 * p;
      even = -(dsp::SmulWB(in(re, low), int32_t(delta[low])) >> 3);
      odd = -(dsp::SmulWB(in(re, high), int32_t(delta[high])) >> 3);
    });
    dct.Transform(b, [re, in, delta](int p, int32_t& even, int32_t& odd) {
      const int low = 2 * p, high = m - 1 - 2 * p;
      even = dsp::SmulWT(in(re, high), int32_t(delta[high])) >> 3;
      odd = dsp::SmulWT(in(re, low), int32_t(delta[low])) >> 3;
    });
  }
  constexpr int kDelayLineShift = complexValued ? 8 : 7;  // from 2^8 or 2^7 times the sample scale to 1
  dct.TransformOutputs(a, b, AacDecSbrDelayLineFold<m, kDelayLineShift>{v});
}

// Bands `from` to `to` - 1 of `in` into `out`, shifted left by s (wrapping; 32 places or more give 0) or, for a
// negative s, arithmetically right (32 places or more give the sign).
void AacDecSbrPrepareRange(const int32_t* in, int32_t* out, int from, int to, int s) {
  constexpr int kWordBits = 32;
  if (s >= kWordBits) {
    for (int k = from; k < to; ++k) out[k] = 0;
  } else if (s >= 0) {
    for (int k = from; k < to; ++k) out[k] = int32_t(uint32_t(in[k]) << s);
  } else {
    const int down = -s >= kWordBits ? kWordBits - 1 : -s;
    for (int k = from; k < to; ++k) out[k] = in[k] >> down;
  }
}

// One slot's bands at the synthesis's input scale: the low band shifted by `low`, the rest of the m bands by
// `high`.
void AacDecSbrPrepare(const int32_t* in, int32_t* out, int m, int kx, AacDecSbrSlotShifts s) {
  const int split = kx < m ? kx : m;
  AacDecSbrPrepareRange(in, out, 0, split, s.low);
  AacDecSbrPrepareRange(in, out, split, m, s.high);
}

// One slot of the analysis: the 320 samples that end with its 32 new ones, `newest` the last, into a row.
template <bool complexValued>
void AacDecSbrAnalysisSlot(const int16_t* newest, AacDecSbrQmfRow& row, int kx) {
  // Windowed and folded to 64, newest first.
  int32_t u[64];
  static_assert(kFiveTapWindowPairs == 32 && kFiveTapWindowTaps == 5 && kFiveTapWindowStride == 64);
  dsp::FiveTapWindow(newest - 1, &kAnalysisWindow.pairs[0][0], u);
  // X[k] = 2 sum u[n] e^(i pi (k + 1/2)(2n - 1/2) / 64), or the real part of the same sum with (2n - 96), is
  // 2 e^(-i phi[k]) (C[k] + i S[k]) with phi = pi (2k + 1) d / 256, d = 3 or 194, C the DCT-IV of
  // u[n] - u[63 - n] and S the sine transform of u[n] + u[63 - n], n < 32: a DCT-IV of the sums reversed, with
  // every other output negated.
  // Point p of each transform takes inputs 2p and 31 - 2p: u[2p], u[63 - 2p], u[31 - 2p] and u[32 + 2p].
  // One array, so that one pointer reaches both transforms' points.
  int32_t cs[2][32];
  int32_t* const c = cs[0];
  int32_t* const s = cs[1];
  for (int p = 0; p < 16; ++p) {
    const int32_t u0 = u[2 * p], u1 = u[63 - 2 * p], u2 = u[31 - 2 * p], u3 = u[32 + 2 * p];
    kDctIv<32>.PreRotate(c, p, (u0 - u1) >> 8, (u2 - u3) >> 8);
    kDctIv<32>.PreRotate(s, p, (u2 + u3) >> 8, (u0 + u1) >> 8);
  }
  kDctIv<32>.Fft(c);
  kDctIv<32>.Fft(s);
  const int32_t(*phi)[3] = complexValued ? kAnalysisRotation.complexValued : kAnalysisRotation.realValued;
  // The rotated bands come out at 2^9 (complex) or 2^7 (real) times the sums over u above; bands from kx on
  // keep the complex sum unrotated, at the same scale.
  constexpr int kRotatedShift = complexValued ? 13 : 15;
  constexpr int kUnrotatedShift = 2;
  const auto band = [&row, phi, kx](int k, int64_t ck, int64_t sk) {
    if (complexValued && k >= kx) {
      row.re[k] = int32_t(uint32_t(ck) << kUnrotatedShift), row.im[k] = int32_t(uint32_t(sk) << kUnrotatedShift);
      return;
    }
    const int64_t cosine = phi[k][0], sine = phi[k][1], minusSine = phi[k][2];
    row.re[k] = static_cast<int32_t>((ck * cosine + sk * sine) >> kRotatedShift);
    if (complexValued) row.im[k] = static_cast<int32_t>((sk * cosine + ck * minusSine) >> kRotatedShift);
  };
  for (int k = 0; k < 16; ++k) {
    int32_t c0, c1, s0, s1;
    kDctIv<32>.PostRotate(c, k, c0, c1);
    kDctIv<32>.PostRotate(s, k, s0, s1);
    // The odd band takes S negated: the negation of the rotation's negated output.
    band(2 * k, c0, s0);
    band(31 - 2 * k, c1, WrapSub(0, s1));
    // Bands 32 to 63 cleared two at a time, here rather than in a loop of their own, which compilers turn into a
    // call of the C library's fill that costs more than the stores.
    row.re[32 + 2 * k] = 0, row.re[33 + 2 * k] = 0;
    if (complexValued) row.im[32 + 2 * k] = 0, row.im[33 + 2 * k] = 0;
  }
}

}  // namespace

void AacDecSbrQmfAnalysisInit(AacDecSbrQmfAnalysisBank& bank, AacDecSbrQmfScale& scale, const int16_t* lowDelayWindow) {
  bank = AacDecSbrQmfAnalysisBank{};
  bank.lowDelayWindow = lowDelayWindow;
  scale.analysis = 0;
}

void AacDecSbrQmfSynthesisInit(AacDecSbrQmfSynthesisBank& bank, AacDecSbrQmfScale& scale,
                               const int16_t* lowDelayWindow) {
  bank = AacDecSbrQmfSynthesisBank{};
  bank.lowDelayWindow = lowDelayWindow;
  scale.synthesis = kAacDecSbrSynthesisScale;
}

void AacDecSbrQmfAnalysis(AacDecSbrQmfAnalysisBank& bank, AacDecSbrQmfScale& scale, const int16_t* core, int slots,
                          AacDecSbrQmfRow* rows, bool complexValued, int kx) {
  scale.analysis = 0;
  scale.lowBand = complexValued ? kAacDecSbrComplexAnalysisScale : kAacDecSbrRealAnalysisScale;
  if (bank.lowDelayWindow) return AacDecSbrQmfAnalysisLowDelay(bank, core, slots, rows, complexValued);
  int16_t* x = bank.samples;
  std::memcpy(x + kAnalysisHistory, core, sizeof(int16_t) * 32 * slots);
  for (int l = 0; l < slots; ++l) {
    const int16_t* newest = x + 32 * l + 319;
    complexValued ? AacDecSbrAnalysisSlot<true>(newest, rows[l], kx)
                  : AacDecSbrAnalysisSlot<false>(newest, rows[l], kx);
  }
  std::memmove(x, x + 32 * slots, sizeof(int16_t) * kAnalysisHistory);
}

void AacDecSbrQmfSynthesis(AacDecSbrQmfSynthesisBank& bank, const AacDecSbrQmfScale& scale,
                           const AacDecSbrQmfSynthesisFrame& frame, int16_t* out, bool complexValued) {
  if (bank.lowDelayWindow) return AacDecSbrQmfSynthesisLowDelay(bank, scale, frame, out, complexValued);
  const int m = frame.bands;
  const int length = 20 * m;
  constexpr int kSpan = sizeof bank.v / sizeof bank.v[0];
  // The complex parts go in at 2^(s - 8), the real values at 2^(s - 4), for a range's shift s to the output scale.
  const int inputShift = complexValued ? 8 : 4;
  const int top = kSpan - length;
  for (int l = 0; l < frame.slots; ++l) {
    const AacDecSbrQmfRow& row = frame.rows[l];
    AacDecSbrSlotShifts shifts = AacDecSbrSynthesisShifts(scale, frame, l);
    shifts.low -= inputShift, shifts.high -= inputShift;
    // Right shifts go into the transform's loads; a left shift, which the scales allow but streams hardly
    // reach, takes a copy of the row.
    const int32_t* re = row.re;
    const int32_t* im = row.im;
    int32_t shiftedRe[kQmfBands], shiftedIm[kQmfBands];
    AacDecSbrSlotShifts down{-shifts.low, -shifts.high};
    if (down.low < 0 || down.high < 0) {
      AacDecSbrPrepare(row.re, shiftedRe, m, frame.kx, shifts);
      if (complexValued) AacDecSbrPrepare(row.im, shiftedIm, m, frame.kx, shifts);
      re = shiftedRe, im = shiftedIm, down = {0, 0};
    }
    constexpr int kMaxShift = 31;
    down.low = std::min(down.low, kMaxShift), down.high = std::min(down.high, kMaxShift);
    const int newest = top - bank.moved;  // where the window lies now
    int start = newest - 2 * m;
    if (start < 0) {
      std::memmove(bank.v + top + 2 * m, bank.v + newest, sizeof(int16_t) * (length - 2 * m));
      start = top;
    }
    bank.moved = top - start;
    int16_t* v = bank.v + start;
    if (m == 64)
      complexValued ? AacDecSbrModulate<64, true>(re, im, frame.kx, down, v)
                    : AacDecSbrModulate<64, false>(re, im, frame.kx, down, v);
    else
      complexValued ? AacDecSbrModulate<32, true>(re, im, frame.kx, down, v)
                    : AacDecSbrModulate<32, false>(re, im, frame.kx, down, v);
    // Output samples n = 0..m-1 from the newest 10m values of v, ten taps each, as the standard's synthesis
    // builds g from v and windows it.
    if (m == 64)
      dsp::TenTapWindowToPcm<64>(v, &kSynthesisWindow64.pairs[0][0], out + l * m);
    else
      dsp::TenTapWindowToPcm<32>(v, &kSynthesisWindow32.pairs[0][0], out + l * m);
  }
}

}  // namespace zkaudec::aac::sbr
