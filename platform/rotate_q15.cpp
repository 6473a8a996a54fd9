#include "platform/rotate_q15.h"

#if defined(ZKAUDEC_ARM_ROTATE_Q15)
namespace zkaudec::dsp_arm {

// A product floor(x c / 2^15) is taken as x times c 2^16 in r10:r11, (r11 << 1) + (r10 >> 31), so that c needs no
// sign extension; one by s is (r11 << 17) + (r10 >> 15). Every sum adds the two halves of its products in turn.
// r0 and r1 the two input runs (a, then b), r2 the words, r3 the places, r4 the places' step in bytes, r5 the
// output's base; r6 the place, r7 a and then b, r8 c 2^16, r9 s, r12 and lr the point. The first half walks a up
// and b down, the second b up and a down; each ends where its two runs meet.
// clang-format off
#define ZKAUDEC_ROTATE_TO_PLACE(aStep, bStep, wordStep, placeOp, more) \
  "1:\n\t"                                                            \
  "ldrh r6, [r3], r4\n\t"                                              \
  "ldr r8, [r2], #" wordStep "\n\t"                                    \
  "ldr r7, [r0], #" aStep "\n\t"                                       \
  "mov r9, r8, asr #16\n\t"                                            \
  "mov r8, r8, lsl #16\n\t"                                            \
  "smull r10, r11, r7, r8\n\t"                                         \
  "mov r12, r10, lsr #31\n\t"                                          \
  "add r12, r12, r11, lsl #1\n\t"                                      \
  "smull r10, r11, r7, r9\n\t"                                         \
  "mov lr, r10, lsr #15\n\t"                                           \
  "add lr, lr, r11, lsl #17\n\t"                                       \
  "ldr r7, [r1], #" bStep "\n\t"                                       \
  "smull r10, r11, r7, r9\n\t"                                         \
  "sub r12, r12, r11, lsl #17\n\t"                                     \
  "sub r12, r12, r10, lsr #15\n\t"                                     \
  "smull r10, r11, r7, r8\n\t"                                         \
  "add lr, lr, r11, lsl #1\n\t"                                        \
  "add lr, lr, r10, lsr #31\n\t"                                       \
  placeOp " r6, r5, r6, lsl #3\n\t"                                    \
  "stmia r6, {r12, lr}\n\t"                                            \
  more "\n\t"                                                          \
  "blo 1b\n\t"
// clang-format on

[[gnu::naked]] void RotateToPlaces(const int32_t*, int32_t*, const uint32_t*, const uint16_t*, int, uint32_t) {
  __asm__(
      "push {r4-r11, lr}\n\t"
      "ldr r4, [sp, #36]\n\t"
      "ldr r12, [sp, #40]\n\t"
      "mov r4, r4, lsl #1\n\t"
      "mov r5, r1\n\t"
      "push {r0-r3, r12}\n\t"
      // First half: a = input[2k] up, b = input[2 quarter - 1 - 2k] down, words up, to output + 8p.
      "add r1, r0, r12, lsl #3\n\t"
      "sub r1, r1, #4\n\t" ZKAUDEC_ROTATE_TO_PLACE("8", "-8", "4", "add", "cmp r0, r1")
      // Second half: a = input[2 quarter - 2 - 2k] down, b = input[2k + 1] up, words down from quarter - 1, to
      // output + 8 (quarter - 1) - 8p.
      "pop {r0-r3, r12}\n\t"
      "add r5, r1, r12, lsl #3\n\t"
      "sub r5, r5, #8\n\t"
      "add r2, r2, r12, lsl #2\n\t"
      "sub r2, r2, #4\n\t"
      "add r1, r0, #4\n\t"
      "add r0, r0, r12, lsl #3\n\t"
      "sub r0, r0, #8\n\t" ZKAUDEC_ROTATE_TO_PLACE("-8", "8", "-4", "sub", "cmp r1, r0") "pop {r4-r11, pc}\n\t");
}

// r0 the low point, moving up; r1 the second word of the high point, moving down; r2 and r3 their words; r4 and r5
// the point, r8 c 2^16, r9 s. A result is -(x >> 8), and for o = -sum, -((-sum) >> 8). The low point's results
// wait in r7 and lr, the high point's in r12 and r6, so that each point's two words are stored at once.
[[gnu::naked]] void RotateMirroredPairs(int32_t*, const uint32_t*, uint32_t) {
  __asm__(
      "push {r4-r11, lr}\n\t"
      "add r3, r1, r2, lsl #2\n\t"
      "sub r3, r3, #4\n\t"
      "mov r12, r2\n\t"
      "mov r2, r1\n\t"
      "add r1, r0, r12, lsl #3\n\t"
      "sub r1, r1, #4\n\t"
      "1:\n\t"
      "ldr r8, [r2], #4\n\t"
      "ldmia r0, {r4, r5}\n\t"
      "mov r9, r8, asr #16\n\t"
      "mov r8, r8, lsl #16\n\t"
      "smull r10, r11, r4, r8\n\t"
      "mov lr, r10, lsr #31\n\t"
      "add lr, lr, r11, lsl #1\n\t"
      "smull r10, r11, r5, r9\n\t"
      "sub lr, lr, r11, lsl #17\n\t"
      "sub lr, lr, r10, lsr #15\n\t"
      "smull r10, r11, r4, r9\n\t"
      "mov r6, r10, lsr #15\n\t"
      "add r6, r6, r11, lsl #17\n\t"
      "smull r10, r11, r5, r8\n\t"
      "add r6, r6, r11, lsl #1\n\t"
      "add r6, r6, r10, lsr #31\n\t"
      "mov lr, lr, asr #8\n\t"
      "rsb lr, lr, #0\n\t"
      "rsb r6, r6, #0\n\t"
      "mov r6, r6, asr #8\n\t"
      "rsb r7, r6, #0\n\t"
      "ldr r8, [r3], #-4\n\t"
      "ldmda r1, {r4, r5}\n\t"
      "mov r9, r8, asr #16\n\t"
      "mov r8, r8, lsl #16\n\t"
      "smull r10, r11, r4, r8\n\t"
      "mov r12, r10, lsr #31\n\t"
      "add r12, r12, r11, lsl #1\n\t"
      "smull r10, r11, r5, r9\n\t"
      "sub r12, r12, r11, lsl #17\n\t"
      "sub r12, r12, r10, lsr #15\n\t"
      "smull r10, r11, r4, r9\n\t"
      "mov r6, r10, lsr #15\n\t"
      "add r6, r6, r11, lsl #17\n\t"
      "smull r10, r11, r5, r8\n\t"
      "add r6, r6, r11, lsl #1\n\t"
      "add r6, r6, r10, lsr #31\n\t"
      "mov r12, r12, asr #8\n\t"
      "rsb r12, r12, #0\n\t"
      "rsb r6, r6, #0\n\t"
      "mov r6, r6, asr #8\n\t"
      "rsb r6, r6, #0\n\t"
      "stmia r0!, {r7, r12}\n\t"
      "stmda r1!, {r6, lr}\n\t"
      "cmp r0, r1\n\t"
      "blo 1b\n\t"
      "pop {r4-r11, pc}\n\t");
}

#undef ZKAUDEC_ROTATE_TO_PLACE

}  // namespace zkaudec::dsp_arm
#endif
