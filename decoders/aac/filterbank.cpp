#include "decoders/aac/filterbank.h"

#include "common/transform.h"
#include "decoders/aac/arith.h"
#include "decoders/aac/tables/formulas.h"
#include "platform/dsp.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zkaudec::aac {
namespace {

struct AacDecTwiddle {
  int16_t c, s;
};
constexpr AacDecTwiddle AacDecTwiddleUnpack(uint32_t w) {
  return {static_cast<int16_t>(w & 0xFFFF), static_cast<int16_t>(w >> 16)};
}

const uint32_t* AacDecFftTwiddles(int n) {
  switch (n) {
    case 512:
      return kFftTwiddles512.data();
    case 256:
      return kFftTwiddles256.data();
    case 64:
      return kFftTwiddles64.data();
    case 32:
      return kFftTwiddles32.data();
    case 16:
      return kFftTwiddles16.data();
    case 4:
      return kFftTwiddles4.data();
    default:
      return nullptr;
  }
}

struct AacDecTransformRow {
  int length;
  const uint32_t* pre;
  const uint32_t* post;
  int16_t unfoldScale;  // round(2^21 / N)
};

const AacDecTransformRow* AacDecFindTransformRow(int n) {
  static constexpr AacDecTransformRow AacDecTransformSizes[] = {
      {1024, kPreRotation1024.data(), kPostRotation1024.data(), 2048},
      {960, kPreRotation960.data(), kPostRotation960.data(), 2185},
      {512, kPreRotation512.data(), kPostRotation512.data(), 4096},
      {480, kPreRotation480.data(), kPostRotation480.data(), 4369},
      {128, kPreRotation128.data(), kPostRotation128.data(), 16384},
      {120, kPreRotation120.data(), kPostRotation120.data(), 17476},
  };
  for (const AacDecTransformRow& row : AacDecTransformSizes)
    if (row.length == n) return &row;
  return nullptr;
}

void AacDecHalfFft(int32_t* data, int points, int32_t* work) {
  if (points == 480 || points == 240 || points == 60) {
    AacDecFft15(data, points, work);
  } else {
    AacDecFft(data, points);
  }
}

}  // namespace

void AacDecFft(int32_t* data, int n) {
  const uint32_t* twiddles = AacDecFftTwiddles(n);
  if (!twiddles) return;
  const int bits = dsp::Clz(1) - dsp::Clz(static_cast<uint32_t>(n));
  FftComplexRadix4(data, n, bits & 1, twiddles);
}

void AacDecFft15(int32_t* data, int n, int32_t* work) {
  const uint32_t* outer = n == 480   ? kFft15Twiddles480.data()
                          : n == 240 ? kFft15Twiddles240.data()
                          : n == 60  ? kFft15Twiddles60.data()
                                     : nullptr;
  if (!outer) return;
  const int c = n / 15;
  for (int q = 0; q < 15; ++q) {
    int32_t* row = work + 2 * c * q;
    for (int m = 0; m < c; ++m) {
      row[2 * m] = data[2 * (q + 15 * m)];
      row[2 * m + 1] = WrapSub(0, data[2 * (q + 15 * m) + 1]);
    }
    AacDecFft(row, c);
  }
  // cos and |sin| of 2 pi m / 5 in Q15 for m = 0..4 (the sine is negative for m = 3 and 4).
  static constexpr int16_t kCos5[5] = {32767, 10125, -26509, -26509, 10125};
  static constexpr int16_t kSin5[5] = {0, 31164, 19260, 19260, 31164};
  constexpr int16_t kSin60 = 28377;
  // (j k) mod 5, without a division in the loop.
  static constexpr uint8_t kProduct5[5][5] = {
      {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}, {0, 2, 4, 1, 3}, {0, 3, 1, 4, 2}, {0, 4, 3, 2, 1}};
  for (int k2 = 0; k2 < c; ++k2) {
    int32_t vr[15], vi[15];
    for (int q = 0; q < 15; ++q) {
      const int32_t re = work[2 * (c * q + k2)], im = work[2 * (c * q + k2) + 1];
      const AacDecTwiddle t = AacDecTwiddleUnpack(outer[q * k2]);
      vr[q] = AacDecSatDouble((WrapAdd(BasicOpMulShr16(re, t.c), BasicOpMulShr16(im, t.s))));
      vi[q] = AacDecSatDouble((WrapAdd(BasicOpMulShr16(re, t.s), BasicOpMulShr16(WrapSub(0, im), t.c))));
    }
    int32_t fr[3][5], fi[3][5];
    for (int i = 0; i < 3; ++i) {
      const int32_t* xr = vr;
      const int32_t* xi = vi;
      int32_t sr = xr[i], si = xi[i];
      for (int j = 1; j < 5; ++j) sr = BasicOpLAddSat(sr, xr[i + 3 * j]), si = BasicOpLAddSat(si, xi[i + 3 * j]);
      fr[i][0] = sr, fi[i][0] = si;
      // Output k takes x_j times e^(+2 pi i j k / 5); a negative sine is the listed one, subtracted.
      for (int k = 1; k < 5; ++k) {
        int32_t ar = xr[i] >> 1, ai = xi[i] >> 1;
        for (int j = 1; j < 5; ++j) {
          const int m = kProduct5[j][k];
          const int32_t re = xr[i + 3 * j], im = xi[i + 3 * j];
          const int32_t imSin = BasicOpMulShr16(im, kSin5[m]), reSin = BasicOpMulShr16(re, kSin5[m]);
          ar = WrapAdd(ar, m >= 3 ? WrapAdd(BasicOpMulShr16(re, kCos5[m]), imSin)
                                  : WrapSub(BasicOpMulShr16(re, kCos5[m]), imSin));
          ai = WrapAdd(ai, m >= 3 ? WrapSub(BasicOpMulShr16(im, kCos5[m]), reSin)
                                  : WrapAdd(reSin, BasicOpMulShr16(im, kCos5[m])));
        }
        fr[i][k] = AacDecSatDouble(ar), fi[i][k] = AacDecSatDouble(ai);
      }
    }
    for (int f = 0; f < 5; ++f) {
      int32_t gr[3], gi[3];
      for (int i = 0; i < 3; ++i) {
        const AacDecTwiddle t = AacDecTwiddleUnpack(outer[c * f * i]);
        const int32_t re = fr[i][f], im = fi[i][f];
        gr[i] = AacDecSatDouble((WrapSub(BasicOpMulShr16(re, t.c), BasicOpMulShr16(im, t.s))));
        gi[i] = AacDecSatDouble((WrapAdd(BasicOpMulShr16(re, t.s), BasicOpMulShr16(im, t.c))));
      }
      const int32_t sumR = BasicOpLAddSat(BasicOpLAddSat(gr[0], gr[1]), gr[2]);
      const int32_t sumI = BasicOpLAddSat(BasicOpLAddSat(gi[0], gi[1]), gi[2]);
      const int32_t baseR = WrapSub(WrapSub(gr[0] >> 1, gr[1] >> 2), gr[2] >> 2);
      const int32_t baseI = WrapSub(WrapSub(gi[0] >> 1, gi[1] >> 2), gi[2] >> 2);
      const int32_t rotR = BasicOpMulShr16(WrapSub(gi[1], gi[2]), kSin60);
      const int32_t rotI = BasicOpMulShr16(WrapSub(gr[1], gr[2]), kSin60);
      const int32_t outR[3] = {sumR, AacDecSatDouble((WrapSub(baseR, rotR))), AacDecSatDouble((WrapAdd(baseR, rotR)))};
      const int32_t outI[3] = {sumI, AacDecSatDouble((WrapAdd(baseI, rotI))), AacDecSatDouble((WrapSub(baseI, rotI)))};
      for (int m = 0; m < 3; ++m) {
        const int at = k2 + c * (f + 5 * m);
        data[2 * at] = outR[m], data[2 * at + 1] = outI[m];
      }
    }
  }
  for (int j = 1; j < n / 2; ++j) {
    std::swap(data[2 * j], data[2 * (n - j)]);
    std::swap(data[2 * j + 1], data[2 * (n - j) + 1]);
  }
}

namespace {

// The unfolding of post-rotated value m (of N) into the 2N outputs, scaled by about 1/N: the first half of the
// values gives the last half of the outputs, mirrored, and the second half the first, mirrored with a sign.
[[gnu::always_inline]] inline void AacDecUnfoldFirstHalf(int32_t* output, int n, int m, int32_t value, int16_t s) {
  const int half = n / 2;
  const int32_t a = BasicOpMulShr16(WrapSub(0, value), s) >> 5;
  output[3 * half + m] = a;
  output[3 * half - 1 - m] = a;
}
[[gnu::always_inline]] inline void AacDecUnfoldSecondHalf(int32_t* output, int n, int m, int32_t value, int16_t s) {
  const int half = n / 2;
  const int32_t b = BasicOpMulShr16(value, s) >> 5;
  output[m - half] = b;
  output[n - 1 - (m - half)] = WrapSub(0, b);
}

// The post-rotation and the unfolding in one pass: point k of the N/2 gives values 2k and N - 1 - 2k, the first
// in the first half of the values while k is below N/4, the second from there on.
[[gnu::always_inline]] inline void AacDecPostRotateUnfoldBody(const int32_t* z, int32_t* output, int n,
                                                              const uint32_t* post, int16_t s) {
  const int points = n / 2, firstHalf = n / 4;
  int32_t re, im;
  for (int k = 0; k < firstHalf; ++k) {
    RotatePoint(z[2 * k], z[2 * k + 1], post[k], re, im);
    AacDecUnfoldFirstHalf(output, n, 2 * k, re, s);
    AacDecUnfoldSecondHalf(output, n, n - 1 - 2 * k, WrapSub(0, im), s);
  }
  for (int k = firstHalf; k < points; ++k) {
    RotatePoint(z[2 * k], z[2 * k + 1], post[k], re, im);
    AacDecUnfoldSecondHalf(output, n, 2 * k, re, s);
    AacDecUnfoldFirstHalf(output, n, n - 1 - 2 * k, WrapSub(0, im), s);
  }
}

void AacDecImdctPostRotateUnfold(const int32_t* z, int32_t* output, int n, const uint32_t* post, int16_t s) {
  // The short and the long transform with their sizes fixed.
  if (n == 128) return AacDecPostRotateUnfoldBody(z, output, 128, post, s);
  if (n == 1024) return AacDecPostRotateUnfoldBody(z, output, 1024, post, s);
  AacDecPostRotateUnfoldBody(z, output, n, post, s);
}

}  // namespace

namespace {

// The pre-rotation and the FFT of N/2 points into z (N values).
void AacDecImdctRotateAndTransform(const AacDecTransformRow& row, const int32_t* spectrum, int32_t* z, int n,
                                   int32_t* scratch) {
  const uint32_t* twiddles = AacDecFftTwiddles(n / 2);
  if (twiddles) {
    // Power-of-two lengths: the pre-rotation writes its points in the bit-reversed order that the FFT wants and
    // takes the FFT's first stage with it.
    const int bits = dsp::Clz(1) - dsp::Clz(static_cast<uint32_t>(n / 2));
    MdctPreRotateReversedFirstStage(spectrum, z, 2 * n, row.pre);
    FftComplexRadix4AfterFirstStage(z, n / 2, (bits & 1) != 0, twiddles);
  } else {
    MdctPreRotate(spectrum, z, 2 * n, row.pre);
    AacDecFft15(z, n / 2, scratch);  // the 15-row work area (N values)
  }
}

}  // namespace

void AacDecImdct(const int32_t* spectrum, int32_t* output, int n, int32_t* scratch) {
  const AacDecTransformRow* row = AacDecFindTransformRow(n);
  if (!row) return;
  AacDecImdctRotateAndTransform(*row, spectrum, scratch, n, scratch + 2 * n);
  AacDecImdctPostRotateUnfold(scratch, output, n, row->post, row->unfoldScale);
}

void AacDecMdct(const int32_t* x, int32_t* output, int n, int32_t* scratch) {
  const AacDecTransformRow* row = AacDecFindTransformRow(n);
  if (!row) return;
  int32_t* u = scratch;
  int32_t* z = scratch + n;
  const int half = n / 2;
  for (int i = 0; i < half; ++i) {
    u[i] = WrapSub(WrapSub(0, x[3 * half - 1 - i]), x[3 * half + i]) >> 10;
    u[half + i] = WrapSub(x[i], x[n - 1 - i]) >> 10;
  }
  MdctPreRotate(u, z, 2 * n, row->pre);
  AacDecHalfFft(z, n / 2, output);  // the output doubles as the 15-row work area
  MdctPostRotate(z, output, 2 * n, row->post);
}

const int16_t* AacDecWindowTable(int shape, int length, bool lowDelay) {
  if (lowDelay) {
    if (length == 512) return shape ? kLowOverlap512Window.data() : kSine512Window.data();
    if (length == 480) return shape ? kLowOverlap480Window.data() : kSine480Window.data();
    return nullptr;
  }
  switch (length) {
    case 1024:
      return shape ? kKbd1024Window.data() : kSine1024Window.data();
    case 960:
      return shape ? kKbd960Window.data() : kSine960Window.data();
    case 128:
      return shape ? kKbd128Window.data() : kSine128Window.data();
    case 120:
      return shape ? kKbd120Window.data() : kSine120Window.data();
    default:
      return nullptr;
  }
}

namespace {

inline int16_t AacDecPcm(int32_t acc) { return static_cast<int16_t>(dsp::SignedSaturate<16>(dsp::QAdd(acc, 4) >> 3)); }

void AacDecFbOnlyLong(const int16_t* rise, const int16_t* fall, int32_t* overlap, const int32_t* y, int16_t* pcm,
                      int n) {
  for (int i = 0; i < n; ++i) {
    pcm[i] = AacDecPcm(BasicOpMacW(overlap[i], y[i], rise[i]));
    overlap[i] = BasicOpMulW(y[n + i], fall[n - 1 - i]);
  }
}

void AacDecFbLongStart(const int16_t* rise, const int16_t* shortFall, int32_t* overlap, const int32_t* y, int16_t* pcm,
                       int n) {
  const int q = 7 * n / 16, s = n / 8;
  for (int i = 0; i < n; ++i) pcm[i] = AacDecPcm(WrapAdd(BasicOpMulW(y[i], rise[i]), overlap[i]));
  for (int i = 0; i < q; ++i) overlap[i] = y[n + i];
  for (int j = 0; j < s; ++j) overlap[q + j] = BasicOpMulW(y[n + q + j], shortFall[s - 1 - j]);
  for (int j = 0; j < q; ++j) overlap[q + s + j] = 0;
}

void AacDecFbLongStop(const int16_t* shortRise, const int16_t* fall, int32_t* overlap, const int32_t* y, int16_t* pcm,
                      int n) {
  const int q = 7 * n / 16, s = n / 8;
  for (int i = 0; i < q; ++i) pcm[i] = AacDecPcm(overlap[i]);
  for (int j = 0; j < s; ++j) pcm[q + j] = AacDecPcm(WrapAdd(BasicOpMulW(y[q + j], shortRise[j]), overlap[q + j]));
  for (int i = q + s; i < n; ++i) pcm[i] = AacDecPcm(WrapAdd(y[i], overlap[i]));
  for (int i = 0; i < n; ++i) overlap[i] = BasicOpMulW(y[n + i], fall[n - 1 - i]);
}

// y holds 8 blocks of 2S values. The overlap t = kS + j of short blocks k and k + 1 goes to the output where t is
// below 7N/16, and is kept for the next frame from there on; the output's first 9N/16 values take the old
// overlap before that is written.
void AacDecFbEightShort(const int16_t* rise, const int16_t* fall, int32_t* overlap, const int32_t* y, int16_t* pcm,
                        int n) {
  const int q = 7 * n / 16, s = n / 8;
  for (int i = 0; i < q; ++i) pcm[i] = AacDecPcm(overlap[i]);
  for (int j = 0; j < s; ++j) pcm[q + j] = AacDecPcm(WrapAdd(BasicOpMulW(y[j], rise[j]), overlap[q + j]));
  for (int k = 0; k < 7; ++k) {
    const int32_t* a = y + 2 * s * k;
    const int32_t* b = a + 2 * s;
    const auto inner = [&](int j) {
      return AacDecSatDouble(WrapAdd(BasicOpMulShr16(a[s + j], fall[s - 1 - j]), BasicOpMulShr16(b[j], fall[j])));
    };
    const int t0 = k * s, toOutput = std::clamp(q - t0, 0, s);  // values of this pair that go to the output
    for (int j = 0; j < toOutput; ++j) pcm[q + s + t0 + j] = AacDecPcm(WrapAdd(inner(j), overlap[q + s + t0 + j]));
    for (int j = toOutput; j < s; ++j) overlap[t0 + j - q] = inner(j);
  }
  const int32_t* last = y + 2 * s * 7;
  for (int j = 0; j < s; ++j) overlap[q + j] = BasicOpMulW(last[s + j], fall[s - 1 - j]);
  for (int j = 0; j < q; ++j) overlap[q + s + j] = 0;
}

}  // namespace

namespace {

// The 1024-line transform leaves the FFT's last pass, a radix-2 one over its two halves, to the pass that follows:
// the radix-4 passes of 512 points are those of two 256-point transforms, whose twiddles are every second one.
constexpr bool AacDecTwiddlesHalve() {
  for (std::size_t k = 0; k < kFftTwiddles256.size(); ++k)
    if (kFftTwiddles256[k] != kFftTwiddles512[2 * k]) return false;
  return true;
}
static_assert(AacDecTwiddlesHalve());
constexpr int kFusedRadix2Length = 1024;

// ONLY_LONG in one pass after the transform: the post-rotation, the unfolding, the windowing and the overlap-add,
// with the same operations as AacDecImdct followed by AacDecFbOnlyLong. Point k of the N/2 gives one value of
// each half of the unfolded output, and both touch the same two overlap positions: the PCM there is taken from
// the old overlap before the new one is written.
void AacDecFbOnlyLongFused(const AacDecTransformRow& row, int32_t* z, const int16_t* rise, const int16_t* fall,
                           int32_t* overlap, int16_t* pcm, int n) {
  const int half = n / 2, quarter = n / 2;
  const int16_t s = row.unfoldScale;
  auto emit = [&](int mRising, int32_t vRising, int mFalling, int32_t vFalling) {
    const int i = mRising - half, j = n - 1 - i;
    const int32_t b = BasicOpMulShr16(vRising, s) >> 5;
    pcm[i] = AacDecPcm(BasicOpMacW(overlap[i], b, rise[i]));
    pcm[j] = AacDecPcm(BasicOpMacW(overlap[j], WrapSub(0, b), rise[j]));
    const int32_t a = BasicOpMulShr16(WrapSub(0, vFalling), s) >> 5;
    const int up = half + mFalling, down = half - 1 - mFalling;
    overlap[up] = BasicOpMulW(a, fall[n - 1 - up]);
    overlap[down] = BasicOpMulW(a, fall[n - 1 - down]);
  };
  auto point = [&](int k) {
    int32_t re, im;
    RotatePoint(z[2 * k], z[2 * k + 1], row.post[k], re, im);
    const int32_t first = re, second = WrapSub(0, im);  // values 2k and N - 1 - 2k
    if (2 * k < half) {
      emit(n - 1 - 2 * k, second, 2 * k, first);
    } else {
      emit(2 * k, first, n - 1 - 2 * k, second);
    }
  };
  for (int k = 0; k < quarter; ++k) point(k);
}

// The same for 1024 lines, with the FFT's last pass: the radix-2 butterfly of points k and k + N/4 gives both
// points at once. Point k below N/4 gives values 2k, falling, and N - 1 - 2k, rising, at the two sides of the
// outputs' middle; point k + N/4 the other way round, at their ends. No two points touch the same positions.
// With kSameWindow the rising and the falling window are one table (the shape did not change), and each of its
// values is loaded once for both.
template <bool kSameWindow>
[[gnu::always_inline]] inline void AacDecEmitMiddle(int32_t re, int32_t im, int k, int16_t s, const int16_t* rise,
                                                    const int16_t* fall, int32_t* overlap, int16_t* pcm) {
  constexpr int half = kFusedRadix2Length / 2;
  const int down = half - 1 - 2 * k, up = half + 2 * k;
  const int16_t riseDown = rise[down], riseUp = rise[up];
  const int16_t fallDown = kSameWindow ? riseDown : fall[down], fallUp = kSameWindow ? riseUp : fall[up];
  const int32_t b = BasicOpMulShr16(WrapSub(0, im), s) >> 5;
  pcm[down] = AacDecPcm(BasicOpMacW(overlap[down], b, riseDown));
  pcm[up] = AacDecPcm(BasicOpMacW(overlap[up], WrapSub(0, b), riseUp));
  const int32_t a = BasicOpMulShr16(WrapSub(0, re), s) >> 5;
  overlap[up] = BasicOpMulW(a, fallDown);
  overlap[down] = BasicOpMulW(a, fallUp);
}

template <bool kSameWindow>
[[gnu::always_inline]] inline void AacDecEmitEnds(int32_t re, int32_t im, int k, int16_t s, const int16_t* rise,
                                                  const int16_t* fall, int32_t* overlap, int16_t* pcm) {
  constexpr int n = kFusedRadix2Length, half = n / 2;
  const int low = 2 * k - half, high = n - 1 - low;
  const int16_t riseLow = rise[low], riseHigh = rise[high];
  const int16_t fallLow = kSameWindow ? riseLow : fall[low], fallHigh = kSameWindow ? riseHigh : fall[high];
  const int32_t b = BasicOpMulShr16(re, s) >> 5;
  pcm[low] = AacDecPcm(BasicOpMacW(overlap[low], b, riseLow));
  pcm[high] = AacDecPcm(BasicOpMacW(overlap[high], WrapSub(0, b), riseHigh));
  const int32_t a = BasicOpMulShr16(im, s) >> 5;  // the negated negative imaginary part
  overlap[high] = BasicOpMulW(a, fallLow);
  overlap[low] = BasicOpMulW(a, fallHigh);
}

// Point k of the middle half: the FFT's last pass (a radix-2 butterfly, its inner sums saturating) of points k and
// k + 256, the second kept in place for its own rotation, then the first's post-rotation into re and im.
[[gnu::always_inline]] inline void AacDecFusedButterfly(const AacDecTransformRow& row, int32_t* z, int k, int32_t& re,
                                                        int32_t& im) {
  constexpr int quarterPoints = kFusedRadix2Length / 4;
  const int32_t* a = z + 2 * k;
  int32_t* b = z + 2 * (k + quarterPoints);
  const int32_t w = int32_t(kFftTwiddles512[size_t(k)]);
  const int32_t tr = AacDecSatDouble(dsp::QSub(dsp::SmulWB(b[0], w), dsp::SmulWT(b[1], w)));
  const int32_t ti = AacDecSatDouble(dsp::QAdd(dsp::SmulWT(b[0], w), dsp::SmulWB(b[1], w)));
  const int32_t ar = a[0], ai = a[1];
  b[0] = WrapSub(ar, tr), b[1] = WrapSub(ai, ti);
  RotatePoint(WrapAdd(ar, tr), WrapAdd(ai, ti), row.post[k], re, im);
}

template <bool kSameWindow>
void AacDecFbOnlyLongFused1024Body(const AacDecTransformRow& row, int32_t* z, const int16_t* rise, const int16_t* fall,
                                   int32_t* overlap, int16_t* pcm) {
  constexpr int quarterPoints = kFusedRadix2Length / 4;
  const int16_t s = row.unfoldScale;
  for (int k = 0; k < quarterPoints; ++k) {
    int32_t re, im;
    AacDecFusedButterfly(row, z, k, re, im);
    AacDecEmitMiddle<kSameWindow>(re, im, k, s, rise, fall, overlap, pcm);
  }
  for (int k = quarterPoints; k < 2 * quarterPoints; ++k) {
    int32_t re, im;
    RotatePoint(z[2 * k], z[2 * k + 1], row.post[k], re, im);
    AacDecEmitEnds<kSameWindow>(re, im, k, s, rise, fall, overlap, pcm);
  }
}

void AacDecFbOnlyLongFused1024(const AacDecTransformRow& row, int32_t* z, const int16_t* rise, const int16_t* fall,
                               int32_t* overlap, int16_t* pcm) {
  if (rise == fall) return AacDecFbOnlyLongFused1024Body<true>(row, z, rise, rise, overlap, pcm);
  AacDecFbOnlyLongFused1024Body<false>(row, z, rise, fall, overlap, pcm);
}

// LONG_START and LONG_STOP for 1024 lines in the same one pass, with the operations of AacDecFbLongStart and
// AacDecFbLongStop: value i of the unfolded output's first half (y) gives PCM value i, value i of its second half
// (yKept) gives the kept overlap's value i. Each point reads the old overlap at two positions before it writes
// the new one there.
template <int kSequence>
struct AacDecLongEdgeWindow {
  static constexpr int n = kFusedRadix2Length, q = 7 * n / 16, s = n / 8;
  const int16_t* rise;  // the short rise of LONG_STOP
  const int16_t* fall;  // the short fall of LONG_START
  int32_t* overlap;
  int16_t* pcm;

  [[gnu::always_inline]] void Output(int i, int32_t y) const {
    if constexpr (kSequence == kLongStart) {
      pcm[i] = AacDecPcm(WrapAdd(BasicOpMulW(y, rise[i]), overlap[i]));
    } else if (i < q) {
      pcm[i] = AacDecPcm(overlap[i]);
    } else if (i < q + s) {
      pcm[i] = AacDecPcm(WrapAdd(BasicOpMulW(y, rise[i - q]), overlap[i]));
    } else {
      pcm[i] = AacDecPcm(WrapAdd(y, overlap[i]));
    }
  }
  [[gnu::always_inline]] void Keep(int i, int32_t yKept) const {
    if constexpr (kSequence == kLongStop) {
      overlap[i] = BasicOpMulW(yKept, fall[n - 1 - i]);
    } else if (i < q) {
      overlap[i] = yKept;
    } else if (i < q + s) {
      overlap[i] = BasicOpMulW(yKept, fall[s - 1 - (i - q)]);
    } else {
      overlap[i] = 0;
    }
  }
  // Values i and n - 1 - i of the first half are b and -b; values j and n - 1 - j of the second half are both a.
  [[gnu::always_inline]] void Pair(int i, int32_t b, int j, int32_t a) const {
    Output(i, b);
    Output(n - 1 - i, WrapSub(0, b));
    Keep(j, a);
    Keep(n - 1 - j, a);
  }
};

template <int kSequence>
void AacDecFbLongEdgeFused1024(const AacDecTransformRow& row, int32_t* z, const AacDecLongEdgeWindow<kSequence>& win) {
  constexpr int n = kFusedRadix2Length, half = n / 2, quarterPoints = n / 4;
  const int16_t s = row.unfoldScale;
  for (int k = 0; k < quarterPoints; ++k) {
    int32_t re, im;
    AacDecFusedButterfly(row, z, k, re, im);
    win.Pair(half - 1 - 2 * k, BasicOpMulShr16(WrapSub(0, im), s) >> 5, half + 2 * k,
             BasicOpMulShr16(WrapSub(0, re), s) >> 5);
  }
  for (int k = quarterPoints; k < 2 * quarterPoints; ++k) {
    int32_t re, im;
    RotatePoint(z[2 * k], z[2 * k + 1], row.post[k], re, im);
    const int low = 2 * k - half;
    win.Pair(low, BasicOpMulShr16(re, s) >> 5, low, BasicOpMulShr16(im, s) >> 5);
  }
}

}  // namespace

void AacDecFilterBank(AacDecFilterBankChannel& state, const int32_t* spectrum, int sequence, int shape, int16_t* pcm,
                      int n, bool lowDelay, int32_t* imdctOut, int32_t* scratch, int16_t* history) {
  const int s = n / 8;
  const bool risesShort = sequence == kEightShort || sequence == kLongStop;
  const bool fallsShort = sequence == kEightShort || sequence == kLongStart;
  const int16_t* rise = AacDecWindowTable(state.previousShape, risesShort ? s : n, lowDelay);
  const int16_t* fall = AacDecWindowTable(shape, fallsShort ? s : n, lowDelay);
  const AacDecTransformRow* row = AacDecFindTransformRow(n);
  const bool fused = row && rise && fall && n == kFusedRadix2Length && sequence != kEightShort;
  if ((sequence == kOnlyLong && row) || fused) {
    if (n == kFusedRadix2Length) {
      // The FFT's radix-4 passes over its two halves; the radix-2 pass runs with the windowing.
      MdctPreRotateReversedFirstStage(spectrum, scratch, 2 * n, row->pre);
      FftComplexRadix4AfterFirstStage(scratch, n / 4, false, kFftTwiddles256.data());
      FftComplexRadix4AfterFirstStage(scratch + n / 2, n / 4, false, kFftTwiddles256.data());
    } else {
      AacDecImdctRotateAndTransform(*row, spectrum, scratch, n, scratch + 2 * n);
    }
    if (sequence == kLongStart) {
      AacDecFbLongEdgeFused1024<kLongStart>(*row, scratch, {rise, fall, state.overlap, pcm});
    } else if (sequence == kLongStop) {
      AacDecFbLongEdgeFused1024<kLongStop>(*row, scratch, {rise, fall, state.overlap, pcm});
    } else if (n == kFusedRadix2Length) {
      AacDecFbOnlyLongFused1024(*row, scratch, rise, fall, state.overlap, pcm);
    } else {
      AacDecFbOnlyLongFused(*row, scratch, rise, fall, state.overlap, pcm, n);
    }
  } else if (sequence == kEightShort) {
    for (int k = 0; k < 8; ++k) AacDecImdct(spectrum + k * s, imdctOut + 2 * s * k, s, scratch);
  } else {
    AacDecImdct(spectrum, imdctOut, n, scratch);
  }
  switch (sequence) {
    case kOnlyLong:
      if (!row) AacDecFbOnlyLong(rise, fall, state.overlap, imdctOut, pcm, n);
      break;
    case kLongStart:
      if (!fused) AacDecFbLongStart(rise, fall, state.overlap, imdctOut, pcm, n);
      break;
    case kEightShort:
      AacDecFbEightShort(rise, fall, state.overlap, imdctOut, pcm, n);
      break;
    default:
      if (!fused) AacDecFbLongStop(rise, fall, state.overlap, imdctOut, pcm, n);
      break;
  }
  if (history) {
    std::memmove(history, history + n, sizeof(int16_t) * 2 * n);
    std::memcpy(history + 2 * n, pcm, sizeof(int16_t) * n);
    for (int i = 0; i < n; ++i) history[3 * n + i] = static_cast<int16_t>(state.overlap[i] >> 3);
  }
  state.previousShape = static_cast<uint8_t>(shape);
}

void AacDecFilterBankEld(int32_t* overlap, const int32_t* spectrum, const int16_t* window, int16_t* pcm, int n,
                         int32_t* imdctOut, int32_t* scratch) {
  // The IMDCT's 2N values reversed, then negated: 4N values.
  int32_t* y = imdctOut;
  AacDecImdct(spectrum, y + 2 * n, n, scratch);
  for (int i = 0; i < 2 * n; ++i) {
    const int32_t v = y[4 * n - 1 - i];
    y[i] = v;
  }
  for (int i = 0; i < 2 * n; ++i) y[2 * n + i] = WrapSub(0, y[i]);
  for (int i = 0; i < n; ++i) {
    const int32_t acc = WrapAdd(overlap[i], BasicOpMulW(y[i], window[i]));
    pcm[i] = static_cast<int16_t>(dsp::SignedSaturate<16>(dsp::QAdd(acc, 2) >> 2));
  }
  for (int j = 0; j < 3 * n; ++j) {
    const int32_t kept = j < 2 * n ? overlap[n + j] : 0;
    overlap[j] = WrapAdd(kept, BasicOpMulW(y[n + j], window[n + j]));
  }
}

}  // namespace zkaudec::aac
