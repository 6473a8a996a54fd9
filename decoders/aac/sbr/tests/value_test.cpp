#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "decoders/aac/sbr/value.h"

namespace zkaudec::aac::sbr {
namespace {

// The quotient of two values is the truncated 64-bit quotient of their mantissas, whichever way it is formed.
TEST(SbrValue, DivisionMatchesTheLongQuotient) {
  std::mt19937 random(7);
  auto check = [](int32_t a, int32_t b) {
    const Value q = Div({a, 3}, {b, -2});
    const Value want = FromInt64((int64_t(a) << 30) / b, 3 + 2 - 30);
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

}  // namespace
}  // namespace zkaudec::aac::sbr
