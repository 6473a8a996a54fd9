// High-frequency generation against a double-precision model of the covariance method: the prediction
// coefficients of each low band, the chirp factors of the inverse-filtering modes and the patched, filtered
// copy in the high band.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "decoders/aac/sbr/channel.h"

namespace zkaudec::aac::sbr {
namespace {

// An index from int arithmetic.
inline size_t At(int i) { return static_cast<size_t>(i); }

using Complex = std::complex<double>;

constexpr int kRows = kHistoryRows + 32;  // 6 history rows and 32 new ones
constexpr int kFirst = 2, kLast = 34;     // the slots generated
constexpr double kQ31 = 2147483648.0;

// The standard's chirp factor from this frame's and the previous frame's modes and the previous factor.
double ChirpModel(int mode, int previousMode, double previous) {
  static constexpr double kLevels[4] = {0.0, 0.75, 0.9, 0.98};
  double target = kLevels[mode];
  if ((mode == 0 && previousMode == 1) || (mode == 1 && previousMode == 0)) target = 0.6;
  double bw = target < previous ? 0.75 * target + 0.25 * previous : 0.90625 * target + 0.09375 * previous;
  if (bw < 0.015625) bw = 0;
  return std::min(bw, 0.99609375);
}

// Second-order prediction of a band by the covariance method; x holds x(-2) to x(count - 1).
void PredictModel(const std::vector<Complex>& x, Complex& a0, Complex& a1) {
  const int count = int(x.size()) - 2;
  auto phi = [&](int i, int j) {
    Complex sum = 0;
    for (int t = 0; t < count; ++t) sum += x[At(t + 2 - i)] * std::conj(x[At(t + 2 - j)]);
    return sum;
  };
  const Complex p01 = phi(0, 1), p02 = phi(0, 2), p12 = phi(1, 2);
  const double p11 = phi(1, 1).real(), p22 = phi(2, 2).real();
  const double det = p11 * p22 - std::norm(p12) / (1 + 1e-6);
  a1 = det != 0 ? (p01 * p12 - p02 * p11) / det : 0;
  a0 = p11 != 0 ? -(p01 + a1 * std::conj(p12)) / p11 : 0;
  if (std::norm(a0) >= 16 || std::norm(a1) >= 16) a0 = a1 = 0;
}

struct Generator {
  AacDecSbrFreqTables t{};
  AacDecSbrFrameData d{};
  std::unique_ptr<AacDecSbrChannel> state = std::make_unique<AacDecSbrChannel>();
  std::vector<AacDecSbrQmfRow> rows = std::vector<AacDecSbrQmfRow>(kRows);
  std::vector<std::vector<Complex>> low = std::vector<std::vector<Complex>>(32);  // x(-2).. per low band

  // One patch from bands 4 to 23 onto 24 to 43; three noise bands whose modes take each rule of the chirp
  // factors (a fall, a transition from off, a rise); each low band a coloured noise.
  explicit Generator(bool complexValued) {
    t.kx = 24, t.end = 44, t.nQ = 3;
    t.noise[0] = 24, t.noise[1] = 30, t.noise[2] = 37, t.noise[3] = 44;
    t.nPatches = 1;
    t.patches[0] = {4, 24, 20};
    d.invf[0] = 1, d.invf[1] = 1, d.invf[2] = 3;
    state->prev.invf[0] = 2, state->prev.invf[1] = 0, state->prev.invf[2] = 3;
    state->chirp[0] = int32_t(0.9 * kQ31), state->chirp[1] = 0, state->chirp[2] = int32_t(0.5 * kQ31);
    uint32_t seed = 5;
    auto noise = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return double(int32_t(seed)) / 2147483648.0;
    };
    for (int k = 0; k < 32; ++k) {
      std::vector<Complex>& x = low[At(k)];
      x.assign(kRows + 2, 0);
      for (int i = 0; i < kRows + 2; ++i) {
        const Complex e(noise(), complexValued ? noise() : 0);
        x[At(i)] = e * 1.5e8 + (i >= 1 ? 1.1 * x[At(i - 1)] : 0) - (i >= 2 ? 0.6 * x[At(i - 2)] : 0);
        x[At(i)] = {std::round(x[At(i)].real()), std::round(x[At(i)].imag())};
      }
      state->savedRe[0][k] = int32_t(x[0].real()), state->savedRe[1][k] = int32_t(x[1].real());
      state->savedIm[0][k] = int32_t(x[0].imag()), state->savedIm[1][k] = int32_t(x[1].imag());
      for (int r = 0; r < kRows; ++r)
        rows[At(r)].re[k] = int32_t(x[At(r + 2)].real()), rows[At(r)].im[k] = int32_t(x[At(r + 2)].imag());
    }
  }
};

// Every generated value is the model's within 2^-10 of the band's largest: the correlations take the samples'
// top 14 (complex) or 16 (real) bits, and the coefficients are 15-bit fractions of a quarter of their value.
// The sources fill 30 bits, as the low band's headroom shift leaves them. The bands above the patch are cleared,
// the chirp factors are kept for the next frame.
TEST(SbrGenerator, PatchFollowsTheCovarianceModel) {
  for (bool complexValued : {true, false}) {
    SCOPED_TRACE(complexValued);
    Generator g(complexValued);
    for (int r = 0; r < kRows; ++r)
      for (int k = 44; k < 64; ++k) g.rows[At(r)].re[k] = g.rows[At(r)].im[k] = 12345;
    AacDecSbrHfGenerate(*g.state, g.d, g.t, g.rows.data(), {kRows, 0}, kFirst, kLast, complexValued);
    const double bw[3] = {ChirpModel(1, 2, 0.9), ChirpModel(1, 0, 0.0), ChirpModel(3, 3, 0.5)};
    for (int q = 0; q < 3; ++q) EXPECT_NEAR(g.state->chirp[q] / kQ31, bw[q], 1e-6) << q;
    for (int k = 4; k < 24; ++k) {
      const std::vector<Complex>& x = g.low[At(k)];
      Complex a0, a1;
      PredictModel(x, a0, a1);
      const int target = k + 20;
      const double b = bw[target < 30 ? 0 : target < 37 ? 1 : 2];
      double largest = 0, worst = 0;
      for (int l = kFirst; l < kLast; ++l) {
        // The generator writes a quarter of the source's scale.
        const Complex y = (x[At(l + 2)] + b * a0 * x[At(l + 1)] + b * b * a1 * x[At(l)]) / 4.0;
        const Complex got(g.rows[At(l)].re[target], complexValued ? g.rows[At(l)].im[target] : 0.0);
        largest = std::max(largest, std::abs(y));
        worst = std::max(worst, std::abs(got - y));
      }
      EXPECT_LT(worst, largest / 1024) << k;
    }
    for (int l = kFirst; l < kLast; ++l)
      for (int k = 44; k < 64; ++k) EXPECT_EQ(g.rows[At(l)].re[k], 0);
  }
}

// A band without prediction (inverse filtering off after off: a chirp factor of 0) is a plain copy.
TEST(SbrGenerator, ChirpOfZeroCopiesTheLowBand) {
  for (const bool complexValued : {true, false}) {
    SCOPED_TRACE(complexValued);
    Generator g(complexValued);
    for (int q = 0; q < 3; ++q) g.d.invf[q] = g.state->prev.invf[q] = 0, g.state->chirp[q] = 0;
    AacDecSbrHfGenerate(*g.state, g.d, g.t, g.rows.data(), {kRows, 0}, kFirst, kLast, complexValued);
    for (int l = kFirst; l < kLast; ++l)
      for (int k = 4; k < 24; ++k) {
        EXPECT_EQ(g.rows[At(l)].re[k + 20], g.rows[At(l)].re[k] >> 2);  // a quarter of the source's scale
        if (complexValued) {
          EXPECT_EQ(g.rows[At(l)].im[k + 20], g.rows[At(l)].im[k] >> 2);
        }
      }
  }
}

// Each rule of the chirp factors, three noise bands at a time: the transitions between off and low in both
// directions, a fall to a quarter, a factor between 1/64 and 1/32 that stays, one below 1/64 that goes, and the
// ceiling of 0.99609375.
TEST(SbrGenerator, ChirpFactorsFollowEveryRule) {
  struct Row {
    int mode, previousMode;
    double previous;
  };
  const Row rows[] = {{0, 1, 0.0}, {1, 0, 0.0},  {0, 2, 0.5}, {0, 0, 0.1}, {0, 0, 0.05},
                      {3, 3, 1.0}, {2, 1, 0.95}, {1, 1, 0.3}, {3, 0, 0.0}};
  for (size_t first = 0; first < std::size(rows); first += 3) {
    Generator g(true);
    for (int q = 0; q < 3; ++q) {
      const Row& row = rows[first + At(q)];
      g.d.invf[q] = static_cast<uint8_t>(row.mode);
      g.state->prev.invf[q] = static_cast<uint8_t>(row.previousMode);
      g.state->chirp[q] = int32_t(std::min(row.previous * kQ31, kQ31 - 1));
    }
    AacDecSbrHfGenerate(*g.state, g.d, g.t, g.rows.data(), {kRows, 0}, kFirst, kLast, true);
    for (int q = 0; q < 3; ++q) {
      const Row& row = rows[first + At(q)];
      EXPECT_NEAR(g.state->chirp[q] / kQ31, ChirpModel(row.mode, row.previousMode, row.previous), 1e-6)
          << row.mode << " after " << row.previousMode << " from " << row.previous;
    }
  }
}

// The saved slots and history rows and the new rows carry scales of their own: stored one place higher, either
// part comes down to the frame's common scale by its own shift, and the high band is the same to the bit.
TEST(SbrGenerator, SourcesComeDownFromTheirOwnScales) {
  for (bool complexValued : {true, false})
    for (bool historyHigher : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "complex " << complexValued << ", history higher " << historyHigher);
      Generator plain(complexValued), scaled(complexValued);
      AacDecSbrHfGenerate(*plain.state, plain.d, plain.t, plain.rows.data(), {kRows, 0}, kFirst, kLast, complexValued);
      const auto raise = [](int32_t& x) { x = int32_t(uint32_t(x) << 1); };
      for (int k = 0; k < 32; ++k) {
        if (historyHigher)
          for (int i = 0; i < 2; ++i) raise(scaled.state->savedRe[i][k]), raise(scaled.state->savedIm[i][k]);
        for (int r = historyHigher ? 0 : kHistoryRows; r < (historyHigher ? kHistoryRows : kRows); ++r)
          raise(scaled.rows[At(r)].re[k]), raise(scaled.rows[At(r)].im[k]);
      }
      const AacDecSbrHfLayout layout{kRows, kHistoryRows, historyHigher ? 1 : 0, historyHigher ? 0 : 1};
      AacDecSbrHfGenerate(*scaled.state, scaled.d, scaled.t, scaled.rows.data(), layout, kFirst, kLast, complexValued);
      for (int l = kFirst; l < kLast; ++l)
        for (int k = 24; k < 64; ++k) {
          ASSERT_EQ(scaled.rows[At(l)].re[k], plain.rows[At(l)].re[k]) << l << " " << k;
          ASSERT_EQ(scaled.rows[At(l)].im[k], plain.rows[At(l)].im[k]) << l << " " << k;
        }
    }
}

}  // namespace
}  // namespace zkaudec::aac::sbr
