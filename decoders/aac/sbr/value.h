// A small floating-point number in integers for the SBR gain computations: m x 2^e, with |m| in [2^29, 2^30)
// or m = 0.
#pragma once

#include <cstdint>

namespace zkaudec::aac::sbr {

struct Value {
  int32_t m = 0;
  int e = 0;
};

inline int Bits64(uint64_t x) { return x ? 64 - __builtin_clzll(x) : 0; }

inline Value FromInt64(int64_t x, int e = 0) {
  if (x == 0) return {};
  const uint64_t magnitude = x < 0 ? uint64_t(-(x + 1)) + 1 : uint64_t(x);
  const int shift = Bits64(magnitude) - 30;
  Value v;
  if (shift > 0) {
    v.m = static_cast<int32_t>(x >> shift);
  } else {
    v.m = static_cast<int32_t>(x * (int64_t(1) << -shift));
  }
  v.e = e + shift;
  return v;
}

inline Value Mul(Value a, Value b) {
  if (!a.m || !b.m) return {};
  return FromInt64(int64_t(a.m) * b.m, a.e + b.e);
}

inline Value Div(Value a, Value b) {
  if (!a.m) return {};
  if (!b.m) return {0x3FFFFFFF, 200};
  return FromInt64((int64_t(a.m) << 30) / b.m, a.e - b.e - 30);
}

inline Value Add(Value a, Value b) {
  if (!a.m) return b;
  if (!b.m) return a;
  if (a.e < b.e) {
    const Value t = a;
    a = b;
    b = t;
  }
  const int d = a.e - b.e;
  const int64_t bm = d >= 62 ? 0 : int64_t(b.m) >> d;
  return FromInt64(int64_t(a.m) + bm, a.e);
}

inline Value Neg(Value a) { return {-a.m, a.e}; }
inline Value Sub(Value a, Value b) { return Add(a, Neg(b)); }

inline bool Greater(Value a, Value b) {  // for values of 0 or more
  if (!a.m || !b.m) return a.m > b.m;
  return a.e != b.e ? a.e > b.e : a.m > b.m;
}

// sqrt of a value of 0 or more.
inline Value Sqrt(Value a) {
  if (a.m <= 0) return {};
  int64_t m = a.m;
  int e = a.e;
  if (e & 1) m <<= 1, e -= 1;
  m <<= 30;  // m x 2^(e - 30)
  uint64_t r = 0;
  for (uint64_t bit = uint64_t(1) << 62; bit; bit >>= 2) {
    if (uint64_t(m) >= r + bit) {
      m -= int64_t(r + bit);
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return FromInt64(int64_t(r), (e - 30) / 2);
}

// A value of 2^k.
inline Value Power2(int k) { return {1 << 29, k - 29}; }

// v x x as an integer limited to +-2^30, x an integer of at most that size.
inline int32_t Scale(Value v, int64_t x) {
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

}  // namespace zkaudec::aac::sbr
