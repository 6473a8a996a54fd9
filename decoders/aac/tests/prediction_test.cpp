// One step of the Main predictor's lattice from a hand-set state, against the recursion in doubles: the
// prediction, and each of the six values that the step leaves for the next frame.
#include "decoders/aac/tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace zkaudec::aac::testing {
namespace {

// The stored form: bit 15 the sign, bits 8 to 14 the seven mantissa bits below the leading one, bits 0 to 7 the
// exponent e as a signed byte, value = (0.5 + bits / 256) x 2^-e; 127 is zero.
uint16_t Packed(double x) {
  if (x == 0) return 127;
  const double magnitude = std::fabs(x);
  const int e = -(static_cast<int>(std::floor(std::log2(magnitude))) + 1);
  const int bits = static_cast<int>(std::floor((magnitude * std::pow(2.0, e) - 0.5) * 256));
  return static_cast<uint16_t>((x < 0 ? 0x8000 : 0) | bits << 8 | (e & 0xFF));
}

double Unpacked(uint16_t packed) {
  if ((packed & 0xFF) == 127) return 0;
  const int m = 0x4000 | (packed & 0x7F00) >> 1;
  return (packed & 0x8000 ? -m : m) / 32768.0 * std::pow(2.0, -static_cast<int8_t>(packed & 0xFF));
}

// r0, r1, COR0, COR1, VAR0, VAR1, each with the sum of the magnitudes of the terms that made it: the tolerance
// of seven-bit mantissas is relative to those, not to a result that cancels.
struct Lattice {
  double v[6];
  double scale[6];
  double terms;  // |k1 r0| + |k2 r1| of the prediction
};

// The recursion with ALPHA = 0.90625 and A = 0.953125; k1 and k2 are 0 while their VAR is not above 1.
Lattice Step(const double (&s)[6], double& value, bool used) {
  const double alpha = 0.90625, a = 0.953125;
  const double r0 = s[0], r1 = s[1], cor0 = s[2], cor1 = s[3], var0 = s[4], var1 = s[5];
  const double k1 = var0 > 1 ? cor0 * a / var0 : 0, k2 = var1 > 1 ? cor1 * a / var1 : 0;
  Lattice l;
  l.terms = used ? std::fabs(k1 * r0) + std::fabs(k2 * r1) : 0;
  if (used) value += k1 * r0 + k2 * r1;
  const double e0 = value, e1 = e0 - k1 * r0;
  l.v[0] = a * e0, l.scale[0] = std::fabs(a * e0);
  l.v[1] = a * (r0 - k1 * e0), l.scale[1] = a * (std::fabs(r0) + std::fabs(k1 * e0));
  l.v[2] = alpha * cor0 + r0 * e0, l.scale[2] = std::fabs(alpha * cor0) + std::fabs(r0 * e0);
  l.v[3] = alpha * cor1 + r1 * e1, l.scale[3] = std::fabs(alpha * cor1) + std::fabs(r1 * e1);
  l.v[4] = alpha * var0 + 0.5 * (r0 * r0 + e0 * e0), l.scale[4] = l.v[4];
  l.v[5] = alpha * var1 + 0.5 * (r1 * r1 + e1 * e1), l.scale[5] = l.v[5];
  return l;
}

TEST(AacMainPrediction, OneStepFollowsTheLattice) {
  struct Row {
    const char* what;
    double state[6];  // r0, r1, COR0, COR1, VAR0, VAR1
    int32_t value;
    bool used;
  };
  const Row rows[] = {
      {"both orders predict", {3000, -1200, 1.0e7, -5.0e6, 2.0e7, 8.0e6}, 4000, true},
      {"a VAR1 below 1 keeps k2 at 0", {2500, 2000, 1.2e7, 0.9, 3.0e7, 0.96}, 5000, true},
      {"a VAR0 below 1 keeps k1 at 0", {1800, -2600, 0.8, -1.5e7, 0.93, 2.5e7}, -3000, true},
      {"a band without prediction still updates", {-2200, 1400, -9.0e6, 4.0e6, 1.6e7, 6.0e6}, 7000, false},
  };
  AacDecBandTables bands;
  ASSERT_EQ(AacDecSetBandTables(bands, 1024, 4), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<int32_t> spectrum(1024, 0);
    std::vector<AacDecPredState> states(1024);
    AacDecPredResetAll(states.data(), 1024);
    auto channel = std::make_unique<AacDecChannel>();
    *channel = {};
    channel->spectrum = spectrum.data();
    channel->predictor = states.data();
    channel->ics.maxSfb = 1;
    channel->ics.numWindowGroups = 1;
    channel->ics.windowGroupLength[0] = 1;
    channel->ics.predictorDataPresent = 1;
    channel->ics.predMaxSfb = 1;
    channel->ics.predictionUsed[0] = row.used;
    double held[6];
    for (int i = 0; i < 6; ++i) {
      states[0].values[i] = Packed(row.state[i]);
      held[i] = Unpacked(states[0].values[i]);  // the model starts from what the state holds
    }
    spectrum[0] = row.value;
    double value = row.value;
    const Lattice expected = Step(held, value, row.used);
    AacDecMainPredict(*channel, bands, 1024);
    // The predicted line, within 0.5 per cent of the prediction's terms: the k are products of 15-bit mantissas of
    // the values held, and the sum is truncated to an integer.
    EXPECT_NEAR(spectrum[0], value, 2 + 0.005 * expected.terms);
    static const char* const kNames[6] = {"r0", "r1", "COR0", "COR1", "VAR0", "VAR1"};
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(Unpacked(states[0].values[i]), expected.v[i], 0.03 * expected.scale[i]) << kNames[i];
  }
}

}  // namespace
}  // namespace zkaudec::aac::testing
