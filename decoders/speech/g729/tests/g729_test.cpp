#include "decoders/speech/g729/g729.h"
#include "common/tables/basic_ops.h"
#include "decoders/speech/g729/basic_ops.h"
#include "decoders/speech/g729/core.h"
#include "decoders/speech/g729/tables/excitation.h"
#include "decoders/speech/g729/tables/lsf.h"
#include "decoders/speech/g729/tables/math.h"

#include <zkaudec/speech.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zkaudec::testing {
namespace {

using namespace g729;

// The LPC polynomial of an LSP vector in double precision: the product of the even and odd sum polynomials.
std::vector<double> LpcFromLsp(const int16_t* q) {
  auto product = [&](int first) {
    std::vector<double> p = {1.0};
    for (int k = first; k < kOrder; k += 2) {
      std::vector<double> next(p.size() + 2, 0.0);
      const double c = -2.0 * q[k] / 32768.0;
      for (std::size_t i = 0; i < p.size(); ++i) next[i] += p[i], next[i + 1] += c * p[i], next[i + 2] += p[i];
      p = next;
    }
    return p;
  };
  const std::vector<double> f1 = product(0), f2 = product(1);
  std::vector<double> a(kOrder + 1);
  for (int i = 0; i <= kOrder; ++i) {
    const double sum = f1[i] + (i > 0 ? f1[i - 1] : 0), difference = f2[i] - (i > 0 ? f2[i - 1] : 0);
    a[i] = (sum + difference) / 2;
  }
  return a;
}

TEST(G729Lpc, LspToLpcFollowsThePolynomialProduct) {
  const int16_t vectors[][kOrder] = {
      {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000},
      {31441, 27566, 21458, 13612, 4663, -4663, -13612, -21458, -27566, -31441},
      {32000, 30500, 24000, 20000, 9000, 3000, -2000, -12000, -25000, -32000},
  };
  for (const auto& q : vectors) {
    int16_t a[kOrder + 1];
    G729DecLspToLpc(q, a);
    const std::vector<double> expected = LpcFromLsp(q);
    for (int i = 0; i <= kOrder; ++i) EXPECT_NEAR(a[i] / 4096.0, expected[i], 2e-3) << "coefficient " << i;
  }
}

TEST(G729Lsp, StabiliseOrdersAndSpreads) {
  int16_t lsf[kOrder] = {10, 5000, 4000, 4100, 4150, 9000, 12000, 15000, 20000, 30000};
  G729DecLsfStabilise(lsf);
  EXPECT_EQ(lsf[0], 40);
  for (int i = 1; i < kOrder - 1; ++i) EXPECT_GE(lsf[i] - lsf[i - 1], 321) << i;
  EXPECT_EQ(lsf[kOrder - 1], 25681);
  // An index past the cosine table uses its last entry.
  const int16_t high[kOrder] = {25681, 25681, 25681, 25681, 25681, 25681, 25681, 25681, 25681, 25681};
  int16_t lsp[kOrder];
  G729DecLsfToLsp(high, lsp);
  EXPECT_LE(lsp[0], kCosine[63] + 1);
}

TEST(G729Operators, DivisionOutsideItsDomainIsZero) {
  EXPECT_EQ(g729::BasicOpDivS(5, 3), 0);
  EXPECT_EQ(g729::BasicOpDivS(-1, 4), 0);
  EXPECT_EQ(g729::BasicOpDivS(3, 0), 0);
  EXPECT_EQ(g729::BasicOpDivS(4, 4), 32767);
  EXPECT_EQ(g729::BasicOpDivS(1, 2), 16384);
}

// The common logarithm, power and inverse square root give the entries of their tables, which hold the same
// numbers as this format's own (the last entries of the first two only enter by interpolation).
TEST(G729Operators, CommonTablesAreTheFormatsTables) {
  using basic_op_tables::kInvSqrt, basic_op_tables::kLog2, basic_op_tables::kPow2;
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(BasicOpPow2(14, int16_t(i << 10)), kPow2[i]) << i;
    int16_t exponent = 0, fraction = 0;
    BasicOpLog2(int32_t(32 + i) << 25, &exponent, &fraction);
    EXPECT_EQ(fraction, kLog2[i]) << i;
  }
  // Whole entries: an even exponent halves the normalised value, an odd one keeps it.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(BasicOpInvSqrt(int32_t(16 + i) << 26), kInvSqrt[i]) << i;
  for (int i = 16; i < 48; ++i) EXPECT_EQ(BasicOpInvSqrt(int32_t(16 + i) << 24), 2 * kInvSqrt[i]) << i;
}

TEST(G729Excitation, PitchLagBounds) {
  struct Row {
    int16_t index;
    int subframe;
    int16_t lagIn, lag, fraction;
  };
  const Row rows[] = {{196, 0, 0, 85, -1}, {197, 0, 0, 85, 0},    {255, 0, 0, 143, 0}, {0, 0, 0, 19, 1},
                      {0, 1, 20, 19, 1},   {31, 1, 143, 144, -1}, {13, 1, 60, 59, -1}};
  for (const Row& row : rows) {
    int16_t lag = row.lagIn, fraction = 99;
    G729DecPitchLag(row.index, row.subframe, &lag, &fraction);
    EXPECT_EQ(lag, row.lag) << row.index;
    EXPECT_EQ(fraction, row.fraction) << row.index;
  }
}

// An erased frame repeats the last good LSFs and pushes into the history the residual that would have given them:
// the residual, predicted from the history it found with the last good frame's predictor, gives those LSFs back
// (to the rounding of the two directions); the other predictor would not. The older rows move down by one.
TEST(G729Lsp, ErasedFrameLeavesTheResidualOfTheRepeatedLsfs) {
  const int16_t last[kOrder] = {1800, 3500, 6000, 8200, 10500, 13000, 15800, 18600, 21000, 23500};
  for (const int16_t mode : {int16_t(0), int16_t(1)}) {
    static G729DecState state;
    G729DecStateInit(state);
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < kOrder; ++i) state.lsfHistory[k][i] = int16_t(last[i] + 150 * (k + 1) * (i % 3 - 1));
    std::memcpy(state.lastGoodLsf, last, sizeof last);
    state.previousMode = mode;
    int16_t before[4][kOrder];
    std::memcpy(before, state.lsfHistory, sizeof before);
    const int16_t fields[4] = {};
    int16_t lsp[kOrder];
    G729DecLspDecode(state, fields, 1, lsp);
    for (int k = 1; k < 4; ++k)
      EXPECT_TRUE(std::equal(before[k - 1], before[k - 1] + kOrder, state.lsfHistory[k])) << mode << " " << k;
    for (const int other : {0, 1}) {
      int16_t again[kOrder];
      G729DecLsfPredict(state.lsfHistory[0], &kMaPredictor[4 * other], kMaComplement[other], before, again);
      int largest = 0;
      for (int i = 0; i < kOrder; ++i) largest = std::max(largest, std::abs(again[i] - last[i]));
      if (other == mode) {
        EXPECT_LE(largest, 3) << mode;
      } else {
        EXPECT_GT(largest, 50) << mode;
      }
    }
  }
}

TEST(G729Excitation, SynthesisReportsSaturation) {
  const int16_t a[kOrder + 1] = {4096, -8000, 4000};
  int16_t quiet[kOrder + 4] = {}, loud[kOrder + 4] = {};
  const int16_t small[4] = {100, -100, 50, 0}, big[4] = {32767, 32767, 32767, 32767};
  EXPECT_FALSE(G729DecSynthesisFilter(a, small, quiet + kOrder, 4));
  EXPECT_EQ(quiet[kOrder], 100);
  EXPECT_TRUE(G729DecSynthesisFilter(a, big, loud + kOrder, 4));
  EXPECT_EQ(loud[kOrder + 1], 32767);
}

// Against the filter written out in 64 bits, for small and large coefficients, an odd count and output in
// place of the input: the same words and the same saturation report.
TEST(G729Excitation, SynthesisMatchesItsDefinition) {
  const int16_t small[kOrder + 1] = {4096, -6000, 3000, -1200, 800, -300, 200, -100, 50, -20, 10};
  const int16_t large[kOrder + 1] = {4096, -30000, 28000, -20000, 15000, -9000, 6000, -3000, 1500, -700, 300};
  for (const int16_t* a : {small, large}) {
    for (const int count : {40, 7}) {
      for (const bool inPlace : {false, true}) {
        int16_t input[kSubframe], expected[kOrder + kSubframe] = {}, actual[kOrder + kSubframe] = {};
        uint32_t seed = 99;
        for (int16_t& x : input) {
          seed = seed * 1103515245u + 12345u;
          x = int16_t((seed >> 16) % 2001) - 1000;
        }
        bool saturated = false;
        for (int n = 0; n < count; ++n) {
          int64_t s = int64_t(input[n]) * a[0] + 0x800;
          for (int j = 1; j <= kOrder; ++j) s -= int64_t(a[j]) * expected[kOrder + n - j];
          const int64_t scaled = 16 * s;
          saturated |= scaled > INT32_MAX || scaled < INT32_MIN;
          expected[kOrder + n] = int16_t(Saturate32(scaled) >> 16);
        }
        const int16_t* x = input;
        if (inPlace) {
          std::copy(input, input + kSubframe, actual + kOrder);
          x = actual + kOrder;
        }
        EXPECT_EQ(G729DecSynthesisFilter(a, x, actual + kOrder, count), saturated);
        for (int n = 0; n < count; ++n) ASSERT_EQ(actual[kOrder + n], expected[kOrder + n]) << a[1] << " " << n;
      }
    }
  }
}

// The adaptive vector is the chain of saturating products in its own order, whether its sums are taken exact
// (moderate words) or not (full-scale words), and at lags short enough for the
// vector to read its own first words.
TEST(G729Excitation, AdaptiveVectorMatchesTheSaturatingChain) {
  struct Row {
    int lag, fraction, amplitude;
  };
  // A negative amplitude gives words of that size and one sign, where the sums do saturate.
  const Row rows[] = {{60, 0, 3000},  {19, 1, 3000},   {20, -1, 3000},  {143, 1, 32767},
                      {21, 0, 32767}, {25, -1, 20000}, {40, 0, -32767}, {19, 1, -32767}};
  for (const Row& row : rows) {
    int16_t expected[kHistory + kSubframe] = {}, actual[kHistory + kSubframe] = {};
    uint32_t seed = 12345;
    for (int i = 0; i < kHistory; ++i) {
      seed = seed * 1103515245u + 12345u;
      const int size = row.amplitude < 0 ? -row.amplitude : int((seed >> 16) % uint32_t(row.amplitude + 1));
      expected[i] = actual[i] = int16_t(i % 2 || row.amplitude < 0 ? size : -size);
    }
    G729DecAdaptiveVector(actual + kHistory, row.lag, row.fraction);
    int16_t* excitation = expected + kHistory;
    const int16_t* x0 = excitation - row.lag;
    int phase = -row.fraction;
    if (phase < 0) phase += 3, --x0;
    for (int j = 0; j < kSubframe; ++j) {
      int32_t sum = 0;
      for (int i = 0; i < kInterpolationTaps; ++i) {
        sum = BasicOpLAddSat(sum, Saturate32(2 * int64_t(x0[j - i]) * kInterpolation[phase + 3 * i]));
        sum = BasicOpLAddSat(sum, Saturate32(2 * int64_t(x0[j + 1 + i]) * kInterpolation[3 - phase + 3 * i]));
      }
      excitation[j] = int16_t(Saturate32(int64_t(sum) + 0x8000) >> 16);
    }
    for (int j = 0; j < kSubframe; ++j) ASSERT_EQ(actual[kHistory + j], expected[kHistory + j]) << row.lag << " " << j;
  }
}

// The short-term post-filter in double precision, over frames of two subframes of 40 with the coefficients a
// (Q12) of each subframe: the residual through A(z/0.55), the first-order tilt 1 - mu/z with mu = 0.8 r1 / r0 from
// the first 22 samples of the impulse response of A(z/0.55) / A(z/0.7) (0 for r1 <= 0), the synthesis through
// 1 / A(z/0.7), and the gain control towards the energy of the unfiltered subframe, gain = 0.9 gain + 0.1 sqrt(E in
// / E out) per sample, from 1.
// The post-filter in double precision. Speech frames first pass the long-term stage on the residual r of the
// numerator filter: the integer lag T within 3 of the frame's lag (at most 143) of the largest correlation R with
// the past residual; no change when R^2 < E0 ET / 2 (a prediction gain below 3 dB, E0 and ET the energies of the
// subframe and of its past at T); otherwise (r(n) + g r(n - T)) / (1 + g) with g = R / (2 ET), at most 1/2.
// Then the tilt, the denominator filter and the gain control.
class PostFilterModel {
 public:
  std::vector<double> Frame(const int16_t (*lpc)[kOrder + 1], const std::vector<int16_t>& synth, const int* lags) {
    std::vector<double> out(kFrame);
    for (int sub = 0; sub < 2; ++sub) {
      double a3[kOrder + 1], a4[kOrder + 1];
      for (int i = 0; i <= kOrder; ++i) {
        a3[i] = lpc[sub][i] / 4096.0 * std::pow(0.55, i);
        a4[i] = lpc[sub][i] / 4096.0 * std::pow(0.7, i);
      }
      double h[22] = {};
      for (int n = 0; n < 22; ++n) {
        h[n] = n <= kOrder ? a3[n] : 0;
        for (int k = 1; k <= kOrder && k <= n; ++k) h[n] -= a4[k] * h[n - k];
      }
      double r0 = 0, r1 = 0;
      for (int n = 0; n < 22; ++n) r0 += h[n] * h[n];
      for (int n = 0; n < 21; ++n) r1 += h[n] * h[n + 1];
      const double mu = r1 > 0 ? std::min(0.8 * r1 / r0, 1.0) : 0;
      for (int n = 0; n < kSubframe; ++n) {
        const int t = sub * kSubframe + n;
        double residual = 0;
        for (int k = 0; k <= kOrder; ++k) residual += a3[k] * (t - k >= 0 ? synth[t - k] : x_[kOrder + t - k]);
        residual_.push_back(residual);
      }
      const std::size_t now = residual_.size() - kSubframe;
      const auto past = [&](int n, int lag) { return now + n >= std::size_t(lag) ? residual_[now + n - lag] : 0.0; };
      double x[kSubframe];
      for (int n = 0; n < kSubframe; ++n) x[n] = residual_[now + n];
      if (lags != nullptr) LongTerm(lags[sub], past, x);
      double energyIn = 0, energyOut = 0, y[kSubframe];
      for (int n = 0; n < kSubframe; ++n) {
        double e = x[n] - mu * lastFiltered_;
        lastFiltered_ = x[n];
        for (int k = 1; k <= kOrder; ++k) e -= a4[k] * y_[kOrder - k];
        std::memmove(y_, y_ + 1, (kOrder - 1) * sizeof(double));
        y_[kOrder - 1] = e;
        y[n] = e;
        energyIn += double(synth[sub * kSubframe + n]) * synth[sub * kSubframe + n];
        energyOut += e * e;
      }
      if (energyOut == 0) {
        gain_ = 0;
        continue;
      }
      const double g0 = 0.1 * std::sqrt(energyIn / energyOut);
      for (int n = 0; n < kSubframe; ++n) {
        gain_ = 0.9 * gain_ + g0;
        out[sub * kSubframe + n] = y[n] * gain_;
      }
    }
    for (int k = 0; k < kOrder; ++k) x_[k] = synth[kFrame - kOrder + k];
    return out;
  }

  // Subframes of speech with a prediction gain below 3 dB, within 3 and 6 dB, and with a gain at its cap.
  int below = 0, between = 0, capped = 0;

 private:
  template <typename Past>
  void LongTerm(int frameLag, const Past& past, double* x) {
    const int tmin = std::min(frameLag - 3, kMaxLag - 6);
    int best = tmin;
    double bestCorrelation = -1e300;
    for (int lag = tmin; lag <= tmin + 6; ++lag) {
      double c = 0;
      for (int n = 0; n < kSubframe; ++n) c += x[n] * past(n, lag);
      if (c > bestCorrelation) bestCorrelation = c, best = lag;
    }
    double e0 = 0, et = 0;
    for (int n = 0; n < kSubframe; ++n) e0 += x[n] * x[n], et += past(n, best) * past(n, best);
    const double c = std::max(bestCorrelation, 0.0);
    if (c * c < e0 * et / 2 || et == 0) {
      ++below;
      return;
    }
    if (c * c < e0 * et / 4 * 3) ++between;
    const double g = std::min(c / (2 * et), 0.5);
    if (c > et) ++capped;
    double filtered[kSubframe];
    for (int n = 0; n < kSubframe; ++n) filtered[n] = (x[n] + g * past(n, best)) / (1 + g);
    std::copy(filtered, filtered + kSubframe, x);
  }

  double x_[kOrder] = {}, y_[kOrder] = {}, lastFiltered_ = 0, gain_ = 1;
  std::vector<double> residual_;
};

// Noise frames pass only the short-term post-filter: against the model over four frames, one silent (the gain
// drops to 0 and climbs back by 0.1 a sample), then tones, with two spectra in the subframes of a frame. The
// residual of a frame's first samples, the tilt's first sample of each subframe and the synthesis run on from the
// samples before.
TEST(G729PostFilter, NoiseFramesFollowTheShortTermModel) {
  const int16_t lsp[2][kOrder] = {{30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000},
                                  {31000, 28000, 22000, 12000, 5000, -3000, -9000, -17000, -23000, -29000}};
  int16_t lpc[2][kOrder + 1];
  for (int sub = 0; sub < 2; ++sub) {
    const std::vector<double> a = LpcFromLsp(lsp[sub]);
    for (int i = 0; i <= kOrder; ++i) lpc[sub][i] = int16_t(std::lround(4096 * a[i]));
  }
  G729DecPostFilterState state{};
  state.gain = 4096;
  PostFilterModel model;
  const int16_t lags[2] = {60, 60};
  for (int frame = 0; frame < 4; ++frame) {
    std::vector<int16_t> synth(kFrame, 0);
    if (frame > 0) {
      for (int n = 0; n < kFrame; ++n) {
        const int t = kFrame * frame + n;
        synth[n] = int16_t(std::lround(3000 * std::sin(0.3 * t) + 2000 * std::sin(1.9 * t + 1)));
      }
    }
    std::vector<int16_t> samples = synth;
    int16_t work[kOrder + kFrame];
    G729DecPostFilter(state, samples.data(), lpc, lags, kUntransmitted, work);
    const std::vector<double> want = model.Frame(lpc, synth, nullptr);
    for (int n = 0; n < kFrame; ++n) {
      EXPECT_NEAR(samples[n], want[n], 0.01 * std::abs(want[n]) + 12) << "frame " << frame << " " << n;
    }
  }
}

// Speech frames pass the long-term stage too: a pulse train of period 50 under noise of a rising level, in
// frames whose lag (48 to 53) puts 50 anywhere within the search, and whose level grows at first (the delayed
// energy below the correlation: the gain at its cap) and falls later. Noise and level give subframes on both
// sides of 3 dB and some within 3 dB above it.
TEST(G729PostFilter, SpeechFramesFollowTheLongTermModel) {
  const int16_t lsp[kOrder] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
  int16_t lpc[2][kOrder + 1];
  const std::vector<double> a = LpcFromLsp(lsp);
  for (int sub = 0; sub < 2; ++sub)
    for (int i = 0; i <= kOrder; ++i) lpc[sub][i] = int16_t(std::lround(4096 * a[i]));
  G729DecPostFilterState state{};
  state.gain = 4096;
  PostFilterModel model;
  uint32_t seed = 1;
  const auto noise = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 16) & 0x7FFF) - 16384;
  };
  constexpr int kFrames = 24;
  for (int frame = 0; frame < kFrames; ++frame) {
    const double level = frame < 4 ? 0.5 + 0.25 * frame : 1.5 - 0.05 * (frame - 4);
    const double noiseLevel = 0.01 * frame * frame / kFrames;
    std::vector<int16_t> synth(kFrame);
    for (int n = 0; n < kFrame; ++n) {
      const int t = kFrame * frame + n, phase = t % 50;
      const double pulse = phase < 3 ? (3 - phase) * 2000.0 : (phase == 3 ? -1500.0 : 0.0);
      synth[n] = int16_t(std::lround(level * pulse * (1 + 0.004 * n) + noiseLevel * noise()));
    }
    const int lag = 48 + frame % 6;
    const int16_t lags[2] = {int16_t(lag), int16_t(lag)};
    const int modelLags[2] = {lag, lag};
    std::vector<int16_t> samples = synth;
    int16_t work[kOrder + kFrame];
    G729DecPostFilter(state, samples.data(), lpc, lags, kSpeech, work);
    const std::vector<double> want = model.Frame(lpc, synth, modelLags);
    if (frame == 0) continue;  // no past of the pulses yet
    for (int n = 0; n < kFrame; ++n) {
      EXPECT_NEAR(samples[n], want[n], 0.01 * std::abs(want[n]) + 12) << "frame " << frame << " " << n;
    }
  }
  EXPECT_GT(model.below, 2);
  EXPECT_GT(model.between, 2);
  EXPECT_GT(model.capped, 2);
}

// Full-scale input at half the sample rate passes doubled: it saturates, and never turns into the other sign.
TEST(G729PostFilter, HighPassSaturatesInsteadOfWrapping) {
  G729DecHighPassState state = {};
  int16_t samples[kFrame];
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kFrame; ++i) samples[i] = i % 2 ? -32768 : 32767;
    G729DecHighPass(state, samples, kFrame);
    for (int i = 2; i < kFrame; ++i) EXPECT_EQ(samples[i], i % 2 ? -32768 : 32767) << round << " " << i;
  }
}

TEST(G729Noise, SidGainIndexRisesWithTheEnergy) {
  int16_t previous = 0;
  for (int exponent = -10; exponent <= 16; ++exponent) {
    const int16_t index = G729DecSidGainQuantise(16384, int16_t(exponent));
    EXPECT_GE(index, previous);
    EXPECT_LE(index, 31);
    previous = index;
  }
}

// Comfort noise after speech takes the SID's gain from the table (index 20: 1268, 25: 4009), then follows later
// SIDs by 7/8 of the old gain and 1/8 of the new. Each subframe's pulses are solved so that its energy is
// K / 4 with K = 2 g (2 x 40 g >> 6): 40 g^2 / 64, an RMS of g / 8.
TEST(G729Noise, ComfortNoiseFollowsTheSidGain) {
  static G729DecState state;
  G729DecStateInit(state);
  state.previousType = kSpeech;
  G729DecFrameParameters sid{};
  sid.type = kSid;
  int16_t lpc[2][kOrder + 1];
  struct Step {
    int index, gain;
  };
  // 1268 x 28672 / 2^15 = 1109.5 and 4009 x 4096 / 2^15 = 501.1, each rounded: 1110 + 501; then 1611 x 28672 /
  // 2^15 = 1409.6 and 1268 x 4096 / 2^15 = 158.5 (which rounds up only with the factor exactly 1/8): 1410 + 159.
  for (const Step step : {Step{20, 1268}, Step{25, 1110 + 501}, Step{20, 1410 + 159}}) {
    sid.fields[3] = int16_t(step.index);
    int16_t* excitation = state.excitation + kHistory;
    G729DecComfortNoise(state, sid, excitation, lpc);
    state.previousType = sid.type;
    EXPECT_EQ(state.noiseGain, step.gain) << step.index;
    for (int subframe = 0; subframe < 2; ++subframe) {
      double energy = 0;
      for (int i = 0; i < kSubframe; ++i)
        energy += double(excitation[kSubframe * subframe + i]) * excitation[kSubframe * subframe + i];
      EXPECT_NEAR(std::sqrt(energy / kSubframe), step.gain / 8.0, 0.01 * step.gain / 8.0)
          << step.index << " " << subframe;
    }
    std::memmove(state.excitation, state.excitation + kFrame, kHistory * sizeof(int16_t));
  }
}

// A silent level stays silent: from a gain of 0, a SID of index 0 (gain 2) smooths to (2 x 4096 + 2^14) >> 15 = 0,
// and the whole excitation is 0.
TEST(G729Noise, AZeroGainGivesSilence) {
  static G729DecState state;
  G729DecStateInit(state);
  state.previousType = kSid;
  state.noiseGain = 0;
  for (int i = 0; i < kHistory; ++i) state.excitation[i] = int16_t(1000 - 7 * i);
  G729DecFrameParameters sid{};
  sid.type = kSid;
  int16_t lpc[2][kOrder + 1];
  int16_t* excitation = state.excitation + kHistory;
  std::fill_n(excitation, kFrame, int16_t(1234));
  G729DecComfortNoise(state, sid, excitation, lpc);
  EXPECT_EQ(state.noiseGain, 0);
  EXPECT_EQ(std::count(excitation, excitation + kFrame, 0), kFrame);
}

// The SID gain table of the format.
constexpr int kSidGains[32] = {2,    5,    8,    13,   20,   32,   50,   64,    80,    101,  127,
                               160,  201,  253,  318,  401,  505,  635,  800,   1007,  1268, 1596,
                               2010, 2530, 3185, 4009, 5048, 6355, 8000, 10071, 12679, 15962};

// The SID gain index of an excitation energy L: x = L split into a high word and a 15-bit low part, times 410,
// doubled; h = 1024 log2(x) in double precision; 31 above 22111, (h + 3401) x 24 / 2^15 (at least 1) up to 4762,
// else ((h - 340) x 193 / 2^15) / 4 - 1 (at least 6). -1 where h lies within 4 of a step, where the operators'
// logarithm may fall either side. (x is a whole number, so h is never below 0 and indices 0 and 1 never come.)
int SidGainIndex(int64_t energy) {
  const int64_t high = energy >> 16, low = (energy >> 1) - high * 32768;
  const double x = double(2 * (high * 410 + ((low * 410) >> 15)));
  if (x < 1) return -1;
  const double h = 1024 * std::log2(x);
  const auto near = [h](double edge) { return std::abs(h - edge) < 4; };
  if (near(22111) || near(4762)) return -1;
  if (h > 22111) return 31;
  if (h <= 4762) {
    const double q = (h + 3401) * 24 / 32768;
    if (std::abs(q - std::round(q)) * 32768 / 24 < 4) return -1;
    return std::max(int(std::floor(q)), 1);
  }
  const double q = (h - 340) * 193 / 32768 / 4;
  if (std::abs(q - std::round(q)) * 4 * 32768 / 193 < 4) return -1;
  return std::max(int(std::floor(q)) - 1, 6);
}

// Energies over the whole range of the index, each as a 16-bit mantissa and a shift.
TEST(G729Noise, SidGainIndexFollowsTheLogarithmOfTheEnergy) {
  int checked = 0;
  for (const int64_t energy :
       {int64_t(80), int64_t(400), int64_t(2000), int64_t(16000), int64_t(65536), int64_t(1) << 20, int64_t(3) << 22,
        int64_t(1) << 26, int64_t(5) << 27, int64_t(21) << 23, int64_t(9) << 27, int64_t(1) << 30}) {
    int exponent = 0;
    while ((energy >> exponent) >= 32768) ++exponent;
    const int16_t mantissa = int16_t(energy >> exponent);
    const int want = SidGainIndex(int64_t(mantissa) << exponent);
    if (want < 0) continue;
    ++checked;
    EXPECT_EQ(G729DecSidGainQuantise(mantissa, int16_t(exponent)), want) << energy;
  }
  EXPECT_GE(checked, 9);
}

// An untransmitted frame right after speech lost its SID: the level comes from the last good frame's excitation
// energy through the index above, as the current gain at once. The LSPs of the frame become the previous ones.
TEST(G729Noise, ALostSidAfterSpeechTakesTheSpeechEnergy) {
  for (const int16_t exponent : {4, 10, 16}) {
    static G729DecState state;
    G729DecStateInit(state);
    state.previousType = kSpeech;
    state.energyMantissa = 23000;
    state.energyExponent = exponent;
    const int index = SidGainIndex(int64_t(23000) << exponent);
    ASSERT_GE(index, 0);
    G729DecFrameParameters untransmitted{};
    untransmitted.type = kUntransmitted;
    int16_t lpc[2][kOrder + 1];
    G729DecComfortNoise(state, untransmitted, state.excitation + kHistory, lpc);
    EXPECT_EQ(state.noiseGain, kSidGains[index]) << exponent;
    EXPECT_TRUE(std::equal(state.previousLsp, state.previousLsp + kOrder, state.sidLsp)) << exponent;
  }
}

// A SID frame's quantised LSF residual enters the LSF history as its newest row, as a speech frame's does.
TEST(G729Noise, SidEnvelopeEntersTheLsfHistory) {
  static G729DecState state;
  G729DecStateInit(state);
  int16_t before[4][kOrder];
  std::memcpy(before, state.lsfHistory, sizeof before);
  G729DecFrameParameters sid{};
  sid.type = kSid;
  sid.fields[1] = 7, sid.fields[2] = 3, sid.fields[3] = 20;
  int16_t lpc[2][kOrder + 1];
  G729DecComfortNoise(state, sid, state.excitation + kHistory, lpc);
  for (int row = 1; row < 4; ++row)
    EXPECT_TRUE(std::equal(before[row - 1], before[row - 1] + kOrder, state.lsfHistory[row])) << row;
  EXPECT_FALSE(std::equal(before[0], before[0] + kOrder, state.lsfHistory[0]));
}

// The Gaussian part of the noise, drawn with the 16-bit generator (seed x 31821 + 13849) from the seed 11111 that
// speech leaves: twelve draws summed and shifted right by 7 for each of 40 words, scaled to a total energy of
// (g (1 + 19043 / 2^15))^2 / 16. With no past excitation the adaptive part is silent, so every word of the first
// subframe that takes no pulse is its Gaussian word, and the four pulses are what the others add; their gain is
// limited to 5000, which the loudest SID gain (15962) reaches from some seeds.
TEST(G729Noise, GaussianPartTakesItsScale) {
  double loudestOfAll = 0;
  for (int run = 0; run < 40; ++run) {
    const int sidIndex = run == 0 ? 25 : 31;
    const int16_t start = int16_t(run < 2 ? 11111 : 1000 * run);
    static G729DecState state;
    G729DecStateInit(state);
    state.previousType = kSpeech;
    state.noiseSeed = start;
    G729DecFrameParameters sid{};
    sid.type = kSid;
    sid.fields[3] = int16_t(sidIndex);
    int16_t lpc[2][kOrder + 1];
    int16_t* excitation = state.excitation + kHistory;
    G729DecComfortNoise(state, sid, excitation, lpc);

    uint16_t seed = uint16_t(start);
    const auto draw = [&seed] {
      seed = uint16_t(seed * 31821u + 13849u);
      return int16_t(seed);
    };
    const int r0 = draw(), r1 = draw();
    draw();  // the pitch gain
    const int pulses[4] = {5 * ((r0 >> 8) & 7), 5 * ((r0 >> 12) & 7) + 1, 5 * (r1 & 7) + 2,
                           5 * ((r1 >> 5) & 7) + 3 + ((r1 >> 4) & 1)};
    double words[kSubframe], energy = 0;
    for (double& word : words) {
      int32_t sum = 0;
      for (int i = 0; i < 12; ++i) sum += draw();
      word = int16_t(sum >> 7);
      energy += word * word;
    }
    const double scale = kSidGains[sidIndex] * (1 + 19043 / 32768.0) / (4 * std::sqrt(energy));
    double cross = 0, power = 0, loudest = 0;
    for (int i = 0; i < kSubframe; ++i) {
      const double want = words[i] * scale;
      if (std::find(std::begin(pulses), std::end(pulses), i) != std::end(pulses)) {
        loudest = std::max(loudest, std::abs(excitation[i] - want));
        continue;
      }
      EXPECT_NEAR(excitation[i], want, 2 + 0.01 * std::abs(want)) << start << " " << i;
      cross += excitation[i] * want, power += want * want;
    }
    EXPECT_NEAR(cross / power, 1.0, 0.005) << start;
    EXPECT_LE(loudest, 5000 + 2 + 0.01 * 5000) << start;
    loudestOfAll = std::max(loudestOfAll, loudest);
  }
  EXPECT_GT(loudestOfAll, 4900);  // some subframe is limited
}

// The newest LSF history row of a SID frame is its residual after the spacing rule: each pair closer than 10 is
// pushed apart by half the shortfall on each side, and a pair further apart is left as it is. Over every SID
// envelope code the pairs end at least 9 apart, and wide pairs keep their width.
TEST(G729Noise, SidResidualPairsArePushedApartOnly) {
  int closest = 1 << 20, widest = 0;
  for (int first = 0; first < 32; ++first)
    for (int second = 0; second < 16; ++second) {
      static G729DecState state;
      G729DecStateInit(state);
      G729DecFrameParameters sid{};
      sid.type = kSid;
      sid.fields[1] = int16_t(first), sid.fields[2] = int16_t(second), sid.fields[3] = 20;
      int16_t lpc[2][kOrder + 1];
      G729DecComfortNoise(state, sid, state.excitation + kHistory, lpc);
      for (int j = 1; j < kOrder; ++j) {
        const int spacing = state.lsfHistory[0][j] - state.lsfHistory[0][j - 1];
        closest = std::min(closest, spacing), widest = std::max(widest, spacing);
      }
    }
  EXPECT_GE(closest, 9);
  EXPECT_LE(closest, 10);  // some pair was pushed
  EXPECT_GT(widest, 1000);
}

// A SID's mode bit picks one of the two moving-average predictors: the same indices give two envelopes.
TEST(G729Noise, SidModeBitPicksThePredictor) {
  int16_t lsp[2][kOrder];
  for (int16_t mode = 0; mode < 2; ++mode) {
    static G729DecState state;
    G729DecStateInit(state);
    G729DecFrameParameters sid{};
    sid.type = kSid;
    sid.fields[0] = mode, sid.fields[1] = 7, sid.fields[2] = 3, sid.fields[3] = 20;
    int16_t lpc[2][kOrder + 1];
    G729DecComfortNoise(state, sid, state.excitation + kHistory, lpc);
    std::memcpy(lsp[mode], state.sidLsp, sizeof lsp[mode]);
  }
  EXPECT_FALSE(std::equal(lsp[0], lsp[0] + kOrder, lsp[1]));
}

// The adaptive part of the noise repeats the past excitation from 40 to 103 words back. With a past that is
// silent from 94 words back onwards and a constant C before that, a subframe whose drawn lag is 100 or more starts
// with roughly C times the drawn pitch gain on top of its Gaussian word; a shorter lag would leave it silent.
TEST(G729Noise, RandomLagsReachFortyToOneHundredAndThreeBack) {
  constexpr int kPast = 1000;
  int checked = 0;
  for (int start = 1; start < 3000 && checked < 6; ++start) {
    uint16_t seed = uint16_t(start);
    const auto draw = [&seed] {
      seed = uint16_t(seed * 31821u + 13849u);
      return int16_t(seed);
    };
    const int r0 = draw(), r1 = draw(), pitchGain = (draw() & 0x1FFF) * 2;
    const int lag = ((r0 >> 2) & 63) + 40;
    const int pulses[4] = {5 * ((r0 >> 8) & 7), 5 * ((r0 >> 12) & 7) + 1, 5 * (r1 & 7) + 2,
                           5 * ((r1 >> 5) & 7) + 3 + ((r1 >> 4) & 1)};
    if (lag < 100 || pitchGain < 8192 || pulses[0] == 0) continue;
    double words[kSubframe], energy = 0;
    for (double& word : words) {
      int32_t sum = 0;
      for (int i = 0; i < 12; ++i) sum += draw();
      word = int16_t(sum >> 7);
      energy += word * word;
    }
    ++checked;
    static G729DecState state;
    G729DecStateInit(state);
    state.previousType = kSpeech;
    state.noiseSeed = int16_t(start);
    for (int n = -kHistory; n <= -95; ++n) state.excitation[kHistory + n] = kPast;
    G729DecFrameParameters sid{};
    sid.type = kSid;
    sid.fields[3] = 28;  // 8000
    int16_t lpc[2][kOrder + 1];
    G729DecComfortNoise(state, sid, state.excitation + kHistory, lpc);
    const double gaussian = words[0] * 8000 * (1 + 19043 / 32768.0) / (4 * std::sqrt(energy));
    const double adaptive = state.excitation[kHistory] - gaussian;
    EXPECT_GT(adaptive, 0.5 * kPast * pitchGain / 32768.0) << start << " lag " << lag;
    EXPECT_LT(adaptive, 1.2 * kPast * pitchGain / 32768.0) << start << " lag " << lag;
  }
  EXPECT_EQ(checked, 6);
}

// One noise subframe in double precision, from the draws of the 16-bit generator: lag and fraction, four pulse
// positions and signs and the pitch gain (Q15, at most 0.5), the Gaussian words at their scale (as above), the
// adaptive part of a linear ramp u(m) = S (m + 58) of past words, which any interpolation at a delay of T + f / 3
// gives back as S (n - T - f / 3 + 58), and the pulse gain x that brings the energy to T = 40 g^2 / 64: the root of
// smaller magnitude of 4 x^2 + 2 B x + N - T = 0, with N the energy of the words before the pulses and B their
// signed sum at the pulse positions. When that has no root, the Gaussian words alone take pulses that add 0.75 T:
// 4 x^2 + 2 B x - 0.75 T = 0 on the Gaussian words. The gain is limited to 5000.
struct NoiseSubframeModel {
  int lag = 0, fraction = 0, pulses[4] = {}, signs[4] = {};
  double pitchGain = 0, base[kSubframe] = {}, gaussian[kSubframe] = {}, pulse = 0;
  bool gaussianOnly = false;

  NoiseSubframeModel(int16_t start, double gain, double slope) {
    uint16_t seed = uint16_t(start);
    const auto draw = [&seed] {
      seed = uint16_t(seed * 31821u + 13849u);
      return int(int16_t(seed));
    };
    const int r0 = draw(), r1 = draw();
    fraction = (r0 & 3) - 1 == 2 ? 0 : (r0 & 3) - 1;
    lag = ((r0 >> 2) & 63) + 40;
    const int p[4] = {5 * ((r0 >> 8) & 7), 5 * ((r0 >> 12) & 7) + 1, 5 * (r1 & 7) + 2,
                      5 * ((r1 >> 5) & 7) + 3 + ((r1 >> 4) & 1)};
    const int b[4] = {(r0 >> 11) & 1, (r0 >> 15) & 1, (r1 >> 3) & 1, (r1 >> 8) & 1};
    for (int i = 0; i < 4; ++i) pulses[i] = p[i], signs[i] = b[i] ? 1 : -1;
    pitchGain = (draw() & 0x1FFF) * 2 / 32768.0;
    double energy = 0;
    for (double& word : gaussian) {
      int32_t sum = 0;
      for (int i = 0; i < 12; ++i) sum += draw();
      word = int16_t(sum >> 7);
      energy += word * word;
    }
    const double scale = gain * (1 + 19043 / 32768.0) / (4 * std::sqrt(energy));
    for (int n = 0; n < kSubframe; ++n) {
      gaussian[n] *= scale;
      base[n] = gaussian[n] + pitchGain * slope * (n - lag - fraction / 3.0 + 58);
    }
    const double target = 40 * gain * gain / 64;
    double power = 0, cross = 0;
    for (const double word : base) power += word * word;
    for (int i = 0; i < 4; ++i) cross += signs[i] * base[pulses[i]];
    double discriminant = cross * cross - 4 * (power - target);
    if (discriminant < 0) {
      gaussianOnly = true;
      std::copy(std::begin(gaussian), std::end(gaussian), base);
      cross = 0;
      for (int i = 0; i < 4; ++i) cross += signs[i] * base[pulses[i]];
      discriminant = cross * cross + 4 * 0.75 * target;
    }
    const double root = std::sqrt(discriminant);
    pulse = std::abs(-cross + root) <= std::abs(-cross - root) ? (-cross + root) / 4 : (-cross - root) / 4;
    pulse = std::clamp(pulse, -5000.0, 5000.0);
  }
  bool IsPulse(int n) const { return std::find(std::begin(pulses), std::end(pulses), n) != std::end(pulses); }
};

// The first noise subframe after a ramp of past excitation, against the model: the words without a pulse show
// the adaptive part's delay (to a tenth of a word, fractions are a third) and the Gaussian part; the pulse words
// show the pulse gain and its signs. A gentle ramp under a loud level keeps the pulses on the full equation, a
// steep one under a quiet level sends them to the Gaussian words alone.
TEST(G729Noise, NoiseSubframeFollowsItsDraws) {
  struct Case {
    int sidIndex;
    double slope;
    bool gaussianOnly;
  };
  for (const Case c : {Case{28, 30, false}, Case{31, 30, false}, Case{15, 200, true}, Case{22, 120, true}}) {
    int checked = 0, fractions[3] = {};
    for (int start = 1; start < 4000 && checked < 12; start += 7) {
      const double gain = kSidGains[c.sidIndex];
      const NoiseSubframeModel model(int16_t(start), gain, c.slope);
      if (model.lag < 52 || model.pitchGain < 0.3 || model.gaussianOnly != c.gaussianOnly) continue;
      ++checked;
      ++fractions[model.fraction + 1];
      static G729DecState state;
      G729DecStateInit(state);
      state.previousType = kSpeech;
      state.noiseSeed = int16_t(start);
      for (int m = -kHistory; m < 0; ++m) state.excitation[kHistory + m] = int16_t(std::lround(c.slope * (m + 58)));
      G729DecFrameParameters sid{};
      sid.type = kSid;
      sid.fields[3] = int16_t(c.sidIndex);
      int16_t lpc[2][kOrder + 1];
      const int16_t* excitation = state.excitation + kHistory;
      G729DecComfortNoise(state, sid, state.excitation + kHistory, lpc);
      double delay = 0;
      int words = 0;
      for (int n = 0; n < kSubframe; ++n) {
        if (model.IsPulse(n)) continue;
        EXPECT_NEAR(excitation[n], model.base[n], 3 + 0.005 * std::abs(model.base[n])) << start << " " << n;
        if (!c.gaussianOnly) {
          delay += n + 58 - (excitation[n] - model.gaussian[n]) / (model.pitchGain * c.slope);
          ++words;
        }
      }
      if (!c.gaussianOnly) {
        EXPECT_NEAR(delay / words, model.lag + model.fraction / 3.0, 0.1) << start << " lag " << model.lag;
      }
      for (int i = 0; i < 4; ++i) {
        const int n = model.pulses[i];
        const double want = model.base[n] + model.signs[i] * model.pulse;
        EXPECT_NEAR(excitation[n], want, 4 + 0.005 * std::abs(model.pulse)) << start << " pulse " << i;
      }
    }
    EXPECT_EQ(checked, 12) << c.sidIndex;
    if (!c.gaussianOnly) {
      EXPECT_TRUE(fractions[0] > 0 && fractions[1] > 0 && fractions[2] > 0) << c.sidIndex;
    }
  }
}

// The frame driver's silence bookkeeping, frame by frame: an erased frame is speech concealment after speech and
// comfort noise after a SID or an untransmitted frame; only a frame that was not erased saves its excitation
// energy (which a lost SID after speech takes its level from); every speech frame restarts the noise seed at
// 11111, so that each silence period begins with the same noise.
TEST(G729Noise, FrameTypesOfErasedFramesAndTheSavedEnergy) {
  static G729DecState state;
  static G729DecFrameWork work;
  G729DecStateInit(state);
  int16_t out[kFrame];
  const auto frame = [&](int count, bool erased, bool speechBits) {
    std::vector<int16_t> serial = {kSync, int16_t(count)};
    for (int i = 0; i < count; ++i)
      serial.push_back(erased && i == 0 ? 0 : (speechBits && i % 3 == 0 ? kBitOne : kBitZero));
    G729DecParameters(serial.data(), work.parameters);
    G729DecFrameDecode(state, work, out);
  };
  for (int i = 0; i < 3; ++i) frame(80, false, true);
  EXPECT_EQ(state.previousType, kSpeech);
  EXPECT_EQ(state.noiseSeed, 11111);
  const int16_t mantissa = state.energyMantissa, exponent = state.energyExponent;
  // The saved energy is mantissa x 2^exponent: the sum of 2 x^2 over the frame's excitation.
  double energy = 0;
  for (int i = kHistory - kFrame; i < kHistory; ++i) energy += 2.0 * state.excitation[i] * state.excitation[i];
  EXPECT_NEAR(mantissa * std::exp2(exponent), std::min(energy, 2147483647.0), 0.001 * energy);
  frame(80, true, true);  // erased speech: concealed as speech, its energy not saved
  EXPECT_EQ(state.previousType, kSpeech);
  EXPECT_EQ(state.energyMantissa, mantissa);
  EXPECT_EQ(state.energyExponent, exponent);
  frame(16, false, false);  // SID
  EXPECT_EQ(state.previousType, kSid);
  EXPECT_EQ(state.sharpening, 3277);  // back to its least
  EXPECT_NE(state.noiseSeed, 11111);
  frame(80, true, true);  // erased after a SID: comfort noise, as an untransmitted frame
  EXPECT_EQ(state.previousType, kUntransmitted);
  frame(0, false, false);
  EXPECT_EQ(state.previousType, kUntransmitted);
  frame(80, false, true);
  EXPECT_EQ(state.previousType, kSpeech);
  EXPECT_EQ(state.noiseSeed, 11111);
}

// An erased speech frame, per subframe: the pitch gain x 29491 / 2^15 (at most 29491), the code gain x 32111 /
// 2^15, a new energy predictor value of the mean of the four less 4096 (at least -14336), the last lag again and
// one longer for the next, and two draws of the erasure generator for the pulses. From 16384, 30000, {-1000, -2000,
// -3000, -4000} and lag 60: 14745 then 13270, 29398 then 28808, -6596 then -7245, lag 62; the sharpening takes the
// pitch gain within 3277 to 13017.
TEST(G729Excitation, ErasedFramesDecayTheGainsAndRepeatTheLag) {
  static G729DecState state;
  static G729DecFrameWork work;
  G729DecStateInit(state);
  state.pitchGainQ14 = 16384, state.codeGainQ1 = 30000;
  const int16_t history[4] = {-1000, -2000, -3000, -4000};
  std::memcpy(state.energyHistory, history, sizeof history);
  std::vector<int16_t> serial = {kSync, 80, 0};  // a bit word of 0: erased
  serial.resize(82, kBitZero);
  G729DecParameters(serial.data(), work.parameters);
  ASSERT_NE(work.parameters.erased, 0);
  int16_t out[kFrame];
  G729DecFrameDecode(state, work, out);
  EXPECT_EQ(state.pitchGainQ14, 13270);
  EXPECT_EQ(state.codeGainQ1, 28808);
  const int16_t want[4] = {-7245, -6596, -1000, -2000};
  EXPECT_TRUE(std::equal(want, want + 4, state.energyHistory));
  EXPECT_EQ(state.previousLag, 62);
  EXPECT_EQ(state.sharpening, 13017);
  uint16_t seed = 21845;
  for (int i = 0; i < 4; ++i) seed = uint16_t(seed * 31821u + 13849u);
  EXPECT_EQ(state.erasureSeed, int16_t(seed));
  // A quiet history is held at -14336.
  std::fill_n(state.energyHistory, 4, int16_t(-14000));
  G729DecFrameDecode(state, work, out);
  EXPECT_EQ(state.energyHistory[0], -14336);
  EXPECT_EQ(state.energyHistory[1], -14336);
  // The largest pitch gain decays from 32767 to 29490 and 26540; the lag stops at 143.
  state.pitchGainQ14 = 32767;
  state.previousLag = 142;
  G729DecFrameDecode(state, work, out);
  EXPECT_EQ(state.pitchGainQ14, 26540);
  EXPECT_EQ(state.previousLag, 143);
  G729DecFrameDecode(state, work, out);
  EXPECT_EQ(state.previousLag, 143);
}

// An erased speech frame takes its pulses from the erasure generator: 13 bits of positions (tracks 5 m, 5 m + 1,
// 5 m + 2 from three bits each, then 5 m + 3 + bit 9 from bits 10 to 12) and four sign bits (1 for positive).
// Over a silent past the first subframe, whose lag is 60, is those four pulses alone. Seeds are picked to cover
// the top position bit and the last sign bit both ways.
TEST(G729Excitation, ErasedFramesTakeRandomPulses) {
  int topBits = 0, lastSigns = 0;
  for (int start = 1; start <= 12; ++start) {
    static G729DecState state;
    static G729DecFrameWork work;
    G729DecStateInit(state);
    state.codeGainQ1 = 30000;
    state.erasureSeed = int16_t(start);
    std::vector<int16_t> serial = {kSync, 80, 0};  // a bit word of 0: erased
    serial.resize(82, kBitZero);
    G729DecParameters(serial.data(), work.parameters);
    int16_t out[kFrame];
    G729DecFrameDecode(state, work, out);

    uint16_t seed = uint16_t(start);
    const auto draw = [&seed] {
      seed = uint16_t(seed * 31821u + 13849u);
      return int(seed);
    };
    const int positions = draw() & 0x1FFF, signs = draw() & 0xF;
    topBits += (positions >> 12) & 1, lastSigns += (signs >> 3) & 1;
    int want[kSubframe] = {};
    const int m[4] = {5 * (positions & 7), 5 * ((positions >> 3) & 7) + 1, 5 * ((positions >> 6) & 7) + 2,
                      5 * ((positions >> 10) & 7) + 3 + ((positions >> 9) & 1)};
    for (int k = 0; k < 4; ++k) want[m[k]] = (signs >> k) & 1 ? 1 : -1;
    const int16_t* excitation = state.excitation + kHistory - kFrame;
    for (int i = 0; i < kSubframe; ++i) {
      const int sign = excitation[i] > 0 ? 1 : excitation[i] < 0 ? -1 : 0;
      EXPECT_EQ(sign, want[i]) << start << " " << i;
    }
  }
  EXPECT_TRUE(topBits > 0 && topBits < 12);
  EXPECT_TRUE(lastSigns > 0 && lastSigns < 12);
}

// A noise frame's first subframe takes the coefficients of the mean of the last frame's LSPs and the SID's, the
// second those of the SID's, which become the last frame's.
TEST(G729Noise, NoiseFramesInterpolateFromTheLastSpectrum) {
  static G729DecState state;
  G729DecStateInit(state);
  const int16_t before[kOrder] = {31000, 28000, 22000, 12000, 5000, -3000, -9000, -17000, -23000, -29000};
  const int16_t sid[kOrder] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
  std::memcpy(state.previousLsp, before, sizeof before);
  std::memcpy(state.sidLsp, sid, sizeof sid);
  state.previousType = kUntransmitted;
  G729DecFrameParameters parameters{};
  parameters.type = kUntransmitted;
  int16_t excitation[kFrame], lpc[2][kOrder + 1];
  G729DecComfortNoise(state, parameters, excitation, lpc);
  int16_t middle[kOrder];
  for (int i = 0; i < kOrder; ++i) middle[i] = int16_t((before[i] + sid[i]) / 2);
  const std::vector<double> first = LpcFromLsp(middle), second = LpcFromLsp(sid);
  for (int i = 0; i <= kOrder; ++i) {
    EXPECT_NEAR(lpc[0][i], 4096 * first[i], 3) << i;
    EXPECT_NEAR(lpc[1][i], 4096 * second[i], 3) << i;
  }
  EXPECT_TRUE(std::equal(sid, sid + kOrder, state.previousLsp));
}

// A good frame whose first lag fails its parity check takes the last lag instead (60 after a reset), as an erased
// frame does; the same frame without the error decodes its index (150: (150 + 2) / 3 + 19 = 69).
TEST(G729Excitation, AParityErrorRepeatsTheLastLag) {
  static G729DecState state;
  static G729DecFrameWork work;
  int16_t out[kFrame];
  for (const int16_t parityError : {int16_t(1), int16_t(0)}) {
    G729DecStateInit(state);
    work.parameters = G729DecFrameParameters{};
    work.parameters.type = kSpeech;
    work.parameters.fields[2] = 150;
    work.parameters.fields[3] = parityError;
    G729DecFrameDecode(state, work, out);
    EXPECT_EQ(work.lags[0], parityError ? 60 : 69) << parityError;
  }
}

// ---- Through the operations ----

struct Decoder {
  explicit Decoder(uint32_t channels = 1, uint32_t format = G729DecSerial) {
    const G729DecConfig config = {12, channels, format};
    result = kG729DecOps.open(&handle, &defaults, &config, nullptr, 0);
  }
  ~Decoder() {
    if (handle != nullptr) kG729DecOps.close(handle);
  }
  Result Decode(const std::vector<uint8_t>& input, uint32_t outSize = 320) {
    out.assign(outSize, 0xAA);
    flags = 7;
    return kG729DecOps.decode(handle, nullptr, input.data(), uint32_t(input.size()), &used, out.data(), outSize,
                              &written, 0, &flags);
  }
  CodecOpenDefaults defaults = {{32, 256, 0, 0, 1, 0, 0, 0}};
  void* handle = nullptr;
  Result result = E_FAIL;
  std::vector<uint8_t> out;
  uint32_t used = 0, written = 0, flags = 0;
};

std::vector<uint8_t> Serial(int count, int16_t sync = kSync, int16_t bit = kBitZero) {
  std::vector<uint8_t> bytes;
  auto put = [&](int16_t word) { bytes.push_back(uint8_t(word)), bytes.push_back(uint8_t(uint16_t(word) >> 8)); };
  put(sync);
  put(int16_t(count));
  for (int i = 0; i < count; ++i) put(bit);
  return bytes;
}

TEST(G729Ops, SerialFraming) {
  Decoder d;
  ASSERT_EQ(d.result, S_OK);
  EXPECT_EQ(d.Decode(Serial(80)), S_OK);
  EXPECT_EQ(d.used, 164u);
  EXPECT_EQ(d.written, 160u);
  EXPECT_EQ(d.flags, 0u);
  EXPECT_EQ(d.Decode(Serial(81)), E_FAIL);
  EXPECT_EQ(d.used, 0u);
  EXPECT_EQ(d.Decode(Serial(-1)), E_FAIL);
  // A serial frame cut by the end of the input asks for the rest of it, and decodes once that has come.
  const std::vector<uint8_t> whole = Serial(80, kSync, kBitOne);
  for (std::size_t cut : {std::size_t{3}, std::size_t{100}, whole.size() - 1}) {
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
    EXPECT_EQ(d.Decode(part), CodecErrNeedInput) << cut;
    EXPECT_EQ(d.used, 0u);
    EXPECT_EQ(d.written, 0u);
  }
  EXPECT_EQ(d.Decode(whole), S_OK);
  EXPECT_EQ(d.used, 164u);
  EXPECT_EQ(d.flags, 0u);
  // An untransmitted frame, a damaged synchronisation word (erased), then two frames of which one is used.
  EXPECT_EQ(d.Decode(Serial(0)), S_OK);
  EXPECT_EQ(d.used, 4u);
  EXPECT_EQ(d.Decode(Serial(0, 0x1234)), S_OK);
  std::vector<uint8_t> two = Serial(16);
  const std::vector<uint8_t> more = Serial(80);
  two.insert(two.end(), more.begin(), more.end());
  EXPECT_EQ(d.Decode(two), S_OK);
  EXPECT_EQ(d.used, 36u);
  const uint8_t none = 0;
  EXPECT_EQ(kG729DecOps.decode(d.handle, nullptr, &none, 0, &d.used, d.out.data(), 320, &d.written, 0, &d.flags),
            CodecErrNeedInput);
}

TEST(G729Ops, PackedFramingAndStereo) {
  Decoder d(2, G729DecPacked);
  ASSERT_EQ(d.result, S_OK);
  const std::vector<uint8_t> frame = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22};
  EXPECT_EQ(d.Decode(frame, 319), CodecErrOutputTooSmall);
  std::vector<uint8_t> eleven = frame;
  eleven.push_back(0);
  EXPECT_EQ(d.Decode(eleven), E_FAIL);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(d.Decode(frame), S_OK);
  EXPECT_EQ(d.written, 320u);
  bool loud = false;
  for (int i = 0; i < 320; i += 4) {
    EXPECT_EQ(d.out[i], d.out[i + 2]);
    EXPECT_EQ(d.out[i + 1], d.out[i + 3]);
    loud |= d.out[i] != 0 || d.out[i + 1] != 0;
  }
  EXPECT_TRUE(loud);
  EXPECT_EQ(d.Decode({0x80, 0x00}), S_OK);
  EXPECT_EQ(d.used, 2u);
}

TEST(G729Ops, ConfigurationAndQueries) {
  EXPECT_EQ(Decoder(0).result, E_INVALIDARG);
  EXPECT_EQ(Decoder(1, 2).result, E_INVALIDARG);
  Decoder d(3, G729DecPacked);
  ASSERT_EQ(d.result, S_OK);
  G729DecConfig config = {};
  uint32_t size = 0;
  ASSERT_EQ(kG729DecOps.getParam(d.handle, CodecParamFormat, &config, sizeof config, &size), S_OK);
  EXPECT_EQ(config.size, 12u);
  EXPECT_EQ(config.channels, 1u);
  EXPECT_EQ(config.inputFormat, 1u);
  EXPECT_EQ(kG729DecOps.setParam(d.handle, CodecParamFormat, &config, sizeof config), S_OK);
  config.channels = 0;
  EXPECT_EQ(kG729DecOps.setParam(d.handle, CodecParamFormat, &config, sizeof config), E_INVALIDARG);
  config = {12, 2, 0};
  EXPECT_EQ(kG729DecOps.setParam(d.handle, CodecParamFormat, &config, 11), E_INVALIDARG);
  EXPECT_EQ(kG729DecOps.setParam(d.handle, CodecParamFormat, &config, sizeof config), S_OK);
  EXPECT_EQ(d.Decode(Serial(80), 640), S_OK);
  EXPECT_EQ(d.written, 320u);

  BufferRequirements requirements = {};
  EXPECT_EQ(kG729DecOps.getParam(nullptr, CodecParamBufferRequirements, &requirements, 20, &size), S_OK);
  EXPECT_EQ(requirements.size, 0u);  // the size word is left
  EXPECT_EQ(kG729DecOps.getParam(nullptr, CodecParamFormat, &config, sizeof config, &size), E_POINTER);
  StreamDescription description = {};
  EXPECT_EQ(kG729DecOps.getParam(nullptr, CodecParamStreamDescription, &description, 304, &size), E_POINTER);
  ASSERT_EQ(kG729DecOps.getParam(d.handle, CodecParamStreamDescription, &description, 304, &size), S_OK);
  EXPECT_STREQ(description.codecName, "G.729");
  EXPECT_STREQ(description.formatText, "1@8.000000KHz");
  EXPECT_EQ(description.channels, 2u);
}

}  // namespace
}  // namespace zkaudec::testing
