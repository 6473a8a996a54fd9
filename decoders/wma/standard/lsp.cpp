// The line-spectral-pair envelope. With x = 2 cos w and the pairs split into the five even and five odd ones,
// the prediction-error filter of order ten has
//     |A(e^jw)|^2 = (1 + cos w) / 2 * prod_even (x - x_i)^2 + (1 - cos w) / 2 * prod_odd (x - x_i)^2,
// which needs no polynomial and stays exact in integers: each product is carried as a 31-bit mantissa and a
// power of two, the inverse square root taken from a table of 193 values with linear interpolation.
#include "common/const_math.h"
#include "decoders/wma/standard/standard.h"

#include <algorithm>
#include <array>
#include <bit>

namespace zkaudec::wma {
namespace {

// cos(pi j / 8192) in Q30 for j = 0 .. 4096, at compile time.
constexpr uint32_t kCosineSteps = 8192;
constexpr auto kCosines = [] {
  constexpr double kPi = 3.14159265358979323846264338327950288;
  std::array<int32_t, kCosineSteps / 2 + 1> table{};
  for (uint32_t j = 0; j <= kCosineSteps / 2; ++j) {
    const double r = kPi * double(j) / double(kCosineSteps);
    double sum = 0, term = 1;
    for (int k = 1; k < 24; ++k) sum += term, term *= -r * r / double((2 * k - 1) * (2 * k));
    table[j] = int32_t(sum * double(1 << 30) + (sum >= 0 ? 0.5 : -0.5));
  }
  return table;
}();

// cos(pi k / n) in Q30 for 0 <= k < n, n a power of two up to 8192.
int32_t CosPi(uint32_t k, uint32_t n) {
  const uint32_t j = k * (kCosineSteps / n);
  return j <= kCosineSteps / 2 ? kCosines[j] : -kCosines[kCosineSteps - j];
}

// A positive value mantissa x 2^exponent.
struct Wide {
  uint64_t mantissa;
  int32_t exponent;
};

// Brings the mantissa down to at most `bits` bits.
Wide Narrow(Wide v, int bits) {
  const int excess = std::bit_width(v.mantissa) - bits;
  if (excess > 0) v.mantissa >>= excess, v.exponent += excess;
  return v;
}

// (prod of the five factors x + lsp[i], i = first, first + 2, ...)^2 times weight (Q30).
Wide WeightedSquare(const int32_t* lsp, uint32_t first, int64_t x28, int64_t weight30) {
  int64_t product = 1 << 28;
  int32_t exponent = -28;
  for (uint32_t i = first; i < kLspCount; i += 2) {
    const int64_t factor = x28 + (lsp[i] >> 2);  // Q28, below 4 in magnitude
    product *= factor;
    exponent -= 28;
    const int excess = std::bit_width(uint64_t(product < 0 ? -product : product)) - 31;
    if (excess > 0) product >>= excess, exponent += excess;  // arithmetic: the sign stays
  }
  const uint64_t magnitude = uint64_t(product < 0 ? -product : product);
  Wide square = Narrow({magnitude * magnitude, 2 * exponent}, 32);
  return {square.mantissa * uint64_t(weight30), square.exponent - 30};
}

// 2^30 / sqrt(i / 256) for i = 64 .. 256, rounded, at compile time.
constexpr auto kInverseRoots = [] {
  std::array<uint32_t, 256 - 64 + 1> table{};
  for (uint32_t i = 64; i <= 256; ++i) {
    const double x = double(i) / 256;
    double root = 1;
    for (int k = 0; k < 60; ++k) root = (root + x / root) / 2;
    table[i - 64] = uint32_t(const_math::Round(double(1 << 30) / root));
  }
  return table;
}();

// 2^30 / sqrt(v / 2^64) for v in [2^62, 2^64): the table on the top 8 bits, interpolated on the next 8.
uint32_t InverseRoot(uint64_t v) {
  const auto top = uint32_t(v >> 56), fraction = uint32_t(v >> 48) & 0xFF;
  const uint32_t low = kInverseRoots[top - 64], high = kInverseRoots[top - 63];
  return low - uint32_t((uint64_t(low - high) * fraction) >> 8);
}

constexpr int kCurveBits = 24;

}  // namespace

uint32_t WmaDecLspCurve(const int32_t* lsp, uint32_t n, uint32_t* curve, int32_t* scratch) {
  // First pass: each point's inverse magnitude as q 2^-h, q of 30 bits, h kept in the scratch.
  int32_t lowest = INT32_MAX;
  for (uint32_t k = 0; k < n; ++k) {
    const int32_t c30 = CosPi(k, n);
    const int64_t x28 = int64_t(c30) >> 1;  // 2 cos w in Q28
    Wide even = WeightedSquare(lsp, 0, x28, (int64_t(1 << 30) + c30) >> 1);
    Wide odd = WeightedSquare(lsp, 1, x28, (int64_t(1 << 30) - c30) >> 1);
    even = Narrow(even, 62);
    odd = Narrow(odd, 62);
    if (even.mantissa == 0) even.exponent = odd.exponent;
    if (odd.mantissa == 0) odd.exponent = even.exponent;
    if (even.exponent < odd.exponent) std::swap(even, odd);
    const int difference = even.exponent - odd.exponent;
    const Wide sum = {even.mantissa + (difference < 63 ? odd.mantissa >> difference : 0), even.exponent};
    if (sum.mantissa == 0) {
      curve[k] = 0;
      scratch[k] = INT32_MIN;  // no magnitude: the largest value there is
      lowest = INT32_MIN;
      continue;
    }
    // Normalise to 63 or 64 bits with an even exponent, so that the root has 32 bits and the halving is exact.
    int shift = 63 - std::bit_width(sum.mantissa);
    if ((sum.exponent - shift) & 1) ++shift;
    const uint64_t normal = shift >= 0 ? sum.mantissa << shift : sum.mantissa >> -shift;
    curve[k] = InverseRoot(normal) >> 1;  // 2^61 / sqrt(normal): 30 bits
    scratch[k] = (sum.exponent - shift) / 2;
    lowest = std::min(lowest, scratch[k]);
  }
  // Second pass: all values on the scale of the largest, which gets kCurveBits bits.
  uint32_t most = 0;
  if (lowest == INT32_MIN) {
    for (uint32_t k = 0; k < n; ++k) curve[k] = scratch[k] == INT32_MIN ? (1u << kCurveBits) - 1 : 0;
    return (1u << kCurveBits) - 1;
  }
  uint32_t top = 0;
  for (uint32_t k = 0; k < n; ++k)
    if (scratch[k] == lowest) top = std::max(top, curve[k]);
  const int base = std::bit_width(top) - kCurveBits;
  for (uint32_t k = 0; k < n; ++k) {
    const int64_t shift = int64_t(scratch[k]) - lowest + base;
    curve[k] = shift >= 32 ? 0 : shift >= 0 ? curve[k] >> shift : curve[k] << -shift;
    most = std::max(most, curve[k]);
  }
  return most;
}

}  // namespace zkaudec::wma
