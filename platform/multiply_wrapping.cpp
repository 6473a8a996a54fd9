#include "platform/multiply_wrapping.h"

#if defined(ZKAUDEC_ARM_MULTIPLY_WRAPPING)
namespace zkaudec::dsp_arm {

static_assert(kMultiplyWrappingGroup == 4, "the loop takes four words of each run a step");

// r0 the products' run and r1 the other, r2 the end of the first. Each product goes into its own run's register,
// which ARMv5TE allows when the first operand is the other one.
[[gnu::naked]] void MultiplyWrapping(int32_t*, const int32_t*, uint32_t) {
  __asm__(
      "cmp r2, #0\n\t"
      "bxeq lr\n\t"
      "push {r4-r10}\n\t"
      "add r2, r0, r2, lsl #2\n\t"
      "1:\n\t"
      "ldmia r0, {r3-r6}\n\t"
      "ldmia r1!, {r7-r10}\n\t"
      "mul r3, r7, r3\n\t"
      "mul r4, r8, r4\n\t"
      "mul r5, r9, r5\n\t"
      "mul r6, r10, r6\n\t"
      "stmia r0!, {r3-r6}\n\t"
      "cmp r0, r2\n\t"
      "bne 1b\n\t"
      "pop {r4-r10}\n\t"
      "bx lr\n\t");
}

}  // namespace zkaudec::dsp_arm
#endif
