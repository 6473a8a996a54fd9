// HE-AAC streams through the whole decoder: the high band that SBR rebuilds follows the source band by band.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/cases.h"

namespace zkaudec::aac::sbr {
namespace {

using zkaudec::testing::DecodeCase;
using zkaudec::testing::DecoderByName;
using zkaudec::testing::StreamCase;

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> Channel(const std::vector<uint8_t>& bytes, int channels, int channel) {
  std::vector<int16_t> out(bytes.size() / 2 / channels);
  for (size_t i = 0; i < out.size(); ++i) std::memcpy(&out[i], &bytes[(i * channels + channel) * 2], 2);
  return out;
}

// Mean power per band of `width` Hz from 0 to half of 44100, in dB, from 512-point windowed transforms. The window
// and the transform's sines are tabulated once: the tests also run on an emulated processor without floating point.
std::vector<double> BandPowers(const std::vector<int16_t>& x, double width) {
  constexpr int kSize = 512;
  static const auto tables = [] {
    std::vector<double> window(kSize), cosine(kSize), sine(kSize);
    for (int n = 0; n < kSize; ++n) {
      window[n] = 0.5 - 0.5 * std::cos(2 * kPi * n / kSize);
      cosine[n] = std::cos(2 * kPi * n / kSize);
      sine[n] = std::sin(2 * kPi * n / kSize);
    }
    return std::vector<std::vector<double>>{window, cosine, sine};
  }();
  const std::vector<double>&window = tables[0], &cosine = tables[1], &sine = tables[2];
  const int bands = static_cast<int>(22050 / width);
  std::vector<double> power(bands, 1e-9), windowed(kSize);
  for (size_t start = 0; start + kSize <= x.size(); start += kSize) {
    for (int n = 0; n < kSize; ++n) windowed[n] = window[n] * x[start + n];
    for (int bin = 1; bin < kSize / 2; ++bin) {
      double re = 0, im = 0;
      for (int n = 0, phase = 0; n < kSize; ++n, phase = (phase + bin) % kSize) {
        re += windowed[n] * cosine[phase];
        im -= windowed[n] * sine[phase];
      }
      const int band = static_cast<int>(bin * 44100.0 / kSize / width);
      if (band < bands) power[band] += re * re + im * im;
    }
  }
  for (double& p : power) p = 10 * std::log10(p);
  return power;
}

void ExpectHighBandFollowsSource(const char* name) {
  const DecoderApi* api = DecoderByName("aac");
  ASSERT_NE(api, nullptr);
  std::string error;
  const auto c = StreamCase::Load(std::string(ZKAUDEC_TEST_DATA) + "/aac/" + name + ".case", &error);
  ASSERT_TRUE(c) << error;
  const auto outcome = DecodeCase(*api, *c);
  ASSERT_EQ(outcome.failure, "");
  std::vector<uint8_t> source;
  {
    FILE* f = std::fopen((std::string(ZKAUDEC_TEST_DATA) + "/aac/music44.pcm").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) source.insert(source.end(), buffer, buffer + n);
    std::fclose(f);
  }
  // The crossover lies near 8 kHz and SBR rebuilds up to about 16 kHz. Measured: every band within 4.8 dB (the
  // limiter takes most from the band above the crossover), the mean within 1.8 dB.
  for (int channel = 0; channel < 2; ++channel) {
    const auto out = BandPowers(Channel(outcome.pcm, 2, channel), 1000);
    const auto in = BandPowers(Channel(source, 2, channel), 1000);
    double mean = 0;
    for (int band = 9; band < 15; ++band) {
      SCOPED_TRACE(::testing::Message() << name << " channel " << channel << " band " << band << " kHz");
      EXPECT_NEAR(out[band], in[band], 5.0);
      mean += (out[band] - in[band]) / 6;
    }
    EXPECT_NEAR(mean, 0.0, 2.5) << name << " channel " << channel;
    // Above the rebuilt range nothing is added.
    EXPECT_LT(out[18], in[17]);
  }
}

TEST(SbrStream, ComplexHighBandFollowsTheSource) { ExpectHighBandFollowsSource("he_complex"); }
TEST(SbrStream, RealValuedHighBandFollowsTheSource) { ExpectHighBandFollowsSource("he_real"); }

}  // namespace
}  // namespace zkaudec::aac::sbr
