#include "platform/overlap_pcm.h"

#if defined(ZKAUDEC_ARM_OVERLAP_PCM)
namespace zkaudec::dsp_arm {

// r0 the first frames, moving up, and r5 the last, moving down, until they meet; r1 the previous block, r2 the
// current one from its end down; r3 the window's rising pairs up, r4 its falling ones down; r6 the mask 0x7FFF.
// The rising word r7 holds frame k's value low and k + 1's high, the falling word r8 frame k's high and k + 1's
// low. A sum w gives the sample w >> 6, which fits 16 bits when w >> 21 equals w >> 31, and is otherwise
// 0x7FFF ^ (w >> 31).
// clang-format off
#define ZKAUDEC_OVERLAP_SAMPLE(sum, out, step) \
  "mov lr, " sum ", asr #21\n\t"              \
  "teq lr, " sum ", asr #31\n\t"              \
  "mov lr, " sum ", asr #6\n\t"               \
  "eorne lr, r6, " sum ", asr #31\n\t"        \
  "strh lr, [" out "], #" step "\n\t"
#define ZKAUDEC_OVERLAP_FRAME(fall, rise)   \
  "ldr r9, [r1], #4\n\t"                    \
  "ldr r10, [r2, #-4]!\n\t"                 \
  "smulw" fall " r11, r9, r8\n\t"           \
  "smulw" rise " r12, r10, r7\n\t"          \
  "sub r11, r11, r12\n\t"                   \
  "smulw" fall " r12, r10, r8\n\t"          \
  "smulw" rise " lr, r9, r7\n\t"            \
  "add r12, r12, lr\n\t"                    \
  ZKAUDEC_OVERLAP_SAMPLE("r11", "r0", "4")  \
  ZKAUDEC_OVERLAP_SAMPLE("r12", "r5", "-4")
// clang-format on
static_assert(kOverlapPcmShift == 6, "the samples are the sums shifted by 6");

[[gnu::naked]] void OverlapToStereoPcm(uint8_t*, const int32_t*, const int32_t*, const int16_t*, uint32_t) {
  __asm__(
      "push {r4-r11, lr}\n\t"
      "ldr r12, [sp, #36]\n\t"
      "add r2, r2, r12, lsl #2\n\t"
      "add r4, r3, r12, lsl #2\n\t"
      "add r5, r0, r12, lsl #3\n\t"
      "sub r5, r5, #4\n\t"
      "mov r6, #0x7f00\n\t"
      "orr r6, r6, #0xff\n\t"
      "1:\n\t"
      "ldr r7, [r3], #4\n\t"
      "ldr r8, [r4, #-4]!\n\t"
      ZKAUDEC_OVERLAP_FRAME("t", "b")
      ZKAUDEC_OVERLAP_FRAME("b", "t")
      "cmp r0, r5\n\t"
      "blo 1b\n\t"
      "pop {r4-r11, pc}\n\t");
}

#undef ZKAUDEC_OVERLAP_FRAME
#undef ZKAUDEC_OVERLAP_SAMPLE

}  // namespace zkaudec::dsp_arm
#endif
