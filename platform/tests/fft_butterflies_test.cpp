#include "platform/fft_butterflies.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zkaudec {
namespace {

using Radix2 = void (*)(int32_t*, uint32_t, const uint32_t*);
std::vector<Radix2> Radix2Forms() {
#if defined(ZKAUDEC_ARM_DSP)
  return {dsp_portable::FftRadix2Butterflies, dsp_arm::FftRadix2Butterflies};
#else
  return {dsp_portable::FftRadix2Butterflies};
#endif
}

// 2 floor(x v / 2^16) for the signed 16-bit v, modulo 2^32.
uint32_t Doubled(int32_t x, int32_t v) { return 2 * uint32_t(uint64_t((int64_t(x) * v) >> 16)); }

// Each pair against its sum and difference worked in 64 bits, with the extremes that wrap: -2^31 times -32768 is
// 2^46, doubled past 2^31; one pair alone and a long pass.
TEST(FftButterflies, Radix2SumsAndDifferencesWrap) {
  for (Radix2 form : Radix2Forms()) {
    for (uint32_t half : {1u, 256u}) {
      std::mt19937 random(half);
      std::vector<int32_t> data(4 * half);
      std::vector<uint32_t> twiddles(half);
      for (int32_t& x : data) x = int32_t(random()) >> (random() % 20);
      for (uint32_t& w : twiddles) w = random();
      data[0] = INT32_MAX, data[1] = INT32_MIN;
      data[2 * half] = INT32_MIN, data[2 * half + 1] = INT32_MIN;
      twiddles[0] = 0x80008000u;
      std::vector<int32_t> out = data;
      form(out.data(), half, twiddles.data());
      for (uint32_t k = 0; k < half; ++k) {
        const int32_t c = int16_t(twiddles[k] & 0xFFFF), s = int16_t(twiddles[k] >> 16);
        const int32_t re = data[2 * (k + half)], im = data[2 * (k + half) + 1];
        const uint32_t yRe = Doubled(re, c) - Doubled(im, s), yIm = Doubled(re, s) + Doubled(im, c);
        const auto xRe = uint32_t(data[2 * k]), xIm = uint32_t(data[2 * k + 1]);
        EXPECT_EQ(out[2 * k], int32_t(xRe + yRe)) << half << " " << k;
        EXPECT_EQ(out[2 * k + 1], int32_t(xIm + yIm)) << half << " " << k;
        EXPECT_EQ(out[2 * (k + half)], int32_t(xRe - yRe)) << half << " " << k;
        EXPECT_EQ(out[2 * (k + half) + 1], int32_t(xIm - yIm)) << half << " " << k;
      }
    }
  }
}

}  // namespace
}  // namespace zkaudec
