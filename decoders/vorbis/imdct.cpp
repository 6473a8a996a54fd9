#include "decoders/vorbis/imdct.h"

#include "common/fft_radix4_passes.h"
#include "common/transform.h"
#include "decoders/vorbis/tables/transform_tables.h"

namespace zkaudec::vorbis {
namespace {

constexpr uint32_t kOutputShift = 8;

// x times a Q15 coefficient, floor(x c / 2^15) modulo 2^32: only 0x80000000 times -32768 wraps (to -1.0).
inline int32_t Mpy(int32_t x, int32_t c) { return static_cast<int32_t>((static_cast<int64_t>(x) * c) >> 15); }

inline int32_t CosineOf(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }
inline int32_t SineOf(uint32_t word) { return static_cast<int32_t>(word) >> 16; }

// Point k of the pre-rotation, (a + jb) times the word.
inline FftPoint PreRotate(int32_t a, int32_t b, uint32_t word) {
  const int32_t c = CosineOf(word);
  const int32_t s = SineOf(word);
  return {WrapSub(Mpy(a, c), Mpy(b, s)), WrapAdd(Mpy(a, s), Mpy(b, c))};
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

// Pre-rotation, written straight into bit-reversed order for the FFT, with the FFT's first radix-4 pass: the
// four adjacent points of group g are points k0, k0 + P/2, k0 + P/4 and k0 + 3P/4 of the P = n/4, k0 being g
// reversed in two bits fewer, and their butterfly takes no twiddles. Inlined for each block size, so that the
// distances between the four points are constants.
template <uint32_t kLog2n>
void PreRotateFirstPass(const int32_t* input, int32_t* output) {
  constexpr uint32_t half = (1u << kLog2n) / 2, step = (1u << kLog2n) / 16;
  constexpr uint32_t groupShift = 11 - (kLog2n - 2) + 2;
  const uint16_t* reverse = VorbisDecBitReverse11();
  const uint32_t* pre = VorbisDecPreRotation(kLog2n);
  for (uint32_t g = 0; g < step; ++g, output += 8) {
    const uint32_t k0 = reverse[g] >> groupShift;
    const int32_t* head = input + 2 * k0;
    const int32_t* tail = input + (half - 1 - 2 * k0);
    const uint32_t* word = pre + k0;
    // Point k0 + m step.
    const auto rotated = [&](uint32_t m) {
      return PreRotate(head[2 * m * step], *(tail - 2 * m * step), word[m * step]);
    };
    FftPoint x0 = rotated(0), x1 = rotated(2), x2 = rotated(1), x3 = rotated(3);
    FftButterflyPoints(x0, x1, x2, x3);
    output[0] = x0.re, output[1] = x0.im, output[2] = x1.re, output[3] = x1.im;
    output[4] = x2.re, output[5] = x2.im, output[6] = x3.re, output[7] = x3.im;
  }
}

void PreRotateFirstPass(const int32_t* input, int32_t* output, uint32_t log2n) {
  switch (log2n) {
    case 6:
      return PreRotateFirstPass<6>(input, output);
    case 7:
      return PreRotateFirstPass<7>(input, output);
    case 8:
      return PreRotateFirstPass<8>(input, output);
    case 9:
      return PreRotateFirstPass<9>(input, output);
    case 10:
      return PreRotateFirstPass<10>(input, output);
    case 11:
      return PreRotateFirstPass<11>(input, output);
    case 12:
      return PreRotateFirstPass<12>(input, output);
    default:
      return PreRotateFirstPass<13>(input, output);
  }
}

}  // namespace

void VorbisDecFftBitReversed(int32_t* data, uint32_t log2Points) {
  FftBitReversed(data, log2Points, VorbisDecFftTwiddles(log2Points));
}

void VorbisDecImdct(const int32_t* input, int32_t* output, uint32_t log2n) {
  const uint32_t n = 1u << log2n;
  const uint32_t quarter = n / 4;
  const uint32_t log2Points = log2n - 2;

  PreRotateFirstPass(input, output, log2n);
  FftBitReversedAfterFirstPass(output, log2Points, VorbisDecFftTwiddles(log2Points));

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
