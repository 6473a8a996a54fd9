// The output stage of a ten-tap polyphase synthesis window over a bank of 64 or 32 bands: per output sample the
// sum of ten 32 x 16-bit products in 64 bits, rounded and saturated to 16 bits. Like dsp.h, a portable form and,
// on ARMv5TE and later, one with the same bits.
#pragma once

#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec {

// Coefficients per output sample, and the rounding shift from the 64-bit sums to 16-bit PCM.
inline constexpr int kTenTapWindowTaps = 10;
inline constexpr int kTenTapWindowShift = 23;

namespace dsp_portable {

// For n = 0 to bands - 1 (bands 64 or 32), with w = taps + 10 n: out[n] = (the sum over i < 5 of
// v[n + 4 bands i] w[2i] + v[n + 4 bands i + 3 bands] w[2i + 1], plus 2^22) >> 23, saturated to 16 bits.
// Each w is a 16-bit value held in a word; the sums are exact in 64 bits.
template <int bands>
inline void TenTapWindowToPcm(const int32_t* v, const int32_t* taps, int16_t* out) {
  static_assert(bands == 64 || bands == 32);
  constexpr int64_t kHalf = int64_t(1) << (kTenTapWindowShift - 1);
  for (int n = 0; n < bands; ++n, ++v, taps += kTenTapWindowTaps) {
    int64_t sum = kHalf;
    for (int i = 0; i < 5; ++i) {
      sum += int64_t(v[4 * bands * i]) * taps[2 * i];
      sum += int64_t(v[4 * bands * i + 3 * bands]) * taps[2 * i + 1];
    }
    // The rounded value fits 16 bits exactly when the sum's high word lies in [-2^6, 2^6).
    const int32_t high = static_cast<int32_t>(sum >> 32);
    if (uint32_t(high) + 64u >= 128u)
      out[n] = high < 0 ? int16_t(-32768) : int16_t(32767);
    else
      out[n] = static_cast<int16_t>(uint32_t(sum) >> kTenTapWindowShift | uint32_t(high) << 9);
  }
}

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__) && defined(__ARMEL__)
#define ZKAUDEC_ARM_TEN_TAP_WINDOW 1
namespace dsp_arm {

// Each sample's ten coefficients with two loads, each product one multiply-accumulate, the sum rounded and
// saturated in registers (platform/ten_tap_window.cpp). Hidden, so that calls from the library go straight to it.
[[gnu::visibility("hidden")]] void TenTapWindowToPcm64(const int32_t* v, const int32_t* taps, int16_t* out);
[[gnu::visibility("hidden")]] void TenTapWindowToPcm32(const int32_t* v, const int32_t* taps, int16_t* out);

template <int bands>
inline void TenTapWindowToPcm(const int32_t* v, const int32_t* taps, int16_t* out) {
  static_assert(bands == 64 || bands == 32);
  if constexpr (bands == 64)
    TenTapWindowToPcm64(v, taps, out);
  else
    TenTapWindowToPcm32(v, taps, out);
}

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::TenTapWindowToPcm;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
