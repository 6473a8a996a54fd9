#include "platform/sign_lms.h"

#if defined(ZKAUDEC_ARM_SIGN_LMS)
namespace zkaudec::dsp_arm {

// r0 coefficients, r1 entries, r2 the coefficients' end, r3 directions, r4 and r5 the two sums; r6-r9 hold four
// coefficients, r10-r12 and lr the entries. Entry m, the second step's for the first of the four taps, is in lr
// when each group of four begins; each load brings the next two. Sixteen taps a loop.
// clang-format off
#define ZKAUDEC_SIGN_LMS_TAP(c, firstEntry, secondEntry) \
  "smlabt r4, " c ", " firstEntry ", r4\n\t"             \
  "smlabb " c ", r3, " firstEntry ", " c "\n\t"          \
  "smlabt r5, " c ", " secondEntry ", r5\n\t"            \
  "smlatb " c ", r3, " secondEntry ", " c "\n\t"
#define ZKAUDEC_SIGN_LMS_FOUR_TAPS         \
  "ldmia r0, {r6-r9}\n\t"                  \
  "ldmia r1!, {r10, r11}\n\t"              \
  ZKAUDEC_SIGN_LMS_TAP("r6", "r10", "lr")  \
  ZKAUDEC_SIGN_LMS_TAP("r7", "r11", "r10") \
  "ldmia r1!, {r12, lr}\n\t"               \
  ZKAUDEC_SIGN_LMS_TAP("r8", "r12", "r11") \
  ZKAUDEC_SIGN_LMS_TAP("r9", "lr", "r12")  \
  "stmia r0!, {r6-r9}\n\t"
// clang-format on

[[gnu::naked]] uint64_t SignLmsPair(int32_t*, const int32_t*, uint32_t, int32_t, uint32_t) {
  __asm__(
      "push {r4-r11, lr}\n\t"
      "ldr r4, [sp, #36]\n\t"  // the bias, past the nine saved registers
      "mov r5, r4\n\t"
      "tst r2, #8\n\t"  // an odd number of eights begins with the loop's second half
      "add r2, r0, r2, lsl #2\n\t"
      "ldr lr, [r1], #4\n\t"
      "bne 2f\n\t"
      "1:\n\t" ZKAUDEC_SIGN_LMS_FOUR_TAPS ZKAUDEC_SIGN_LMS_FOUR_TAPS
      "2:\n\t" ZKAUDEC_SIGN_LMS_FOUR_TAPS ZKAUDEC_SIGN_LMS_FOUR_TAPS
      "cmp r0, r2\n\t"
      "bne 1b\n\t"
      "mov r0, r4\n\t"
      "mov r1, r5\n\t"
      "pop {r4-r11, pc}\n\t");
}

#undef ZKAUDEC_SIGN_LMS_TAP
#undef ZKAUDEC_SIGN_LMS_FOUR_TAPS

}  // namespace zkaudec::dsp_arm
#endif
