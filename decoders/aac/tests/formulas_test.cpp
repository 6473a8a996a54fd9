// The compile-time formula tables against their defining properties in double precision.
#include "decoders/aac/tables/formulas.h"
#include "decoders/aac/tables/tool_formulas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace zkaudec::aac::testing {
namespace {

// Each rising half and its mirror add up in power to one (within the Q15 rounding), so that overlapped windows
// reconstruct the signal; the Kaiser-Bessel-derived ones must also differ from the sine ones.
TEST(AacFormulas, WindowsAreComplementaryInPower) {
  struct Row {
    const int16_t* window;
    int length;
    double scale;  // 32767 for the windows rounded on it
  };
  const Row rows[] = {{kSine1024Window.data(), 1024, 32768}, {kKbd1024Window.data(), 1024, 32768},
                      {kSine960Window.data(), 960, 32767},   {kKbd960Window.data(), 960, 32767},
                      {kSine128Window.data(), 128, 32768},   {kKbd128Window.data(), 128, 32768},
                      {kSine120Window.data(), 120, 32767},   {kKbd120Window.data(), 120, 32767},
                      {kSine512Window.data(), 512, 32768},   {kLowOverlap512Window.data(), 512, 32768},
                      {kSine480Window.data(), 480, 32768},   {kLowOverlap480Window.data(), 480, 32768}};
  for (const Row& row : rows)
    for (int n = 0; n < row.length; ++n) {
      const double a = row.window[n] / row.scale, b = row.window[row.length - 1 - n] / row.scale;
      EXPECT_NEAR(a * a + b * b, 1, 1e-4) << row.length << " entry " << n;
    }
  EXPECT_LT(kKbd1024Window[0], kSine1024Window[0]);
}

// x^(4/3) in Q11, cut down, and one below the exact value at the cubes.
TEST(AacFormulas, RescaleFollowsTheFourThirdsPower) {
  for (int x = 0; x < 1025; ++x) {
    const double exact = 2048 * std::pow(double(x), 4.0 / 3);
    EXPECT_LE(kRescale[x], exact + 1e-6) << x;
    EXPECT_GT(kRescale[x], exact - 1 - 1e-6) << x;
  }
  for (int c = 2; c * c * c <= 1024; ++c) EXPECT_EQ(kRescale[c * c * c], 2048 * c * c * c * c - 1) << c;
}

// The reflection coefficients in Q24 and the gains in Q14, at a double-precision evaluation of their formulas.
TEST(AacFormulas, TnsCoefficientsAndGainsRoundTheirFormulas) {
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < 16; ++i) {
    const double angle = i < 8 ? i * pi / 15 : (i - 16) * pi / 17;
    EXPECT_EQ(kTnsCoef4[i], std::lround(16777216 * std::sin(angle))) << i;
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(kTnsCoef3Compressed[i], kTnsCoef3[i < 2 ? i : i + 4]) << i;
    EXPECT_EQ(kTnsCoef4Compressed[2 * i], kTnsCoef4[i < 2 ? 2 * i : 2 * i + 8]) << i;
  }
  for (int r = -23; r < 24; ++r) EXPECT_EQ(kDrcGain[23 + r], std::lround(16384 * std::exp2(r / 24.0))) << r;
}

}  // namespace
}  // namespace zkaudec::aac::testing
