#include "platform/five_tap_window.h"

#if defined(ZKAUDEC_ARM_FIVE_TAP_WINDOW)
namespace zkaudec::dsp_arm {

// r0 the first sample word of the pair (moved down one word by the pair's first load), r1 the coefficients, r2
// the output and r3 its end; r9 and r10 the two sums, r12 the sample word.
// clang-format off
#define ZKAUDEC_FIVE_TAP_PRODUCTS(offset, tap)  \
  "ldr r12, [r0, #-" #offset "]\n\t"           \
  "smlatt r9, r12, " tap ", r9\n\t"            \
  "smlabb r10, r12, " tap ", r10\n\t"
// clang-format on
static_assert(kFiveTapWindowStride * 2 == 128 && kFiveTapWindowTaps == 5, "five words 128 bytes apart");
static_assert(kFiveTapWindowPairs * 8 == 256, "the output takes 256 bytes");

[[gnu::naked]] void FiveTapWindow(const int16_t*, const uint32_t*, int32_t*) {
  __asm__(
      "push {r4-r10, lr}\n\t"
      "add r3, r2, #256\n\t"
      "1:\n\t"
      "ldmia r1!, {r4-r8}\n\t"
      "ldr r12, [r0], #-4\n\t"
      "smultt r9, r12, r4\n\t"
      "smulbb r10, r12, r4\n\t"
      ZKAUDEC_FIVE_TAP_PRODUCTS(124, "r5") ZKAUDEC_FIVE_TAP_PRODUCTS(252, "r6")
      ZKAUDEC_FIVE_TAP_PRODUCTS(380, "r7") ZKAUDEC_FIVE_TAP_PRODUCTS(508, "r8")
      "stmia r2!, {r9, r10}\n\t"
      "cmp r2, r3\n\t"
      "bne 1b\n\t"
      "pop {r4-r10, pc}\n\t");
}

#undef ZKAUDEC_FIVE_TAP_PRODUCTS

}  // namespace zkaudec::dsp_arm
#endif
