// The HVXC decoder's own operator set and numeric routines. Their results at the edges are part of the decoded
// bits, so each differs from the shared operator of its name where stated.
#pragma once

#include "common/basic_op.h"
#include "common/log_tables.h"
#include "decoders/mp4speech/hvxc/tables.h"

#include <cstdint>

namespace zkaudec::hvxc {

using zkaudec::BasicOpLAddSat;
using zkaudec::BasicOpLSubSat;
using zkaudec::BasicOpMulW;
using zkaudec::BasicOpSaturate;
using zkaudec::Saturate16;
using zkaudec::Saturate32;
using zkaudec::Wrap16;
using zkaudec::Wrap32;

// Leading zeros of a 32-bit word; 32 for 0.
constexpr int LeadingZeros(uint32_t x) { return x == 0 ? 32 : __builtin_clz(x); }

// The magnitude of a 32-bit value, 0x80000000 read as 0x7FFFFFFF.
constexpr uint32_t Magnitude(int32_t x) { return x == INT32_MIN ? 0x7FFFFFFFu : uint32_t(x < 0 ? -x : x); }

// floor(a b / 32768); -32768 times -32768 gives 32767.
constexpr int16_t BasicOpMult(int32_t a, int32_t b) { return Saturate16((int32_t(int16_t(a)) * int16_t(b)) >> 15); }

// Counted on the magnitude (the shared one counts the complement): 0 gives 31, -1 gives 30.
constexpr int BasicOpNormL(int32_t x) { return LeadingZeros(Magnitude(x)) - 1; }

// x 2^n when it fits in 16 bits, else 32767 for x > 0 and -32768 for x <= 0 (so 0 by 16 or more gives -32768).
// A negative count shifts right.
constexpr int16_t BasicOpShl(int32_t x, int n) {
  if (n < 0) return int16_t(int16_t(x) >> (n < -15 ? 15 : -n));
  if (n <= LeadingZeros(Magnitude(int16_t(x))) - 17) return int16_t(int32_t(int16_t(x)) * (1 << n));
  return int16_t(x) > 0 ? int16_t(32767) : int16_t(-32768);
}

// floor(|num| / (2 den)) with the sign of num (so negative quotients round toward 0); 32767 when den equals
// num >> 16. A divisor of 0 or less gives 0.
constexpr int16_t BasicOpDivL(int32_t num, int32_t den) {
  if (den <= 0) return 0;
  if (den == (num >> 16)) return 32767;
  // In 32 bits: a 64-bit division is a library call on the small processors.
  const uint32_t magnitude = num < 0 ? 0u - uint32_t(num) : uint32_t(num);
  const int32_t quotient = int32_t(magnitude / (2 * uint32_t(den)));
  return Wrap16(num < 0 ? -int64_t(quotient) : quotient);
}

// floor(a 2^n / b) for 0 <= a < b by n steps of restoring division, in 32 bits.
constexpr uint32_t RestoringSteps(uint32_t a, uint32_t b, int n) {
  uint32_t q = 0;
  for (int step = 0; step < n; ++step) {
    a <<= 1;  // below 2b < 2^32
    q <<= 1;
    if (a >= b) a -= b, q |= 1;
  }
  return q;
}

// floor(a 2^31 / b) for 0 <= a < b; 0 for a divisor of 0 or less.
constexpr int32_t BasicOpDiv32(int32_t a, int32_t b) {
  if (b <= 0 || a < 0) return 0;
  if (a >= b) return Wrap32((int64_t(a) << 31) / b);
  return int32_t(RestoringSteps(uint32_t(a), uint32_t(b), 31));
}

// floor(a b / 2^16) of a 32-bit and a 16-bit value, as the kernels write it inline.
constexpr int32_t MulHigh(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 16); }

// x >> n for n >= 0 and x 2^-n for n < 0, wrapping; counts beyond the word give the sign fill or 0.
constexpr int32_t ShiftRight(int32_t x, int n) {
  if (n >= 0) return x >> (n > 31 ? 31 : n);
  return n < -31 ? 0 : Wrap32(int64_t(x) * (int64_t(1) << -n));
}

// Table cosine of a 16-bit angle (65536 a turn), linearly interpolated between the 512 steps.
constexpr int16_t Mp4HvxcDecCos(int32_t phase) {
  const int32_t p = phase < 0 ? -phase : phase;
  const int i = p >> 7, f = p - 128 * i;
  return int16_t(kCosine[i] - (((kCosine[i] - kCosine[i + 1]) * f) >> 7));
}

// Table sine of a 16-bit angle.
constexpr int16_t Mp4HvxcDecSin(int32_t phase) {
  const int32_t p = phase < 0 ? -phase : phase;
  const int i = p >> 7, f = p & 127;
  const int16_t s = int16_t(kSine[i] - (((kSine[i] - kSine[i + 1]) * f) >> 7));
  return phase < 0 ? int16_t(-s) : s;
}

// A square root as a mantissa and an exponent: m 2^-k stands for sqrt(x 2^-e / 2).
struct Mp4HvxcDecRoot {
  int16_t mantissa;
  int exponent;
};

// Five Newton steps on the normalised x' from 24064.
constexpr int32_t NewtonRoot(int32_t normalised) {
  int32_t y = 24064;
  for (int step = 0; step < 5; ++step) y += Saturate32(int64_t(normalised) - Saturate32(2 * int64_t(y) * y)) >> 17;
  return y;
}

constexpr Mp4HvxcDecRoot Mp4HvxcDecSqrt(int32_t x, int e) {
  if (x <= 0) return {0, 0};
  const int n = LeadingZeros(uint32_t(x)) - 1;
  int32_t y = NewtonRoot(int32_t(uint32_t(x) << n));
  int k = n + e;
  if (k & 1) y = (y * 23170) >> 15, k -= 1;
  return {int16_t(y), k >> 1};
}

// The natural logarithm of x / 32768 2^-e in Q8, x normalised to 16384..32767; 0 gives -32768.
constexpr int16_t Mp4HvxcDecLog(int32_t x, int e) {
  if (x == 0) return -32768;
  int32_t v = MantissaLog2Q30(x) >> 22;
  v -= (e + 1) * 256;
  return Wrap16((int64_t(v) * 22713) >> 15);
}

// ceil(x) of a Q23 product, as the voicing rules take it.
constexpr int Ceil23(int64_t q23) { return int((q23 + 8388523) >> 23); }

// The 16-step restoring division floor(a 2^15 / b) for 0 <= a < b, as the noise kernels spell it.
constexpr int32_t RestoringDivide(int32_t a, int32_t b) {
  if (b <= 0 || a <= 0) return 0;
  if (a >= b) return int32_t((int64_t(a) << 15) / b);
  return int32_t(RestoringSteps(uint32_t(a), uint32_t(b), 15));
}

}  // namespace zkaudec::hvxc
