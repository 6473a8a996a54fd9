// A small floating-point number in integers for the SBR gain computations: m x 2^e, with |m| in [2^29, 2^30)
// or m = 0.
#pragma once

#include <cstdint>

#include "platform/dsp.h"

namespace zkaudec::aac::sbr {

struct AacDecSbrValue {
  int32_t m = 0;
  int e = 0;
};

inline int Bits64(uint64_t x) { return x ? 64 - __builtin_clzll(x) : 0; }

inline AacDecSbrValue FromInt64(int64_t x, int e = 0) {
  if (x == 0) return {};
  const uint64_t magnitude = x < 0 ? uint64_t(-(x + 1)) + 1 : uint64_t(x);
  const int shift = Bits64(magnitude) - 30;
  AacDecSbrValue v;
  if (shift > 0) {
    v.m = static_cast<int32_t>(x >> shift);
  } else {
    v.m = static_cast<int32_t>(x * (int64_t(1) << -shift));
  }
  v.e = e + shift;
  return v;
}

inline AacDecSbrValue Mul(AacDecSbrValue a, AacDecSbrValue b) {
  if (!a.m || !b.m) return {};
  const int64_t p = int64_t(a.m) * b.m;
  // Two mantissas of 2^29 or more give a magnitude of 2^58 to 2^60: its size is in the high word, the shift
  // 29 to 31, and the mantissa takes the low word's top and the high word's bottom.
  const uint32_t high = static_cast<uint32_t>((p < 0 ? uint64_t(-p) : uint64_t(p)) >> 32);
  if (high - (1u << 26) >= (7u << 26)) return FromInt64(p, a.e + b.e);  // outside [2^26, 2^29)
  const int shift = 34 - __builtin_clz(high);
  return {static_cast<int32_t>(uint32_t(p) >> shift | uint32_t(p >> 32) << (32 - shift)), a.e + b.e + shift};
}

namespace value_detail {

// round(2^61 / d) at the middle of each of the 256 steps of d from 2^29 to 2^30 (and at 2^30).
struct Reciprocals {
  uint32_t r[257];
  constexpr Reciprocals() : r() {
    for (int i = 0; i <= 256; ++i) {
      const uint64_t twice = 513 + 2 * uint64_t(i);
      r[i] = static_cast<uint32_t>(((uint64_t(1) << 41) + twice / 2) / twice);
    }
  }
};
inline constexpr Reciprocals kReciprocals;

// 2^61 / d within a unit or two for 2^29 < d <= 2^30: the table's value at the middle of d's step, then two
// Newton steps.
inline uint32_t ReciprocalNormalised(uint32_t d) {
  uint32_t r = kReciprocals.r[(d >> 21) - 256];
  for (int i = 0; i < 2; ++i) {
    const int64_t error = int64_t((uint64_t(1) << 61) - uint64_t(d) * r);  // below 2^62 in magnitude
    r = static_cast<uint32_t>(int64_t(r) + ((int64_t(r) * (error >> 29)) >> 32));
  }
  return r;
}

// floor(n / d) for n <= 2^60 and 2^29 < d <= 2^30 from d's reciprocal r, exactly, without a 64-bit division
// (which is a long library call on the ARM targets): a product, then a correction.
inline uint32_t DivideNormalised(uint64_t n, uint32_t d, uint32_t r) {
  uint32_t q = static_cast<uint32_t>(((n >> 29) * r) >> 32);
  int64_t remainder = int64_t(n) - int64_t(uint64_t(q) * d);
  while (remainder < 0) --q, remainder += d;
  while (remainder >= int64_t(d)) ++q, remainder -= d;
  return q;
}

}  // namespace value_detail

// A value to divide by, with its reciprocal found once for all the quotients that share it.
class AacDecSbrDivisor {
 public:
  explicit AacDecSbrDivisor(AacDecSbrValue b) : b_(b), magnitude_(b.m < 0 ? 0u - uint32_t(b.m) : uint32_t(b.m)) {
    if (magnitude_ > kLow && magnitude_ <= kHigh) reciprocal_ = value_detail::ReciprocalNormalised(magnitude_);
  }

  // a / b.
  AacDecSbrValue Divide(AacDecSbrValue a) const {
    if (!a.m) return {};
    if (!b_.m) return {0x3FFFFFFF, 200};
    const uint32_t ua = a.m < 0 ? 0u - uint32_t(a.m) : uint32_t(a.m);
    if (ua <= kHigh && reciprocal_) {
      const uint32_t q = value_detail::DivideNormalised(uint64_t(ua) << 30, magnitude_, reciprocal_);
      const int32_t signedQ = (a.m < 0) != (b_.m < 0) ? -int32_t(q) : int32_t(q);
      // A normalised dividend gives a quotient of 2^29 to 2^31 - 1: normalised by one shift of 0 or 1.
      if (q < kLow) return FromInt64(signedQ, a.e - b_.e - 30);
      const int shift = int(q >> 30);
      return {signedQ >> shift, a.e - b_.e - 30 + shift};
    }
    if (magnitude_ == kLow)  // a power of 2
      return FromInt64(b_.m < 0 ? -2 * int64_t(a.m) : 2 * int64_t(a.m), a.e - b_.e - 30);
    return FromInt64((int64_t(a.m) << 30) / b_.m, a.e - b_.e - 30);
  }

 private:
  static constexpr uint32_t kLow = 1u << 29, kHigh = 1u << 30;
  AacDecSbrValue b_;
  uint32_t magnitude_, reciprocal_ = 0;
};

inline AacDecSbrValue Div(AacDecSbrValue a, AacDecSbrValue b) {
  if (!a.m) return {};
  return AacDecSbrDivisor(b).Divide(a);
}

inline AacDecSbrValue Add(AacDecSbrValue a, AacDecSbrValue b) {
  if (!a.m) return b;
  if (!b.m) return a;
  if (a.e < b.e) {
    const AacDecSbrValue t = a;
    a = b;
    b = t;
  }
  const int d = a.e - b.e;
  const int64_t bm = d >= 62 ? 0 : int64_t(b.m) >> d;
  return FromInt64(int64_t(a.m) + bm, a.e);
}

inline AacDecSbrValue Neg(AacDecSbrValue a) { return {-a.m, a.e}; }
inline AacDecSbrValue Sub(AacDecSbrValue a, AacDecSbrValue b) { return Add(a, Neg(b)); }

inline bool Greater(AacDecSbrValue a, AacDecSbrValue b) {  // for values of 0 or more
  if (!a.m || !b.m) return a.m > b.m;
  return a.e != b.e ? a.e > b.e : a.m > b.m;
}

namespace value_detail {

// floor(sqrt(m x 2^30)) for m below 2^31, digit by digit in 32-bit words: first the 16 digits of m's root, then
// 15 more for the zero pairs below it. The remainder stays at most twice the root, so testing it against the
// root before shifting it keeps four times it within 32 bits.
inline uint32_t RootOfShifted(uint32_t m) {
  uint32_t root = 0, rest = 0;
  for (int shift = 30; shift >= 0; shift -= 2) {
    rest = rest << 2 | (m >> shift & 3);
    const uint32_t trial = 4 * root + 1;
    if (rest >= trial)
      rest -= trial, root = 2 * root + 1;
    else
      root = 2 * root;
  }
  for (int i = 0; i < 15; ++i) {
    if (rest > root)
      rest = 4 * (rest - root) - 1, root = 2 * root + 1;
    else
      rest <<= 2, root <<= 1;
  }
  return root;
}

// floor(sqrt(n)), bit by bit, for tables made at compile time.
constexpr uint64_t FloorRoot(uint64_t n) {
  uint64_t root = 0;
  for (uint64_t bit = uint64_t(1) << 31; bit; bit >>= 1)
    if ((root + bit) * (root + bit) <= n) root += bit;
  return root;
}

// Seeds of the reciprocal root 2^45 / sqrt(m) at the middle of each of the 192 steps of 2^23 in m from 2^29 to
// 2^31: 2^34 / sqrt(2i + 129).
struct RootSeeds {
  uint32_t y[192];
  constexpr RootSeeds() : y() {
    for (int i = 0; i < 192; ++i)
      y[i] = static_cast<uint32_t>((uint64_t(1) << 54) / FloorRoot(uint64_t(2 * i + 129) << 40));
  }
};
inline constexpr RootSeeds kRootSeeds;

// The same root for 2^29 <= m < 2^31 by multiplications alone: two Newton steps y (3 - m y^2 / 2^90) / 2 from the
// seed take y to 2^45 / sqrt(m) within a few parts in 2^30, m y / 2^30 is then the root within a few units, and
// a correction against the exact square gives its floor.
inline uint32_t RootOfNormalised(uint32_t m) {
  uint32_t y = kRootSeeds.y[(m >> 23) - 64];
  for (int i = 0; i < 2; ++i) {
    const uint32_t e = static_cast<uint32_t>((uint64_t(m) * ((uint64_t(y) * y) >> 32)) >> 28);  // m y^2 / 2^60
    y = static_cast<uint32_t>((uint64_t(y) * (3221225472u - e)) >> 31);
  }
  const uint64_t n = uint64_t(m) << 30;
  uint32_t root = static_cast<uint32_t>((uint64_t(m) * y) >> 30);
  while (uint64_t(root) * root > n) --root;
  while (uint64_t(root + 1) * (root + 1) <= n) ++root;
  return root;
}

}  // namespace value_detail

// sqrt of a value of 0 or more.
inline AacDecSbrValue Sqrt(AacDecSbrValue a) {
  if (a.m <= 0) return {};
  uint32_t m = uint32_t(a.m);
  int e = a.e;
  if (e & 1) m <<= 1, e -= 1;
  const uint32_t root = m >= (1u << 29) ? value_detail::RootOfNormalised(m) : value_detail::RootOfShifted(m);
  return FromInt64(root, (e - 30) / 2);  // of m x 2^(e - 30)
}

// A value of 2^k.
inline AacDecSbrValue Power2(int k) { return {1 << 29, k - 29}; }

// Mul(a, Power2(k)) for a value of 0 or more, by its exponent alone.
inline AacDecSbrValue TimesPower2(AacDecSbrValue a, int k) {
  return a.m ? AacDecSbrValue{a.m, a.e + k} : AacDecSbrValue{};
}

// v x x as an integer limited to +-2^30, x an integer of at most that size.
inline int32_t Scale(AacDecSbrValue v, int64_t x) {
  constexpr int64_t kLimit = int64_t(1) << 30;
  if (!v.m || !x) return 0;
  x = x > kLimit ? kLimit : x < -kLimit ? -kLimit : x;
  const int64_t p = x * v.m;  // below 2^60 in magnitude
  if (v.e >= 0) {
    const int64_t magnitude = p < 0 ? -p : p;
    if (v.e > 30 || magnitude > (kLimit >> v.e)) return static_cast<int32_t>(p < 0 ? -kLimit : kLimit);
    return static_cast<int32_t>(p * (int64_t(1) << v.e));
  }
  const int64_t r = -v.e >= 63 ? (p < 0 ? -1 : 0) : p >> -v.e;
  return static_cast<int32_t>(r > kLimit ? kLimit : r < -kLimit ? -kLimit : r);
}

// A value taken down to one 32-bit product and a shift, for scaling many samples by it: m x 2^(shift - 32), with
// |m| in [2^30, 2^31) or 0 and the shift at most 31.
struct AacDecSbrFactor {
  int32_t m = 0;
  int shift = 0;
};

inline AacDecSbrFactor ToFactor(AacDecSbrValue v) {
  if (!v.m || v.e + 31 < -31) return {};
  return {v.m * 2, v.e + 31 > 31 ? 31 : v.e + 31};
}

// f x x as an integer limited to +-2^30, from the high word of the 32 x 32-bit product: within 2^shift of Scale.
// The two forms for a shift known to be below 0 or not serve loops that keep one factor.
inline int32_t ApplyDown(AacDecSbrFactor f, int32_t x) { return dsp::MulHigh(x, f.m) >> -f.shift; }

inline int32_t ApplyUp(AacDecSbrFactor f, int32_t x) {
  constexpr int32_t kLimit = int32_t(1) << 30;
  const int32_t high = dsp::MulHigh(x, f.m), bound = kLimit >> f.shift;
  // One unsigned test for high in [-bound, bound], in unsigned arithmetic: |high| and bound are at most 2^30, so
  // the sum below 0 lands above 2^31 and never on the range's two ends.
  if (uint32_t(high) + uint32_t(bound) > 2 * uint32_t(bound)) return high < 0 ? -kLimit : kLimit;
  return int32_t(uint32_t(high) << f.shift);
}

inline int32_t Apply(AacDecSbrFactor f, int32_t x) { return f.shift < 0 ? ApplyDown(f, x) : ApplyUp(f, x); }

}  // namespace zkaudec::aac::sbr
