#include "platform/window_pair.h"

#if defined(ZKAUDEC_ARM_WINDOW_PAIR)
namespace zkaudec::dsp_arm {

// r0 and r1 the sample runs, r2 the coefficients, r3 and lr the two outputs; the end of the coefficients, the
// saturation mask 0x7FFF and the step on the stack. A pair's first step loads its two samples with the move of r0
// and r1 to the next pair and starts the sums; the other seven read at fixed offsets from there. Saturation: the high
// word w gives PCM w >> 9, which fits 16 bits when w >> 24 equals w >> 31; otherwise 0x7FFF ^ (w >> 31) (32767 or
// -32768).
// clang-format off
#define ZKAUDEC_WINDOW_PAIRS_STEP(offset, back) \
  "ldr r12, [r0, #" #offset "]\n\t"           \
  "ldmia r2!, {r4-r7}\n\t"                    \
  "smlal r8, r9, r12, r4\n\t"                 \
  "smlal r10, r11, r12, r6\n\t"               \
  "ldr r12, [r1, #" #back "]\n\t"             \
  "smlal r8, r9, r12, r5\n\t"                 \
  "smlal r10, r11, r12, r7\n\t"
#define ZKAUDEC_WINDOW_PAIRS_PCM(high, out, sign) \
  "mov r7, " high ", asr #24\n\t"               \
  "teq r7, " high ", asr #31\n\t"               \
  "mov r7, " high ", asr #9\n\t"                \
  "eorne r7, r5, " high ", asr #31\n\t"         \
  "strh r7, [" out "], " sign "r6\n\t"
// clang-format on
static_assert(kWindowPairStride * 4 == 256, "the offsets step by the stride in bytes");
static_assert(kWindowPcmShift == 32 + 9, "the PCM is the high word shifted by 9");
static_assert(kWindowPairWords * 4 == 128, "the coefficients of a pair take 128 bytes");

[[gnu::naked]] void WindowPairsToPcm(const int32_t*, const int32_t*, const int32_t*, int, uint8_t*, uint8_t*, int) {
  __asm__(
      "push {r4-r11, lr}\n\t"
      "add r4, r2, r3, lsl #7\n\t"
      "mov r5, #0x7f00\n\t"
      "orr r5, r5, #0xff\n\t"
      "ldr r6, [sp, #44]\n\t"
      "ldr r3, [sp, #36]\n\t"
      "ldr lr, [sp, #40]\n\t"
      "sub sp, sp, #12\n\t"
      "stmia sp, {r4-r6}\n\t"
      "1:\n\t"
      "ldr r12, [r0], #4\n\t"
      "ldmia r2!, {r4-r7}\n\t"
      "smull r8, r9, r12, r4\n\t"
      "smull r10, r11, r12, r6\n\t"
      "ldr r12, [r1], #-4\n\t"
      "smlal r8, r9, r12, r5\n\t"
      "smlal r10, r11, r12, r7\n\t"
      ZKAUDEC_WINDOW_PAIRS_STEP(252, 260) ZKAUDEC_WINDOW_PAIRS_STEP(508, 516) ZKAUDEC_WINDOW_PAIRS_STEP(764, 772)
      ZKAUDEC_WINDOW_PAIRS_STEP(1020, 1028) ZKAUDEC_WINDOW_PAIRS_STEP(1276, 1284)
      ZKAUDEC_WINDOW_PAIRS_STEP(1532, 1540) ZKAUDEC_WINDOW_PAIRS_STEP(1788, 1796)
      "ldmia sp, {r4-r6}\n\t"
      ZKAUDEC_WINDOW_PAIRS_PCM("r9", "r3", "") ZKAUDEC_WINDOW_PAIRS_PCM("r11", "lr", "-")
      "cmp r2, r4\n\t"
      "bne 1b\n\t"
      "add sp, sp, #12\n\t"
      "pop {r4-r11, pc}\n\t");
}

#undef ZKAUDEC_WINDOW_PAIRS_STEP
#undef ZKAUDEC_WINDOW_PAIRS_PCM

}  // namespace zkaudec::dsp_arm
#endif
