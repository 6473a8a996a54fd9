// The fixed-point inverse MDCT against its definition in double precision: the n/2 values returned are the
// middle half of the block, y[n/4 .. 3n/4 - 1] / 256, with y[i] = sum over k of X[k] cos(2 pi/n (i + 1/2 + n/4)
// (k + 1/2)).
#include "decoders/vorbis/imdct.h"
#include "decoders/vorbis/tables/transform_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace zkaudec::vorbis {
namespace {

TEST(VorbisImdct, MatchesTheDefinition) {
  // 64 takes two radix-4 passes, 128 adds the radix-2 pass, 8192 runs the longest FFT.
  for (uint32_t log2n : {6u, 7u, 8u, 13u}) {
    const uint32_t n = 1u << log2n;
    std::vector<int32_t> spectrum(n / 2), output(n / 2);
    std::mt19937 random(log2n);
    for (int32_t& x : spectrum) x = int32_t(random() % 2000001) - 1000000;
    VorbisDecImdct(spectrum.data(), output.data(), log2n);
    std::vector<double> cosine(4 * n);
    for (uint32_t i = 0; i < 4 * n; ++i) cosine[i] = std::cos(2 * M_PI * i / (4 * n));
    double worst = 0, power = 0;
    for (uint32_t j = 0; j < n / 2; ++j) {
      // (2i + 1 + n/2)(2k + 1) in units of 2 pi / 4n, modulo 4n (a power of two).
      const uint64_t i2 = 2 * (n / 4 + j) + 1 + n / 2;
      double sum = 0;
      for (uint32_t k = 0; k < n / 2; ++k) sum += spectrum[k] * cosine[(i2 * (2 * k + 1)) & (4 * n - 1)];
      sum /= 256;
      worst = std::max(worst, std::fabs(sum - output[j]));
      power += sum * sum;
    }
    EXPECT_LT(worst, 3e-4 * std::sqrt(2 * power / n)) << n;
  }
}

// Every window of the block sizes 64 to 8192 against its formula: entry k of the rising half is
// min(32767, floor(32768 sin(pi/2 sin^2(pi (k + 1/2) / n)))); entries within 10^-6 of a step are left out.
TEST(VorbisWindow, RisingHalfOfEverySize) {
  for (uint32_t log2n = 6; log2n <= 13; ++log2n) {
    const uint32_t n = 1u << log2n;
    const int16_t* window = VorbisDecWindow(log2n);
    for (uint32_t k = 0; k < n / 2; ++k) {
      const double s = std::sin(M_PI * (k + 0.5) / n);
      const double value = 32768 * std::sin(M_PI / 2 * s * s);
      if (std::fabs(value - std::round(value)) < 1e-6) continue;
      ASSERT_EQ(window[k], std::min(32767.0, std::floor(value))) << n << " " << k;
    }
  }
}

TEST(VorbisImdct, SilenceStaysSilent) {
  std::vector<int32_t> spectrum(4096), output(4096, 1);
  VorbisDecImdct(spectrum.data(), output.data(), 13);
  for (int32_t y : output) ASSERT_EQ(y, 0);
}

}  // namespace
}  // namespace zkaudec::vorbis
