#include "platform/fft_butterflies.h"
#include "platform/tests/forms.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zkaudec {
namespace {

using Radix2 = void (*)(int32_t*, uint32_t, const uint32_t*);
std::vector<Radix2> Radix2Forms() { return ZKAUDEC_PLATFORM_FORMS(FftRadix2Butterflies); }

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

using FirstPass = void (*)(int32_t*, uint32_t);
std::vector<FirstPass> FirstPassForms() { return ZKAUDEC_PLATFORM_FORMS(FftRadix4FirstButterflies); }

// Each group of four points against the forward 4-point DFT, in 64 bits taken modulo 2^32: sums of
// -2^31 and 2^31 - 1 wrap. One group alone and a long pass.
TEST(FftButterflies, FirstRadix4PassIsTheFourPointDft) {
  for (FirstPass form : FirstPassForms()) {
    for (uint32_t points : {4u, 256u}) {
      std::mt19937 random(points);
      std::vector<int32_t> data(2 * points);
      for (int32_t& x : data) x = int32_t(random()) >> (random() % 16);
      for (int i = 0; i < 8; ++i) data[i] = i % 3 == 0 ? INT32_MIN : INT32_MAX;
      std::vector<int32_t> out = data;
      form(out.data(), points);
      for (uint32_t g = 0; g < points; g += 4) {
        const int32_t* x = &data[2 * g];
        for (int m = 0; m < 4; ++m) {
          // X[m] = sum over n of y[n] (-j)^(mn), the group holding y in bit-reversed order: y0, y2, y1, y3.
          int64_t re = 0, im = 0;
          for (int n = 0; n < 4; ++n) {
            const int at = (n & 1) << 1 | n >> 1;
            const int64_t a = x[2 * at], b = x[2 * at + 1];
            switch (m * n % 4) {
              case 0:
                re += a, im += b;
                break;
              case 1:
                re += b, im -= a;
                break;
              case 2:
                re -= a, im -= b;
                break;
              default:
                re -= b, im += a;
                break;
            }
          }
          EXPECT_EQ(out[2 * (g + m)], int32_t(uint32_t(uint64_t(re)))) << points << " " << g << " " << m;
          EXPECT_EQ(out[2 * (g + m) + 1], int32_t(uint32_t(uint64_t(im)))) << points << " " << g << " " << m;
        }
      }
    }
  }
}

template <uint32_t kQuarter>
using Column = void (*)(int32_t*, const int32_t*, uint32_t, uint32_t, uint32_t);
template <uint32_t kQuarter>
std::vector<Column<kQuarter>> ColumnForms() {
  return ZKAUDEC_PLATFORM_FORMS(FftRadix4Column<kQuarter>);
}

// A column of three groups, starting at the second point of the first: each butterfly against its points times
// their twiddles (doubled 32 x 16-bit products) and the 4-point sums, in 64 bits taken modulo 2^32; the points
// outside the column stay as they were.
template <uint32_t kQuarter>
void CheckColumn() {
  for (const auto& form : ColumnForms<kQuarter>()) {
    constexpr uint32_t kGroup = 4 * kQuarter, kPoints = 3 * kGroup;
    std::mt19937 random(kQuarter);
    std::vector<int32_t> data(2 * kPoints);
    for (int32_t& x : data) x = int32_t(random()) >> (random() % 16);
    const uint32_t w[3] = {0x80008000u, uint32_t(random()), uint32_t(random())};  // c = s = -32768 first
    data[2] = INT32_MIN, data[3] = INT32_MAX;
    data[2 + 2 * kQuarter] = INT32_MIN, data[3 + 2 * kQuarter] = INT32_MIN;
    std::vector<int32_t> out = data;
    form(out.data() + 2, out.data() + 2 * kPoints, w[0], w[1], w[2]);
    for (uint32_t point = 0; point < kPoints; ++point) {
      if (point % kQuarter != 1) {
        ASSERT_EQ(out[2 * point], data[2 * point]) << point;
        ASSERT_EQ(out[2 * point + 1], data[2 * point + 1]) << point;
      }
    }
    for (uint32_t g = 0; g < 3; ++g) {
      int64_t re[4], im[4];
      for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t at = 2 * (g * kGroup + 1 + i * kQuarter);
        re[i] = data[at], im[i] = data[at + 1];
        if (i > 0) {
          const int32_t c = int16_t(w[i - 1] & 0xFFFF), s = int16_t(w[i - 1] >> 16);
          const int64_t a = re[i], b = im[i];
          re[i] = 2 * ((a * c >> 16) - (b * s >> 16));
          im[i] = 2 * ((a * s >> 16) + (b * c >> 16));
        }
      }
      // x0 + x1 + x2 + x3, (x0 - x1) - j(x2 - x3), (x0 + x1) - (x2 + x3), (x0 - x1) + j(x2 - x3).
      const int64_t expected[4][2] = {
          {re[0] + re[1] + re[2] + re[3], im[0] + im[1] + im[2] + im[3]},
          {re[0] - re[1] + im[2] - im[3], im[0] - im[1] - re[2] + re[3]},
          {re[0] + re[1] - re[2] - re[3], im[0] + im[1] - im[2] - im[3]},
          {re[0] - re[1] - im[2] + im[3], im[0] - im[1] + re[2] - re[3]},
      };
      for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t at = 2 * (g * kGroup + 1 + i * kQuarter);
        EXPECT_EQ(out[at], int32_t(uint32_t(uint64_t(expected[i][0])))) << kQuarter << " " << g << " " << i;
        EXPECT_EQ(out[at + 1], int32_t(uint32_t(uint64_t(expected[i][1])))) << kQuarter << " " << g << " " << i;
      }
    }
  }
}

TEST(FftButterflies, TwiddledColumnsOfEveryQuarter) {
  CheckColumn<4>();
  CheckColumn<16>();
  CheckColumn<64>();
  CheckColumn<256>();
}

}  // namespace
}  // namespace zkaudec
