// Order-8 linear prediction restored in place: each sample gets the sum of eight coefficients times the eight
// samples before it, in wrapping 32-bit arithmetic, shifted right with its sign. Like dsp.h, a portable form and,
// on ARMv5TE and later, one with the same bits.
#pragma once

#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec {

inline constexpr uint32_t kLpcOrder8 = 8;

namespace dsp_portable {

// For n = 8 to count - 1: s[n] += (the sum of coefs[j] s[n - 1 - j] for j = 0 to 7) >> shift, the products, the
// sum and the addition wrapping at 32 bits; `shift` is 0 to 31. Nothing happens when count is 8 or less.
inline void LpcRestoreOrder8(int32_t* s, uint32_t count, const int32_t* coefs, uint32_t shift) {
  uint32_t c[kLpcOrder8];
  for (uint32_t j = 0; j < kLpcOrder8; ++j) c[j] = static_cast<uint32_t>(coefs[j]);
  for (uint32_t n = kLpcOrder8; n < count; ++n) {
    uint32_t sum = 0;
    for (uint32_t j = 0; j < kLpcOrder8; ++j) sum += c[j] * static_cast<uint32_t>(s[n - 1 - j]);
    s[n] =
        static_cast<int32_t>(static_cast<uint32_t>(s[n]) + static_cast<uint32_t>(static_cast<int32_t>(sum) >> shift));
  }
}

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__) && defined(__ARMEL__)
#define ZKAUDEC_ARM_LPC_ORDER8 1
namespace dsp_arm {

// Two samples a step, `pairs` steps from s[8] on: the coefficients stay in registers and each sample is loaded
// once a step (platform/lpc_order8.cpp). Hidden, so that calls from the library go straight to it. pairs >= 1.
[[gnu::visibility("hidden")]] void LpcRestoreOrder8Pairs(int32_t* s, uint32_t pairs, const int32_t* coefs,
                                                         uint32_t shift);

inline void LpcRestoreOrder8(int32_t* s, uint32_t count, const int32_t* coefs, uint32_t shift) {
  if (count <= kLpcOrder8) return;
  const uint32_t pairs = (count - kLpcOrder8) / 2;
  if (pairs > 0) LpcRestoreOrder8Pairs(s, pairs, coefs, shift);
  // An odd last sample, from the eight before it.
  if ((count - kLpcOrder8) % 2 != 0) dsp_portable::LpcRestoreOrder8(s + count - 9, 9, coefs, shift);
}

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::LpcRestoreOrder8;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
