// The G.729 decoder's operators: the common ones, but for a division that answers 0 outside its domain.
#pragma once

#include "common/basic_op.h"
#include "platform/dsp.h"

namespace zkaudec::g729 {

using zkaudec::BasicOpAbs;
using zkaudec::BasicOpAdd;
using zkaudec::BasicOpCopy;
using zkaudec::BasicOpDepositHigh;
using zkaudec::BasicOpExtractHigh;
using zkaudec::BasicOpExtractLow;
using zkaudec::BasicOpInvSqrt;
using zkaudec::BasicOpLAddSat;
using zkaudec::BasicOpLExtract;
using zkaudec::BasicOpLog2;
using zkaudec::BasicOpLShl;
using zkaudec::BasicOpLShr;
using zkaudec::BasicOpLShrR;
using zkaudec::BasicOpLSubSat;
using zkaudec::BasicOpMpy32x16Dpf;
using zkaudec::BasicOpMult;
using zkaudec::BasicOpMultR;
using zkaudec::BasicOpNegate;
using zkaudec::BasicOpNormL;
using zkaudec::BasicOpNormS;
using zkaudec::BasicOpPow2;
using zkaudec::BasicOpRandom;
using zkaudec::BasicOpRound;
using zkaudec::BasicOpSaturate;
using zkaudec::BasicOpSetZero;
using zkaudec::BasicOpShl;
using zkaudec::BasicOpShr;
using zkaudec::BasicOpShrR;
using zkaudec::BasicOpSub;
using zkaudec::Saturate32;
using zkaudec::Wrap32;

// The products and their sums are the common ones, which run on the processor's saturating doubling add.
using zkaudec::BasicOpLMac;
using zkaudec::BasicOpLMsu;
using zkaudec::BasicOpLMult;

// Differs from the common division: a above b, a negative, or b not positive give 0 (the common one assumes
// 0 <= a <= b and leaves the rest undefined).
constexpr int16_t BasicOpDivS(int16_t a, int16_t b) {
  if (a <= 0 || b <= 0 || a > b) return 0;
  return zkaudec::BasicOpDivS(a, b);
}

// The high word of 16 x, saturated: BasicOpExtractHigh(BasicOpLShl(x, 4)); for a product of two words, also
// BasicOpExtractHigh(BasicOpLShl(BasicOpLMult(a, b), 3)).
constexpr int16_t G729DecHighTimes16(int32_t x) {
  if (uint32_t(x) + (1u << 27) < (1u << 28)) return int16_t(x >> 12);
  return x > 0 ? kMax16 : kMin16;
}

// (hi 2^16 + lo 2) times n, doubled: a 32-bit value split in two, times a 16-bit one.
constexpr int32_t G729DecMultSplit(int32_t value, int16_t n) {
  int16_t hi = 0, lo = 0;
  BasicOpLExtract(value, &hi, &lo);
  return BasicOpMpy32x16Dpf(hi, lo, n);
}

}  // namespace zkaudec::g729
