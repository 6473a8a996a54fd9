// DSP primitives: saturating 32-bit arithmetic, 16x16 and 32x16 multiplies, leading zeros and saturation.
//
// Each has a portable form (namespace dsp_portable) and, on ARMv5TE and later, a form built on the processor's
// DSP instructions (namespace dsp_arm) that gives the same bits. The unqualified names pick the fast one. The
// 16-bit operands of the multiplies are the low ("b") or high ("t") halves of a 32-bit word, signed.
#pragma once

#include <cstdint>

#if defined(__arm__) && defined(__ARM_ARCH) && \
    (__ARM_ARCH >= 6 || defined(__ARM_ARCH_5TE__) || defined(__ARM_ARCH_5TEJ__))
#define ZKAUDEC_ARM_DSP 1
#endif

namespace zkaudec {

constexpr int32_t kMax32 = INT32_MAX;
constexpr int32_t kMin32 = INT32_MIN;

namespace dsp_portable {

constexpr int32_t Saturate32(int64_t x) { return x > kMax32 ? kMax32 : x < kMin32 ? kMin32 : int32_t(x); }
constexpr int32_t Low16(int32_t word) { return int16_t(uint16_t(uint32_t(word))); }
constexpr int32_t High16(int32_t word) { return word >> 16; }

// a + b, saturated.
constexpr int32_t QAdd(int32_t a, int32_t b) { return Saturate32(int64_t(a) + b); }
// a - b, saturated.
constexpr int32_t QSub(int32_t a, int32_t b) { return Saturate32(int64_t(a) - b); }
// a + sat(2 b), saturated.
constexpr int32_t QDAdd(int32_t a, int32_t b) { return QAdd(a, QAdd(b, b)); }
// a - sat(2 b), saturated.
constexpr int32_t QDSub(int32_t a, int32_t b) { return QSub(a, QAdd(b, b)); }
// Low half times low half.
constexpr int32_t SmulBB(int32_t a, int32_t b) { return Low16(a) * Low16(b); }
constexpr int32_t SmulBT(int32_t a, int32_t b) { return Low16(a) * High16(b); }
// acc + low half times low half, wrapping.
constexpr int32_t SmlaBB(int32_t acc, int32_t a, int32_t b) { return int32_t(uint32_t(acc) + uint32_t(SmulBB(a, b))); }
constexpr int32_t SmlaBT(int32_t acc, int32_t a, int32_t b) {
  return int32_t(uint32_t(acc) + uint32_t(Low16(a) * High16(b)));
}
constexpr int32_t SmlaTB(int32_t acc, int32_t a, int32_t b) {
  return int32_t(uint32_t(acc) + uint32_t(High16(a) * Low16(b)));
}
constexpr int32_t SmlaTT(int32_t acc, int32_t a, int32_t b) {
  return int32_t(uint32_t(acc) + uint32_t(High16(a) * High16(b)));
}
// floor(a times the low half of b / 2^16).
constexpr int32_t SmulWB(int32_t a, int32_t b) { return int32_t((int64_t(a) * Low16(b)) >> 16); }
// floor(a times the high half of b / 2^16).
constexpr int32_t SmulWT(int32_t a, int32_t b) { return int32_t((int64_t(a) * High16(b)) >> 16); }
// acc + SmulWB(a, b), wrapping.
constexpr int32_t SmlaWB(int32_t acc, int32_t a, int32_t b) { return int32_t(uint32_t(acc) + uint32_t(SmulWB(a, b))); }
constexpr int32_t SmlaWT(int32_t acc, int32_t a, int32_t b) { return int32_t(uint32_t(acc) + uint32_t(SmulWT(a, b))); }
// The high word of the 64-bit product.
constexpr int32_t MulHigh(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 32); }
// Leading zero bits of x; 32 for 0.
constexpr int Clz(uint32_t x) { return x == 0 ? 32 : __builtin_clz(x); }
// x shifted right arithmetically by n (0 to 255): from 31 on, every bit is the sign.
constexpr int32_t ShiftRightClamped(int32_t x, int n) { return x >> (n < 31 ? n : 31); }
// x clamped to a signed `bits`-bit range (1 to 32).
template <int bits>
constexpr int32_t SignedSaturate(int32_t x) {
  static_assert(bits >= 1 && bits <= 32);
  if constexpr (bits == 32) {
    return x;
  } else {
    constexpr int32_t top = int32_t((1u << (bits - 1)) - 1);
    return x > top ? top : x < -top - 1 ? -top - 1 : x;
  }
}

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {

#define ZKAUDEC_DSP2(name, instruction)                                        \
  inline int32_t name(int32_t a, int32_t b) {                                  \
    int32_t result;                                                            \
    __asm__(instruction " %0, %1, %2" : "=r"(result) : "r"(a), "r"(b) : "cc"); \
    return result;                                                             \
  }
#define ZKAUDEC_DSP3(name, instruction)                                                      \
  inline int32_t name(int32_t acc, int32_t a, int32_t b) {                                   \
    int32_t result;                                                                          \
    __asm__(instruction " %0, %1, %2, %3" : "=r"(result) : "r"(a), "r"(b), "r"(acc) : "cc"); \
    return result;                                                                           \
  }
ZKAUDEC_DSP2(QAdd, "qadd")
ZKAUDEC_DSP2(QSub, "qsub")
ZKAUDEC_DSP2(SmulBB, "smulbb")
ZKAUDEC_DSP2(SmulBT, "smulbt")
ZKAUDEC_DSP2(SmulWB, "smulwb")
ZKAUDEC_DSP2(SmulWT, "smulwt")
ZKAUDEC_DSP3(SmlaBB, "smlabb")
ZKAUDEC_DSP3(SmlaBT, "smlabt")
ZKAUDEC_DSP3(SmlaTB, "smlatb")
ZKAUDEC_DSP3(SmlaTT, "smlatt")
ZKAUDEC_DSP3(SmlaWB, "smlawb")
ZKAUDEC_DSP3(SmlaWT, "smlawt")
#undef ZKAUDEC_DSP2
#undef ZKAUDEC_DSP3

// QDADD and QDSUB take the doubled operand second: Rd = Rm + sat(2 Rn).
inline int32_t QDAdd(int32_t a, int32_t b) {
  int32_t result;
  __asm__("qdadd %0, %1, %2" : "=r"(result) : "r"(a), "r"(b) : "cc");
  return result;
}
inline int32_t QDSub(int32_t a, int32_t b) {
  int32_t result;
  __asm__("qdsub %0, %1, %2" : "=r"(result) : "r"(a), "r"(b) : "cc");
  return result;
}
inline int32_t MulHigh(int32_t a, int32_t b) {
  int32_t low, high;
  __asm__("smull %0, %1, %2, %3" : "=&r"(low), "=&r"(high) : "r"(a), "r"(b));
  return high;
}
// A shift by register takes the count's low byte, and fills with the sign from 32 on.
inline int32_t ShiftRightClamped(int32_t x, int n) {
  int32_t result;
  __asm__("asr %0, %1, %2" : "=r"(result) : "r"(x), "r"(n));
  return result;
}
inline int Clz(uint32_t x) {
  uint32_t result;
  __asm__("clz %0, %1" : "=r"(result) : "r"(x));
  return int(result);
}
template <int bits>
inline int32_t SignedSaturate(int32_t x) {
#if __ARM_ARCH >= 6
  int32_t result;
  __asm__("ssat %0, %1, %2" : "=r"(result) : "I"(bits), "r"(x) : "cc");
  return result;
#else
  return dsp_portable::SignedSaturate<bits>(x);
#endif
}

}  // namespace dsp_arm
namespace dsp = dsp_arm;
#else
namespace dsp = dsp_portable;
#endif

}  // namespace zkaudec
