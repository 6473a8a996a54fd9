// Two steps of a sign-sign adaptive filter with 16-bit coefficients, histories and update values, in one pass.
//
// Entry i of the filter's window is one word: its update value in the low half and its history in the high half,
// both signed. Coefficients sit in words whose low halves count; the high halves take whatever the wrapping
// arithmetic leaves there. Like dsp.h, a portable form and, on ARMv5TE and later, one with the same bits.
#pragma once

#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec {
namespace dsp_portable {

// For each of the `n` taps (a multiple of 8, at least 8), the first step takes entry m + 1 and the second entry
// m: the first sum adds the coefficient times the first's history, the coefficient moves by the low half of
// `directions` times the first's update value, the second sum adds the moved coefficient times the second's
// history and the coefficient moves again by the high half of `directions` times the second's update value.
// Both sums start from `bias` and wrap at 32 bits. Gives the first sum in the low word, the second in the high.
inline uint64_t SignLmsPair(int32_t* coefficient, const int32_t* entry, uint32_t n, int32_t directions, uint32_t bias) {
  int32_t first = int32_t(bias), second = int32_t(bias);
  for (uint32_t m = 0; m < n; ++m) {
    int32_t c = coefficient[m];
    first = SmlaBT(first, c, entry[m + 1]);
    c = SmlaBB(c, directions, entry[m + 1]);
    second = SmlaBT(second, c, entry[m]);
    coefficient[m] = SmlaTB(c, directions, entry[m]);
  }
  return uint64_t{uint32_t(second)} << 32 | uint32_t(first);
}

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__)
#define ZKAUDEC_ARM_SIGN_LMS 1
namespace dsp_arm {

// Four coefficients and two entries at a time with single loads and stores (platform/sign_lms.cpp). Hidden, so
// that calls from the library go straight to it.
[[gnu::visibility("hidden")]] uint64_t SignLmsPair(int32_t* coefficient, const int32_t* entry, uint32_t n,
                                                   int32_t directions, uint32_t bias);

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::SignLmsPair;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
