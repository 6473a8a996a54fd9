// The operator set of the AMR-NB speech decoder: the common basic operators, and the few that differ.
#pragma once

#include "common/basic_op.h"

#include <cstdint>

namespace zkaudec::amrnb {

using zkaudec::BasicOpAdd;
using zkaudec::BasicOpDepositHigh;
using zkaudec::BasicOpDivS;
using zkaudec::BasicOpExtractHigh;
using zkaudec::BasicOpExtractLow;
using zkaudec::BasicOpInvSqrt;
using zkaudec::BasicOpLAddSat;
using zkaudec::BasicOpLExtract;
using zkaudec::BasicOpLMac;
using zkaudec::BasicOpLMsu;
using zkaudec::BasicOpLMult;
using zkaudec::BasicOpLog2;
using zkaudec::BasicOpLog2Norm;
using zkaudec::BasicOpLSubSat;
using zkaudec::BasicOpMpy32x16Dpf;
using zkaudec::BasicOpMult;
using zkaudec::BasicOpNegate;
using zkaudec::BasicOpPow2;
using zkaudec::BasicOpRound;
using zkaudec::BasicOpSaturate;
using zkaudec::BasicOpSqrtLExp;
using zkaudec::BasicOpSub;
using zkaudec::Saturate32;

// The shifts and the normalisation below keep this decoder's own edges, where the common ones saturate or count on
// the complement. They differ only for counts of 16 (32-bit: 31) places or more and for negative powers of two.

// sat16 of a times 2^n taken modulo 2^32 for 0 <= n < 32 (a = 1, n = 31 gives -32768), 0 from 32 to 255 places
// (the count is taken modulo 256); a >> -n for n < 0, 0 or -1 from 32 places on.
constexpr int16_t BasicOpShl(int16_t a, int n) {
  if (n < 0) return int16_t(a >> (n < -31 ? 31 : -n));
  n &= 0xFF;
  if (n >= 32) return 0;
  return Saturate16(int32_t(uint32_t(int32_t(a)) << n));
}
// a >> n for n >= 0 (0 or -1 from 32 places on); a negative count shifts left as BasicOpShl.
constexpr int16_t BasicOpShr(int16_t a, int n) {
  if (n < 0) return BasicOpShl(a, -n);
  return int16_t(a >> (n > 31 ? 31 : n));
}

// For 0 <= n < 32 the saturated exact product of value and 1 << n read as a signed word (n = 31 multiplies by
// -2^31: 1 gives MIN32, -1 gives MAX32); 0 from 32 to 255 places; value >> -n for n < 0, at most 31 places.
constexpr int32_t BasicOpLShl(int32_t value, int n) {
  if (n < 0) return value >> (n < -31 ? 31 : -n);
  n &= 0xFF;
  if (n >= 32) return 0;
  if (n == 31) return value == 0 ? 0 : value > 0 ? kMin32 : kMax32;
  if (value > (kMax32 >> n)) return kMax32;
  if (value < (kMin32 >> n)) return kMin32;
  return int32_t(uint32_t(value) << n);
}
// value >> n, at most 31 places; a negative count shifts left as BasicOpLShl.
constexpr int32_t BasicOpLShr(int32_t value, int n) {
  if (n < 0) return BasicOpLShl(value, -n);
  return value >> (n > 31 ? 31 : n);
}
// (value + r) >> n with r = (1 << n) >> 1 read as a signed word and a wrapping addition, for 1 <= n <= 31 (n = 31
// adds -2^30); 0 beyond 31 places; a count of 0 or less shifts left as BasicOpLShl.
constexpr int32_t BasicOpLShrR(int32_t value, int n) {
  if (n > 31) return 0;
  if (n <= 0) return BasicOpLShl(value, -n);
  const int32_t half = int32_t(uint32_t(1) << n) >> 1;
  return WrapAdd(value, half) >> n;
}
// The leading zeros of |value|, taken as an unsigned word, less one; 0 for 0. Counted on the magnitude: -1 gives
// 30 and MIN32 gives -1, one less than a count on the complement for every negative power of two.
constexpr int BasicOpNormL(int32_t value) {
  if (value == 0) return 0;
  const uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  return dsp_portable::Clz(magnitude) - 1;
}

// The exact sum of x[i] y[i] over n values, saturated once to 32 bits (where a doubling accumulator would
// saturate at each step and be halved afterwards).
inline int32_t AmrNbDecDotProduct(const int16_t* x, const int16_t* y, int n) {
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += int32_t(x[i]) * y[i];
  return Saturate32(sum);
}

}  // namespace zkaudec::amrnb
