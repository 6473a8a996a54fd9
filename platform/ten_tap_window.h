// The output stage of a ten-tap polyphase synthesis window over a bank of 64 or 32 bands and a delay line of
// 16-bit values: per output sample the sum of ten 16 x 16-bit products in 32 bits, rounded and saturated to 16
// bits. Like dsp.h, a portable form and, on ARMv5TE and later, one with the same bits.
#pragma once

#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec {

// Coefficients per output sample, the shift from the 32-bit sums to 16-bit PCM and the rounding constant added
// before it (a quarter of the step).
inline constexpr int kTenTapWindowTaps = 10;
inline constexpr int kTenTapWindowShift = 15;
inline constexpr int32_t kTenTapWindowRounding = 1 << 13;

namespace dsp_portable {

constexpr int16_t TenTapSaturate16(int32_t x) {
  return x > 32767 ? int16_t(32767) : x < -32768 ? int16_t(-32768) : int16_t(x);
}

// Tap j of output n reads v[n + offset(j)], offset(j) = 4 bands (j / 2) + 3 bands (j % 2). The coefficients come
// in pairs of outputs: word 10 q + j holds tap j of output 2q in its low half and of output 2q + 1 in its high half.
// out[n] = (the sum of the ten products, plus 2^13, wrapping in 32 bits) >> 15, saturated to 16 bits. `v` is
// word-aligned.
template <int bands>
inline void TenTapWindowToPcm(const int16_t* v, const uint32_t* tapPairs, int16_t* out) {
  static_assert(bands == 64 || bands == 32);
  for (int n = 0; n < bands; ++n) {
    const uint32_t* taps = tapPairs + kTenTapWindowTaps * (n / 2);
    const int half = 16 * (n & 1);
    uint32_t sum = uint32_t(kTenTapWindowRounding);
    for (int j = 0; j < kTenTapWindowTaps; ++j) {
      const int32_t tap = static_cast<int16_t>(taps[j] >> half);
      sum += uint32_t(int32_t(v[n + 4 * bands * (j / 2) + 3 * bands * (j % 2)]) * tap);
    }
    out[n] = TenTapSaturate16(int32_t(sum) >> kTenTapWindowShift);
  }
}

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__) && defined(__ARMEL__)
#define ZKAUDEC_ARM_TEN_TAP_WINDOW 1
namespace dsp_arm {

// Two outputs at a time: a word load gives both outputs' delay-line values of a tap, a word of the table both
// coefficients, and each product is one 16 x 16-bit multiply-accumulate (platform/ten_tap_window.cpp). Hidden,
// so that calls from the library go straight to it.
[[gnu::visibility("hidden")]] void TenTapWindowToPcm64(const int16_t* v, const uint32_t* tapPairs, int16_t* out);
[[gnu::visibility("hidden")]] void TenTapWindowToPcm32(const int16_t* v, const uint32_t* tapPairs, int16_t* out);

template <int bands>
inline void TenTapWindowToPcm(const int16_t* v, const uint32_t* tapPairs, int16_t* out) {
  static_assert(bands == 64 || bands == 32);
  if constexpr (bands == 64)
    TenTapWindowToPcm64(v, tapPairs, out);
  else
    TenTapWindowToPcm32(v, tapPairs, out);
}

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::TenTapWindowToPcm;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
