// The window of a polyphase analysis over 16-bit samples read two at a time: per pair of outputs five words of
// samples, 64 samples apart, against five words of paired 16-bit coefficients. Like dsp.h, a portable form and,
// on ARMv5TE and later, one with the same bits.
#pragma once

#include "platform/dsp.h"

#include <cstdint>
#include <cstring>

namespace zkaudec {

// Output pairs per call, coefficient words per pair, and the distance between a pair's sample words, in samples.
inline constexpr int kFiveTapWindowPairs = 32;
inline constexpr int kFiveTapWindowTaps = 5;
inline constexpr int kFiveTapWindowStride = 64;

namespace dsp_portable {

// For q = 0 to 31, with s_j the word of the two samples at first - 2q - 64j (word-aligned; the first sample in
// the low half) and c_j = taps[5q + j]: out[2q] = the sum over j < 5 of high(s_j) high(c_j) and out[2q + 1] that of
// low(s_j) low(c_j), each 16 x 16-bit product added in 32 bits, wrapping.
inline void FiveTapWindow(const int16_t* first, const uint32_t* taps, int32_t* out) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  for (int q = 0; q < kFiveTapWindowPairs; ++q, first -= 2, taps += kFiveTapWindowTaps) {
    int32_t high = 0, low = 0;
    for (int j = 0; j < kFiveTapWindowTaps; ++j) {
      int32_t samples;
      std::memcpy(&samples, __builtin_assume_aligned(first - kFiveTapWindowStride * j, 4), sizeof samples);
      high = SmlaTT(high, samples, int32_t(taps[j]));
      low = SmlaBB(low, samples, int32_t(taps[j]));
    }
    out[2 * q] = high, out[2 * q + 1] = low;
  }
}

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__) && defined(__ARMEL__)
#define ZKAUDEC_ARM_FIVE_TAP_WINDOW 1
namespace dsp_arm {

// Each pair's five coefficient words with one load, each sample word loaded once, both sums stored with one store
// (platform/five_tap_window.cpp). Hidden, so that calls from the library go straight to it.
[[gnu::visibility("hidden")]] void FiveTapWindow(const int16_t* first, const uint32_t* taps, int32_t* out);

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::FiveTapWindow;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
