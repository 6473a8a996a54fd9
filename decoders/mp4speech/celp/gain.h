// Gains as a 32-bit mantissa and an exponent, and the level of an excitation vector: enough range for any ratio
// of energies that a subframe meets, and exact to 30 bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

namespace zkaudec::mp4celp {

// The value m 2^(e - 30), |m| in [2^29, 2^30), or m = 0.
struct Mp4CelpDecGain {
  int32_t m = 0;
  int32_t e = 0;
};

// value 2^exponent.
constexpr Mp4CelpDecGain Mp4CelpDecGainOf(int64_t value, int exponent) {
  if (value == 0) return {};
  const uint64_t magnitude = value < 0 ? uint64_t(-value) : uint64_t(value);
  const int shift = 64 - __builtin_clzll(magnitude) - 30;
  // Truncated towards zero, so that a gain and its negation keep one mantissa.
  const int64_t m = shift <= 0   ? value * (int64_t(1) << -shift)
                    : value >= 0 ? value >> shift
                                 : -int64_t(magnitude >> shift);
  return {int32_t(m), exponent + shift + 30};
}

constexpr Mp4CelpDecGain Mp4CelpDecGainMultiply(Mp4CelpDecGain a, Mp4CelpDecGain b) {
  if (a.m == 0 || b.m == 0) return {};
  return Mp4CelpDecGainOf((int64_t(a.m) * b.m) / (int64_t(1) << 30), a.e + b.e - 30);
}

// a / b; 0 when b is 0.
constexpr Mp4CelpDecGain Mp4CelpDecGainDivide(Mp4CelpDecGain a, Mp4CelpDecGain b) {
  if (a.m == 0 || b.m == 0) return {};
  return Mp4CelpDecGainOf((int64_t(a.m) * (int64_t(1) << 30)) / b.m, a.e - b.e - 30);
}

// a + b.
constexpr Mp4CelpDecGain Mp4CelpDecGainAdd(Mp4CelpDecGain a, Mp4CelpDecGain b) {
  if (a.m == 0) return b;
  if (b.m == 0) return a;
  if (a.e < b.e) std::swap(a, b);
  const int apart = a.e - b.e;
  return Mp4CelpDecGainOf(int64_t(a.m) + (apart >= 62 ? 0 : int64_t(b.m) >> apart), a.e - 30);
}

// a > b.
constexpr bool Mp4CelpDecGainGreater(Mp4CelpDecGain a, Mp4CelpDecGain b) {
  const int sa = a.m > 0 ? 1 : a.m < 0 ? -1 : 0, sb = b.m > 0 ? 1 : b.m < 0 ? -1 : 0;
  if (sa != sb || sa == 0) return sa > sb;
  if (a.e != b.e) return sa > 0 ? a.e > b.e : a.e < b.e;
  return a.m > b.m;
}

// g x, saturated to 32 bits.
constexpr int32_t Mp4CelpDecGainApply(Mp4CelpDecGain g, int32_t x) {
  if (g.m == 0 || x == 0) return 0;
  const int64_t product = int64_t(g.m) * x;  // below 2^61 in magnitude
  const int shift = 30 - g.e;
  if (shift >= 63) return product < 0 ? -1 : 0;
  if (shift >= 0) return int32_t(std::clamp<int64_t>(product >> shift, INT32_MIN, INT32_MAX));
  if (-shift >= 32) return product < 0 ? INT32_MIN : INT32_MAX;
  return int32_t(std::clamp<int64_t>(product, INT32_MIN >> -shift, INT32_MAX >> -shift) * (int64_t(1) << -shift));
}

// The Euclidean norm of n samples in Q15 as a gain in sample units, and the inner product of two such vectors.
Mp4CelpDecGain Mp4CelpDecNormOf(const int32_t* x, int n);
Mp4CelpDecGain Mp4CelpDecInnerProduct(const int32_t* a, const int32_t* b, int n);

}  // namespace zkaudec::mp4celp
