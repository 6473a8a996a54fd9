#include "decoders/speech/g723/g723.h"
#include "decoders/speech/g723/basic_ops.h"
#include "decoders/speech/g723/core.h"

#include <zkaudec/speech.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace zkaudec::testing {
namespace {

using namespace g723;

TEST(G723Operators, DepartFromTheCommonOnes) {
  EXPECT_EQ(g723::BasicOpNegate(-32768), -32768);
  EXPECT_EQ(BasicOpAbs(-32768), 32767);
  EXPECT_EQ(g723::BasicOpShl(1, 16), 32767);
  EXPECT_EQ(g723::BasicOpShl(1, 31), -32768);
  EXPECT_EQ(g723::BasicOpShl(1, 40), 0);
  EXPECT_EQ(g723::BasicOpShl(3, 257), 6);
  EXPECT_EQ(BasicOpDivS(7, 5), 32767);
  EXPECT_EQ(BasicOpDivL(0x40000000, 0x4000), 32767);
  EXPECT_EQ(BasicOpSqrt(0x40000000), 23170);
  EXPECT_EQ(BasicOpSqrt(0), 0);
  EXPECT_EQ(g723::BasicOpMpy32x16(INT32_MIN, -32768), INT32_MIN);
  int16_t seed = 0;
  EXPECT_EQ(G723DecRandom(&seed), 259);
  EXPECT_EQ(G723DecRandom(&seed), 4126);
  EXPECT_EQ(G723DecRandom(&seed), -12783);
}

// The synthesis adds a[i] m[i] / 2^13: the coefficients are the negated ones of A(z), the product of the
// two LSP polynomials, with an LSP word of 32768 standing for half the sample rate.
TEST(G723Lpc, LspToLpcFollowsThePolynomialProduct) {
  const int16_t lsp[kOrder] = {3131, 4721, 7690, 10806, 13872, 16495, 19752, 22260, 25484, 27718};
  auto product = [&](int first) {
    std::vector<double> p = {1.0};
    for (int k = first; k < kOrder; k += 2) {
      std::vector<double> next(p.size() + 2, 0.0);
      const double c = -2.0 * std::cos(M_PI * lsp[k] / 32768.0);
      for (std::size_t i = 0; i < p.size(); ++i) next[i] += p[i], next[i + 1] += c * p[i], next[i + 2] += p[i];
      p = next;
    }
    return p;
  };
  const std::vector<double> f1 = product(0), f2 = product(1);
  int16_t a[kOrder];
  G723DecLspToLpc(lsp, a);
  for (int i = 1; i <= kOrder; ++i) {
    const double expected = ((f1[i] + f1[i - 1]) + (f2[i] - f2[i - 1])) / 2;
    EXPECT_NEAR(-a[i - 1] / 8192.0, expected, 4e-3) << "coefficient " << i;
  }
}

// The formant post-filter and the gain scaling in double precision, per subframe of 60 with coefficients a
// (the negated ones of A(z), Q13): A(z/0.65) / A(z/0.75), then 1 + t/z with t = -k/2 for k the partial
// correlation r1 / (2 r0) of the subframe smoothed by 3/4; then the gain g, smoothed by 15/16 a sample towards
// sqrt(E in / E out) (1 for silence), times 2 x 17/16.
class FormantPostFilterModel {
 public:
  std::vector<double> Subframe(const int16_t* a, const std::vector<int16_t>& x) {
    double r0 = 0, r1 = 0;
    for (int i = 0; i < kSubframe; ++i) r0 += double(x[i]) * x[i];
    for (int i = 1; i < kSubframe; ++i) r1 += double(x[i]) * x[i - 1];
    correlation_ = 0.75 * correlation_ + 0.25 * (r0 > 0 ? r1 / (2 * r0) : 0);
    const double tilt = -correlation_ / 2;
    std::vector<double> y(kSubframe);
    double energyIn = 0, energyOut = 0;
    for (int n = 0; n < kSubframe; ++n) {
      double v = x[n];
      for (int j = 0; j < kOrder; ++j) {
        v -= a[j] / 8192.0 * std::pow(0.65, j + 1) * in_[kOrder - 1 - j];
        v += a[j] / 8192.0 * std::pow(0.75, j + 1) * out_[kOrder - 1 - j];
      }
      y[n] = v + tilt * out_[kOrder - 1];
      std::memmove(in_, in_ + 1, (kOrder - 1) * sizeof(double));
      std::memmove(out_, out_ + 1, (kOrder - 1) * sizeof(double));
      in_[kOrder - 1] = x[n];
      out_[kOrder - 1] = v;
      energyIn += double(x[n]) * x[n];
      energyOut += y[n] * y[n];
    }
    const double target = energyIn > 0 && energyOut > 0 ? std::sqrt(energyIn / energyOut) : 1.0;
    for (double& v : y) {
      gain_ = 15.0 / 16 * gain_ + target / 16;
      v *= 2 * 17.0 / 16 * gain_;
    }
    return y;
  }

 private:
  double in_[kOrder] = {}, out_[kOrder] = {}, correlation_ = 0, gain_ = 1;
};

// The formant post-filter and gain scaling against the model over three frames of four subframes, the first
// subframe silent, the others tones with two spectra; the filters' memories, the smoothed correlation and the gain
// run on across subframes and frames.
TEST(G723PostFilter, FormantFilterAndGainFollowTheModel) {
  const int16_t lsps[2][kOrder] = {{3131, 4721, 7690, 10806, 13872, 16495, 19752, 22260, 25484, 27718},
                                   {2500, 5000, 8000, 11000, 13000, 17000, 20000, 23000, 26000, 29000}};
  int16_t a[2][kOrder];
  for (int k = 0; k < 2; ++k) G723DecLspToLpc(lsps[k], a[k]);
  static G723DecState state;
  G723DecStateInit(state);
  FormantPostFilterModel model;
  for (int sub = 0; sub < 12; ++sub) {
    std::vector<int16_t> x(kSubframe, 0);
    if (sub > 0) {
      for (int n = 0; n < kSubframe; ++n) {
        const int t = kSubframe * sub + n;
        x[n] = int16_t(std::lround(3000 * std::sin(0.3 * t) + 1500 * std::sin(2.1 * t + 1)));
      }
    }
    const int16_t* coefficients = a[(sub / 2) & 1];
    const std::vector<double> want = model.Subframe(coefficients, x);
    std::vector<int16_t> words = x;
    const int32_t energy = G723DecFormantPostFilter(state, words.data(), coefficients);
    G723DecGainScale(state, words.data(), energy);
    for (int n = 0; n < kSubframe; ++n) {
      EXPECT_NEAR(words[n], want[n], 0.004 * std::abs(want[n]) + 4) << "subframe " << sub << " " << n;
    }
  }
}

// The formant post-filter's tilt compensation is t = (-smoothed correlation / 2) with its two low bits cleared. With
// no envelope (all coefficients 0) the filter passes its input, and word i becomes x(i) + t x(i - 1) / 2^15,
// rounded: (2^16 x(i) + 2 t x(i - 1) + 2^15) / 2^16, x(-1) being the last word of the subframe before. Level and
// sign patterns move the smoothed correlation to values whose half has low bits to clear.
TEST(G723PostFilter, TiltCompensationDropsTheLowBits) {
  static G723DecState state;
  G723DecStateInit(state);
  const int16_t a[kOrder] = {};
  int previous = 0, cleared = 0;
  for (int sub = 0; sub < 8; ++sub) {
    int16_t words[kSubframe];
    for (int n = 0; n < kSubframe; ++n)
      words[n] = int16_t(sub % 3 == 1 ? (n % 2 ? -9000 : 9000) : 4000 + 1500 * sub + 50 * (n % 7));
    const std::vector<int16_t> x(words, words + kSubframe);
    G723DecFormantPostFilter(state, words, a);
    const int half = -state.partialCorrelation >> 1;
    const int t = half & ~3;
    cleared += half != t;
    for (int n = 0; n < kSubframe; ++n) {
      const int64_t last = n == 0 ? previous : x[n - 1];
      EXPECT_EQ(words[n], ((int64_t(x[n]) << 16) + 2 * t * last + 32768) >> 16) << sub << " " << n;
    }
    previous = x[kSubframe - 1];
  }
  EXPECT_GE(cleared, 3);
}

// The pitch post-filter of a subframe that repeats its past at the lag (period 60, searched from 57 to 63): the
// gain is the rate's weight (0.1875 at 6.3 kbit/s, 0.25 at 5.3) times C / E, at most 1, for the correlation C
// with the past and the past's energy E, and the scaling sqrt(T / (T + 2 g C + g^2 E)) keeps the subframe's
// energy T. The last subframe has no future to search; a past twice as loud gives C / E = 1/2, and a past with
// a tone at 11 cycles (orthogonal to the subframe at every lag) of twice its energy gives C^2 / (T E) = 1/3, still
// above the 1/4 at and below which the filter is off (index 0, gain 0, scaling 1); four times, 1/5: off. (The
// words are kept small enough that no sum saturates.)
TEST(G723PostFilter, PitchPostFilterFollowsTheRatesWeight) {
  struct Case {
    int16_t rate;
    int subframe;
    double pastLevel, pastTone, weight;
  };
  for (const Case c :
       {Case{kRate63, 1, 1, 0, 0.1875}, Case{kRate53, 1, 1, 0, 0.25}, Case{kRate63, 3, 2, 0, 0.1875},
        Case{kRate53, 3, 2, 0, 0.25}, Case{kRate53, 3, 1, 2236, 0.25}, Case{kRate53, 3, 1, 3162, 0.25}}) {
    int16_t buffer[kBuffer];
    const int start = kMaxLag + kSubframe * c.subframe;
    for (int n = 0; n < kBuffer; ++n) {
      const double wave = 1500 * std::sin(2 * M_PI * 3 * n / 60) + 500 * std::cos(2 * M_PI * 7 * n / 60 + 0.4);
      const double tone = c.pastTone * std::sin(2 * M_PI * 11 * n / 60);
      buffer[n] = int16_t(std::lround(n < start ? c.pastLevel * wave + tone : wave));
    }
    double t = 0, cross = 0, e = 0;
    for (int i = start; i < start + kSubframe; ++i)
      t += double(buffer[i]) * buffer[i], cross += double(buffer[i]) * buffer[i - 60],
          e += double(buffer[i - 60]) * buffer[i - 60];
    const bool on = cross * cross > t * e / 4;
    const double g = on ? c.weight * std::min(cross / e, 1.0) : 0;
    const double scaling = std::sqrt(t / (t + 2 * g * cross + g * g * e));
    const G723DecPitchPostFilter filter = G723DecPitchPostFilterParams(c.rate, buffer, 60, c.subframe);
    EXPECT_EQ(std::abs(filter.index), on ? 60 : 0) << c.rate << " " << c.subframe;
    EXPECT_NEAR(filter.scalingQ15 / 32768.0, scaling, 0.002) << c.rate << " " << c.subframe;
    EXPECT_NEAR(filter.gainQ15 / 32768.0, g * scaling, 0.002) << c.rate << " " << c.subframe;
  }
}

// The gain scaling of a subframe whose input or output is silent takes the target gain 4096: from a gain of 0,
// word by word gain = (61440 gain + 4096 x 4096 + 2^15) / 2^16 (so 256, 496, ...), and each word times
// factor = gain + gain / 16, as (32 word factor + 2^15) / 2^16.
TEST(G723PostFilter, GainScalingOfASilentSubframeTakes4096) {
  for (const int32_t inputEnergy : {0, 123456}) {
    static G723DecState state;
    G723DecStateInit(state);
    state.scaleGain = 0;
    const int16_t word = inputEnergy == 0 ? 1000 : 0;
    int16_t words[kSubframe];
    std::fill_n(words, kSubframe, word);
    G723DecGainScale(state, words, inputEnergy);
    int64_t gain = 0;
    for (int i = 0; i < kSubframe; ++i) {
      gain = (61440 * gain + 4096 * 4096 + 32768) >> 16;
      const int64_t factor = gain + (gain >> 4);
      EXPECT_EQ(words[i], (32 * word * factor + 32768) >> 16) << inputEnergy << " " << i;
    }
    EXPECT_EQ(state.scaleGain, gain) << inputEnergy;
  }
}

// A 5.3 kbit/s pulse whose position lies past the subframe (8 x 7 + 2k + grid from 60 on) is no pulse.
TEST(G723Excitation, PulsesPastTheSubframeAreDropped) {
  G723DecSubframe s = {};
  s.positions = 0xFFF;  // every pulse at group 7
  s.signs = 0xF;
  s.fixedGain = 23;
  s.adaptiveGain = 0;  // no pitch enhancement
  for (int16_t grid : {0, 1}) {
    s.grid = grid;
    int16_t guarded[kSubframe + 8];
    for (int16_t& w : guarded) w = 77;
    G723DecFixedVector(kRate53, s, 60, 3, guarded);
    EXPECT_EQ(guarded[56 + grid], 6623);
    EXPECT_EQ(guarded[58 + grid], 6623);
    for (int i = 0; i < kSubframe; ++i)
      if (i != 56 + grid && i != 58 + grid) {
        EXPECT_EQ(guarded[i], 0) << i;
      }
    for (int i = kSubframe; i < kSubframe + 8; ++i) EXPECT_EQ(guarded[i], 77) << i;  // nothing written past it
  }
}

TEST(G723Excitation, PositionIndexAtTheLimitHasNoPulses) {
  G723DecSubframe s = {};
  s.positions = 593775;
  s.fixedGain = 10;
  int16_t out[kSubframe];
  G723DecFixedVector(kRate63, s, 60, 0, out);
  for (int16_t w : out) EXPECT_EQ(w, 0);
  s.positions = 0;  // the first six slots
  G723DecFixedVector(kRate63, s, 60, 0, out);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[2 * i], 55) << i;
}

TEST(G723Noise, SidGainCodes) {
  EXPECT_EQ(G723DecSidGainDecode(63), 11008);
  EXPECT_EQ(G723DecSidGainDecode(0), 0);
  EXPECT_EQ(G723DecSidGainQuantise(0, 0), 0);
  // The index rises with the energy and stays within its six bits.
  for (int16_t shift : {int16_t(-2), int16_t(0), int16_t(3)}) {
    int16_t previous = 0;
    for (int32_t energy = 0; energy < 32768; energy += 97) {
      const int16_t index = G723DecSidGainQuantise(int16_t(energy), shift);
      EXPECT_GE(index, previous) << energy;
      EXPECT_LE(index, 63);
      previous = index;
    }
  }
}

// The quantiser gives the nearest level of its segment: x = E 2^(16 - 2 s) x 273 / 2^15 (floored), the segment
// by the bounds 2048, 18432 and 231233 (63 from there), and the index 16 x segment + j of the nearest 2 t^2 with
// t = base + j 2^(segment + 1) (bases 0, 32, 96). Values of x near the middle of two levels are passed over.
TEST(G723Noise, SidGainIndexIsTheNearestLevel) {
  const int bases[3] = {0, 32, 96};
  int checked = 0;
  for (const int shift : {-2, 0, 3, 6}) {
    for (int32_t energy = 1; energy < 32768; energy += 61) {
      const int64_t scaled = int64_t(energy) << (16 - 2 * shift);
      if (scaled > INT32_MAX) continue;
      const int64_t x = (scaled * 273) >> 15;
      int want = 63;
      if (x < 231233) {
        const int segment = x >= 18432 ? 2 : x >= 2048 ? 1 : 0;
        const auto level = [&](int j) {
          const int64_t t = bases[segment] + (int64_t(j) << (segment + 1));
          return 2 * t * t;
        };
        int best = 0;
        bool tie = false;
        for (int j = 1; 16 * segment + j < 64; ++j) {
          const int64_t now = std::abs(level(j) - x), before = std::abs(level(best) - x);
          if (now <= before) tie = now == before, best = j;
        }
        if (tie) continue;
        want = 16 * segment + best;
      }
      ++checked;
      EXPECT_EQ(G723DecSidGainQuantise(int16_t(energy), int16_t(shift)), want) << energy << " " << shift;
    }
  }
  EXPECT_GT(checked, 1500);
}

// A lost speech frame after a voiced one repeats the last period of the excitation (here 50 words) over the frame,
// each word x 0.75 (x 24576 / 2^15, floored); after an unvoiced one it is random words, the history cleared and the
// interpolation gain x 0.75 (rounded: 1000 gives 750); from the third loss on the excitation is silent.
TEST(G723Excitation, LostFramesRepeatThePeriodOrTakeRandomWords) {
  static G723DecState state;
  int16_t out[kFrame];
  G723DecFrameParameters lost{};
  lost.type = kSpeech, lost.valid = false;
  struct Case {
    int period, count;
  };
  for (const Case c : {Case{50, 0}, Case{0, 0}, Case{50, 2}}) {
    G723DecStateInit(state);
    for (int i = 0; i < kMaxLag; ++i) state.excitation[i] = int16_t((i * 1237) % 4001 - 2000);
    int16_t history[kMaxLag];
    std::memcpy(history, state.excitation, sizeof history);
    state.interpolationIndex = int16_t(c.period);
    state.interpolationGain = 1000;
    state.erasureCount = int16_t(c.count);
    G723DecFrame(state, lost, false, out);
    int wrong = 0;
    for (int j = 0; j < kMaxLag; ++j) {
      const int i = kFrame - kMaxLag + j;  // the newest words become the history
      const int want = c.count == 2 || c.period == 0
                           ? 0
                           : int(std::floor(history[kMaxLag - c.period + i % c.period] * 24576.0 / 32768));
      wrong += state.excitation[j] != want;
    }
    EXPECT_EQ(wrong, 0) << c.period << " " << c.count;
    EXPECT_EQ(state.interpolationGain, 750) << c.period << " " << c.count;
  }
}

// A good frame leaves the gain for lost frames at the fixed codebook gain of the mean index of its last two
// subframes (1, 2, 3, 4, 6, 9, 13, ...): indices 4 and 9 give entry 6, 13.
TEST(G723Excitation, LostFrameGainFromTheLastTwoSubframes) {
  static G723DecState state;
  G723DecStateInit(state);
  G723DecFrameParameters good{};
  good.type = kSpeech, good.valid = true, good.rate = kRate63;
  good.lags[0] = good.lags[1] = 60;
  const int16_t gains[4] = {20, 20, 4, 9};
  for (int i = 0; i < 4; ++i) good.subframes[i].fixedGain = gains[i];
  int16_t out[kFrame];
  G723DecFrame(state, good, false, out);
  EXPECT_EQ(state.interpolationGain, 13);
}

// A good frame's voicing, for the concealment of the frames lost after it: over its last 120 excitation words x,
// the lag T within 3 of the second pair's lag (that lag taken as at most 142) of the largest correlation
// C = sum x(n) x(n - T); voiced with period T when C > 0 and C^2 > Et ET / 8 (Et, ET the energies of x and of its
// past at T), else unvoiced (0). The frames are built of 5.3 kbit/s pulses alone (adaptive gain 0, no
// enhancement): each word 2 x (+-gain) at 8 p + 2 track + grid, the positions 7 of tracks 2 and 3 lying past
// the subframe, and a subframe of gain index 0 is as good as silent. Expected in double precision:
//   a train of period 145, lag 145: found at the end of the search (142 + 3);
//   a train of period 146, lag 145: just outside it, no correlation: unvoiced;
//   a train of period 120, lag 123: found at the start of the search;
//   a train of period 120 under an unmatched subframe of 2193 against the matched 1050: C^2 / (Et ET) =
//   1050^2 / (1050^2 + 2193^2) = 0.19, voiced; against 726: 0.10, unvoiced.
TEST(G723Excitation, VoicingOfTheLastGoodFrame) {
  struct Subframe {
    int gainIndex, grid, p[4];
  };
  constexpr Subframe kSilent = {0, 0, {7, 7, 7, 7}};
  constexpr Subframe kTrain = {20, 0, {0, 1, 2, 3}};  // 0, 10, 20, 30
  constexpr int16_t kGains[24] = {1,   2,   3,   4,   6,   9,   13,   18,   26,   38,   55,   80,
                                  115, 166, 240, 348, 502, 726, 1050, 1517, 2193, 3170, 4582, 6623};
  struct Case {
    int lag;
    Subframe subframes[4];
    int index;
  };
  const Case cases[] = {
      {145, {kTrain, kSilent, {20, 1, {3, 4, 5, 6}}, kSilent}, 145},  // 145 + 25, 35, 45, 55
      {145, {kTrain, kSilent, {20, 0, {7, 3, 4, 5}}, kSilent}, 0},    // 146 + 26, 36, 46, 56
      {123, {kTrain, kSilent, kTrain, kSilent}, 120},                 // at the start of the search
      {120, {{18, 0, {0, 1, 2, 3}}, {20, 0, {1, 2, 3, 4}}, {20, 0, {0, 1, 2, 3}}, kSilent}, 120},
      {120, {{17, 0, {0, 1, 2, 3}}, {20, 0, {1, 2, 3, 4}}, {20, 0, {0, 1, 2, 3}}, kSilent}, 0},
  };
  for (const Case& c : cases) {
    static G723DecState state;
    G723DecStateInit(state);
    G723DecFrameParameters good{};
    good.type = kSpeech, good.valid = true, good.rate = kRate53;
    good.lags[0] = 60, good.lags[1] = int16_t(c.lag);
    std::vector<double> x(kFrame, 0.0);
    for (int i = 0; i < 4; ++i) {
      const Subframe& sub = c.subframes[i];
      G723DecSubframe& field = good.subframes[i];
      field.fixedGain = int16_t(sub.gainIndex), field.grid = int16_t(sub.grid), field.signs = 15;
      for (int k = 0; k < 4; ++k) {
        field.positions |= sub.p[k] << (3 * k);
        const int position = 8 * sub.p[k] + 2 * k + sub.grid;
        if (position < kSubframe) x[kSubframe * i + position] = 2.0 * kGains[sub.gainIndex];
      }
    }
    const auto correlation = [&](int lag) {
      double sum = 0;
      for (int n = kFrame - 120; n < kFrame; ++n) sum += x[n] * (n >= lag ? x[n - lag] : 0.0);
      return sum;
    };
    const int centre = std::min(c.lag, 142);
    int best = centre;
    for (int lag = centre - 3; lag <= centre + 3; ++lag)
      if (correlation(lag) > correlation(best)) best = lag;
    const double cb = correlation(best), et = correlation(0);
    double eb = 0;
    for (int n = kFrame - 120; n < kFrame; ++n) eb += n >= best ? x[n - best] * x[n - best] : 0.0;
    const int want = cb > 0 && cb * cb > et * eb / 8 ? best : 0;
    EXPECT_EQ(want, c.index) << c.lag << " " << c.index;  // the construction lands where it should
    int16_t out[kFrame];
    G723DecFrame(state, good, false, out);
    EXPECT_EQ(state.interpolationIndex, want) << c.lag << " " << c.index;
  }
}

// A noise frame's four subframes take the coefficients of 3/4, 1/2, 1/4 and none of the last frame's LSPs
// against the SID's, which become the last frame's. After a SID frame an untransmitted frame keeps the SID's gain.
TEST(G723Noise, NoiseFramesInterpolateFromTheLastSpectrum) {
  static G723DecState state;
  G723DecStateInit(state);
  const int16_t before[kOrder] = {3131, 4721, 7690, 10806, 13872, 16495, 19752, 22260, 25484, 27718};
  const int16_t sid[kOrder] = {2500, 5000, 8000, 11000, 13000, 17000, 20000, 23000, 26000, 29000};
  std::memcpy(state.previousLsp, before, sizeof before);
  std::memcpy(state.sidLsp, sid, sizeof sid);
  state.previousType = kSid;
  state.sidGain = state.noiseGain = 1000;
  G723DecFrameParameters parameters{};
  parameters.type = kUntransmitted, parameters.valid = true, parameters.rate = kRate63;
  int16_t excitation[kFrame], lpc[4][kOrder];
  G723DecComfortNoise(state, parameters, excitation, lpc);
  EXPECT_EQ(state.sidGain, 1000);
  for (int sub = 0; sub < 4; ++sub) {
    const double w = (3 - sub) / 4.0;
    auto product = [&](int first) {
      std::vector<double> p = {1.0};
      for (int k = first; k < kOrder; k += 2) {
        std::vector<double> next(p.size() + 2, 0.0);
        const double c = -2.0 * std::cos(M_PI * (w * before[k] + (1 - w) * sid[k]) / 32768.0);
        for (std::size_t i = 0; i < p.size(); ++i) next[i] += p[i], next[i + 1] += c * p[i], next[i + 2] += p[i];
        p = next;
      }
      return p;
    };
    const std::vector<double> f1 = product(0), f2 = product(1);
    for (int i = 1; i <= kOrder; ++i) {
      const double expected = ((f1[i] + f1[i - 1]) + (f2[i] - f2[i - 1])) / 2;
      EXPECT_NEAR(-lpc[sub][i - 1] / 8192.0, expected, 4e-3) << "subframe " << sub << " coefficient " << i;
    }
  }
  EXPECT_TRUE(std::equal(sid, sid + kOrder, state.previousLsp));
}

// ---- Through the operations ----

struct Decoder {
  explicit Decoder(uint32_t postFilter = 0) {
    const G723DecConfig config = {8, postFilter};
    result = kG723DecOps.open(&handle, &defaults, &config, nullptr, 0);
  }
  ~Decoder() {
    if (handle != nullptr) kG723DecOps.close(handle);
  }
  Result Decode(const std::vector<uint8_t>& input, bool lost = false) {
    out.assign(480, 0xAA);
    used = lost ? 1 : 0;
    return kG723DecOps.decode(handle, nullptr, input.data(), uint32_t(input.size()), &used, out.data(), 480, &written,
                              0, &flags);
  }
  CodecOpenDefaults defaults = {{32, 256, 0, 0, 1, 0, 0, 0}};
  void* handle = nullptr;
  Result result = E_FAIL;
  std::vector<uint8_t> out;
  uint32_t used = 0, written = 0, flags = 0;
};

// A 6.3 kbit/s frame: a mid lag, mid gains and some pulses, fields least significant bit first.
std::vector<uint8_t> SpeechFrame(int lag = 40) {
  std::vector<uint8_t> bytes(24, 0);
  int bit = 0;
  auto put = [&](uint32_t value, int width) {
    for (int i = 0; i < width; ++i, ++bit) bytes[bit >> 3] |= uint8_t(((value >> i) & 1) << (bit & 7));
  };
  put(0, 2);
  put(0x123456, 24);
  put(uint32_t(lag), 7);
  put(2, 2);
  put(uint32_t(lag), 7);
  put(1, 2);
  for (int i = 0; i < 4; ++i) put(24 * 100 + 12, 12);
  put(5, 4);
  put(0, 1);
  put(1234, 13);
  put(40000, 16);
  put(9000, 14);
  put(1000, 16);
  put(100, 14);
  put(21, 6);
  put(10, 5);
  put(33, 6);
  put(7, 5);
  return bytes;
}

// Comfort noise after speech takes the SID's gain (index 20: segment 1, (4 x 4 + 32) x 32 = 1536), then follows
// later SIDs by 7/8 of the old gain and 1/8 of the new (index 40: (8 x 8 + 96) x 32 = 5120; 1344 + 640). The
// pulses of each 120-sample block are solved so that its energy is K / 4 with K = 2 g (2 x 60 g >> 6) / 16,
// that is 120 g^2 / 1024: an RMS of g / 32.
TEST(G723Noise, ComfortNoiseFollowsTheSidGain) {
  static G723DecState state;
  G723DecStateInit(state);
  state.previousType = kSpeech;
  G723DecFrameParameters sid{};
  sid.type = kSid;
  sid.valid = 1;
  int16_t lpc[4][kOrder], excitation[kFrame];
  struct Step {
    int index, gain;
  };
  for (const Step step : {Step{20, 1536}, Step{40, 1344 + 640}}) {
    sid.sidGainIndex = int16_t(step.index);
    G723DecComfortNoise(state, sid, excitation, lpc);
    state.previousType = sid.type;
    EXPECT_EQ(state.noiseGain, step.gain) << step.index;
    for (int block = 0; block < 2; ++block) {
      double energy = 0;
      for (int i = 0; i < 120; ++i) energy += double(excitation[120 * block + i]) * excitation[120 * block + i];
      EXPECT_NEAR(std::sqrt(energy / 120), step.gain / 32.0, 0.015 * step.gain / 32.0) << step.index << " " << block;
    }
  }
}

// The same energy with a past excitation that the adaptive part repeats: the eleven pulses of a block then share
// their energy with it, and the pulse gain x must solve 11 x^2 + 2 b x + Es = K for the adaptive words' energy Es
// and their signed sum b at the pulse positions (each side divided by 11 before the root is taken). Past words of
// RMS g / 40 and g / 32 keep the adaptive energy below the target; the level holds within 0.6 %, where a divisor
// of 10 for b alone leaves it about 1 % short.
TEST(G723Noise, PulseGainAllowsForTheAdaptivePart) {
  for (const int seed : {1, 2, 3, 4, 5, 6})
    for (const double level : {40.0, 32.0}) {
      static G723DecState state;
      G723DecStateInit(state);
      state.previousType = kSpeech;
      std::mt19937 random(seed);
      std::normal_distribution<double> past(0, 1536 / level);
      for (int16_t& word : state.excitation) word = int16_t(std::lround(past(random)));
      G723DecFrameParameters sid{};
      sid.type = kSid;
      sid.valid = 1;
      sid.sidGainIndex = 20;  // 1536
      int16_t lpc[4][kOrder], excitation[kFrame];
      G723DecComfortNoise(state, sid, excitation, lpc);
      for (int block = 0; block < 2; ++block) {
        double energy = 0;
        for (int i = 0; i < 120; ++i) energy += double(excitation[120 * block + i]) * excitation[120 * block + i];
        EXPECT_NEAR(std::sqrt(energy / 120), 1536 / 32.0, 0.006 * 1536 / 32.0) << seed << " " << block;
      }
    }
}

// The random draws of a comfort noise frame from a seed: the two lags, four adaptive gains, then for each block
// its pulse grids and eleven signs, then the pulse positions of each subframe without repeats.
struct NoiseDraws {
  int lags[2];
  int gains[4];  // the draws, each one below the gain index
  int positions[2][11];
  int signs[2][11];
};

NoiseDraws DrawNoise(int start) {
  uint16_t seed = uint16_t(start);
  const auto below = [&seed](int n) {
    seed = uint16_t(seed * 521u + 259u);
    return ((seed & 0x7FFF) * n) >> 15;
  };
  NoiseDraws d{};
  d.lags[0] = below(21) + 123;
  d.lags[1] = below(19) + 123;
  for (int& gain : d.gains) gain = below(50);
  int grid[4];
  for (int b = 0; b < 2; ++b) {
    int t = below(8192);
    grid[2 * b] = t & 1;
    grid[2 * b + 1] = 60 + ((t >> 1) & 1);
    for (int k = 0; k < 11; ++k) d.signs[b][k] = (t >> (k + 2)) & 1 ? 1 : -1;
  }
  const int counts[4] = {6, 5, 6, 5};
  for (int i = 0; i < 4; ++i) {
    int slots[30];
    for (int j = 0; j < 30; ++j) slots[j] = j;
    int left = 30;
    for (int k = 0; k < counts[i]; ++k) {
      const int j = below(left);
      d.positions[i >> 1][(i & 1 ? 6 : 0) + k] = 2 * slots[j] + grid[i];
      slots[j] = slots[--left];
    }
  }
  return d;
}

bool IsPulse(const NoiseDraws& d, int block, int i) {
  return std::find(std::begin(d.positions[block]), std::end(d.positions[block]), i) != std::end(d.positions[block]);
}

// The noise of a frame after speech from a given seed and past excitation (SID gain index 20: 1536).
void NoiseFrom(int seed, const int16_t* past, int16_t* excitation) {
  static G723DecState state;
  G723DecStateInit(state);
  state.previousType = kSpeech;
  state.noiseSeed = int16_t(seed);
  std::copy(past, past + kMaxLag, state.excitation);
  G723DecFrameParameters sid{};
  sid.type = kSid;
  sid.valid = 1;
  sid.sidGainIndex = 20;
  int16_t lpc[4][kOrder];
  G723DecComfortNoise(state, sid, excitation, lpc);
}

// The first lag of the noise is drawn from 123 to 143 and the first subframe repeats the past at it (the lag
// itself, as the first lag offset is 1), through five taps around it: a past impulse 125 words back reappears
// only at words lag - 127 to lag - 123. The gain indices are drawn from 1 to 50, so a draw of 0 repeats the
// past too (index 0 alone is silent): one of the seeds draws it.
TEST(G723Noise, RandomLagsStartAt123) {
  int checked = 0;
  bool lowestGain = false;
  for (int seed = 1; seed < 20000 && (checked < 8 || !lowestGain); ++seed) {
    const NoiseDraws d = DrawNoise(seed);
    if (d.lags[0] < 127 || (checked >= 8 && d.gains[0] != 0)) continue;
    ++checked;
    lowestGain = lowestGain || d.gains[0] == 0;
    int16_t past[kMaxLag] = {}, excitation[kFrame];
    past[kMaxLag - 125] = 8000;
    NoiseFrom(seed, past, excitation);
    int inside = 0;
    for (int i = 0; i < 60; ++i) {
      if (IsPulse(d, 0, i)) continue;
      const bool near = i >= d.lags[0] - 127 && i <= d.lags[0] - 123;
      if (near) {
        inside += excitation[i] != 0;
      } else {
        EXPECT_EQ(excitation[i], 0) << seed << " lag " << d.lags[0] << " word " << i;
      }
    }
    EXPECT_GT(inside, 0) << seed << " gain draw " << d.gains[0];
  }
  EXPECT_TRUE(lowestGain);
}

// With a silent past the first block's adaptive words and their signed sum b are 0 (its lags reach only the
// past): the two roots of its pulse gain are +-sqrt(K / 11), equally near zero, and the positive one is taken, so
// that every pulse word carries its drawn sign. Eleven pulses of amplitude A give the block the energy
// 120 (g / 32)^2: A = g sqrt(120 / 11) / 32.
TEST(G723Noise, SilentPastGivesPulsesOfTheirDrawnSigns) {
  const int16_t past[kMaxLag] = {};
  const double amplitude = 1536 * std::sqrt(120.0 / 11) / 32;
  for (const int seed : {1, 2, 3, 77, 1234}) {
    int16_t excitation[kFrame];
    NoiseFrom(seed, past, excitation);
    const NoiseDraws d = DrawNoise(seed);
    for (int k = 0; k < 11; ++k) {
      const int word = excitation[d.positions[0][k]];
      EXPECT_NEAR(word, d.signs[0][k] * amplitude, 0.01 * amplitude) << seed << " " << k;
    }
    int silent = 0;
    for (int i = 0; i < 120; ++i) silent += !IsPulse(d, 0, i) && excitation[i] == 0;
    EXPECT_EQ(silent, 120 - 11) << seed;
  }
}

// A loud constant past makes the adaptive words of the first subframe one constant a, louder than
// the target, and the pulses then take away what the signed sum of the words under them adds: a pulse of a
// large part of a, limited to +-5000 (the gain +-10000 times the sign's one half). The pulse is s (y - a) for
// the word y under it and its sign s; some seeds reach each limit.
TEST(G723Noise, PulsesAreLimitedTo5000) {
  int16_t past[kMaxLag];
  std::fill_n(past, kMaxLag, int16_t(16000));
  int largest = 0, smallest = 0;
  for (int seed = 1; seed <= 200; ++seed) {
    int16_t excitation[kFrame];
    NoiseFrom(seed, past, excitation);
    const NoiseDraws d = DrawNoise(seed);
    int a = 0;
    for (int i = 0; i < 60; ++i)
      if (!IsPulse(d, 0, i)) a = excitation[i];
    for (int k = 0; k < 6; ++k) {
      const int pulse = d.signs[0][k] * (excitation[d.positions[0][k]] - a);
      EXPECT_LE(std::abs(pulse), 5000) << seed << " " << k;
      largest = std::max(largest, pulse), smallest = std::min(smallest, pulse);
    }
  }
  EXPECT_EQ(largest, 5000);
  EXPECT_EQ(smallest, -5000);
}

// Both roots of the pulse gain equation give the block its energy; the one nearer zero is taken. The adaptive
// words under the pulses are read from two more runs whose past is moved by one word, where the same words land
// next to the pulses: with a = adaptive word, s = sign and y = output under each pulse, the gain is u = s (y - a)
// and the other root is -u - 2 B / 11 for B the signed sum of the adaptive words.
TEST(G723Noise, PulseGainTakesTheRootNearerZero) {
  int checked = 0;
  for (int seed = 1; seed <= 24; ++seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> level(0, 1536 / 40.0);
    int16_t words[kMaxLag + 2];
    for (int16_t& word : words) word = int16_t(std::lround(level(random)));
    int16_t excitation[kFrame], earlier[kFrame], later[kFrame];
    NoiseFrom(seed, words + 1, excitation);
    NoiseFrom(seed, words, earlier);    // its adaptive word i is word i - 1 of the first
    NoiseFrom(seed, words + 2, later);  // its adaptive word i is word i + 1 of the first
    const NoiseDraws d = DrawNoise(seed);
    double b = 0, gain[11];
    for (int k = 0; k < 11; ++k) {
      const int p = d.positions[0][k];
      const int adaptive = p % 60 == 59 ? later[p - 1] : earlier[p + 1];
      b += d.signs[0][k] * adaptive;
      gain[k] = d.signs[0][k] * (excitation[p] - adaptive);
    }
    for (int k = 1; k < 11; ++k) ASSERT_NEAR(gain[k], gain[0], 1.0) << seed;
    const double other = -gain[0] - 2 * b / 11;
    if (std::abs(std::abs(other) - std::abs(gain[0])) < 4) continue;
    ++checked;
    EXPECT_LT(std::abs(gain[0]), std::abs(other)) << seed << " gain " << gain[0] << " other " << other;
  }
  EXPECT_GE(checked, 12);
}

// The frame driver's silence bookkeeping: an invalid frame is speech concealment after speech and comfort noise
// after a SID or an untransmitted frame; a good speech frame leaves its LSPs as the SID envelope (for a SID that
// may be lost) and restarts the noise seed at 12345; lost speech frames are counted up to 3.
TEST(G723Noise, FrameTypesOfInvalidFramesAndTheSpeechSeed) {
  static G723DecState state;
  G723DecStateInit(state);
  int16_t out[kFrame];
  const auto frame = [&](int16_t type, bool valid) {
    G723DecFrameParameters p{};
    p.type = type, p.valid = valid, p.lspIndex = 0x123456, p.sidGainIndex = 30;
    p.lags[0] = p.lags[1] = 60;
    for (auto& s : p.subframes) s.adaptiveGain = 20, s.fixedGain = 10, s.positions = 100;
    G723DecFrame(state, p, false, out);
  };
  frame(kSpeech, true);
  EXPECT_EQ(state.noiseSeed, 12345);
  EXPECT_TRUE(std::equal(state.sidLsp, state.sidLsp + kOrder, state.previousLsp));
  for (int lost = 1; lost <= 4; ++lost) {
    frame(kSpeech, false);
    EXPECT_EQ(state.previousType, kSpeech);
    EXPECT_EQ(state.erasureCount, std::min(lost, 3));
  }
  frame(kSpeech, true);
  EXPECT_EQ(state.erasureCount, 0);
  frame(kSid, true);
  EXPECT_EQ(state.previousType, kSid);
  EXPECT_NE(state.noiseSeed, 12345);
  frame(kSpeech, false);
  EXPECT_EQ(state.previousType, kUntransmitted);
  frame(kSpeech, true);
  EXPECT_EQ(state.previousType, kSpeech);
  EXPECT_EQ(state.noiseSeed, 12345);
}

TEST(G723Ops, LostFrameSignalledThroughUsed) {
  Decoder good, lost;
  ASSERT_EQ(good.result, S_OK);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(good.Decode(SpeechFrame()), S_OK);
    ASSERT_EQ(lost.Decode(SpeechFrame()), S_OK);
  }
  EXPECT_EQ(good.out, lost.out);
  ASSERT_EQ(good.Decode(SpeechFrame()), S_OK);
  ASSERT_EQ(lost.Decode(SpeechFrame(), true), S_OK);
  EXPECT_EQ(lost.used, 24u);  // the frame's bytes are consumed all the same
  EXPECT_EQ(lost.written, 480u);
  EXPECT_EQ(lost.flags, 0u);
  EXPECT_NE(good.out, lost.out);
  // An invalid lag conceals the frame as a lost one does.
  Decoder invalid;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(invalid.Decode(SpeechFrame()), S_OK);
  ASSERT_EQ(invalid.Decode(SpeechFrame(124)), S_OK);
  EXPECT_EQ(invalid.out, lost.out);
  // The third lost frame in a row and after: the excitation is silent, only the filter's rounding rings on.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(lost.Decode(SpeechFrame(), true), S_OK);
  for (std::size_t i = 0; i < 480; i += 2) EXPECT_LE(std::abs(int16_t(lost.out[i] | lost.out[i + 1] << 8)), 2) << i;
  ASSERT_EQ(lost.Decode(SpeechFrame()), S_OK);
  bool loud = false;
  for (uint8_t b : lost.out) loud |= b != 0;
  EXPECT_TRUE(loud);
}

TEST(G723Ops, FramingAndQueries) {
  Decoder d(1);
  ASSERT_EQ(d.result, S_OK);
  EXPECT_EQ(d.Decode({0x03}), S_OK);
  EXPECT_EQ(d.used, 1u);
  EXPECT_EQ(d.written, 480u);
  std::vector<uint8_t> partial = SpeechFrame();
  partial.pop_back();
  EXPECT_EQ(d.Decode(partial), CodecErrNeedInput);
  EXPECT_EQ(d.used, 23u);
  EXPECT_EQ(d.written, 0u);
  EXPECT_EQ(d.Decode({0x02, 0x11, 0x22, 0x33}), S_OK);  // SID
  EXPECT_EQ(d.used, 4u);
  uint8_t frame[24] = {};
  uint32_t used = 0, written = 0, flags = 0;
  uint8_t small[478];
  EXPECT_EQ(kG723DecOps.decode(d.handle, nullptr, frame, 24, &used, small, sizeof small, &written, 0, &flags),
            CodecErrOutputTooSmall);

  StreamDescription description = {};
  uint32_t size = 0;
  ASSERT_EQ(kG723DecOps.getParam(d.handle, CodecParamStreamDescription, &description, 304, &size), S_OK);
  EXPECT_EQ(description.bitRate, 0u);
  EXPECT_STREQ(description.codecName, "G.723");
  BufferRequirements requirements = {};
  EXPECT_EQ(kG723DecOps.getParam(nullptr, CodecParamBufferRequirements, &requirements, 19, &size),
            CodecErrOutputTooSmall);
  G723DecConfig config = {0, 0};
  ASSERT_EQ(kG723DecOps.getParam(d.handle, CodecParamFormat, &config, 8, &size), S_OK);
  EXPECT_EQ(config.size, 8u);
  EXPECT_EQ(config.postFilter, 1u);
}

}  // namespace
}  // namespace zkaudec::testing
