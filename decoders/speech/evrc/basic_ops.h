// The EVRC decoder's operators. The saturating sums and products are the common ones; the shifts, the
// normalisation counts, the division and the 32x16 product are the decoder's own, and each says how it departs.
// The decoder's output is exact only with these definitions.
#pragma once

#include "common/basic_op.h"

#include <cstdint>

namespace zkaudec::evrc {

using zkaudec::BasicOpAdd;
using zkaudec::BasicOpDepositHigh;
using zkaudec::BasicOpExtractHigh;
using zkaudec::BasicOpExtractLow;
using zkaudec::BasicOpLAddSat;
using zkaudec::BasicOpLMac;
using zkaudec::BasicOpLMsu;
using zkaudec::BasicOpLMult;
using zkaudec::BasicOpLNegate;
using zkaudec::BasicOpLSubSat;
using zkaudec::BasicOpMpy32;
using zkaudec::BasicOpMult;
using zkaudec::BasicOpMultR;
using zkaudec::BasicOpNegate;
using zkaudec::BasicOpRound;
using zkaudec::BasicOpSub;
using zkaudec::Saturate16;
using zkaudec::Saturate32;
using zkaudec::Wrap16;
using zkaudec::Wrap32;

// a times 2^n, judged on the 32-bit product: for n of 17 to 31 a large a can lose its sign there and saturate
// the wrong way. A negative n shifts right (the sign from 32 places on).
constexpr int16_t BasicOpShl(int16_t a, int n) {
  if (n < 0) return int16_t(n <= -32 ? (a < 0 ? -1 : 0) : a >> -n);
  const int32_t r = n >= 32 ? 0 : Wrap32(int64_t(a) << n);
  if (r == int16_t(r)) return int16_t(r);
  return r >= 0 ? kMax16 : kMin16;
}

// a >> n; a negative n shifts left without saturation, keeping the low 16 bits.
constexpr int16_t BasicOpShr(int16_t a, int n) {
  if (n >= 0) return int16_t(a >> (n > 31 ? 31 : n));
  return -n >= 16 ? 0 : Wrap16(int32_t(a) * (int32_t(1) << -n));
}

// Leading zeros of the magnitude, less one: -1 gives 30 (not 31) and -2^31 gives -1.
constexpr int BasicOpNormL(int32_t value) {
  if (value == 0) return 0;
  const uint32_t magnitude = value < 0 ? uint32_t(0) - uint32_t(value) : uint32_t(value);
  return dsp_portable::Clz(magnitude) - 1;
}

// The count of the value in the upper half: -1 gives 14, -32768 gives -1.
constexpr int BasicOpNormS(int16_t a) { return BasicOpNormL(BasicOpDepositHigh(a)); }

// (a << 15) / b, truncated; 32767 for a = b (0 / 0 too), 0 for a or b negative or a above b.
constexpr int16_t BasicOpDivS(int16_t a, int16_t b) {
  if (a < 0 || b < 0 || a > b) return 0;
  if (a == b) return kMax16;
  return int16_t((int32_t(a) << 15) / b);
}

// value times 2^n, saturated. A count of 32 or more gives the largest value whatever the value (0 and negative
// values included); a negative count shifts right.
constexpr int32_t BasicOpLShl(int32_t value, int n) {
  if (n < 0) return value >> (-n > 31 ? 31 : -n);
  if (n >= 32) return kMax32;
  const int64_t shifted = int64_t(value) * (int64_t(1) << n);
  return shifted > kMax32 ? kMax32 : shifted < kMin32 ? kMin32 : int32_t(shifted);
}

// value >> n; a count of -32 or less gives the smallest value whatever the value, other negative counts the
// saturating left shift.
constexpr int32_t BasicOpLShr(int32_t value, int n) {
  if (n >= 0) return value >> (n > 31 ? 31 : n);
  if (n <= -32) return kMin32;
  return BasicOpLShl(value, -n);
}

// Rounds acc + 2 a b (and acc - 2 a b) to 16 bits. The rounding add saturates: a sum near the top must not wrap
// to a full-scale negative value.
constexpr int16_t BasicOpMacR(int32_t acc, int16_t a, int16_t b) { return BasicOpRound(BasicOpLMac(acc, a, b)); }
constexpr int16_t BasicOpMsuR(int32_t acc, int16_t a, int16_t b) { return BasicOpRound(BasicOpLMsu(acc, a, b)); }

// floor(A' b / 2^15) with bit 0 of A cleared, kept to 32 bits without saturation.
constexpr int32_t BasicOpMpy32x16(int32_t a, int16_t b) { return Wrap32((int64_t(a & ~1) * b) >> 15); }

// floor(a c / 2^15) kept to 32 bits: the product of the cosine and filter kernels.
constexpr int32_t EvrcMulQ15(int32_t a, int32_t c) { return Wrap32((int64_t(a) * c) >> 15); }

}  // namespace zkaudec::evrc
