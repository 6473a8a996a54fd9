/*
 * Turns decibel values into mantissa and exponent pairs, with integer work alone at run time.
 * Floating point serves only at compile time, to fill a table of whole powers of ten and a table
 * of twentieths of a decade. A request is split into a power and a remainder, and the product of
 * the two entries is the gain. Powers outside the table are reached by repeated multiplication.
 */
#include "decoders/wma/pro/gain.h"

#include <array>
#include <cstddef>

namespace zkaudec::wma::pro {
namespace {

constexpr double kLn10 = 2.302585092994045684;
constexpr int32_t kFirstPower = -2, kLastPower = 13;
constexpr uint32_t kSteps = 20;  // gains are in twentieths of a decade: dB

constexpr double Exp(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) sum += term *= x / k;
  return sum;
}

// The value truncated to a normalised mantissa.
constexpr WmaDecProGain Normalised(double v) {
  // v must be above zero, or the second loop would not end. For 10 the scale falls to 2048:
  // mantissa 20480 and exponent -4, or 0.625 x 2^4.
  int32_t e = -1;
  double scale = 16384;  // 2^(15 + e)
  while (v * scale >= 32768) --e, scale /= 2;
  while (v * scale < 16384) ++e, scale *= 2;
  return {int32_t(v * scale), e};
}

constexpr std::array<WmaDecProGain, kLastPower - kFirstPower + 1> kPowers = [] {
  std::array<WmaDecProGain, kLastPower - kFirstPower + 1> t{};
  for (int32_t n = kFirstPower; n <= kLastPower; ++n) {
    double v = 1;
    for (int32_t k = 0; k < n; ++k) v *= 10;
    for (int32_t k = 0; k > n; --k) v /= 10;
    t[std::size_t(n - kFirstPower)] = Normalised(v);
  }
  return t;
}();

constexpr std::array<WmaDecProGain, kSteps> kSteps20 = [] {
  std::array<WmaDecProGain, kSteps> t{};
  for (uint32_t r = 0; r < kSteps; ++r) t[r] = Normalised(Exp(kLn10 * r / kSteps));
  return t;
}();

static_assert(kPowers[0].mantissa == 20971 && kPowers[0].exponent == 6);
static_assert(kPowers[9].mantissa == 19531 && kPowers[9].exponent == -24);
static_assert(kPowers[15].mantissa == 18626 && kPowers[15].exponent == -44);
static_assert(kSteps20[1].mantissa == 18383 && kSteps20[2].mantissa == 20626 && kSteps20[3].mantissa == 23143);

constexpr WmaDecProGain Power(int32_t n) { return kPowers[std::size_t(n - kFirstPower)]; }

}  // namespace

WmaDecProGain WmaDecProGainMul(WmaDecProGain x, WmaDecProGain y) {
  // Normalised factors give a product from 2^28 to just under 2^30, which fits int32_t. Below 2^29
  // one bit less is shifted out, so the result stays normalised: 1 x 1 is 2^28 >> 14 = 16384.
  const int32_t p = x.mantissa * y.mantissa;
  if (p < 0x20000000) return {p >> 14, x.exponent + y.exponent + 1};
  return {p >> 15, x.exponent + y.exponent};
}

WmaDecProGain WmaDecProDecibelGain(int32_t a) {
  int32_t n = a / int32_t(kSteps);
  // Division rounds towards zero and would leave a negative remainder: -45 gives -2, corrected to
  // -3 with r = 15.
  if (n * int32_t(kSteps) > a) --n;  // toward minus infinity
  const uint32_t r = uint32_t(a - n * int32_t(kSteps));
  WmaDecProGain p;
  if (n > kLastPower) {
    p = Power(kLastPower);
    for (int32_t k = kLastPower; k < n; ++k) p = WmaDecProGainMul(p, Power(1));
  } else if (n < kFirstPower) {
    p = Power(kFirstPower);
    for (int32_t k = kFirstPower; k > n; --k) p = WmaDecProGainMul(p, Power(-1));
  } else {
    p = Power(n);
  }
  return WmaDecProGainMul(p, kSteps20[r]);
}

}  // namespace zkaudec::wma::pro
