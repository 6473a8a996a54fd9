// The SBR gain arithmetic on mantissa/exponent pairs: a signed 16-bit mantissa m (Q15) and a signed 16-bit
// exponent e stand for m / 32768 x 2^e; a normalised mantissa lies in 0x4000 to 0x7FFF. Sums, quotients and
// roots are those of the format's fixed-point gain computation, bit for bit, and the fractional division
// serves the high-frequency generator and parametric stereo.
#pragma once

#include <array>
#include <cstdint>

#include "common/const_math.h"
#include "decoders/aac/arith.h"

namespace zkaudec::aac::sbr {

using ::zkaudec::BasicOpAdd;
using ::zkaudec::BasicOpLMult;

struct AacDecSbrMantExp {
  int16_t m = 0;
  int16_t e = 0;
};

// A negative argument is normalised by its magnitude; 0 and -32768 give 15.
constexpr int AacDecNormS(int16_t a) {
  const int32_t magnitude = a < 0 ? -int32_t(a) : a;
  if (magnitude == 0 || magnitude == 32768) return 15;
  return dsp_portable::Clz(uint32_t(magnitude)) - 17;
}

namespace mant_exp_detail {

constexpr int kStepBits = 9;  // a mantissa's 9 bits below its leading one of 10
constexpr int kStepMask = (1 << kStepBits) - 1;
constexpr int16_t kHalfRoot = 23170;      // sqrt(1/2), Q15
constexpr int16_t kSumNormalise = 14745;  // 0.45: a sum from here on takes one more exponent
constexpr int16_t kSumNegativeLimit = -16384;

// 2^23 / (257 + i) rounded: 32768 / (v / 256) at the middle of the i-th step of a 10-bit mantissa v.
inline constexpr auto kReciprocal = [] {
  std::array<int16_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = int16_t(((int64_t(1) << 24) / (257 + i) + 1) >> 1);
  return table;
}();

// 32768 sqrt((257 + i) / 512) rounded, at most 32767.
inline constexpr auto kRoot = [] {
  std::array<int16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const int64_t r = const_math::Round(32768 * const_math::Sqrt((257 + i) / 512.0));
    table[i] = int16_t(r > 32767 ? 32767 : r);
  }
  return table;
}();

// The low 16 bits of x, as the 16-bit registers keep them.
constexpr int16_t Low16(int32_t x) { return int16_t(uint16_t(uint32_t(x))); }

// An arithmetic shift of a 16-bit value by at most 31 places.
constexpr int16_t ShiftDown(int16_t m, int d) { return int16_t(m >> (d > 31 ? 31 : d)); }

}  // namespace mant_exp_detail

// The product of two pairs: the mantissas' Q15 product and the exponents' sum.
constexpr AacDecSbrMantExp AacDecSbrMulMantExp(AacDecSbrMantExp a, AacDecSbrMantExp b) {
  return {BasicOpMult(a.m, b.m), BasicOpAdd(a.e, b.e)};
}

// (m1, e1) + (m2, e2), not normalised: the smaller operand is aligned to the larger exponent, and a sum that
// would reach 0.9 of full scale takes one more exponent. Two large negative mantissas, whose sum would leave 16
// bits, take the extra exponent as well.
constexpr AacDecSbrMantExp AacDecSbrAddMantExp(int16_t m1, int16_t e1, int16_t m2, int16_t e2) {
  using namespace mant_exp_detail;
  const int d = Low16(int32_t(e1) - e2);
  int16_t e = e2;
  if (d > 0) {
    m2 = ShiftDown(m2, d);
    e = e1;
  } else {
    m1 = ShiftDown(m1, -d);
  }
  const int32_t h = (m1 >> 1) + (m2 >> 1);
  if (h >= kSumNormalise || h <= kSumNegativeLimit) return {int16_t(h), Low16(int32_t(e) + 1)};
  return {int16_t(m1 + m2), e};
}

// (m1, e1) / (m2, e2) for a divisor mantissa of 0 or more, normalised: the dividend times the reciprocal of the
// divisor's 10-bit mantissa. A divisor of 0 gives a large finite value (its normalisation count is 31).
constexpr AacDecSbrMantExp AacDecSbrDivMantExp(int16_t m1, int16_t e1, int16_t m2, int16_t e2) {
  using namespace mant_exp_detail;
  const int z2 = BasicOpNormL(m2);
  const int down = 21 - z2;
  const int32_t v = down >= 0 ? int32_t(m2) >> down : int32_t(uint32_t(m2) << -down);
  int32_t p = m1;
  int f = 1;
  if ((v & kStepMask) != 0) {
    p = BasicOpLMult(kReciprocal[((v & kStepMask) - 1) >> 1], m1);
    f = -15;
  }
  const int z1 = BasicOpNormL(p);
  const int up = z1 - 16;
  const int32_t m = up >= 0 ? int32_t(uint32_t(p) << up) : p >> -up;
  return {Low16(m), Low16(int32_t(e1) + z2 + f - e2 - z1)};
}

// The square root of (m, e) from the root table at the 10-bit mantissa, exponent halved; 0 or less gives (0, -16).
constexpr AacDecSbrMantExp AacDecSbrSqrtMantExp(AacDecSbrMantExp x) {
  using namespace mant_exp_detail;
  if (x.m <= 0) return {0, -16};
  const int z = dsp_portable::Clz(uint32_t(x.m)) - 17;
  int e = x.e - z;
  const int down = 5 - z;
  const int32_t v = down >= 0 ? int32_t(x.m) >> down : int32_t(x.m) << -down;
  int32_t r = (v & kStepMask) == 0 ? kHalfRoot : kRoot[((v & kStepMask) - 1) >> 1];
  if (e & 1) {
    e += 1;
    r = (r * kHalfRoot) >> 15;
  }
  return {int16_t(r), Low16(e >> 1)};
}

// |a| / |b| as a 15-bit fraction for |a| < |b|, by 15 steps of restoring division; 0 when |a| >> 1 is 0. The
// quotient is negative when exactly one operand is.
constexpr int16_t AacDecDivFrac(int32_t a, int32_t b) {
  constexpr int kQuotientBits = 15;
  const uint32_t magnitudeA = a < 0 ? 0u - uint32_t(a) : uint32_t(a);
  const uint32_t magnitudeB = b < 0 ? 0u - uint32_t(b) : uint32_t(b);
  uint32_t r = magnitudeA >> 1;
  const uint32_t d = magnitudeB >> 1;
  if (r == 0) return 0;
  int32_t q = 0;
  for (int i = 0; i < kQuotientBits; ++i) {
    r <<= 1;
    q <<= 1;
    if (r >= d) {
      r -= d;
      q |= 1;
    }
  }
  return int16_t((a < 0) != (b < 0) ? -q : q);
}

// Greater for pairs of 0 or more: the larger exponent, or the same exponent and the larger mantissa.
constexpr bool AacDecSbrGreater(AacDecSbrMantExp a, AacDecSbrMantExp b) {
  return a.e > b.e || (a.e == b.e && a.m > b.m);
}

}  // namespace zkaudec::aac::sbr
