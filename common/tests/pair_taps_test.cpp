#include "common/pair_taps.h"

#include <gtest/gtest.h>

#include <random>

namespace zkaudec {
namespace {

// Against one tap at a time, for windows on and between word boundaries, each direction, and coefficients and
// steps at the extremes, where a half that wraps must not carry into its neighbour.
TEST(PairTaps, MatchTheTapByTapForm) {
  std::mt19937 random(5);
  for (uint32_t offset : {0u, 1u}) {
    for (int direction : {1, -1, 0}) {
      alignas(4) int16_t coefs[24], window[26], steps[26];
      for (int16_t& c : coefs) c = int16_t(random());
      for (uint32_t k = 0; k < 26; ++k) {
        window[k] = int16_t(random());
        steps[k] = k % 3 == 0 ? int16_t(-32768) : int16_t(random());
      }
      coefs[0] = 32767, coefs[1] = -32768;
      int16_t expectedCoefs[24];
      uint32_t expected = 7;
      for (uint32_t k = 0; k < 24; ++k) {
        expected += uint32_t(coefs[k] * window[offset + k]);
        expectedCoefs[k] = int16_t(coefs[k] + direction * steps[offset + k]);
      }
      const uint32_t sum = direction > 0   ? PairTaps<1>(coefs, window + offset, steps + offset, 24, 7)
                           : direction < 0 ? PairTaps<-1>(coefs, window + offset, steps + offset, 24, 7)
                                           : PairTaps<0>(coefs, window + offset, steps + offset, 24, 7);
      EXPECT_EQ(sum, expected) << offset << " " << direction;
      for (uint32_t k = 0; k < 24; ++k) EXPECT_EQ(coefs[k], expectedCoefs[k]) << k;
    }
  }
}

}  // namespace
}  // namespace zkaudec
