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

void VorbisDecFftBitReversed(int32_t* data, uint32_t log2Points) {
  FftBitReversed(data, log2Points, VorbisDecFftTwiddles(log2Points));
}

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
