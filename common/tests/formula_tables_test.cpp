#include "common/log_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace zkaudec {
namespace {

// The compile-time series must round every entry as the host's own logarithm does: the speech decoders' output
// rests on these numbers.
TEST(FormulaTables, Log2Q15RoundsAsTheHostLogarithm) {
  constexpr auto table = Log2Q15<257>(256);
  for (int i = 0; i < 257; ++i)
    EXPECT_EQ(table[i], std::min(32767.0, std::round(32768 * std::log2(1 + i / 256.0)))) << "entry " << i;
}

// The interpolation reads only the mantissa's low 14 bits; over all of them it stays inside 31 bits (an overflow
// would stop the compile) and rises with the mantissa.
constexpr bool MantissaLog2RisesInsideItsRange() {
  for (int32_t m = 16384; m < 32767; ++m)
    if (MantissaLog2Q30(m + 1) < MantissaLog2Q30(m) || MantissaLog2Q30(m) >= (1 << 30)) return false;
  return MantissaLog2Q30(16384) == 0 && MantissaLog2Q30(0) == 0;
}
static_assert(MantissaLog2RisesInsideItsRange());

TEST(FormulaTables, MantissaLog2FollowsTheLogarithm) {
  for (int32_t m = 16384; m < 32768; m += 97)
    EXPECT_NEAR(MantissaLog2Q30(m) / double(1 << 30), std::log2(m / 16384.0), 2e-5) << m;
}

TEST(FormulaTables, Log2IsExactAtPowersOfTwo) {
  static_assert(const_math::Log2(1) == 0);
  static_assert(const_math::Log2(64) == 6);
  static_assert(const_math::Log2(0.125) == -3);
  EXPECT_NEAR(const_math::Log2(10), std::log2(10.0), 1e-14);
}

// The series behind the Kaiser-Bessel-derived windows, over the arguments they use (up to 6 pi).
TEST(FormulaTables, BesselI0FollowsTheLibraryFunction) {
  static_assert(const_math::BesselI0(0) == 1);
  for (double x = 0.25; x < 19; x += 0.75)
    EXPECT_NEAR(const_math::BesselI0(x) / std::cyl_bessel_i(0.0, x), 1, 1e-14) << x;
}

// Exact at cubes (the requantisers' tables land on powers of two there) and close to the host's root elsewhere,
// across the reductions by eight both ways.
TEST(FormulaTables, CbrtFollowsTheHostRoot) {
  static_assert(const_math::Cbrt(0) == 0);
  static_assert(const_math::Cbrt(1) == 1);
  static_assert(const_math::Cbrt(8) == 2);
  static_assert(const_math::Cbrt(1000) == 10);
  static_assert(const_math::Cbrt(0.125) == 0.5);
  for (double x : {0.001, 0.7, 2.0, 7.999, 9.0, 4097.0, 8206.0, 1e12})
    EXPECT_NEAR(const_math::Cbrt(x), std::cbrt(x), 4e-16 * std::cbrt(x)) << x;
}

}  // namespace
}  // namespace zkaudec
