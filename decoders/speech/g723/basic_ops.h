// The G.723.1 decoder's operators: the common ones, but for a negation that keeps -32768, a left shift that
// wraps in 32 bits before it saturates, an unsaturated 32 x 16 product, and the format's own random generator.
#pragma once

#include "common/basic_op.h"
#include "platform/dsp.h"

namespace zkaudec::g723 {

using zkaudec::BasicOpAbs;
using zkaudec::BasicOpAdd;
using zkaudec::BasicOpCopy;
using zkaudec::BasicOpDepositHigh;
using zkaudec::BasicOpDivL;
using zkaudec::BasicOpDivS;  // a above b gives 32767 there too: every step subtracts
using zkaudec::BasicOpExtractHigh;
using zkaudec::BasicOpExtractLow;
using zkaudec::BasicOpLAbs;
using zkaudec::BasicOpLAddSat;
using zkaudec::BasicOpLNegate;
using zkaudec::BasicOpLShl;
using zkaudec::BasicOpLShr;
using zkaudec::BasicOpLSubSat;
using zkaudec::BasicOpMult;
using zkaudec::BasicOpMultR;
using zkaudec::BasicOpNormL;
using zkaudec::BasicOpNormS;
using zkaudec::BasicOpRound;
using zkaudec::BasicOpSetZero;
using zkaudec::BasicOpSqrt;  // 14 steps, from 0x4000 down to 0x0002
using zkaudec::BasicOpSub;
using zkaudec::Saturate16;
using zkaudec::Saturate32;
using zkaudec::Wrap16;
using zkaudec::Wrap32;

// The products and their sums are the common ones, which run on the processor's saturating doubling add.
using zkaudec::BasicOpLMac;
using zkaudec::BasicOpLMsu;
using zkaudec::BasicOpLMult;

// Differs: -32768 stays -32768 (the low 16 bits of the negation).
constexpr int16_t BasicOpNegate(int16_t a) { return Wrap16(-int32_t(a)); }

constexpr int16_t BasicOpShr(int16_t a, int n);

// Differs: the count is taken modulo 256 and the shift wraps in 32 bits before the 16-bit saturation, so
// 1 shifted by 31 gives -32768 and by 32 or more 0.
constexpr int16_t BasicOpShl(int16_t a, int n) {
  if (n < 0) return BasicOpShr(a, n < -32 ? 32 : -n);
  const int s = n & 255;
  return s >= 32 ? 0 : Saturate16(Wrap32(int64_t(a) * (int64_t(1) << s)));
}

constexpr int16_t BasicOpShr(int16_t a, int n) {
  if (n < 0) return BasicOpShl(a, -n);
  if (n >= 15) return a < 0 ? -1 : 0;
  return int16_t(a >> n);
}

// Differs: the low 32 bits of floor(value a / 2^15), without saturation.
constexpr int32_t BasicOpMpy32x16(int32_t value, int16_t a) { return Wrap32((int64_t(value) * a) >> 15); }

// The format's generator: seed 521 + 259 on the unsigned 16-bit seed.
constexpr int16_t G723DecRandom(int16_t* seed) {
  *seed = Wrap16(int32_t(uint16_t(*seed)) * 521 + 259);
  return *seed;
}

}  // namespace zkaudec::g723
