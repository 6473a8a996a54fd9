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

}  // namespace

void VorbisDecFftBitReversed(int32_t* data, uint32_t log2Points) {
  const uint32_t* twiddles = VorbisDecFftTwiddles(log2Points);
  FftRadix4Passes(data, log2Points, twiddles);
  if ((log2Points & 1) == 0) return;
  const uint32_t half = (1u << log2Points) / 2;
  for (uint32_t k = 0; k < half; ++k) {
    int32_t* low = data + 2 * k;
    int32_t* high = data + 2 * (k + half);
    FftRotate(high, twiddles[k]);
    const int32_t re = low[0];
    const int32_t im = low[1];
    low[0] = WrapAdd(re, high[0]);
    low[1] = WrapAdd(im, high[1]);
    high[0] = WrapSub(re, high[0]);
    high[1] = WrapSub(im, high[1]);
  }
}

void VorbisDecImdct(const int32_t* input, int32_t* output, uint32_t log2n) {
  const uint32_t n = 1u << log2n;
  const uint32_t half = n / 2;
  const uint32_t quarter = n / 4;
  const uint32_t log2Points = log2n - 2;
  const uint32_t reverseShift = 11 - log2Points;
  const uint16_t* reverse = VorbisDecBitReverse11();

  // Pre-rotation, written straight into bit-reversed order for the FFT.
  const uint32_t* pre = VorbisDecPreRotation(log2n);
  const int32_t* front = input;
  const int32_t* back = input + half - 1;
  for (uint32_t k = 0; k < quarter; ++k, front += 2, back -= 2) {
    const int32_t a = *front;
    const int32_t b = *back;
    const uint32_t word = pre[k];
    const int32_t c = CosineOf(word);
    const int32_t s = SineOf(word);
    int32_t* point = output + 2 * (reverse[k] >> reverseShift);
    point[0] = WrapSub(Mpy(a, c), Mpy(b, s));
    point[1] = WrapAdd(Mpy(a, s), Mpy(b, c));
  }

  VorbisDecFftBitReversed(output, log2Points);

  // Post-rotation and output, in place: points k and quarter - 1 - k fill exactly the four words they occupy.
  const uint32_t* post = VorbisDecPostRotation(log2n);
  auto rotate = [&](uint32_t k, int32_t& even, int32_t& odd) {
    const int32_t r = output[2 * k];
    const int32_t i = output[2 * k + 1];
    const int32_t c = CosineOf(post[k]);
    const int32_t s = SineOf(post[k]);
    even = WrapSub(Mpy(r, c), Mpy(i, s));
    odd = WrapSub(WrapSub(0, Mpy(r, s)), Mpy(i, c));
  };
  for (uint32_t k = 0; k < quarter / 2; ++k) {
    const uint32_t mirror = quarter - 1 - k;
    int32_t work0, workLast, work1, work2;
    // work[2k] and work[half - 1 - 2k] of point k; work[2 mirror] and work[half - 1 - 2 mirror] of its mirror.
    rotate(k, work0, workLast);
    rotate(mirror, work1, work2);
    // Y[half - 1 - j] = -(work[j] >> 8).
    output[half - 1 - 2 * k] = -(work0 >> kOutputShift);
    output[2 * k] = -(workLast >> kOutputShift);
    output[half - 1 - 2 * mirror] = -(work1 >> kOutputShift);
    output[2 * mirror] = -(work2 >> kOutputShift);
  }
}

}  // namespace zkaudec::vorbis
