// AMR-WB's small vector kernels and its reader of bit words (127 is a one), shared by the decoder's parts.
#pragma once

#include "decoders/amr/wb/ops.h"
#include "decoders/amr/wb/speech.h"
#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec::amrwb {

struct AmrWbDecReader {
  const int16_t* bits;
  int left;
};

// The next n bits, first bit most significant; bits past the frame's end read as zeros.
inline int16_t AmrWbDecSerialParm(AmrWbDecReader& r, int n) {
  int value = 0;
  if (r.left >= n) {
    for (int i = 0; i < n; ++i) value = 2 * value + (r.bits[i] == 127);
    r.bits += n;
    r.left -= n;
    return int16_t(value);
  }
  for (int i = 0; i < n; ++i) {
    const bool one = r.left > 0 && *r.bits == 127;
    if (r.left > 0) ++r.bits, --r.left;
    value = 2 * value + one;
  }
  return int16_t(value);
}

inline int32_t AmrWbDecDotProduct12(const int16_t* x, const int16_t* y, int n, int16_t* exponent) {
  int32_t sum = 1;
  for (int i = 0; i < n; i += 8) {
    int32_t block = 0;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) block += int32_t(x[i + k]) * y[i + k];
    sum = BasicOpLAddSat(sum, Saturate32(2 * int64_t(block)));
  }
  const int s = BasicOpNormL(sum);
  *exponent = int16_t(30 - s);
  return int32_t(uint32_t(sum) << s);
}

inline void AmrWbDecScaleSig(int16_t* x, int n, int exp) {
  if (exp == 0) return;  // rounding the deposited word gives it back
  // Within 15 places the deposited word's shift and rounding are the word's own: a left shift saturated to 16
  // bits, or a right shift rounded half up.
  if (exp > 0 && exp < 16) {
    for (int i = 0; i < n; ++i) x[i] = Saturate16(int32_t(x[i]) * (int32_t(1) << exp));
    return;
  }
  if (exp < 0 && exp > -16) {
    const int places = -exp;
    const int32_t half = int32_t(1) << (places - 1);
    for (int i = 0; i < n; ++i) x[i] = int16_t((x[i] + half) >> places);
    return;
  }
  for (int i = 0; i < n; ++i) {
    const int32_t value = BasicOpDepositHigh(x[i]);
    if (exp >= 0) {
      x[i] = BasicOpRound(BasicOpLShl(value, exp));
    } else {
      x[i] = BasicOpRound(-exp >= 32 ? (value < 0 ? -1 : 0) : value >> -exp);
    }
  }
}

inline int16_t AmrWbDecRound2(int64_t t) { return int16_t(Saturate32(32768 + int64_t(Saturate32(2 * t))) >> 16); }
// The same for a value already within 32 bits, on the processor's saturating additions.
inline int16_t AmrWbDecRound2(int32_t t) { return int16_t(dsp::QAdd(dsp::QAdd(t, t), 32768) >> 16); }

inline void AmrWbDecInterpolateIsf(const int16_t* isfOld, const int16_t* isfNew, int16_t* out, int16_t fac) {
  for (int i = 0; i < kOrder; ++i)
    out[i] = AmrWbDecRound2(int64_t(isfOld[i]) * (32767 - fac) + int64_t(isfNew[i]) * fac);
}

inline void AmrWbDecCombineExc(const int16_t* code, int16_t* exc, int16_t gainCode, int16_t gainPitQ14) {
  for (int i = 0; i < kSubframe; ++i) {
    // Both products are below 2^31; the first is scaled by 64, the second doubled, each with saturation.
    int32_t t = BasicOpLShl(code[i] * gainCode, 6);
    t = BasicOpLMac(t, exc[i], gainPitQ14);
    exc[i] = AmrWbDecRound2(t);
  }
}

inline void AmrWbDecPitchEnhance(const int16_t* code, int16_t* out, int16_t tmp) {
  for (int i = 0; i < kSubframe; ++i) {
    const int32_t neighbours = (i > 0 ? code[i - 1] : 0) + (i < kSubframe - 1 ? code[i + 1] : 0);
    // Two words' sum times a gain below 2^14: its doubling fits in 32 bits.
    out[i] = BasicOpRound(dsp::QDSub(BasicOpDepositHigh(code[i]), neighbours * tmp));
  }
}

inline void AmrWbDecPreemphCode(int16_t* x, int16_t mu) {
  for (int i = kSubframe - 1; i >= 0; --i) {
    const int16_t previous = i > 0 ? x[i - 1] : 0;
    x[i] = BasicOpRound(BasicOpLMsu(BasicOpDepositHigh(x[i]), previous, mu));
  }
}

}  // namespace zkaudec::amrwb
