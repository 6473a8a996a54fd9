// The high-frequency generator at its limits, against double-precision models: the chirp factors' levels, the
// prediction coefficients of magnitude 4 and more that are dropped, and the alias degrees of real-valued bands.
// Each check allows for either scale of the generated band (a copy of its source, or a quarter of it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "decoders/aac/sbr/channel.h"

namespace zkaudec::aac::sbr {
namespace {

inline size_t At(int i) { return static_cast<size_t>(i); }

constexpr int kRows = kHistoryRows + 32;

// The previous frame's chirp factor of noise band q as a fraction (Q31).
double ChirpOf(const AacDecSbrChannel& state, int q) { return state.chirp[q] / 2147483648.0; }
void SetChirp(AacDecSbrChannel& state, int q, double bw) { state.chirp[q] = static_cast<int32_t>(bw * 2147483648.0); }

struct Frame {
  AacDecSbrFreqTables t{};
  AacDecSbrFrameData d{};
  std::unique_ptr<AacDecSbrChannel> state = std::make_unique<AacDecSbrChannel>();
  std::vector<AacDecSbrQmfRow> rows = std::vector<AacDecSbrQmfRow>(kRows);
  Frame() {
    *state = {};
    for (AacDecSbrQmfRow& row : rows) row = {};
  }
  void Generate(int first, int last, bool complexValued) {
    AacDecSbrHfGenerate(*state, d, t, rows.data(), {kRows, 0}, first, last, complexValued);
  }
};

// Mode 3 frame after frame from 0: bw = 0.90625 x 0.98 + 0.09375 x bw settles at 0.98; then mode 0 drops it to a
// quarter a frame until below 1/64, where it is 0; mode 1 after 0 is 0.6, mode 2 rises towards 0.9. From any
// factor the decoder can hold (at most 0.98 once settled) no rule comes near the ceiling of 0.99609375.
TEST(SbrGeneratorLimits, ChirpFactorsSettleAtTheirLevels) {
  Frame f;
  f.t.kx = 24, f.t.end = 44, f.t.nQ = 1, f.t.noise[0] = 24, f.t.noise[1] = 44;
  struct Step {
    int mode, frames;
  };
  double bw = 0;
  int previousMode = 0;
  for (const Step step : {Step{3, 12}, Step{0, 6}, Step{1, 1}, Step{2, 12}}) {
    for (int i = 0; i < step.frames; ++i) {
      static constexpr double kLevels[4] = {0.0, 0.75, 0.9, 0.98};
      double target = kLevels[step.mode];
      if ((step.mode == 0 && previousMode == 1) || (step.mode == 1 && previousMode == 0)) target = 0.6;
      bw = target < bw ? 0.75 * target + 0.25 * bw : 0.90625 * target + 0.09375 * bw;
      if (bw < 1.0 / 64) bw = 0;
      f.d.invf[0] = static_cast<uint8_t>(step.mode);
      f.state->prev.invf[0] = static_cast<uint8_t>(previousMode);
      f.Generate(2, 34, true);
      previousMode = step.mode;
      ASSERT_NEAR(ChirpOf(*f.state, 0), bw, 1e-6) << "mode " << step.mode << " frame " << i;
    }
  }
  EXPECT_NEAR(bw, 0.9, 1e-6);
}

// Fits the generated band to the model: the scale c of the generated band (1 or 1/4) from the largest value,
// then every value within 2^-10 of the largest (the correlations take the samples' top 14 or 16 bits).
void ExpectScaled(const std::vector<double>& model, const std::vector<double>& got, const char* what) {
  const size_t top = At(
      int(std::max_element(model.begin(), model.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }) -
          model.begin()));
  const double c = got[top] / model[top];
  EXPECT_TRUE(std::fabs(c - 1) < 0.01 || std::fabs(c - 0.25) < 0.0025) << what << ": scale " << c;
  for (size_t i = 0; i < model.size(); ++i)
    EXPECT_NEAR(got[i], c * model[i], std::fabs(c * model[top]) / 1024) << what << " slot " << i;
}

// Four low bands whose last samples (the first sample the last row of the frame) make the covariance method's
// coefficients large: alpha1 = 4.31 (with alpha0 = -1.75) and alpha0 = -6 are 4 or more in magnitude, so that
// band is a plain copy; alpha1 = 3.65 (alpha0 = -2.84) and alpha0 = 3.5 (alpha1 = 1) stay and are filtered with
// the chirp factor: 0.9 (mode 2 after 2), or 0.025 (mode 0 after 0 from 0.1), small but not 0.
TEST(SbrGeneratorLimits, CoefficientsOfFourOrMoreAreDropped) {
  struct Band {
    const char* what;
    int samples[9];  // x(29) to x(37), the earlier ones 0
  };
  const Band bands[4] = {
      {"alpha1 4.31", {0, 0, 0, 0, 0, 0, -4, -7, 5}},
      {"alpha1 3.65", {0, 0, 0, 0, -2, -3, -6, -7, 4}},
      {"alpha0 -6", {1, 0, 0, 0, 0, 0, 0, 1, 12}},
      {"alpha0 3.5", {0, 0, 0, 0, 0, -1, 0, 1, -7}},
  };
  constexpr double kUnit = 1 << 26;  // the largest source near 2^30, as the low band's headroom shift leaves it
  struct Chirp {
    uint8_t mode;
    double previous, bw;
  };
  for (const auto& [complexValued, chirp] : {std::pair{false, Chirp{2, 0.9, 0.9}}, std::pair{true, Chirp{2, 0.9, 0.9}},
                                             std::pair{false, Chirp{0, 0.1, 0.025}}}) {
    SCOPED_TRACE(testing::Message() << complexValued << " " << chirp.bw);
    Frame f;
    f.t.kx = 24, f.t.end = 28, f.t.nQ = 1, f.t.noise[0] = 24, f.t.noise[1] = 28;
    f.t.nPatches = 1;
    f.t.patches[0] = {4, 24, 4};
    f.d.invf[0] = chirp.mode, f.state->prev.invf[0] = chirp.mode;
    SetChirp(*f.state, 0, chirp.previous);
    for (int b = 0; b < 4; ++b)
      for (int i = 0; i < 9; ++i) f.rows[At(29 + i)].re[4 + b] = static_cast<int32_t>(bands[b].samples[i] * kUnit);
    f.Generate(29, kRows, complexValued);
    for (int b = 0; b < 4; ++b) {
      // x(-2) to x(37) of the band, and its coefficients by the covariance method.
      std::vector<double> x(kRows + 2, 0);
      for (int i = 0; i < 9; ++i) x[At(31 + i)] = bands[b].samples[i];
      auto phi = [&](int i, int j) {
        double sum = 0;
        for (int t = 0; t < kRows; ++t) sum += x[At(t + 2 - i)] * x[At(t + 2 - j)];
        return sum;
      };
      const double det = phi(1, 1) * phi(2, 2) - phi(1, 2) * phi(1, 2);
      double a1 = (phi(0, 1) * phi(1, 2) - phi(0, 2) * phi(1, 1)) / det;
      double a0 = -(phi(0, 1) + a1 * phi(1, 2)) / phi(1, 1);
      if (std::fabs(a0) >= 4 || std::fabs(a1) >= 4) a0 = a1 = 0;
      std::vector<double> model, got;
      for (int l = 29; l < kRows; ++l) {
        model.push_back(x[At(l + 2)] + chirp.bw * a0 * x[At(l + 1)] + chirp.bw * chirp.bw * a1 * x[At(l)]);
        got.push_back(f.rows[At(l)].re[24 + b] / kUnit);
      }
      ExpectScaled(model, got, bands[b].what);
    }
  }
}

// A real-valued band that swells to full scale over the frame's last rows: the energies phi(1, 1) and phi(2, 2)
// stay below 2^32 in the samples' top 16 bits while phi(0, 1) passes it. The correlations are taken down by the
// energies' size, which would leave phi(0, 1) wrapping to the other sign and turn alpha0 = -1.38 into +1.9.
TEST(SbrGeneratorLimits, CrossCorrelationAboveTheEnergiesKeepsItsSign) {
  static constexpr double kSamples[9] = {0, 0, 0.44, 0.74, 0.74, 0.88, 0.98, 0.9, 0.999};  // x(29) to x(37)
  Frame f;
  f.t.kx = 24, f.t.end = 25, f.t.nQ = 1, f.t.noise[0] = 24, f.t.noise[1] = 25;
  f.t.nPatches = 1;
  f.t.patches[0] = {4, 24, 1};
  f.d.invf[0] = 2, f.state->prev.invf[0] = 2;
  SetChirp(*f.state, 0, 0.9);
  std::vector<double> x(kRows + 2, 0);  // x(-2) to x(37) in the top 16 bits
  for (int i = 0; i < 9; ++i) {
    const auto sample = static_cast<int32_t>(std::min(std::round(kSamples[i] * 2147483648.0), 2147483647.0));
    f.rows[At(29 + i)].re[4] = sample;
    x[At(31 + i)] = sample >> 16;
  }
  f.Generate(29, kRows, false);
  auto phi = [&](int i, int j) {
    double sum = 0;
    for (int t = 0; t < kRows; ++t) sum += x[At(t + 2 - i)] * x[At(t + 2 - j)];
    return sum;
  };
  ASSERT_LT(phi(1, 1), 4294967296.0);
  ASSERT_LT(phi(2, 2), 4294967296.0);
  ASSERT_GT(phi(0, 1), 4294967296.0);
  const double det = phi(1, 1) * phi(2, 2) - phi(1, 2) * phi(1, 2);
  const double a1 = (phi(0, 1) * phi(1, 2) - phi(0, 2) * phi(1, 1)) / det;
  const double a0 = -(phi(0, 1) + a1 * phi(1, 2)) / phi(1, 1);
  ASSERT_NEAR(a0, -1.38, 0.01);
  std::vector<double> model, got;
  for (int l = 29; l < kRows; ++l) {
    model.push_back(x[At(l + 2)] + 0.9 * a0 * x[At(l + 1)] + 0.81 * a1 * x[At(l)]);
    got.push_back(f.rows[At(l)].re[24] / 65536.0);
  }
  ExpectScaled(model, got, "swelling band");
}

// Real-valued bands of one tone each, x(t) = cos(w t + p), whose reflection coefficient -phi01 / phi11 is near
// -cos w. An even band k with r(k) < 0, or an odd one with r(k) > 0, aliases: degree 1 when r(k - 1) has the same
// sign, and then also degree 1 - r(k - 1)^2 for band k - 1 when r(k - 2) has the other; else 1 - r(k - 1)^2 when
// r(k - 2) has the other sign. The low bands run up to kx - 1; each patch's bands but its first take the degree
// of their source.
TEST(SbrGeneratorLimits, AliasDegreesFollowTheReflectionSigns) {
  Frame f;
  f.t.kx = 24, f.t.end = 44, f.t.nQ = 1, f.t.noise[0] = 24, f.t.noise[1] = 44;
  f.t.nPatches = 2;
  f.t.patches[0] = {4, 24, 12};
  f.t.patches[1] = {4, 36, 8};
  f.d.invf[0] = 2, f.state->prev.invf[0] = 2;
  SetChirp(*f.state, 0, 0.9);
  // Signs and sizes of the bands' reflection coefficients, bands 0 to 23, so that every rule holds, band 4 (the
  // first patches' source) aliases, bands 5 and 9 are silent (r = 0) and band 16 gives band 15, the last source band,
  // its degree.
  static constexpr double kReflection[24] = {-0.6, 0.5, -0.5, -0.4, -0.5, 0,    0.5, 0.4,  -0.6, 0,    -0.5, 0.6,
                                             0.6,  0.6, 0.3,  -0.5, -0.3, -0.5, 0.5, -0.3, 0.5,  -0.5, -0.3, 0.4};
  std::vector<std::vector<double>> x(24, std::vector<double>(kRows + 2));
  constexpr double kLevel = 1 << 24;
  for (int k = 0; k < 24; ++k) {
    const double w = std::acos(-kReflection[k]), p = 0.7 * k;
    const double level = kReflection[k] == 0 ? 0 : kLevel;
    for (int i = 0; i < kRows + 2; ++i) x[At(k)][At(i)] = std::round(level * std::cos(w * (i - 2) + p));
    f.state->savedRe[0][k] = static_cast<int32_t>(x[At(k)][0]), f.state->savedRe[1][k] = int32_t(x[At(k)][1]);
    for (int r = 0; r < kRows; ++r) f.rows[At(r)].re[k] = static_cast<int32_t>(x[At(k)][At(r + 2)]);
  }
  f.Generate(2, 34, false);
  double r[24] = {};
  for (int k = 2; k < 24; ++k) {
    double phi01 = 0, phi11 = 0;
    for (int t = 0; t < kRows; ++t) phi01 += x[At(k)][At(t + 2)] * x[At(k)][At(t + 1)];
    for (int t = 0; t < kRows; ++t) phi11 += x[At(k)][At(t + 1)] * x[At(k)][At(t + 1)];
    r[k] = phi11 == 0 ? 0 : std::clamp(-phi01 / phi11, -1.0, 32767.0 / 32768);
  }
  double degree[64] = {};
  int rules[4] = {};  // degree 1 with its neighbour, degree 1 alone, the neighbour's 1 - r^2 alone, none
  for (int k = 4; k < 24; ++k) {
    const double sign = k % 2 == 0 ? -1 : 1, d = 1 - r[k - 1] * r[k - 1];
    if (r[k] * sign <= 0) continue;
    if (r[k - 1] * sign > 0) {
      degree[k] = 1;
      if (r[k - 2] * sign < 0)
        degree[k - 1] = d, ++rules[0];
      else
        ++rules[1];
    } else if (r[k - 2] * sign < 0) {
      degree[k] = d, ++rules[2];
    } else {
      ++rules[3];
    }
  }
  for (int n : rules) ASSERT_GT(n, 0);
  ASSERT_NE(degree[4], 0);
  for (int p = 0; p < 2; ++p)
    for (int i = 1; i < f.t.patches[p].bands; ++i)
      degree[f.t.patches[p].targetStart + i] = degree[f.t.patches[p].sourceStart + i];
  for (int k = 24; k < 64; ++k) EXPECT_NEAR(f.state->aliasDegree[k] / 32768.0, degree[k], 2e-3) << k;
}

}  // namespace
}  // namespace zkaudec::aac::sbr

namespace zkaudec::aac::sbr {
namespace {

// A patch may reach band 64 (which lies outside the row and is not written); one that reaches 65 fails the
// frame before anything is generated: the rows and the chirp factors stay.
TEST(SbrGeneratorLimits, PatchBeyondBand64FailsBeforeWriting) {
  struct Case {
    int targetStart, bands;
    bool fails;
  };
  for (const Case c : {Case{59, 5, false}, Case{60, 5, false}, Case{61, 5, true}}) {
    for (bool complexValued : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.targetStart + c.bands - 1 << " " << complexValued);
      Frame f;
      f.t.kx = 24, f.t.end = 64, f.t.nQ = 1, f.t.noise[0] = 24, f.t.noise[1] = 64;
      f.t.nPatches = 1;
      f.t.patches[0] = {4, c.targetStart, c.bands};
      f.d.invf[0] = 3;
      for (int l = 0; l < kRows; ++l)
        for (int k = 0; k < kQmfBands; ++k) f.rows[At(l)].re[k] = f.rows[At(l)].im[k] = k < 24 ? 4096 * (l % 5 + 1) : 7;
      const std::vector<AacDecSbrQmfRow> before = f.rows;
      const Result r =
          AacDecSbrHfGenerate(*f.state, f.d, f.t, f.rows.data(), {kRows, 0}, kHistoryRows, kRows, complexValued);
      EXPECT_EQ(Failed(r), c.fails);
      bool unchanged = true;
      for (int l = 0; l < kRows; ++l)
        for (int k = 0; k < kQmfBands; ++k) unchanged = unchanged && f.rows[At(l)].re[k] == before[At(l)].re[k];
      EXPECT_EQ(unchanged, c.fails);
      EXPECT_EQ(f.state->chirp[0] == 0, c.fails);
    }
  }
}

}  // namespace
}  // namespace zkaudec::aac::sbr
