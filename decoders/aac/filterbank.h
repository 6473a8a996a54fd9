// The filter bank: inverse MDCT of each window, windowing and overlap-add by window sequence, and the forward
// MDCT that long-term prediction uses. Spectra are 8 times the standard's values; PCM leaves as 16-bit.
#pragma once

#include <cstdint>

namespace zkaudec::aac {

enum AacDecWindowSequence : uint8_t { kOnlyLong = 0, kLongStart = 1, kEightShort = 2, kLongStop = 3 };

// In-place forward DFT of n complex points (interleaved re, im) for n of 4, 16, 32, 64, 256 or 512; unscaled.
void AacDecFft(int32_t* data, int n);
// In-place forward DFT of n = 480, 240 or 60 points through rows of n/15 points; `work` holds n complex values.
void AacDecFft15(int32_t* data, int n, int32_t* work);

// 2N values from N lines; scratch holds 3N values. Lengths 1024, 960, 512, 480, 128 and 120; others do nothing.
void AacDecImdct(const int32_t* spectrum, int32_t* output, int n, int32_t* scratch);
// N coefficients from 2N time values; scratch holds 2N values.
void AacDecMdct(const int32_t* input, int32_t* output, int n, int32_t* scratch);

struct AacDecFilterBankChannel {
  int32_t* overlap;  // N values
  uint8_t previousShape;
};

struct AacDecWindowPair {
  const int16_t* rise;
  const int16_t* fall;
};

// The rising half of a window: shape 0 sine, 1 KBD (or low overlap for LD), by length.
const int16_t* AacDecWindowTable(int shape, int length, bool lowDelay);

// One channel's frame: IMDCT of the spectrum by window sequence, overlap-add into pcm (n samples).
// `imdctOut` holds 2N values and `scratch` 3N. With `history` (4N values, LD only) the LTP history is updated.
void AacDecFilterBank(AacDecFilterBankChannel& state, const int32_t* spectrum, int sequence, int shape, int16_t* pcm,
                      int n, bool lowDelay, int32_t* imdctOut, int32_t* scratch, int16_t* history);

// The low-delay filter bank of ELD: `window` has 4N coefficients (2^14 = 1.0), `overlap` 3N values and
// `imdctOut` 4N; pcm receives N samples.
void AacDecFilterBankEld(int32_t* overlap, const int32_t* spectrum, const int16_t* window, int16_t* pcm, int n,
                         int32_t* imdctOut, int32_t* scratch);

}  // namespace zkaudec::aac
