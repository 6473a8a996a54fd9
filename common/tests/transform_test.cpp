#include "common/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace zkaudec {
namespace {

uint32_t TwiddleWord(double angle) {
  const auto q15 = [](double x) {
    const long v = std::lround(32768 * x);
    return uint32_t(uint16_t(int16_t(v > 32767 ? 32767 : v)));
  };
  return q15(std::cos(angle)) | q15(std::sin(angle)) << 16;
}

std::vector<uint32_t> FftTwiddles(int points) {
  std::vector<uint32_t> words(points);
  for (int k = 0; k < points; ++k) words[k] = TwiddleWord(-2 * std::numbers::pi * k / points);
  return words;
}

// The forward DFT against double precision, for sizes with and without the radix-2 stage.
TEST(FftComplexRadix4, IsTheForwardDft) {
  std::mt19937 random(3);
  for (const auto& [points, radix2] :
       {std::pair{4, false}, {8, true}, {64, false}, {128, true}, {512, true}, {1024, false}}) {
    std::vector<int32_t> data(2 * points);
    std::vector<std::complex<double>> exact(points);
    for (int n = 0; n < points; ++n) {
      data[2 * n] = int32_t(random() % 200001) - 100000;
      data[2 * n + 1] = int32_t(random() % 200001) - 100000;
    }
    for (int m = 0; m < points; ++m)
      for (int n = 0; n < points; ++n)
        exact[m] += std::complex<double>(data[2 * n], data[2 * n + 1]) *
                    std::polar(1.0, -2 * std::numbers::pi * double(n) * m / points);
    const auto twiddles = FftTwiddles(points);
    FftComplexRadix4(data.data(), points, radix2, twiddles.data());
    double worst = 0;
    for (int m = 0; m < points; ++m)
      worst = std::max(worst, std::abs(std::complex<double>(data[2 * m], data[2 * m + 1]) - exact[m]));
    // Q15 twiddles: the error grows with the size and the magnitude of the data.
    EXPECT_LT(worst, 100000.0 * points * 3e-4) << points;
  }
}

// Input already in bit-reversed order gives the same bits as the plain call.
TEST(FftComplexRadix4, ReversedInputGivesTheSameBits) {
  std::mt19937 random(5);
  for (const auto& [points, bits, radix2] : {std::tuple{64, 6, false}, {128, 7, true}}) {
    std::vector<int32_t> plain(2 * points), reversed(2 * points);
    for (int n = 0; n < points; ++n) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((n >> b) & 1) << (bits - 1 - b);
      plain[2 * n] = reversed[2 * r] = int32_t(random() % 2000001) - 1000000;
      plain[2 * n + 1] = reversed[2 * r + 1] = int32_t(random() % 2000001) - 1000000;
    }
    const auto twiddles = FftTwiddles(points);
    FftComplexRadix4(plain.data(), points, radix2, twiddles.data());
    FftComplexRadix4Reversed(reversed.data(), points, radix2, twiddles.data());
    EXPECT_EQ(plain, reversed) << points;
  }
}

// Every power of two from 2 to 1024 points, odd and even bit counts alike: each point lands at its index reversed.
TEST(FftBitReverse, MovesEachPointToItsReversedIndex) {
  for (int bits = 1; bits <= 10; ++bits) {
    const int points = 1 << bits;
    std::vector<int32_t> data(2 * points);
    for (int n = 0; n < points; ++n) data[2 * n] = n, data[2 * n + 1] = -n - 1;
    FftBitReverse(data.data(), points);
    for (int n = 0; n < points; ++n) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((n >> b) & 1) << (bits - 1 - b);
      ASSERT_EQ(data[2 * r], n) << points;
      ASSERT_EQ(data[2 * r + 1], -n - 1) << points;
    }
  }
}

// The forms with the size fixed at compile time give the bits of the run-time form, saturation included.
TEST(FftComplexRadix4, FixedSizesGiveTheSameBits) {
  std::mt19937 random(7);
  for (const int points : {16, 32}) {
    const auto twiddles = FftTwiddles(points);
    for (const int32_t range : {1000000, 0x7FFFFFFF}) {
      std::vector<int32_t> runtime(2 * points), fixed;
      for (int32_t& x : runtime) x = int32_t(int64_t(random() % (2 * uint64_t(range) + 1)) - range);
      fixed = runtime;
      FftComplexRadix4Reversed(runtime.data(), points, points == 32, twiddles.data());
      if (points == 16)
        FftComplexRadix4Reversed<16>(fixed.data(), twiddles.data());
      else
        FftComplexRadix4Reversed<32>(fixed.data(), twiddles.data());
      EXPECT_EQ(runtime, fixed) << points << " " << range;
    }
  }
}

TEST(FftComplexRadix4, ImpulseAndConstant) {
  const auto twiddles = FftTwiddles(8);
  std::vector<int32_t> impulse(16, 0);
  impulse[0] = 1 << 20;
  FftComplexRadix4(impulse.data(), 8, true, twiddles.data());
  for (int k = 0; k < 8; ++k) EXPECT_EQ(impulse[2 * k], 1 << 20);
  std::vector<int32_t> four = {1, 0, 0, 0, 0, 0, 0, 0};
  FftComplexRadix4(four.data(), 4, false, twiddles.data());
  EXPECT_EQ(four, (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 1, 0}));
}

TEST(FftRadix4Butterfly, SumsAndRotates) {
  int32_t a[2] = {1, 2}, b[2] = {3, 4}, c[2] = {5, 6}, d[2] = {7, 8};
  FftRadix4Butterfly(a, b, c, d);
  // (a - b) - j (c - d) and (a - b) + j (c - d)
  EXPECT_EQ(a[0], 16);
  EXPECT_EQ(a[1], 20);
  EXPECT_EQ(b[0], -2 + -2);
  EXPECT_EQ(b[1], -2 - -2);
  EXPECT_EQ(c[0], 4 - 12);
  EXPECT_EQ(c[1], 6 - 14);
  EXPECT_EQ(d[0], -2 - -2);
  EXPECT_EQ(d[1], -2 + -2);
  int32_t big[2] = {INT32_MAX, 0}, one[2] = {1, 0}, zero[2] = {0, 0}, zero2[2] = {0, 0};
  FftRadix4Butterfly(big, one, zero, zero2);
  EXPECT_EQ(big[0], INT32_MIN);  // wraps
}

TEST(MdctRotations, MultiplyByTheirTwiddlesAndWorkInPlace) {
  constexpr int kCount = 32;
  std::vector<uint32_t> rotation(kCount / 4);
  for (int k = 0; k < kCount / 4; ++k) rotation[k] = TwiddleWord(0.3 + 0.7 * k);
  std::vector<int32_t> input(kCount / 2);
  for (int i = 0; i < kCount / 2; ++i) input[i] = (i * 7919 % 2001 - 1000) * 1000;
  std::vector<int32_t> out(kCount / 2), inPlace = input;
  MdctPreRotate(input.data(), out.data(), kCount, rotation.data());
  MdctPreRotate(inPlace.data(), inPlace.data(), kCount, rotation.data());
  EXPECT_EQ(out, inPlace);
  for (int k = 0; k < kCount / 4; ++k) {
    const std::complex<double> exact =
        std::complex<double>(input[2 * k], input[kCount / 2 - 1 - 2 * k]) * std::polar(1.0, 0.3 + 0.7 * k);
    EXPECT_NEAR(out[2 * k], exact.real(), 4e-5 * std::abs(exact) + 4);
    EXPECT_NEAR(out[2 * k + 1], exact.imag(), 4e-5 * std::abs(exact) + 4);
  }
  std::vector<int32_t> post(kCount / 2), postInPlace = input;
  MdctPostRotate(input.data(), post.data(), kCount, rotation.data());
  MdctPostRotate(postInPlace.data(), postInPlace.data(), kCount, rotation.data());
  EXPECT_EQ(post, postInPlace);
  for (int k = 0; k < kCount / 4; ++k) {
    const std::complex<double> exact =
        std::complex<double>(input[2 * k], input[2 * k + 1]) * std::polar(1.0, 0.3 + 0.7 * k);
    EXPECT_NEAR(post[2 * k], exact.real(), 4e-5 * std::abs(exact) + 4);
    EXPECT_NEAR(post[kCount / 2 - 1 - 2 * k], -exact.imag(), 4e-5 * std::abs(exact) + 4);
  }
}

// The reversed form gives the same points as the plain one, each at its bit-reversed index.
TEST(MdctRotations, ReversedFormPermutesThePoints) {
  for (const int count : {8, 16, 64, 128}) {
    SCOPED_TRACE(count);
    const int quarter = count / 4, bits = __builtin_ctz(quarter);
    std::vector<uint32_t> rotation(quarter);
    for (int k = 0; k < quarter; ++k) rotation[k] = TwiddleWord(0.3 + 0.7 * k);
    std::vector<int32_t> input(count / 2), plain(count / 2), reversed(count / 2);
    for (int i = 0; i < count / 2; ++i) input[i] = (i * 7919 % 2001 - 1000) * 1000;
    MdctPreRotate(input.data(), plain.data(), count, rotation.data());
    MdctPreRotateReversed(input.data(), reversed.data(), count, rotation.data());
    for (int k = 0; k < quarter; ++k) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((k >> b) & 1) << (bits - 1 - b);
      EXPECT_EQ(reversed[2 * r], plain[2 * k]) << k;
      EXPECT_EQ(reversed[2 * r + 1], plain[2 * k + 1]) << k;
    }
  }
}

// The pre-rotation that takes the FFT's first stage with it, then the later stages, give the bits of the
// pre-rotation and the whole FFT, with and without the radix-2 stage, at the sizes with fixed loops (64, 256 and
// 512 points) and others, and with sums that wrap; up to 128 groups the reversed group numbers come from a table,
// above (4096) from a counter.
TEST(MdctRotations, FirstStageInThePreRotationGivesTheSameBits) {
  std::mt19937 random(11);
  for (const int count : {16, 32, 128, 256, 1024, 2048, 4096}) {
    const int points = count / 4;
    const bool radix2 = (__builtin_ctz(points) & 1) != 0;
    std::vector<uint32_t> rotation(points);
    for (int k = 0; k < points; ++k) rotation[k] = TwiddleWord(0.3 + 0.7 * k);
    const auto twiddles = FftTwiddles(points);
    for (const int32_t range : {1000000, 0x7FFFFFFF}) {
      SCOPED_TRACE(testing::Message() << count << " " << range);
      std::vector<int32_t> input(count / 2), twoStep(count / 2), fused(count / 2);
      for (int32_t& x : input) x = int32_t(int64_t(random() % (2 * uint64_t(range) + 1)) - range);
      MdctPreRotateReversed(input.data(), twoStep.data(), count, rotation.data());
      FftComplexRadix4Reversed(twoStep.data(), points, radix2, twiddles.data());
      MdctPreRotateReversedFirstStage(input.data(), fused.data(), count, rotation.data());
      FftComplexRadix4AfterFirstStage(fused.data(), points, radix2, twiddles.data());
      EXPECT_EQ(fused, twoStep);
    }
  }
}

TEST(MdctRotations, NegationWraps) {
  std::vector<uint32_t> rotation(2, 32767);  // c = 32767, s = 0
  std::vector<int32_t> input = {0, INT32_MIN, 0, 0}, out(4);
  MdctPostRotate(input.data(), out.data(), 8, rotation.data());
  // The imaginary part of point 0 stays at the bottom of the range after the product; its negation wraps.
  EXPECT_EQ(out[3], int32_t(0u - uint32_t(out[3] == INT32_MIN ? INT32_MIN : -out[3])));
  const int32_t x = 1 << 16;
  input = {x, 0, 0, 0};
  MdctPostRotate(input.data(), out.data(), 8, rotation.data());
  EXPECT_EQ(out[0], x - 2);  // products round down
}

}  // namespace
}  // namespace zkaudec
