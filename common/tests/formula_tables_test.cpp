#include "common/log_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zkaudec {
namespace {

// The compile-time series must round every entry as the host's own logarithm does: the speech decoders' output
// rests on these numbers.
TEST(FormulaTables, Log2Q15RoundsAsTheHostLogarithm) {
  constexpr auto table = Log2Q15<257>(256);
  for (int i = 0; i < 257; ++i)
    EXPECT_EQ(table[i], std::min(32767.0, std::round(32768 * std::log2(1 + i / 256.0)))) << "entry " << i;
}

TEST(FormulaTables, Log2IsExactAtPowersOfTwo) {
  static_assert(const_math::Log2(1) == 0);
  static_assert(const_math::Log2(64) == 6);
  static_assert(const_math::Log2(0.125) == -3);
  EXPECT_NEAR(const_math::Log2(10), std::log2(10.0), 1e-14);
}

}  // namespace
}  // namespace zkaudec
