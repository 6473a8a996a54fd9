// The CELP decoder's own operator set: the shared operators where they agree, and the few that differ at their
// edges (those edges are part of the decoded bits), with its numeric routines on mantissa-exponent pairs.
#pragma once

#include "common/basic_op.h"
#include "common/log_tables.h"
#include "decoders/mp4speech/celp/tables.h"

#include <cstdint>

namespace zkaudec::mp4celp {

using zkaudec::BasicOpLAddSat;
using zkaudec::BasicOpMulShr64;
using zkaudec::BasicOpMulW;
using zkaudec::BasicOpSaturate;

// a - b saturated, except that a = 0 returns the wrapped difference (0 - 0x80000000 gives 0x80000000).
constexpr int32_t BasicOpLSubSat(int32_t a, int32_t b) {
  const int32_t wrapped = int32_t(uint32_t(a) - uint32_t(b));
  if (a > 0 && b < 0 && wrapped < 0) return INT32_MAX;
  if (a < 0 && b > 0 && wrapped >= 0) return INT32_MIN;
  return wrapped;
}

// (a b) >> 15 without saturation: -32768 times -32768 gives 32768.
constexpr int32_t BasicOpMult(int32_t a, int32_t b) { return (int32_t(int16_t(a)) * int16_t(b)) >> 15; }

// Counted on the magnitude: -1 gives 30 (the shared one 31), 0 gives 32 (the shared one 0).
constexpr int BasicOpNormL(int32_t x) {
  if (x == 0) return 32;
  const uint32_t magnitude = x == INT32_MIN ? 0x7FFFFFFFu : uint32_t(x < 0 ? -x : x);
  return __builtin_clz(magnitude) - 1;
}

// a 2^n saturated; the count is taken modulo 256 and never shifts right (the shared one shifts right for n < 0).
constexpr int32_t BasicOpLShl(int32_t a, int n) {
  n &= 255;
  if (a == 0) return 0;
  if (n >= 32) return a > 0 ? INT32_MAX : INT32_MIN;
  const int64_t shifted = int64_t(a) * (int64_t(1) << n);
  if (shifted > INT32_MAX) return INT32_MAX;
  if (shifted < INT32_MIN) return INT32_MIN;
  return int32_t(shifted);
}

// a 2^n in 16 bits when n <= NormL(a) - 16, else 32767 for a > 0 and -32768 otherwise; a negative n gives 0.
constexpr int16_t BasicOpShl(int32_t a, int n) {
  if (n <= BasicOpNormL(int16_t(a)) - 16) {
    if (n < 0) return 0;
    return int16_t(uint16_t(uint32_t(int16_t(a)) << n));
  }
  return int16_t(a) > 0 ? int16_t(32767) : int16_t(-32768);
}

// floor((|num| >> 1) / den) with num's sign by 16 restoring steps; den 0 gives 0, den = num >> 16 gives 32767.
constexpr int32_t BasicOpDivL(int32_t num, int32_t den) {
  if (den == 0) return 0;
  if (den == (num >> 16)) return 32767;
  const int64_t magnitude = num < 0 ? -int64_t(num) : num;
  const int64_t quotient = (magnitude >> 1) / den;
  return int32_t(num < 0 ? -quotient : quotient);
}

// floor((a >> 1) 2^31 / (b >> 1)) as restoring steps give it: b = 0 gives 0; at or past the bound bit 31 comes
// out set.
constexpr int32_t BasicOpDiv32(int32_t a, int32_t b) {
  const uint64_t divisor = uint32_t(b >> 1);
  if (b == 0 || divisor == 0) return 0;
  return int32_t(uint32_t((uint64_t(uint32_t(a >> 1)) << 31) / divisor));
}

// A mantissa-exponent pair: the value m 2^-e.
struct Mp4CelpDecPair {
  int16_t m = 0;
  int16_t e = 0;
};

// The sum of two pairs, renormalised to a 16-bit mantissa.
constexpr Mp4CelpDecPair Mp4CelpDecPseudoFloatAdd(Mp4CelpDecPair a, Mp4CelpDecPair b) {
  if (a.m == 0) return b;
  if (b.m == 0) return a;
  // The operand with the larger exponent (the smaller scale) is brought to the other's.
  int32_t m1 = a.m, m2 = b.m;
  const int kept = a.e < b.e ? a.e : b.e;
  m1 >>= (a.e - kept) > 16 ? 16 : a.e - kept;
  m2 >>= (b.e - kept) > 16 ? 16 : b.e - kept;
  const int32_t s = m1 + m2;
  const int k = BasicOpNormL(s) - 16;
  const int32_t m = k > 0 ? int32_t(uint32_t(s) << k) : s >> -k;
  return {int16_t(m), int16_t(kept + k)};
}

// The square root of x 2^-e (x > 0, a Q31 fraction) as a pair; x = 0 gives (0, 0).
constexpr Mp4CelpDecPair Mp4CelpDecSqrt(int32_t x, int e) {
  if (x <= 0) return {};
  const int c = __builtin_clz(uint32_t(x)) - 1;
  const int32_t xs = int32_t(uint32_t(x) << c) >> 1;
  int k = e + c;
  int32_t y = 24064;
  for (int i = 0; i < 5; ++i) y = y + ((xs - int32_t(int16_t(y)) * int16_t(y)) >> 16);
  if (k & 1) y = (y * 23170) >> 15, k -= 1;
  return {int16_t(y), int16_t(k >> 1)};
}

// log10 of the pair (x, e), x normalised to 16384 .. 32767, in Q12: the log2 table interpolated, less e + 1,
// times log10(2). x = 0 gives -32768.
constexpr int16_t Mp4CelpDecLog10(Mp4CelpDecPair p) {
  if (p.m == 0) return -32768;
  int32_t v = MantissaLog2Q30(p.m) >> 18;
  v -= int32_t(int16_t(p.e + 1)) * 4096;
  return BasicOpSaturate(BasicOpMulW(v, 9864));
}

// 10 log10 of the pair (x, e), x normalised to 16384 .. 32767, in Q8: the same interpolation of the log2 table
// in Q8, less e + 1, times 10 log10(2) / 4, shifted up by 2. x = 0 gives -32768.
constexpr int16_t Mp4CelpDecDb(Mp4CelpDecPair p) {
  if (p.m == 0) return -32768;
  int32_t v = MantissaLog2Q30(p.m) >> 22;
  v = v - p.e * 256 - 256;
  return BasicOpShl(BasicOpMult(int16_t(v), 24660), 2);
}

// 10 log10(current / last) in Q8: the ratio of the normalised mantissas, below 1 (the numerator halved where it is
// not) and normalised again, with the exponents that bring it back. 0 unless both are above 0.
constexpr int16_t Mp4CelpDecRatioDb(int32_t current, int32_t last) {
  if (current <= 0 || last <= 0) return 0;
  const int nc = BasicOpNormL(current), nl = BasicOpNormL(last);
  int32_t mc = int32_t(uint32_t(current) << nc) >> 16;
  const int32_t ml = int32_t(uint32_t(last) << nl) >> 16;
  int e = nc - nl;
  if (mc >= ml) mc >>= 1, e -= 1;
  const int32_t q = BasicOpDivL(mc * 65536, ml);
  const int k = BasicOpNormL(q) - 16;
  return Mp4CelpDecDb({int16_t(q << k), int16_t(e + k)});
}

// 2^15 10^(x 2^-(q + 15)) as a pair, by the power-of-two table: both words 32767 when q + 28 is negative.
constexpr Mp4CelpDecPair Mp4CelpDecPow10(int32_t x, int q) {
  int s = int16_t(q + 28);
  if (s < 0) return {32767, 32767};
  const int32_t y = int32_t(uint32_t(x) * 27213u);  // log2(10) in Q13
  s = s < 31 ? s : 31;
  const int16_t k = int16_t(y >> s);
  int32_t r = int32_t(uint32_t(y) - (uint32_t(int32_t(k)) << s));
  r = s > 23 ? r >> (s - 23) : int32_t(uint32_t(r) << (23 - s));
  const int i = (r >> 15) & 255;
  return {int16_t(kPow2[i] + BasicOpMult(kPow2[i + 1] - kPow2[i], r & 32767)), int16_t(-1 - k)};
}

}  // namespace zkaudec::mp4celp
