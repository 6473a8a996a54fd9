// The inverse MDCT and window overlap against double-precision mathematics at every transform size.
#include "decoders/wma/mdct.h"
#include "decoders/wma/tests/synthesis_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace zkaudec::wma {
namespace {

// (2 / M) sum_k X[k] cos(pi (2n+1)(2k+1) / 4M), through a table of the 8M angles that occur.
std::vector<double> Dct4(const std::vector<int32_t>& x) {
  const size_t m = x.size();
  std::vector<double> cosines(8 * m);
  for (size_t i = 0; i < cosines.size(); ++i) cosines[i] = std::cos(std::numbers::pi * double(i) / double(4 * m));
  std::vector<double> y(m, 0.0);
  for (size_t n = 0; n < m; ++n) {
    double sum = 0;
    for (size_t k = 0; k < m; ++k) sum += x[k] * cosines[((2 * n + 1) * (2 * k + 1)) % (8 * m)];
    y[n] = 2 * sum / double(m);
  }
  return y;
}

std::vector<int32_t> Random(size_t n, int32_t amplitude, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> value(-amplitude, amplitude);
  std::vector<int32_t> x(n);
  for (int32_t& v : x) v = value(random);
  return x;
}

TEST(WmaMdct, MatchesTheScaledDct4AtEverySize) {
  // Coefficients up to 2^30 (the pre-rotation's headroom) must not overflow; quiet ones must not drown in rounding.
  for (uint32_t m = kSmallestTransform; m <= kLargestTransform; m *= 2) {
    for (int32_t amplitude : {1 << 30, 1 << 24}) {
      std::vector<int32_t> x = Random(m, amplitude, m);
      const std::vector<double> expected = Dct4(x);
      WmaDecImdct(x.data(), m);
      double peak = 0, worst = 0, power = 0, noise = 0;
      for (uint32_t n = 0; n < m; ++n) {
        peak = std::max(peak, std::fabs(expected[n]));
        worst = std::max(worst, std::fabs(expected[n] - x[n]));
        power += expected[n] * expected[n];
        noise += (expected[n] - x[n]) * (expected[n] - x[n]);
      }
      SCOPED_TRACE(testing::Message() << "M " << m << " amplitude " << amplitude);
      // The 16-bit twiddles of the FFT hold the error near 2^-13 of the signal at every level.
      EXPECT_GT(peak, 1000.0);
      EXPECT_GT(10 * std::log10(power / noise), 72.0);
      EXPECT_LT(worst, peak / 1500);
    }
  }
}

TEST(WmaMdct, OverlapsBlocksOfEveryLengthWithSineWindows) {
  // Equal neighbours, a long block next to a short one on either side, and the two largest sizes.
  const std::vector<std::vector<uint32_t>> sequences = {
      {256, 256, 256}, {1024, 128, 128, 512}, {128, 2048, 256}, {8192, 4096, 8192}};
  for (const std::vector<uint32_t>& lengths : sequences) {
    test::SynthesisModel blocks{lengths, {}, lengths[0], 4096};
    std::vector<int32_t> buffer(blocks.lead + 16384 + 8192, 0);
    for (size_t j = 0; j < lengths.size(); ++j) {
      const std::vector<int32_t> x = Random(lengths[j], 1 << 26, uint32_t(j + lengths[j]));
      blocks.coefficients.emplace_back(x.begin(), x.end());
      int32_t* block = buffer.data() + blocks.Start(j);
      std::copy(x.begin(), x.end(), block);
      WmaDecImdct(block, lengths[j]);
      WmaDecWindowOverlap(block, j == 0 ? lengths[0] : lengths[j - 1], lengths[j], false);
    }
    // Finished: everything up to the last block's left overlap. Sampled sparsely: the reference is slow.
    const size_t last = lengths.size() - 1;
    const int64_t end = blocks.Start(last) + std::min(lengths[last - 1], lengths[last]) / 2;
    double peak = 0, worst = 0;
    for (int64_t p = blocks.lead - lengths[0] / 2; p < end; p += 7) {
      const double e = blocks.Expected(p);
      peak = std::max(peak, std::fabs(e));
      worst = std::max(worst, std::fabs(e - buffer[p]));
    }
    SCOPED_TRACE(testing::Message() << "first block " << lengths[0]);
    EXPECT_GT(peak, 1e5);
    EXPECT_LT(worst, peak / 2048);
  }
}

TEST(WmaMdct, AReverseOnlyBlockLeavesItsNeighboursAlone) {
  std::vector<int32_t> block(128), tail(128, 77);
  for (int i = 0; i < 128; ++i) block[i] = i;
  block.insert(block.begin(), tail.begin(), tail.end());
  WmaDecWindowOverlap(block.data() + 128, 128, 128, true);
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(block[i], 77);
    EXPECT_EQ(block[128 + i], 127 - i);
  }
}

TEST(WmaMdct, PcmRoundsAndSaturates) {
  const int32_t samples[] = {15,        16,       -16, -17, 32767 * 32 + 15, 32767 * 32 + 16, -32768 * 32 - 17,
                             INT32_MAX, INT32_MIN};
  const int16_t expected[] = {0, 1, 0, -1, 32767, 32767, -32768, 32767, -32768};
  int16_t out[2 * 9] = {};
  WmaDecPcmOut(samples, out, 0, 9, 5, 2);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(out[2 * i], expected[i]) << i;
    EXPECT_EQ(out[2 * i + 1], 0);
  }
  int16_t plain[2];
  WmaDecPcmOut(samples, plain, 2, 4, 0, 1);
  EXPECT_EQ(plain[0], -16);
  EXPECT_EQ(plain[1], -17);
}

}  // namespace
}  // namespace zkaudec::wma
