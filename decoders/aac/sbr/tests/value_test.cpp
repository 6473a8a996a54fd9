#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>

#include "decoders/aac/sbr/value.h"

namespace zkaudec::aac::sbr {
namespace {

// The quotient of two values is the truncated 64-bit quotient of their mantissas, whichever way it is formed.
TEST(SbrValue, DivisionMatchesTheLongQuotient) {
  std::mt19937 random(7);
  auto check = [](int32_t a, int32_t b) {
    const AacDecSbrValue q = Div({a, 3}, {b, -2});
    const AacDecSbrValue want = FromInt64((int64_t(a) << 30) / b, 3 + 2 - 30);
    ASSERT_EQ(q.m, want.m) << a << " / " << b;
    ASSERT_EQ(q.e, want.e) << a << " / " << b;
  };
  constexpr int32_t kLow = 1 << 29, kHigh = 1 << 30;
  const int32_t edges[] = {kLow, kLow + 1, kLow + (1 << 21) - 1, kLow + (1 << 21), kHigh - 1, kHigh, 759250125};
  for (int32_t a : edges)
    for (int32_t b : edges) check(a, b), check(-a, b), check(a, -b), check(-a, -b);
  for (int i = 0; i < 200000; ++i) {
    const int32_t a = kLow + int32_t(random() % (kLow + 1)), b = kLow + int32_t(random() % (kLow + 1));
    check(random() & 1 ? -a : a, random() & 1 ? -b : b);
  }
  check(3, kLow + 5);  // unnormalised mantissas take the long way
  check(kHigh, 12345);
}

// A product is its mantissas' 64-bit product normalised, on the short path for normalised mantissas and the long
// one for any others.
TEST(SbrValue, ProductIsTheNormalisedLongProduct) {
  constexpr int32_t kLow = 1 << 29, kHigh = 1 << 30;
  const int32_t mantissas[] = {kLow, kLow + 1, kHigh - 1, kHigh, 759250125, 3, 12345, 0x7FFFFFFF};
  for (int32_t a : mantissas) {
    for (int32_t b : mantissas) {
      for (const auto& [x, y] : {std::pair{a, b}, {-a, b}, {a, -b}, {-a, -b}}) {
        const AacDecSbrValue p = Mul({x, 4}, {y, -7}), want = FromInt64(int64_t(x) * y, -3);
        ASSERT_EQ(p.m, want.m) << x << " x " << y;
        ASSERT_EQ(p.e, want.e) << x << " x " << y;
      }
    }
  }
}

// A root's mantissa is the floor of the root of the mantissa widened by 2^30, at either parity of the exponent.
TEST(SbrValue, RootIsTheFloorOfTheExactRoot) {
  std::mt19937 random(11);
  auto check = [](int32_t m, int e) {
    const int even = e - (e & 1);
    const uint64_t n = uint64_t(m) << (30 + (e & 1));
    uint64_t root = uint64_t(std::sqrt(double(n)));
    while (root * root > n) --root;
    while ((root + 1) * (root + 1) <= n) ++root;
    const AacDecSbrValue got = Sqrt({m, e}), want = FromInt64(int64_t(root), (even - 30) / 2);
    ASSERT_EQ(got.m, want.m) << m << " " << e;
    ASSERT_EQ(got.e, want.e) << m << " " << e;
  };
  constexpr int32_t kLow = 1 << 29, kHigh = (1 << 30) - 1;
  for (const int e : {-40, -7, 0, 3, 12}) {
    for (const int32_t m : {kLow, kLow + 1, kHigh, kHigh - 1, 759250125, 0x2D413CCD}) check(m, e);
    for (int i = 0; i < 100000; ++i) check(kLow + int32_t(random() % kLow), e);
  }
  EXPECT_EQ(Sqrt({}).m, 0);
  EXPECT_EQ(Sqrt({-kLow, 0}).m, 0);
}

// Scaling by a factor follows the exact product within the factor's step, and saturates as the exact one does.
TEST(SbrValue, FactorScalesLikeTheExactProduct) {
  std::mt19937 random(5);
  for (int i = 0; i < 200000; ++i) {
    const AacDecSbrValue v = FromInt64(int64_t(random() % (1u << 30)) + 1, int(random() % 48) - 60);
    const int32_t x = int32_t(random() % (1u << 31)) - (1 << 30);
    const AacDecSbrFactor f = ToFactor(v);
    const int64_t step = f.shift > 0 ? int64_t(1) << f.shift : 1;
    ASSERT_NEAR(Apply(f, x), Scale(v, x), step) << v.m << " " << v.e << " " << x;
  }
  EXPECT_EQ(Apply(ToFactor({1 << 29, 10}), 1 << 25), 1 << 30);
  EXPECT_EQ(Apply(ToFactor({1 << 29, 10}), -(1 << 25)), -(1 << 30));
  EXPECT_EQ(Apply(ToFactor({}), 12345), 0);
}

}  // namespace
}  // namespace zkaudec::aac::sbr
