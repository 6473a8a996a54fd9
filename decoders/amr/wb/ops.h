// The operator set of the AMR-WB speech decoder: the common basic operators, and the one that differs.
#pragma once

#include "common/basic_op.h"

#include <cstdint>

namespace zkaudec::amrwb {

using zkaudec::BasicOpAbs;
using zkaudec::BasicOpAdd;
using zkaudec::BasicOpDepositHigh;
using zkaudec::BasicOpDivS;
using zkaudec::BasicOpExtractHigh;
using zkaudec::BasicOpExtractLow;
using zkaudec::BasicOpIsqrtN;
using zkaudec::BasicOpLAddSat;
using zkaudec::BasicOpLExtract;
using zkaudec::BasicOpLMac;
using zkaudec::BasicOpLMsu;
using zkaudec::BasicOpLMult;
using zkaudec::BasicOpLog2;
using zkaudec::BasicOpLShl;
using zkaudec::BasicOpLShr;
using zkaudec::BasicOpLShrR;
using zkaudec::BasicOpLSubSat;
using zkaudec::BasicOpMpy32x16Dpf;
using zkaudec::BasicOpMult;
using zkaudec::BasicOpMultR;
using zkaudec::BasicOpMulW;
using zkaudec::BasicOpNegate;
using zkaudec::BasicOpNormL;
using zkaudec::BasicOpNormS;
using zkaudec::BasicOpPow2;
using zkaudec::BasicOpRandom;
using zkaudec::BasicOpRound;
using zkaudec::BasicOpSaturate;
using zkaudec::BasicOpSub;
using zkaudec::Saturate32;

// a 2^n with the product taken modulo 2^32 before the 16-bit clamp (the common operator clamps any count of 16
// or more): a left shift of 32 places or more gives 0; a negative count shifts right.
constexpr int16_t BasicOpShl(int16_t a, int n) {
  if (n < 0) return int16_t(-n >= 32 ? (a < 0 ? -1 : 0) : a >> -n);
  if (n >= 32) return 0;
  return BasicOpSaturate(int32_t(uint32_t(int32_t(a)) << n));
}
constexpr int16_t BasicOpShr(int16_t a, int n) {
  if (n < 0) return BasicOpShl(a, -n);
  return int16_t(n >= 32 ? (a < 0 ? -1 : 0) : a >> n);
}

}  // namespace zkaudec::amrwb
