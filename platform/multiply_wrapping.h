// Element-wise products of two runs of 32-bit words, modulo 2^32. Like dsp.h, a portable form and, on ARMv5TE and
// later, one with the same bits.
#pragma once

#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec {

// The forms take their words in groups of this many.
inline constexpr uint32_t kMultiplyWrappingGroup = 4;

namespace dsp_portable {

// a[i] = a[i] b[i] modulo 2^32 for i below count, a multiple of kMultiplyWrappingGroup (0 allowed); the runs are
// the same or do not overlap.
inline void MultiplyWrapping(int32_t* a, const int32_t* b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) a[i] = int32_t(uint32_t(a[i]) * uint32_t(b[i]));
}

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__)
#define ZKAUDEC_ARM_MULTIPLY_WRAPPING 1
namespace dsp_arm {

// Four words of each run a step, each run read with one load and the products stored with one
// (platform/multiply_wrapping.cpp). Hidden, so that calls from the library go straight to it.
[[gnu::visibility("hidden")]] void MultiplyWrapping(int32_t* a, const int32_t* b, uint32_t count);

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::MultiplyWrapping;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
