// One output pair of a polyphase synthesis window: two sums of eight pairs of 32 x 32-bit products, the samples
// 64 words apart, the coefficients four a step. Like dsp.h, a portable form and, on ARMv5TE and later, one with
// the same bits.
#pragma once

#include "platform/dsp.h"

#include <cstdint>
#include <cstring>

namespace zkaudec {

// Samples a step apart in the two sample runs, in words.
inline constexpr int kWindowPairStride = 64;
// WindowPairsToPcm: the coefficients of one pair, in words, and the shift from the 64-bit sums to 16-bit PCM.
inline constexpr int kWindowPairWords = 32;
inline constexpr int kWindowPcmShift = 41;

namespace dsp_portable {

// For q = 0 to 7, with x = a[64 q], y = b[64 q] and c_q0 to c_q3 = c[4 q] to c[4 q + 3]: sums[0] gets the sum of
// x c_q0 + y c_q1 and sums[1] that of x c_q2 + y c_q3, each product and sum in 64 bits, wrapping.
inline void WindowPairSums(const int32_t* a, const int32_t* b, const int32_t* c, uint64_t* sums) {
  uint64_t low = 0, high = 0;
  for (int q = 0; q < 8; ++q, a += kWindowPairStride, b += kWindowPairStride, c += 4) {
    const int64_t x = *a, y = *b;
    low += uint64_t(x * c[0]) + uint64_t(y * c[1]);
    high += uint64_t(x * c[2]) + uint64_t(y * c[3]);
  }
  sums[0] = low;
  sums[1] = high;
}

// For p = 0 to pairs - 1 (pairs >= 1): the two sums of WindowPairSums(a + p, b - p, c + 32 p), each shifted
// right by 41 and saturated to 16 bits, stored in the processor's byte order at low + p step and high - p step
// (byte addresses, both even; `step` is in bytes and may be 0).
inline void WindowPairsToPcm(const int32_t* a, const int32_t* b, const int32_t* c, int pairs, uint8_t* low,
                             uint8_t* high, int step) {
  for (int p = 0; p < pairs; ++p, ++a, --b, c += kWindowPairWords, low += step, high -= step) {
    uint64_t sums[2];
    WindowPairSums(a, b, c, sums);
    const int16_t first = int16_t(SignedSaturate<16>(int32_t(int64_t(sums[0]) >> kWindowPcmShift)));
    const int16_t second = int16_t(SignedSaturate<16>(int32_t(int64_t(sums[1]) >> kWindowPcmShift)));
    std::memcpy(low, &first, sizeof first);
    std::memcpy(high, &second, sizeof second);
  }
}

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__) && defined(__ARMEL__)
#define ZKAUDEC_ARM_WINDOW_PAIR 1
namespace dsp_arm {

// All pairs in one call, each step's four coefficients with one load, each sample loaded once, each sum saturated
// in registers and stored as it is done (platform/window_pair.cpp). Hidden, so that calls from the library go
// straight to it.
[[gnu::visibility("hidden")]] void WindowPairsToPcm(const int32_t* a, const int32_t* b, const int32_t* c, int pairs,
                                                    uint8_t* low, uint8_t* high, int step);

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::WindowPairsToPcm;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
