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

// r0 the butterfly, r1 the end, r2 to r4 the twiddles of points 1 to 3, `offset` bytes apart. Each point times its
// twiddle is kept halved, (r5 r6) as it is read and then point 1 in (r7 r8), 2 in (r9 r10) and 3 in (r11 r12);
// every use doubles it by a shift. The halved sum and difference of points 2 and 3 go to (r5 r6) and (r11 r12),
// point 0 to (r9 r10), and each output is made in r10 or lr and stored at once.
// clang-format off
#define ZKAUDEC_FFT_ROTATE(at, w, re, im)            \
  "ldr r5, [r0, #" at "]\n\t"                        \
  "ldr r6, [r0, #" at " + 4]\n\t"                    \
  "smulwb " re ", r5, " w "\n\t"                     \
  "smulwt " im ", r6, " w "\n\t"                     \
  "sub " re ", " re ", " im "\n\t"                   \
  "smulwt " im ", r5, " w "\n\t"                     \
  "smulwb r5, r6, " w "\n\t"                         \
  "add " im ", " im ", r5\n\t"
#define ZKAUDEC_FFT_COLUMN(offset, group)                   \
  "push {r4-r11, lr}\n\t"                                  \
  "ldr r4, [sp, #36]\n\t"                                  \
  "1:\n\t"                                                 \
  ZKAUDEC_FFT_ROTATE("(" offset ")", "r2", "r7", "r8")       \
  ZKAUDEC_FFT_ROTATE("(2 * " offset ")", "r3", "r9", "r10")  \
  ZKAUDEC_FFT_ROTATE("(3 * " offset ")", "r4", "r11", "r12") \
  "add r5, r9, r11\n\t"                                    \
  "sub r11, r9, r11\n\t"                                   \
  "add r6, r10, r12\n\t"                                   \
  "sub r12, r10, r12\n\t"                                  \
  "ldr r9, [r0]\n\t"                                       \
  "ldr r10, [r0, #4]\n\t"                                  \
  "add lr, r9, r7, lsl #1\n\t"                             \
  "sub r7, r9, r7, lsl #1\n\t"                             \
  "add r9, r10, r8, lsl #1\n\t"                            \
  "sub r8, r10, r8, lsl #1\n\t"                            \
  "add r10, lr, r5, lsl #1\n\t"                            \
  "str r10, [r0]\n\t"                                      \
  "sub r10, lr, r5, lsl #1\n\t"                            \
  "str r10, [r0, #(2 * " offset ")]\n\t"                   \
  "add r10, r9, r6, lsl #1\n\t"                            \
  "str r10, [r0, #4]\n\t"                                  \
  "sub r10, r9, r6, lsl #1\n\t"                            \
  "str r10, [r0, #(2 * " offset " + 4)]\n\t"               \
  "add r10, r7, r12, lsl #1\n\t"                           \
  "str r10, [r0, #(" offset ")]\n\t"                       \
  "sub r10, r7, r12, lsl #1\n\t"                           \
  "str r10, [r0, #(3 * " offset ")]\n\t"                   \
  "sub r10, r8, r11, lsl #1\n\t"                           \
  "str r10, [r0, #(" offset " + 4)]\n\t"                   \
  "add r10, r8, r11, lsl #1\n\t"                           \
  "str r10, [r0, #(3 * " offset " + 4)]\n\t"               \
  "add r0, r0, #(" group ")\n\t"                           \
  "cmp r0, r1\n\t"                                         \
  "blo 1b\n\t"                                             \
  "pop {r4-r11, pc}\n\t"
// clang-format on

[[gnu::naked]] void FftRadix4Column4(int32_t*, const int32_t*, uint32_t, uint32_t, uint32_t) {
  __asm__(ZKAUDEC_FFT_COLUMN("32", "128"));
}
[[gnu::naked]] void FftRadix4Column16(int32_t*, const int32_t*, uint32_t, uint32_t, uint32_t) {
  __asm__(ZKAUDEC_FFT_COLUMN("128", "512"));
}
[[gnu::naked]] void FftRadix4Column64(int32_t*, const int32_t*, uint32_t, uint32_t, uint32_t) {
  __asm__(ZKAUDEC_FFT_COLUMN("512", "2048"));
}

#undef ZKAUDEC_FFT_COLUMN
#undef ZKAUDEC_FFT_ROTATE

}  // namespace zkaudec::dsp_arm
#endif
