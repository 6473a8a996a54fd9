#include "platform/clear_words.h"

#if defined(ZKAUDEC_ARM_CLEAR_WORDS)
namespace zkaudec::dsp_arm {

static_assert(kClearWordsGroup == 8, "the loop stores eight words a step");

// r0 the run, r1 its end; r2 to r8 and r12 hold the zeros that each store writes.
[[gnu::naked]] void ClearWords(int32_t*, uint32_t) {
  __asm__(
      "cmp r1, #0\n\t"
      "bxeq lr\n\t"
      "push {r4-r8}\n\t"
      "add r1, r0, r1, lsl #2\n\t"
      "mov r2, #0\n\t"
      "mov r3, #0\n\t"
      "mov r4, #0\n\t"
      "mov r5, #0\n\t"
      "mov r6, #0\n\t"
      "mov r7, #0\n\t"
      "mov r8, #0\n\t"
      "mov r12, #0\n\t"
      "1:\n\t"
      "stmia r0!, {r2-r8, r12}\n\t"
      "cmp r0, r1\n\t"
      "bne 1b\n\t"
      "pop {r4-r8}\n\t"
      "bx lr\n\t");
}

}  // namespace zkaudec::dsp_arm
#endif
