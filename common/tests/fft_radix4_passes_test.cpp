// The radix-4 passes as a whole FFT of a power of four: the input in bit-reversed order comes out as the forward
// DFT in natural order, within the rounding of Q15 twiddles.
#include "common/fft_radix4_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace zkaudec {
namespace {

uint32_t BitReversed(uint32_t index, uint32_t bits) {
  uint32_t reversed = 0;
  for (uint32_t b = 0; b < bits; ++b) reversed |= ((index >> b) & 1) << (bits - 1 - b);
  return reversed;
}

TEST(FftRadix4Passes, IsTheForwardDftOfPowersOfFour) {
  std::mt19937 random(5);
  for (uint32_t log2Points : {2u, 4u, 6u, 10u}) {
    const uint32_t points = 1u << log2Points;
    std::vector<uint32_t> twiddles(points);
    for (uint32_t k = 0; k < points; ++k) {
      const double angle = 2 * std::numbers::pi * k / points;
      const auto q15 = [](double x) { return int16_t(std::min(32767L, std::lround(32768 * x))); };
      twiddles[k] = FftTwiddleWord(q15(std::cos(angle)), q15(-std::sin(angle)));
    }
    std::vector<std::complex<double>> input(points);
    std::vector<int32_t> data(2 * points);
    for (uint32_t n = 0; n < points; ++n) {
      input[n] = {double(int32_t(random() % 200001) - 100000), double(int32_t(random() % 200001) - 100000)};
      const uint32_t at = BitReversed(n, log2Points);
      data[2 * at] = int32_t(input[n].real());
      data[2 * at + 1] = int32_t(input[n].imag());
    }
    FftRadix4Passes(data.data(), log2Points, twiddles.data());
    double worst = 0;
    for (uint32_t m = 0; m < points; ++m) {
      std::complex<double> sum = 0;
      for (uint32_t n = 0; n < points; ++n) sum += input[n] * std::polar(1.0, -2 * std::numbers::pi * m * n / points);
      worst = std::max(worst, std::abs(sum - std::complex<double>(data[2 * m], data[2 * m + 1])));
    }
    // Each pass adds a Q15 rounding of values that grow by 4 per pass.
    EXPECT_LT(worst, 1e-4 * 100000 * points) << points;
  }
}

// The products wrap instead of saturating, and their doubling keeps bit 0 clear.
TEST(FftRadix4Passes, RotationWraps) {
  int32_t point[2] = {INT32_MIN, 0};
  FftRotate(point, FftTwiddleWord(-32768, 0));
  EXPECT_EQ(point[0], INT32_MIN);
  EXPECT_EQ(point[1], 0);
  int32_t odd[2] = {3, 5};
  FftRotate(odd, FftTwiddleWord(16384, 16384));
  EXPECT_EQ(odd[0], 2 * ((3 * 16384 >> 16) - (5 * 16384 >> 16)));
  EXPECT_EQ(odd[1], 2 * ((3 * 16384 >> 16) + (5 * 16384 >> 16)));
}

}  // namespace
}  // namespace zkaudec
