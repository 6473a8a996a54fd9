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
using zkaudec::BasicOpLShl;
using zkaudec::BasicOpLShr;
using zkaudec::BasicOpLShrR;
using zkaudec::BasicOpLSubSat;
using zkaudec::BasicOpMpy32x16Dpf;
using zkaudec::BasicOpMult;
using zkaudec::BasicOpNegate;
using zkaudec::BasicOpNormL;
using zkaudec::BasicOpPow2;
using zkaudec::BasicOpRound;
using zkaudec::BasicOpSaturate;
using zkaudec::BasicOpShl;
using zkaudec::BasicOpShr;
using zkaudec::BasicOpSqrtLExp;
using zkaudec::BasicOpSub;
using zkaudec::Saturate32;

// The exact sum of x[i] y[i] over n values, saturated once to 32 bits (where a doubling accumulator would
// saturate at each step and be halved afterwards).
inline int32_t AmrNbDecDotProduct(const int16_t* x, const int16_t* y, int n) {
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += int32_t(x[i]) * y[i];
  return Saturate32(sum);
}

}  // namespace zkaudec::amrnb
