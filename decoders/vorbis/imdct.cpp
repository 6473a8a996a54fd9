#include "decoders/vorbis/imdct.h"

#include "common/fft_radix4_passes.h"
#include "decoders/vorbis/tables/transform_tables.h"

namespace zkaudec::vorbis {
namespace {

constexpr uint32_t kOutputShift = 8;

// x times a Q15 coefficient, floor(x c / 2^15) modulo 2^32: only 0x80000000 times -32768 wraps (to -1.0).
inline int32_t Mpy(int32_t x, int32_t c) { return static_cast<int32_t>((static_cast<int64_t>(x) * c) >> 15); }

inline int32_t CosineOf(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }
inline int32_t SineOf(uint32_t word) { return static_cast<int32_t>(word) >> 16; }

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
// p + offset, p + 2 offset and p + 3 offset, unscaled and wrapping.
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

// One radix-4 pass over groups of 4 kQuarter points, the common pass loop with the quarter fixed so that the
// four points of a butterfly lie at constant offsets: point k + q takes twiddle 2tk, k + 2q twiddle tk and
// k + 3q twiddle 3tk, t being points / group.
template <uint32_t kQuarter>
void RadixFourPass(int32_t* data, uint32_t points, const uint32_t* twiddles) {
  constexpr uint32_t kOffset = 2 * kQuarter;  // words between the four points of a butterfly
  constexpr uint32_t kGroupWords = 8 * kQuarter;
  const uint32_t stride = points / (4 * kQuarter);
  int32_t* const end = data + 2 * points;
  // The first butterfly of each group takes no twiddles.
  for (int32_t* p = data; p < end; p += kGroupWords) {
    Butterfly<kOffset>(p, Point(p), Point(p + kOffset), Point(p + 2 * kOffset), Point(p + 3 * kOffset));
  }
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

void VorbisDecFftBitReversed(int32_t* data, uint32_t log2Points) {
  const uint32_t* twiddles = VorbisDecFftTwiddles(log2Points);
  const uint32_t points = 1u << log2Points;
  // Passes of groups of 4, 16, ... 4^floor(log2Points / 2) points, as many as the size holds (up to five).
  RadixFourPass<1>(data, points, twiddles);
  RadixFourPass<4>(data, points, twiddles);
  if (log2Points >= 6) RadixFourPass<16>(data, points, twiddles);
  if (log2Points >= 8) RadixFourPass<64>(data, points, twiddles);
  if (log2Points >= 10) RadixFourPass<256>(data, points, twiddles);
  if ((log2Points & 1) == 0) return;
  const uint32_t half = points / 2;
  for (uint32_t k = 0; k < half; ++k) {
    int32_t* low = data + 2 * k;
    int32_t* high = data + 2 * (k + half);
    // Both points are read before either is stored, so that they stay in registers.
    const Complex x = Point(low);
    const Complex y = Rotated(high, twiddles[k]);
    low[0] = WrapAdd(x.re, y.re);
    low[1] = WrapAdd(x.im, y.im);
    high[0] = WrapSub(x.re, y.re);
    high[1] = WrapSub(x.im, y.im);
  }
}

namespace {

// Point k of the pre-rotation, (a + jb) times the word, into the two words at `point`.
inline void PreRotate(int32_t* point, int32_t a, int32_t b, uint32_t word) {
  const int32_t c = CosineOf(word);
  const int32_t s = SineOf(word);
  point[0] = WrapSub(Mpy(a, c), Mpy(b, s));
  point[1] = WrapAdd(Mpy(a, s), Mpy(b, c));
}

// Point (r + ji) of the post-rotation: work[2k] as `even`, work[half - 1 - 2k] as `odd`.
inline void PostRotate(int32_t r, int32_t i, uint32_t word, int32_t& even, int32_t& odd) {
  const int32_t c = CosineOf(word);
  const int32_t s = SineOf(word);
  even = WrapSub(Mpy(r, c), Mpy(i, s));
  odd = WrapSub(WrapSub(0, Mpy(r, s)), Mpy(i, c));
}

// Y[half - 1 - j] = -(work[j] >> 8).
inline int32_t Output(int32_t work) { return -(work >> kOutputShift); }

}  // namespace

void VorbisDecImdct(const int32_t* input, int32_t* output, uint32_t log2n) {
  const uint32_t n = 1u << log2n;
  const uint32_t half = n / 2;
  const uint32_t quarter = n / 4;
  const uint32_t log2Points = log2n - 2;
  const uint32_t reverseShift = 11 - log2Points;
  const uint16_t* reverse = VorbisDecBitReverse11();

  // Pre-rotation, written straight into bit-reversed order for the FFT. Point quarter - 1 - k is k with its bits
  // complemented, so its place is k's complemented too; it reads the two words beside those of point k.
  const uint32_t* pre = VorbisDecPreRotation(log2n);
  const uint32_t* preMirror = pre + quarter - 1;
  const int32_t* front = input;
  const int32_t* back = input + half - 2;
  int32_t* last = output + 2 * (quarter - 1);
  for (uint32_t k = 0; k < quarter / 2; ++k, front += 2, back -= 2) {
    const uint32_t place = 2 * (reverse[k] >> reverseShift);
    PreRotate(output + place, front[0], back[1], pre[k]);
    PreRotate(last - place, back[0], front[1], *(preMirror - k));
  }

  VorbisDecFftBitReversed(output, log2Points);

  // Post-rotation and output, in place: points k and quarter - 1 - k fill exactly the four words they occupy,
  // work[2k] of each going to the other's second word and work[half - 1 - 2k] to its own first.
  const uint32_t* post = VorbisDecPostRotation(log2n);
  const uint32_t* postMirror = post + quarter - 1;
  int32_t* low = output;
  int32_t* high = output + 2 * (quarter - 1);
  for (uint32_t k = 0; k < quarter / 2; ++k, low += 2, high -= 2) {
    int32_t evenLow, oddLow, evenHigh, oddHigh;
    PostRotate(low[0], low[1], post[k], evenLow, oddLow);
    PostRotate(high[0], high[1], *(postMirror - k), evenHigh, oddHigh);
    low[0] = Output(oddLow);
    low[1] = Output(evenHigh);
    high[0] = Output(oddHigh);
    high[1] = Output(evenLow);
  }
}

}  // namespace zkaudec::vorbis
