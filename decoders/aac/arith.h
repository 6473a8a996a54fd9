// The AAC decoder's operator set: the common operators it uses as they are, and its own where they differ.
#pragma once

#include "common/basic_op.h"
#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec::aac {

using ::zkaudec::BasicOpLAddSat;
using ::zkaudec::BasicOpLShrNoSat;
using ::zkaudec::BasicOpMacW;
using ::zkaudec::BasicOpMpy32x32High;
using ::zkaudec::BasicOpMulShr16;
using ::zkaudec::BasicOpMult;
using ::zkaudec::BasicOpMulW;
using ::zkaudec::kMax32;
using ::zkaudec::kMin32;
using ::zkaudec::Saturate16;
using ::zkaudec::Saturate32;
using ::zkaudec::Wrap32;

// 2a, saturated.
constexpr int32_t AacDecSatDouble(int32_t a) { return BasicOpLAddSat(a, a); }

// Normalisation count; unlike the common operator, 0 gives 31 (as -1 does).
constexpr int BasicOpNormL(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v < 0 ? ~v : v);
  return u == 0 ? 31 : dsp_portable::Clz(u) - 1;
}

// The Q31 product from 16-bit halves, as the common one, except that the doubling of the high product saturates.
constexpr int32_t AacDecMpy32x32(int32_t a, int32_t b) {
  if (a == kMin32 && b == kMin32) return kMax32;
  const int32_t ah = a >> 16, bh = b >> 16;
  const int64_t al = static_cast<uint32_t>(a) & 0xFFFF, bl = static_cast<uint32_t>(b) & 0xFFFF;
  const int32_t high = Saturate32(2 * int64_t(ah) * bh);
  return Saturate32(int64_t(high) + ((al * bh) >> 15) + ((ah * bl) >> 15));
}

// Left shift that saturates by the sign; unlike the common operator a negative count gives 0.
constexpr int32_t BasicOpLShl(int32_t a, int n) {
  if (a == 0 || n < 0) return 0;
  if (n > BasicOpNormL(a)) return a < 0 ? kMin32 : kMax32;
  return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}

}  // namespace zkaudec::aac
