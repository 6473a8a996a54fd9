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

}  // namespace zkaudec::dsp_arm
#endif
