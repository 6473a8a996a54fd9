#include "platform/fft_butterflies.h"

#if defined(ZKAUDEC_ARM_FFT_BUTTERFLIES)
namespace zkaudec::dsp_arm {

// r0 the low point and r1 the high one, both moving up; r2 the twiddles, r3 the end of the low half. r9 and r10
// take the halved product of the high point, doubled by the shifts of the adds.
[[gnu::naked]] void FftRadix2Butterflies(int32_t*, uint32_t, const uint32_t*) {
  __asm__(
      "push {r4-r11}\n\t"
      "add r3, r0, r1, lsl #3\n\t"
      "mov r1, r3\n\t"
      "1:\n\t"
      "ldmia r1, {r6, r7}\n\t"
      "ldr r8, [r2], #4\n\t"
      "ldmia r0, {r4, r5}\n\t"
      "smulwb r9, r6, r8\n\t"
      "smulwt r10, r7, r8\n\t"
      "sub r9, r9, r10\n\t"
      "smulwt r10, r6, r8\n\t"
      "smulwb r11, r7, r8\n\t"
      "add r10, r10, r11\n\t"
      "add r6, r4, r9, lsl #1\n\t"
      "add r7, r5, r10, lsl #1\n\t"
      "sub r4, r4, r9, lsl #1\n\t"
      "sub r5, r5, r10, lsl #1\n\t"
      "stmia r0!, {r6, r7}\n\t"
      "stmia r1!, {r4, r5}\n\t"
      "cmp r0, r3\n\t"
      "bne 1b\n\t"
      "pop {r4-r11}\n\t"
      "bx lr\n\t");
}

// r0 the group, r1 the end; x0 to x3 in r4 to r11. The sums and differences of the pairs go to r2, r3, r12 and lr
// and back into r4 to r11, so that the group is stored in order; only the first point's imaginary part waits in r2.
[[gnu::naked]] void FftRadix4FirstButterflies(int32_t*, uint32_t) {
  __asm__(
      "push {r4-r11, lr}\n\t"
      "add r1, r0, r1, lsl #3\n\t"
      "1:\n\t"
      "ldmia r0, {r4-r11}\n\t"
      "add r2, r4, r6\n\t"   // sum01 re
      "sub r3, r4, r6\n\t"   // dif01 re
      "add r12, r5, r7\n\t"  // sum01 im
      "sub lr, r5, r7\n\t"   // dif01 im
      "add r4, r8, r10\n\t"  // sum23 re
      "sub r5, r8, r10\n\t"  // dif23 re
      "add r6, r9, r11\n\t"  // sum23 im
      "sub r7, r9, r11\n\t"  // dif23 im
      "sub r10, r3, r7\n\t"  // x3' re
      "add r11, lr, r5\n\t"  // x3' im
      "sub r8, r2, r4\n\t"   // x2' re
      "sub r9, r12, r6\n\t"  // x2' im
      "add r4, r2, r4\n\t"   // x0' re
      "add r2, r12, r6\n\t"  // x0' im
      "add r6, r3, r7\n\t"   // x1' re
      "sub r7, lr, r5\n\t"   // x1' im
      "mov r5, r2\n\t"
      "stmia r0!, {r4-r11}\n\t"
      "cmp r0, r1\n\t"
      "bne 1b\n\t"
      "pop {r4-r11, pc}\n\t");
}

}  // namespace zkaudec::dsp_arm
#endif
