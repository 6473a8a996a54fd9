#include "platform/ten_tap_window.h"

#if defined(ZKAUDEC_ARM_TEN_TAP_WINDOW)
namespace zkaudec::dsp_arm {

// r0 the samples (post-incremented by the first load of each output) and lr the same 16 bands words on, for the
// last two samples, whose offsets a load's 12-bit field cannot reach; r1 the coefficients, five a load; r2 the
// output and r3 its end; r9 and r10 the sum; r11 the saturation mask 0x7FFF. Saturation: the rounded sum's high
// word w gives PCM (low word >> 23 | w << 9), which fits 16 bits when w >> 6 equals w >> 31; otherwise
// 0x7FFF ^ (w >> 31) (32767 or -32768).
// clang-format off
#define ZKAUDEC_TEN_TAP_PRODUCT(base, offset, tap) \
  "ldr r12, [" base ", #" offset "]\n\t"          \
  "smlal r9, r10, r12, " tap "\n\t"
#define ZKAUDEC_TEN_TAP_WINDOW(bands)                                   \
  "push {r4-r11, lr}\n\t"                                               \
  "add lr, r0, #" #bands "*64\n\t"                                      \
  "add r3, r2, #" #bands "*2\n\t"                                       \
  "mov r11, #0x7f00\n\t"                                                \
  "orr r11, r11, #0xff\n\t"                                             \
  "1:\n\t"                                                              \
  "ldmia r1!, {r4-r8}\n\t"                                              \
  "ldr r12, [r0], #4\n\t"                                               \
  "smull r9, r10, r12, r4\n\t"                                          \
  ZKAUDEC_TEN_TAP_PRODUCT("r0", #bands "*12-4", "r5")                   \
  ZKAUDEC_TEN_TAP_PRODUCT("r0", #bands "*16-4", "r6")                   \
  ZKAUDEC_TEN_TAP_PRODUCT("r0", #bands "*28-4", "r7")                   \
  ZKAUDEC_TEN_TAP_PRODUCT("r0", #bands "*32-4", "r8")                   \
  "ldmia r1!, {r4-r8}\n\t"                                              \
  ZKAUDEC_TEN_TAP_PRODUCT("r0", #bands "*44-4", "r4")                   \
  ZKAUDEC_TEN_TAP_PRODUCT("r0", #bands "*48-4", "r5")                   \
  ZKAUDEC_TEN_TAP_PRODUCT("r0", #bands "*60-4", "r6")                   \
  "ldr r12, [lr], #4\n\t"                                               \
  "smlal r9, r10, r12, r7\n\t"                                          \
  ZKAUDEC_TEN_TAP_PRODUCT("lr", #bands "*12-4", "r8")                   \
  "adds r9, r9, #0x400000\n\t"                                          \
  "adc r10, r10, #0\n\t"                                                \
  "mov r4, r10, asr #6\n\t"                                             \
  "teq r4, r10, asr #31\n\t"                                            \
  "mov r4, r9, lsr #23\n\t"                                             \
  "orr r4, r4, r10, lsl #9\n\t"                                         \
  "eorne r4, r11, r10, asr #31\n\t"                                     \
  "strh r4, [r2], #2\n\t"                                               \
  "cmp r2, r3\n\t"                                                      \
  "bne 1b\n\t"                                                          \
  "pop {r4-r11, pc}\n\t"
// clang-format on
static_assert(kTenTapWindowTaps == 10 && kTenTapWindowShift == 23, "two loads of five taps, rounding at bit 22");

[[gnu::naked]] void TenTapWindowToPcm64(const int32_t*, const int32_t*, int16_t*) {
  __asm__(ZKAUDEC_TEN_TAP_WINDOW(64));
}

[[gnu::naked]] void TenTapWindowToPcm32(const int32_t*, const int32_t*, int16_t*) {
  __asm__(ZKAUDEC_TEN_TAP_WINDOW(32));
}

#undef ZKAUDEC_TEN_TAP_PRODUCT
#undef ZKAUDEC_TEN_TAP_WINDOW

}  // namespace zkaudec::dsp_arm
#endif
