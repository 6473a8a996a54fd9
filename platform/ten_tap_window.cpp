#include "platform/ten_tap_window.h"

#if defined(ZKAUDEC_ARM_TEN_TAP_WINDOW)
namespace zkaudec::dsp_arm {

// r0 the delay line (two outputs' values of a tap in one word, advanced a word per pair of outputs), r1 the
// coefficient pairs, five a load; r2 the output and r3 its end; r9 and r10 the sums of the even and the odd
// output; r12 and lr take the delay-line words in turn, so that no product waits on the load before it; r11 the
// saturation mask 0x7FFF. Saturation: the sum s gives PCM s >> 15, which fits 16 bits when s >> 30 equals
// s >> 31; otherwise 0x7FFF ^ (s >> 31) (32767 or -32768).
// clang-format off
#define ZKAUDEC_TEN_TAP_PAIR(reg, tap) \
  "smlabb r9, " reg ", " tap ", r9\n\t"  \
  "smlatt r10, " reg ", " tap ", r10\n\t"
#define ZKAUDEC_TEN_TAP_FIVE(bands, o0, o1, o2, o3, o4) \
  "ldmia r1!, {r4-r8}\n\t"                               \
  "ldr r12, [r0, #" #bands "*" #o0 "]\n\t"               \
  "ldr lr, [r0, #" #bands "*" #o1 "]\n\t"                \
  ZKAUDEC_TEN_TAP_PAIR("r12", "r4")                      \
  "ldr r12, [r0, #" #bands "*" #o2 "]\n\t"               \
  ZKAUDEC_TEN_TAP_PAIR("lr", "r5")                       \
  "ldr lr, [r0, #" #bands "*" #o3 "]\n\t"                \
  ZKAUDEC_TEN_TAP_PAIR("r12", "r6")                      \
  "ldr r12, [r0, #" #bands "*" #o4 "]\n\t"               \
  ZKAUDEC_TEN_TAP_PAIR("lr", "r7")                       \
  ZKAUDEC_TEN_TAP_PAIR("r12", "r8")
#define ZKAUDEC_TEN_TAP_STORE(sum)   \
  "mov r4, " sum ", asr #15\n\t"     \
  "mov r5, " sum ", asr #31\n\t"     \
  "teq r5, " sum ", asr #30\n\t"     \
  "eorne r4, r11, r5\n\t"            \
  "strh r4, [r2], #2\n\t"
#define ZKAUDEC_TEN_TAP_WINDOW(bands)            \
  "push {r4-r11, lr}\n\t"                        \
  "add r3, r2, #" #bands "*2\n\t"                \
  "mov r11, #0x7f00\n\t"                         \
  "orr r11, r11, #0xff\n\t"                      \
  "1:\n\t"                                       \
  "mov r9, #0x2000\n\t"                          \
  "mov r10, #0x2000\n\t"                         \
  ZKAUDEC_TEN_TAP_FIVE(bands, 0, 6, 8, 14, 16)   \
  ZKAUDEC_TEN_TAP_FIVE(bands, 22, 24, 30, 32, 38) \
  "add r0, r0, #4\n\t"                           \
  ZKAUDEC_TEN_TAP_STORE("r9")                    \
  ZKAUDEC_TEN_TAP_STORE("r10")                   \
  "cmp r2, r3\n\t"                               \
  "bne 1b\n\t"                                   \
  "pop {r4-r11, pc}\n\t"
// clang-format on
static_assert(kTenTapWindowTaps == 10 && kTenTapWindowShift == 15 && kTenTapWindowRounding == 0x2000,
              "two loads of five coefficient pairs, rounding at bit 13");

[[gnu::naked]] void TenTapWindowToPcm64(const int16_t*, const uint32_t*, int16_t*) {
  __asm__(ZKAUDEC_TEN_TAP_WINDOW(64));
}

[[gnu::naked]] void TenTapWindowToPcm32(const int16_t*, const uint32_t*, int16_t*) {
  __asm__(ZKAUDEC_TEN_TAP_WINDOW(32));
}

#undef ZKAUDEC_TEN_TAP_PAIR
#undef ZKAUDEC_TEN_TAP_FIVE
#undef ZKAUDEC_TEN_TAP_STORE
#undef ZKAUDEC_TEN_TAP_WINDOW

}  // namespace zkaudec::dsp_arm
#endif
