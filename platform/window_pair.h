// One output pair of a polyphase synthesis window: two sums of eight pairs of 32 x 32-bit products, the samples
// 64 words apart, the coefficients four a step. Like dsp.h, a portable form and, on ARMv5TE and later, one with
// the same bits.
#pragma once

#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec {

// Samples a step apart in the two sample runs, in words.
inline constexpr int kWindowPairStride = 64;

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

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__) && defined(__ARMEL__)
#define ZKAUDEC_ARM_WINDOW_PAIR 1
namespace dsp_arm {

// Each step's four coefficients with one load, each sample loaded once (platform/window_pair.cpp). Hidden, so
// that calls from the library go straight to it. `sums` is 4-byte aligned.
[[gnu::visibility("hidden")]] void WindowPairSums(const int32_t* a, const int32_t* b, const int32_t* c, uint64_t* sums);

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::WindowPairSums;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
