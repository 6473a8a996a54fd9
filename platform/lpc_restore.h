// Linear prediction restored in place: each sample gets the sum of the coefficients times the samples before it,
// shifted right with its sign. Order 8 sums in wrapping 32-bit arithmetic; any order up to 32 in 64 bits. Like
// dsp.h, a portable form and, on ARMv5TE and later, one with the same bits.
#pragma once

#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec {

inline constexpr uint32_t kLpcOrder8 = 8;
inline constexpr uint32_t kLpcMaxOrder = 32;
inline constexpr uint32_t kLpcTapGroup = 4;

namespace dsp_portable {

// For n = 8 to count - 1: s[n] += (the sum of coefs[j] s[n - 1 - j] for j = 0 to 7) >> shift, the products, the
// sum and the addition wrapping at 32 bits; `shift` is 0 to 31. Nothing happens when count is 8 or less.
inline void LpcRestoreOrder8(int32_t* s, uint32_t count, const int32_t* coefs, uint32_t shift) {
  for (uint32_t n = kLpcOrder8; n < count; ++n) {
    uint32_t sum = 0;
    for (uint32_t j = 0; j < kLpcOrder8; ++j)
      sum += static_cast<uint32_t>(coefs[j]) * static_cast<uint32_t>(s[n - 1 - j]);
    s[n] =
        static_cast<int32_t>(static_cast<uint32_t>(s[n]) + static_cast<uint32_t>(static_cast<int32_t>(sum) >> shift));
  }
}

// For n = taps to count - 1, `taps` a multiple of 4 from 4 to 32: s[n] += (the sum of coefs[j] s[n - 1 - j] for
// j < taps) >> shift, wrapping at 32 bits as LpcRestoreOrder8 does. coefs[taps] is read as well and must be 0; a
// predictor of lower order pads its coefficients with zeros to the group.
inline void LpcRestoreGroups(int32_t* s, uint32_t count, uint32_t taps, const int32_t* coefs, uint32_t shift) {
  for (uint32_t n = taps; n < count; ++n) {
    uint32_t sum = 0;
    for (uint32_t j = 0; j < taps; ++j) sum += static_cast<uint32_t>(coefs[j]) * static_cast<uint32_t>(s[n - 1 - j]);
    s[n] =
        static_cast<int32_t>(static_cast<uint32_t>(s[n]) + static_cast<uint32_t>(static_cast<int32_t>(sum) >> shift));
  }
}

// For n = order to count - 1 (order 1 to 32): s[n] += the low 32 bits of (the sum of coefs[j] s[n - 1 - j] for
// j < order) >> shift, the sum in 64 bits, wrapping; `shift` is 0 to 31.
inline void LpcRestoreWide(int32_t* s, uint32_t count, uint32_t order, const int32_t* coefs, uint32_t shift) {
  for (uint32_t n = order; n < count; ++n) {
    uint64_t sum = 0;
    for (uint32_t j = 0; j < order; ++j) sum += static_cast<uint64_t>(int64_t{coefs[j]} * s[n - 1 - j]);
    const auto prediction = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(sum) >> shift));
    s[n] = static_cast<int32_t>(static_cast<uint32_t>(s[n]) + prediction);
  }
}

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__) && defined(__ARMEL__)
#define ZKAUDEC_ARM_LPC_RESTORE 1
namespace dsp_arm {

// Two samples a step, `pairs` steps from s[8] on: the coefficients stay in registers and each sample is loaded
// once a step (platform/lpc_restore.cpp). Hidden, so that calls from the library go straight to it. pairs >= 1.
[[gnu::visibility("hidden")]] void LpcRestoreOrder8Pairs(int32_t* s, uint32_t pairs, const int32_t* coefs,
                                                         uint32_t shift);

inline void LpcRestoreOrder8(int32_t* s, uint32_t count, const int32_t* coefs, uint32_t shift) {
  if (count <= kLpcOrder8) return;
  const uint32_t pairs = (count - kLpcOrder8) / 2;
  if (pairs > 0) LpcRestoreOrder8Pairs(s, pairs, coefs, shift);
  // An odd last sample, from the eight before it.
  if ((count - kLpcOrder8) % 2 != 0)
    dsp_portable::LpcRestoreOrder8(s + count - (kLpcOrder8 + 1), kLpcOrder8 + 1, coefs, shift);
}

// Two samples a step, `pairs` steps from s[taps] on, four taps at a time: each group of taps loads its four
// coefficients (and the next one, which the second sample takes with the same sample) and four samples once
// (platform/lpc_restore.cpp). pairs >= 1.
[[gnu::visibility("hidden")]] void LpcRestoreGroupPairs(int32_t* s, uint32_t pairs, const int32_t* coefs, uint32_t taps,
                                                        uint32_t shift);

inline void LpcRestoreGroups(int32_t* s, uint32_t count, uint32_t taps, const int32_t* coefs, uint32_t shift) {
  if (count <= taps) return;
  const uint32_t pairs = (count - taps) / 2;
  if (pairs > 0) LpcRestoreGroupPairs(s, pairs, coefs, taps, shift);
  if ((count - taps) % 2 != 0) dsp_portable::LpcRestoreGroups(s + count - (taps + 1), taps + 1, taps, coefs, shift);
}

// Four taps a load-multiple of coefficients and one of samples, the rest one at a time (platform/lpc_restore.cpp).
// count > order >= 1.
[[gnu::visibility("hidden")]] void LpcRestoreWideRun(int32_t* s, uint32_t count, uint32_t order, const int32_t* coefs,
                                                     uint32_t shift);

inline void LpcRestoreWide(int32_t* s, uint32_t count, uint32_t order, const int32_t* coefs, uint32_t shift) {
  if (count > order) LpcRestoreWideRun(s, count, order, coefs, shift);
}

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::LpcRestoreGroups;
using dsp_portable::LpcRestoreOrder8;
using dsp_portable::LpcRestoreWide;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
