#include "platform/window_pair.h"

#if defined(ZKAUDEC_ARM_WINDOW_PAIR)
namespace zkaudec::dsp_arm {

// r0 and r1 the two sample runs, r2 the coefficients, r3 the sums; r4-r7 hold one step's four coefficients, r8 and
// r9 the first sum, r10 and r11 the second, r12 a sample. The order of the additions does not matter: they wrap.
// clang-format off
#define ZKAUDEC_WINDOW_PAIR_STEP     \
  "ldr r12, [r0], #256\n\t"          \
  "ldmia r2!, {r4-r7}\n\t"           \
  "smlal r8, r9, r12, r4\n\t"        \
  "smlal r10, r11, r12, r6\n\t"      \
  "ldr r12, [r1], #256\n\t"          \
  "smlal r8, r9, r12, r5\n\t"        \
  "smlal r10, r11, r12, r7\n\t"
// clang-format on
static_assert(kWindowPairStride * 4 == 256, "the loads step by the stride in bytes");

[[gnu::naked]] void WindowPairSums(const int32_t*, const int32_t*, const int32_t*, uint64_t*) {
  __asm__(
      "push {r4-r11}\n\t"
      "mov r8, #0\n\t"
      "mov r9, #0\n\t"
      "mov r10, #0\n\t"
      "mov r11, #0\n\t" ZKAUDEC_WINDOW_PAIR_STEP ZKAUDEC_WINDOW_PAIR_STEP ZKAUDEC_WINDOW_PAIR_STEP
          ZKAUDEC_WINDOW_PAIR_STEP ZKAUDEC_WINDOW_PAIR_STEP ZKAUDEC_WINDOW_PAIR_STEP ZKAUDEC_WINDOW_PAIR_STEP
              ZKAUDEC_WINDOW_PAIR_STEP
      "stmia r3, {r8-r11}\n\t"
      "pop {r4-r11}\n\t"
      "bx lr\n\t");
}

#undef ZKAUDEC_WINDOW_PAIR_STEP

}  // namespace zkaudec::dsp_arm
#endif
