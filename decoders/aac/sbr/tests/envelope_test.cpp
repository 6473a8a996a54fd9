#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "decoders/aac/sbr/channel.h"

namespace zkaudec::aac::sbr {
namespace {

// After a concealed frame the first envelope starts where the previous frame ended, when it reaches past that
// point, and its values change by log2 of the old over the new length (3 dB steps, or 1.5 dB steps doubled).
TEST(SbrConcealment, FirstBorderMovesToThePreviousEnd) {
  struct Case {
    int previousEnd, first, second, ampRes, coupling;
    int wantFirst, wantChange;
  };
  static constexpr Case kCases[] = {
      {16, 2, 6, 1, 0, 0, -1},  // 4 slots become 6: log2(4/6) floored is -1
      {16, 0, 8, 1, 0, 0, 0},   // already continuous
      {18, 0, 8, 1, 0, 2, 0},   // 8 slots become 6: +0.415, floored
      {16, 4, 8, 0, 0, 0, -2},  // 4 slots become 8, in 1.5 dB steps
      {16, 4, 8, 1, 2, 0, 0},   // a balance channel moves its border but keeps its values
      {24, 2, 6, 1, 0, 2, 0},   // the second border lies before the previous end: nothing changes
  };
  AacDecSbrFreqTables t{};
  t.nHigh = 4, t.nLow = 2;
  for (const Case& c : kCases) {
    AacDecSbrFrameData d{};
    d.numEnv = 2, d.tE[0] = d.tQ[0] = c.first, d.tE[1] = c.second, d.tE[2] = 16;
    d.freqRes[0] = 1, d.ampRes = c.ampRes, d.coupling = c.coupling;
    for (int b = 0; b < 4; ++b) d.envelope[0][b] = 20;
    AacDecSbrPrevFrame prev{};
    prev.lastBorder = c.previousEnd;
    AacDecSbrAlignFirstBorder(d, prev, t, 16);
    EXPECT_EQ(d.tE[0], c.wantFirst) << c.previousEnd << " " << c.first;
    EXPECT_EQ(d.tQ[0], c.wantFirst) << c.previousEnd << " " << c.first;
    for (int b = 0; b < 4; ++b) EXPECT_EQ(d.envelope[0][b], 20 + c.wantChange) << c.previousEnd << " " << c.first;
  }
}

// A pair that turns from plain to coupled stereo after a concealment: the balance channel's reference becomes the
// centre and the level channel's the mean of both.
TEST(SbrConcealment, CouplingChangeRebuildsTheReferences) {
  AacDecSbrFreqTables t{};
  t.nHigh = 2;
  AacDecSbrPrevFrame left{}, right{};
  left.envelope[0] = 10, left.envelope[1] = 20, right.envelope[0] = 30, right.envelope[1] = 21;
  left.ampRes = right.ampRes = 1;
  AacDecSbrFrameData level{}, balance{};
  level.coupling = 1, balance.coupling = 2;
  AacDecSbrAdoptCoupling(level, left, right, t);
  AacDecSbrAdoptCoupling(balance, right, left, t);
  EXPECT_EQ(left.envelope[0], 20);
  EXPECT_EQ(left.envelope[1], 20);
  EXPECT_EQ(right.envelope[0], 12);
  EXPECT_EQ(right.envelope[1], 12);
}

// Delta decoding against hand-worked sums: deltas run on the values before the range check, which then clamps
// negatives to 0 and rejects values above 35 (3 dB) or 70 (1.5 dB), for level and balance channels alike.
TEST(SbrDequantize, DeltasRunBeforeTheRangeCheck) {
  struct Case {
    const char* what;
    int ampRes, coupling;
    int16_t deltas[2][3];  // envelope 0 in frequency, envelope 1 in time
    bool ok;
    int16_t want[2][3];
    int16_t reference[3];
  };
  static constexpr Case kCases[] = {
      // 5, -3, 3 in frequency: the negative middle value carries into the third before it becomes 0; then
      // 5 + 1, -3 + 4, 3 + 0 in time against the unclamped values.
      {"negative carries", 1, 0, {{5, -8, 6}, {1, 4, 0}}, true, {{5, 0, 3}, {6, 1, 3}}, {6, 1, 3}},
      {"35 at 3 dB", 1, 0, {{30, 5, 0}, {0, 0, 0}}, true, {{30, 35, 35}, {30, 35, 35}}, {30, 35, 35}},
      {"36 at 3 dB", 1, 0, {{30, 6, 0}, {0, 0, 0}}, false, {}, {}},
      {"70 at 1.5 dB", 0, 0, {{60, 10, 0}, {0, 0, 0}}, true, {{60, 70, 70}, {60, 70, 70}}, {60, 70, 70}},
      {"71 at 1.5 dB", 0, 0, {{60, 0, 0}, {0, 11, 0}}, false, {}, {}},
      {"balance at 30", 1, 2, {{30, 0, 0}, {0, 0, 0}}, true, {{30, 30, 30}, {30, 30, 30}}, {30, 30, 30}},
  };
  AacDecSbrFreqTables t{};
  t.nHigh = 3, t.nLow = 2, t.nQ = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    AacDecSbrFrameData d{};
    d.numEnv = 2, d.numNoise = 1, d.ampRes = c.ampRes, d.coupling = c.coupling;
    d.freqRes[0] = d.freqRes[1] = 1, d.dfEnv[1] = 1;
    for (int e = 0; e < 2; ++e)
      for (int b = 0; b < 3; ++b) d.envelope[e][b] = c.deltas[e][b];
    AacDecSbrPrevFrame prev{};
    prev.valid = true, prev.ampRes = c.ampRes, prev.envelope[0] = 9;
    const bool ok = !Failed(AacDecSbrDecodeDeltas(d, prev, t));
    ASSERT_EQ(ok, c.ok);
    if (!ok) {
      EXPECT_EQ(prev.envelope[0], 9);  // the reference stays for the concealment
      continue;
    }
    for (int e = 0; e < 2; ++e)
      for (int b = 0; b < 3; ++b) EXPECT_EQ(d.envelope[e][b], c.want[e][b]) << e << " " << b;
    for (int b = 0; b < 3; ++b) EXPECT_EQ(prev.envelope[b], c.reference[b]) << b;
  }
}

// Noise floors: the second envelope's time deltas take the first's values before clamping, and every value is
// clamped to 0 to 35, for a balance channel too.
TEST(SbrDequantize, NoiseDeltasClampAfterDecoding) {
  AacDecSbrFreqTables t{};
  t.nHigh = 1, t.nLow = 1, t.nQ = 3;
  for (int coupling : {0, 2}) {
    SCOPED_TRACE(coupling);
    AacDecSbrFrameData d{};
    d.numEnv = 1, d.numNoise = 2, d.ampRes = 1, d.coupling = coupling, d.freqRes[0] = 1, d.dfNoise[1] = 1;
    const int16_t deltas[2][3] = {{3, -5, 32}, {31, 1, 2}};  // 3, -2, 30; then 34, -1, 32
    for (int q = 0; q < 2; ++q)
      for (int j = 0; j < 3; ++j) d.noise[q][j] = deltas[q][j];
    AacDecSbrPrevFrame prev{};
    prev.valid = true, prev.ampRes = 1;
    ASSERT_FALSE(Failed(AacDecSbrDecodeDeltas(d, prev, t)));
    const int want[2][3] = {{3, 0, 30}, {34, 0, 32}};
    for (int q = 0; q < 2; ++q)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(d.noise[q][j], want[q][j]) << q << " " << j;
    d.noise[0][0] = 30, d.noise[0][1] = 10, d.numNoise = 1, d.dfNoise[0] = 0;  // 30, 40 in frequency
    ASSERT_FALSE(Failed(AacDecSbrDecodeDeltas(d, prev, t)));
    EXPECT_EQ(d.noise[0][1], 35);
  }
}

// Packed words by hand: an envelope energy of 2^k is 0.5 x 2^(F - 16) with F = k + 17, a noise floor of 2^k is
// 0.5 x 2^(F - 38) with F = k + 39 (modulo 64).
int16_t EnvelopeWord(int k) { return int16_t(0x4000 | (k + 17)); }
int16_t NoiseWord(int k) { return int16_t(0x4000 | ((k + 39) & 63)); }

// A high band of QMF bands 32 to 35 and two envelopes of 4 time slots whose energy rises by 6 dB.
struct Adjuster {
  AacDecSbrFreqTables t{};
  AacDecSbrFrameData d{};
  AacDecSbrEnergies energies{};
  AacDecSbrHeader h{};
  AacDecSbrChannel* state = new AacDecSbrChannel{};
  AacDecSbrQmfRow rows[16 + kHistoryRows]{};
  Adjuster() {
    t.kx = 32, t.end = 36, t.nHigh = t.nLow = t.nQ = t.nLimiter = 1;
    t.high[0] = t.low[0] = t.noise[0] = t.limiter[0] = 32;
    t.high[1] = t.low[1] = t.noise[1] = t.limiter[1] = 36;
    d.numEnv = 2, d.numNoise = 1, d.transient = -1;
    d.tE[0] = 0, d.tE[1] = 4, d.tE[2] = 8, d.tQ[0] = 0, d.tQ[1] = 8;
    d.freqRes[0] = d.freqRes[1] = 1;
    energies.envelope[0][0] = EnvelopeWord(20), energies.envelope[1][0] = EnvelopeWord(22);
    energies.noise[0][0] = NoiseWord(-30);  // no noise to speak of
    h.limiterGains = 3;                     // no limiting
    state->adjust.prevTransient = -1;
    AacDecSbrResetEnvAdjust(state->adjust);
    state->scale.highBand = kAacDecSbrComplexAnalysisScale;  // the generated high band as the analysis wrote it
  }
  ~Adjuster() { delete state; }
  // Adjusts the rows, then brings their high band back to the analysis's scale, where a value is 2^8 times the
  // subband sample.
  void Adjust(bool complexValued) {
    AacDecSbrAdjustEnvelope(*state, d, energies, t, h, rows, {2, 8, complexValued, false});
    AacDecSbrShiftRows(rows, 32, kQmfBands, 0, 16, kAacDecSbrComplexAnalysisScale - state->scale.highBand, true);
  }
  // The gains of band 33 over the 16 slots, for a generated high band of constant amplitude.
  void Run(double* gains, bool complexValued = true) {
    for (AacDecSbrQmfRow& row : rows)
      for (int m = 32; m < 36; ++m) row.re[m] = 1 << 16, row.im[m] = 0;
    Adjust(complexValued);
    for (int l = 0; l < 16; ++l) gains[l] = rows[l].re[33] / 65536.0;
  }
};

TEST(SbrEnvelope, SmoothingBlendsTheFirstFourSlotsOfAnEnvelope) {
  double off[16], on[16];
  Adjuster plain;
  plain.Run(off);
  Adjuster smooth;
  smooth.h.smoothingMode = 0;
  smooth.Run(on);
  // Without smoothing the amplitude steps by 2 at slot 8.
  EXPECT_NEAR(off[9] / off[0], 2.0, 0.01);
  for (int l = 0; l < 8; ++l) EXPECT_NEAR(off[l], off[0], off[0] * 1e-3) << l;
  // After a reset the first envelope's own gain fills the history; at the rise the amplitude follows the
  // standard's window (1/3, 0.3015, 0.2182, 0.1152, 0.0318) over the old and the new gain.
  for (int l = 0; l < 8; ++l) EXPECT_NEAR(on[l], off[0], off[0] * 1e-3) << l;
  static constexpr double kWindow[5] = {1.0 / 3, 0.30150283239582, 0.21816949906249, 0.11516383427084,
                                        0.03183050093751};
  const double oldGain = off[0], newGain = off[9];
  for (int j = 0; j < 4; ++j) {
    double fresh = 0;
    for (int i = 0; i <= j; ++i) fresh += kWindow[i];
    EXPECT_NEAR(on[8 + j], fresh * newGain + (1 - fresh) * oldGain, oldGain * 0.01) << j;
  }
  for (int l = 12; l < 16; ++l) EXPECT_NEAR(on[l], newGain, newGain * 1e-3) << l;
  // Real-valued processing never smooths.
  Adjuster real;
  real.h.smoothingMode = 0;
  double stepped[16];
  real.Run(stepped, false);
  EXPECT_NEAR(stepped[8] / stepped[0], 2.0, 0.01);
}

// Real-valued processing: full alias degrees in a group of bands pull their gains to the group's mean, so the
// bands keep their generated proportions, and the group's energy stays.
TEST(SbrEnvelope, AliasingReductionEvensTheGainsOfAGroup) {
  auto run = [](int16_t degree, double* out) {
    Adjuster a;
    for (int m = 33; m < 36; ++m) a.state->aliasDegree[m] = degree;
    static constexpr int32_t kLevel[4] = {1 << 14, 1 << 15, 1 << 16, 1 << 17};
    for (AacDecSbrQmfRow& row : a.rows)
      for (int m = 32; m < 36; ++m) row.re[m] = kLevel[m - 32];
    a.Adjust(false);
    for (int m = 32; m < 36; ++m) out[m - 32] = a.rows[9].re[m] / double(kLevel[m - 32]);  // the gain
  };
  double plain[4], reduced[4];
  run(0, plain);
  run(32767, reduced);
  // Without reduction every band reaches the envelope's energy on its own: gains fall as the levels rise.
  EXPECT_NEAR(plain[0] / plain[3], 8.0, 0.05);
  // The group's gain reaches each band through a sum aligned to that band's own gain exponent, which keeps 9 of
  // the mantissa's bits where the gains lay 64 apart: 2^-9 in energy, 2^-10 in amplitude.
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(reduced[k] / reduced[0], 1.0, 2e-3) << k;
  double before = 0, after = 0;
  for (int k = 0; k < 4; ++k) {
    const double level = double(1 << (14 + k));
    before += std::pow(plain[k] * level, 2), after += std::pow(reduced[k] * level, 2);
  }
  EXPECT_NEAR(after / before, 1.0, 0.01);
}

// Real-valued processing: full alias degrees over six bands make groups of four bands at most: bands 32 to 35 take
// one gain, 36 and 37 another.
TEST(SbrEnvelope, AliasingReductionGroupsAtMostFourBands) {
  Adjuster a;
  a.t.end = 38, a.t.high[1] = a.t.low[1] = a.t.noise[1] = a.t.limiter[1] = 38;
  a.h.interpolFreq = 1;
  for (int m = 32; m < 38; ++m) a.state->aliasDegree[m] = 32767;
  static constexpr int32_t kLevel[6] = {1 << 14, 1 << 15, 1 << 16, 1 << 17, 1 << 12, 1 << 13};
  for (AacDecSbrQmfRow& row : a.rows)
    for (int m = 32; m < 38; ++m) row.re[m] = kLevel[m - 32];
  a.Adjust(false);
  double gain[6];
  for (int m = 32; m < 38; ++m) gain[m - 32] = a.rows[9].re[m] / double(kLevel[m - 32]);
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(gain[k] / gain[0], 1.0, 2e-3) << k;
  EXPECT_NEAR(gain[5] / gain[4], 1.0, 2e-3);
  EXPECT_GT(gain[4] / gain[0], 2.0);  // the quiet pair's own group
}

// Real-valued processing: a sinusoid in the last band leaks into band kx + M above the high band when that is 62
// at most; at 63 it does not.
TEST(SbrEnvelope, RealSinusoidLeaksAboveTheHighBandUpTo62) {
  for (const int end : {62, 63}) {
    SCOPED_TRACE(end);
    Adjuster a;
    a.t.end = end, a.t.nHigh = 2, a.t.high[1] = end - 1, a.t.high[2] = end;
    a.t.low[1] = a.t.noise[1] = a.t.limiter[1] = end;
    a.d.addHarmonic[1] = 1;  // the last band alone
    a.energies.envelope[0][1] = a.energies.envelope[1][1] = EnvelopeWord(20);
    for (AacDecSbrQmfRow& row : a.rows)
      for (int m = 32; m < end; ++m) row.re[m] = 1 << 16;
    a.Adjust(false);
    const double s = a.rows[0].re[end - 1];
    ASSERT_GT(std::abs(s), 1000);
    for (int l : {1, 3}) {
      if (end == 62)
        EXPECT_NEAR(std::abs(a.rows[l].re[end]), std::abs(s) * 267 / 32768, std::abs(s) * 267 / 32768 * 0.01) << l;
      else
        EXPECT_EQ(a.rows[l].re[end], 0) << l;
    }
  }
}

// Real-valued processing: a sinusoid shows in its own band at the even phases and leaks into its neighbours,
// with their orientation's sign, at the odd ones.
TEST(SbrEnvelope, RealSinusoidLeaksAtOddPhases) {
  Adjuster a;
  a.d.addHarmonic[0] = 1;  // the middle band of 32 to 35: 34
  a.Adjust(false);
  const double s = a.rows[0].re[34];
  ASSERT_GT(s, 1000);
  EXPECT_NEAR(a.rows[2].re[34], -s, s * 1e-6);
  const double leak = s * 267 / 32768;
  for (int l : {1, 3}) {
    const double sign = l == 1 ? 1 : -1;
    EXPECT_NEAR(a.rows[l].re[34], 0, 2) << l;
    EXPECT_NEAR(a.rows[l].re[33], -sign * leak, leak * 0.01) << l;  // band 33 faces the other way
    EXPECT_NEAR(a.rows[l].re[35], sign * leak, leak * 0.01) << l;   // within the faint noise floor
    EXPECT_EQ(a.rows[l].re[36], 0) << l;
  }
}

// The adjusted high band carries the transmitted energy: a QMF value is 2^8 times the subband sample, so an
// envelope of energy Eo gives a mean |q|^2 of 2^16 Eo over its slots and bands (half of it in the real parts
// alone for real-valued processing), here with a negligible noise floor and no limiting.
TEST(SbrEnvelope, AdjustedEnergyMeetsTheEnvelope) {
  for (bool complexValued : {true, false}) {
    SCOPED_TRACE(complexValued);
    Adjuster a;
    double gains[16];
    a.Run(gains, complexValued);
    const double eo[2] = {std::ldexp(1.0, 20), std::ldexp(1.0, 22)};
    for (int e = 0; e < 2; ++e) {
      double sum = 0;
      for (int l = 8 * e; l < 8 * e + 8; ++l)
        for (int m = 32; m < 36; ++m)
          sum += std::pow(double(a.rows[l].re[m]), 2) + (complexValued ? std::pow(double(a.rows[l].im[m]), 2) : 0);
      EXPECT_NEAR(sum / 32 / 65536 / eo[e], complexValued ? 1.0 : 0.5, 0.005) << e;
    }
  }
}

// Two noise bands, 32 and 33 with a negligible floor and 34 and 35 with a floor of 1 (Q = Eo / 2): the second pair's
// gains are those of the first divided by sqrt(1 + 1). The noise runs the same in a second adjuster whose generated
// band is negated, so half the difference of the two outputs is the gain times the generated value alone.
TEST(SbrEnvelope, EachBandTakesTheNoiseFloorOfItsNoiseBand) {
  double out[2][4];
  for (int sign = 0; sign < 2; ++sign) {
    Adjuster a;
    a.t.nQ = 2, a.t.noise[1] = 34, a.t.noise[2] = 36;
    a.energies.noise[0][1] = NoiseWord(0);
    for (AacDecSbrQmfRow& row : a.rows)
      for (int m = 32; m < 36; ++m) row.re[m] = sign ? -(1 << 16) : 1 << 16, row.im[m] = 0;
    a.Adjust(true);
    for (int m = 32; m < 36; ++m) out[sign][m - 32] = a.rows[2].re[m];
  }
  double signal[4];
  for (int k = 0; k < 4; ++k) signal[k] = (out[0][k] - out[1][k]) / 2;
  EXPECT_NEAR(signal[1] / signal[0], 1.0, 1e-3);
  EXPECT_NEAR(signal[2] / signal[0], 1 / std::sqrt(2.0), 1e-3);
  EXPECT_NEAR(signal[3] / signal[0], 1 / std::sqrt(2.0), 1e-3);
}

// Without frequency interpolation the envelope band's energy is estimated over all its QMF bands at once: bands of
// different levels get one gain, and together they carry the envelope's energy.
TEST(SbrEnvelope, OneGainForTheBandsOfAGroupWithoutInterpolation) {
  for (bool complexValued : {true, false}) {
    SCOPED_TRACE(complexValued);
    Adjuster a;
    a.h.interpolFreq = 0;
    static constexpr int32_t kLevel[4] = {1 << 14, 3 << 14, 1 << 16, 5 << 15};
    for (AacDecSbrQmfRow& row : a.rows)
      for (int m = 32; m < 36; ++m) row.re[m] = kLevel[m - 32], row.im[m] = 0;
    a.Adjust(complexValued);
    const double eo[2] = {std::ldexp(1.0, 20), std::ldexp(1.0, 22)};
    for (int e = 0; e < 2; ++e) {
      double sum = 0;
      for (int l = 8 * e; l < 8 * e + 8; ++l)
        for (int m = 32; m < 36; ++m) {
          sum += std::pow(double(a.rows[l].re[m]), 2) + std::pow(double(complexValued ? a.rows[l].im[m] : 0), 2);
          const double gain = a.rows[l].re[m] / double(kLevel[m - 32]), first = a.rows[l].re[32] / double(kLevel[0]);
          EXPECT_NEAR(gain / first, 1.0, 2e-3) << l << " " << m;
        }
      EXPECT_NEAR(sum / 32 / 65536 / eo[e], complexValued ? 1.0 : 0.5, 0.005) << e;
    }
  }
}

// The high band's scale: every envelope of packed exponent field F (here an energy of 2^k, F = k + 17) that starts
// within the frame asks for an output exponent floor((F - 3) / 2), the frame's rows take the largest, and the scale
// word is 15 less it. An envelope that starts at the frame's end (time slot 8) counts only for the next frame.
TEST(SbrEnvelope, HighBandScaleFollowsTheLargestEnvelopeExponent) {
  struct Case {
    int first, second, secondStart;
  };
  static constexpr Case kCases[] = {{20, 22, 4}, {21, 21, 4}, {23, 20, 4}, {19, 16, 4}, {20, 24, 8}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.first << " " << c.second << " " << c.secondStart);
    Adjuster a;
    a.energies.envelope[0][0] = EnvelopeWord(c.first), a.energies.envelope[1][0] = EnvelopeWord(c.second);
    a.d.tE[1] = c.secondStart, a.d.tE[2] = c.secondStart + 1;
    for (AacDecSbrQmfRow& row : a.rows)
      for (int m = 32; m < 36; ++m) row.re[m] = 1 << 16;
    AacDecSbrAdjustEnvelope(*a.state, a.d, a.energies, a.t, a.h, a.rows, {2, 8, true, false});
    const int own = (c.first + 17 - 3) / 2, other = (c.second + 17 - 3) / 2;
    EXPECT_EQ(a.state->scale.highBand, 15 - (c.secondStart < 8 ? std::max(own, other) : own));
  }
}

// A sinusoid in an envelope band of four QMF bands takes the band's energy alone: the generated bands' gains fall
// to the noise floor's share, and the boost that makes up the energy stops at 2.5119 (1.584893 in amplitude).
TEST(SbrEnvelope, SinusoidTakesTheEnergyUpToTheBoostLimit) {
  Adjuster a;
  a.d.addHarmonic[0] = 1;  // the middle band of 32 to 35: 34
  double gains[16];
  a.Run(gains);
  for (int l = 0; l < 8; ++l) {
    const double s2 = (std::pow(double(a.rows[l].re[34]), 2) + std::pow(double(a.rows[l].im[34]), 2)) / 65536;
    EXPECT_NEAR(s2 / std::ldexp(1.0, 20), 2.5119, 0.01) << l;
    EXPECT_LT(std::abs(a.rows[l].re[33]), 64) << l;  // 2^-13 of the generated 2^16, boosted, and noise
  }
}

// A new sinusoid starts in the envelope that the frame's transient pointer names (here the second): the first
// envelope keeps band 34 as generated, at the envelope's amplitude (2^10, 2^8 times that in the rows); from the second
// on (amplitude 2^11) the sinusoid takes the band's energy, boosted by 1.585 in amplitude, and the generated bands
// fall to the noise floor's share.
TEST(SbrEnvelope, NewSinusoidStartsAtTheTransientEnvelope) {
  Adjuster a;
  a.d.addHarmonic[0] = 1;  // band 34
  a.d.transient = 1;
  double gains[16];
  a.Run(gains);
  for (int l = 0; l < 8; ++l) {
    EXPECT_NEAR(std::abs(a.rows[l].re[33]), 1 << 18, 1 << 10) << l;
    EXPECT_NEAR(std::abs(a.rows[l].re[34]), 1 << 18, 1 << 10) << l;
  }
  for (int l = 8; l < 16; ++l) {
    EXPECT_LT(std::abs(a.rows[l].re[33]), 64) << l;
    EXPECT_NEAR(std::abs(a.rows[l].re[34]) + std::abs(a.rows[l].im[34]), 1.585 * (1 << 19), 1 << 12) << l;
  }
}

// A complex-valued sinusoid turns by a quarter of a period each slot: q(l + 1) = j q(l) in an even band, within
// the generated signal's remainder under the sinusoid.
TEST(SbrEnvelope, ComplexSinusoidTurnsAQuarterEachSlot) {
  Adjuster a;
  a.d.addHarmonic[0] = 1;  // band 34
  double gains[16];
  a.Run(gains);
  for (int l = 0; l + 1 < 16; ++l) {
    const AacDecSbrQmfRow &now = a.rows[l], &next = a.rows[l + 1];
    EXPECT_GT(std::abs(now.re[34]) + std::abs(now.im[34]), 1 << 18) << l;
    if (l == 7) continue;  // the envelopes' amplitudes differ
    EXPECT_NEAR(next.re[34], -now.im[34], 128) << l;
    EXPECT_NEAR(next.im[34], now.re[34], 128) << l;
  }
}

// The noise runs on through its table by the band count each slot: started one slot further on, every slot of
// an envelope of fixed gains is the next slot of the first run.
TEST(SbrEnvelope, NoiseRunsOnSlotBySlot) {
  for (bool complexValued : {true, false}) {
    SCOPED_TRACE(complexValued);
    Adjuster first, later;
    for (Adjuster* a : {&first, &later}) a->energies.noise[0][0] = NoiseWord(0);
    later.state->adjust.noiseIndex = 4;  // one slot of the four bands
    double gains[16];
    first.Run(gains, complexValued);
    later.Run(gains, complexValued);
    EXPECT_NE(first.rows[1].re[33], first.rows[2].re[33]);  // noise there is
    for (int l = 0; l + 1 < 8; ++l)
      for (int m = 32; m < 36; ++m) {
        EXPECT_EQ(later.rows[l].re[m], first.rows[l + 1].re[m]) << l << " " << m;
        EXPECT_EQ(later.rows[l].im[m], first.rows[l + 1].im[m]) << l << " " << m;
      }
  }
}

// With a noise floor as strong as the envelope (Q = 1) the energy splits evenly: the sinusoid's band takes
// Eo / 2 from its sinusoid and Eo / 2 from its generated signal, the others Eo / 2 from their generated signal
// and Eo / 2 of noise, and no boost is needed. (The noise table's power is 1 within 10 %, and 48 samples of it
// within some 30 % more.)
TEST(SbrEnvelope, NoiseFloorAndSinusoidShareTheEnergy) {
  Adjuster a;
  a.d.addHarmonic[0] = 1;
  a.energies.noise[0][0] = NoiseWord(0);
  double gains[16];
  a.Run(gains);
  for (int e = 0; e < 2; ++e) {
    const double eo = std::ldexp(1.0, 20 + 2 * e);
    double sine = 0, others = 0;
    for (int l = 8 * e; l < 8 * e + 8; ++l)
      for (int m = 32; m < 36; ++m) {
        const double power = (std::pow(double(a.rows[l].re[m]), 2) + std::pow(double(a.rows[l].im[m]), 2)) / 65536;
        (m == 34 ? sine : others) += power;
      }
    EXPECT_NEAR(sine / 8 / eo, 1.0, 0.01) << e;
    EXPECT_NEAR(others / 24 / eo, 1.0, 0.3) << e;
  }
}

// The gain divides by 1 + Ec. A generated band of subband samples 1 (QMF values 2^8, Ec = 1) under a noise floor
// of 1: G = Eo / ((1 + Q) (1 + Ec)) = Eo / 4 and the noise Eo Q / (1 + Q) = Eo / 2, boosted together by
// Eo / (Eo / 4 + Eo / 2) = 4 / 3, so that the generated signal carries Eo / 3 and the noise the rest. The noise
// is the same for a band of the opposite sign, so half the difference of the two outputs is the generated part:
// 2^8 sqrt(Eo / 3) in the real parts (2^8 sqrt(Eo / 2) were the gain Eo / ((1 + Q) Ec)), within 1 % (the
// gain's steps on an input of 2^8).
TEST(SbrEnvelope, GainDividesByOnePlusTheEstimatedEnergy) {
  Adjuster plus, minus;
  for (Adjuster* a : {&plus, &minus}) {
    a->energies.noise[0][0] = NoiseWord(0);
    for (AacDecSbrQmfRow& row : a->rows)
      for (int m = 32; m < 36; ++m) row.re[m] = a == &plus ? 256 : -256, row.im[m] = 0;
    a->Adjust(true);
  }
  for (int l = 0; l < 16; ++l)
    for (int m = 32; m < 36; ++m) {
      const double want = 256 * std::sqrt(std::ldexp(1.0, l < 8 ? 20 : 22) / 3);
      EXPECT_NEAR((plus.rows[l].re[m] - minus.rows[l].re[m]) / 2.0, want, want * 0.01) << l << " " << m;
      EXPECT_EQ(plus.rows[l].im[m], minus.rows[l].im[m]) << l << " " << m;  // noise alone
    }
}

// The transient envelope takes no noise, whatever the noise floor (here Q = 2): its gain is Eo / (1 + Ec) without
// the noise's share, and the boost leaves the noise out of its sum, so every value of envelope 1 is the generated
// 2^16 times sqrt(2^22 / 2^16).
TEST(SbrEnvelope, TransientEnvelopeTakesTheWholeEnergyWithoutNoise) {
  Adjuster a;
  a.d.transient = 1;
  a.energies.noise[0][0] = NoiseWord(1);
  double gains[16];
  a.Run(gains);
  for (int l = 8; l < 16; ++l)
    for (int m = 32; m < 36; ++m) {
      EXPECT_NEAR(a.rows[l].re[m], 1 << 19, (1 << 19) * 1e-3) << l << " " << m;
      EXPECT_NEAR(a.rows[l].im[m], 0, 2) << l << " " << m;
    }
}

// A packed word's energy: mantissa (bits 15 to 6) / 32768 x 2^(F - bias).
double Energy(int16_t word, int bias) { return (word & 0xFFC0) / 32768.0 * std::ldexp(1.0, (word & 63) - bias); }

// Envelope values are 64 x 2^(v a), a = 1 at 3 dB and 1/2 at 1.5 dB, where an odd value takes the mantissa
// 23168 (sqrt(1/2) in 10 bits, within 1.1e-4); noise values 2^(6 - q).
TEST(SbrDequantize, PackedWordsCarryTheEnergies) {
  for (int ampRes : {0, 1})
    for (int v = 0; v <= (ampRes ? 35 : 70); ++v) {
      const int16_t word = AacDecSbrPackEnvelope(v, ampRes);
      EXPECT_EQ(word & 0xFFC0, ampRes == 0 && (v & 1) ? 23168 : 0x4000) << v;
      EXPECT_NEAR(Energy(word, 16) / (64 * std::exp2(v * (ampRes ? 1.0 : 0.5))), 1.0, 2e-4) << v << " " << ampRes;
    }
  for (int q = 0; q <= 35; ++q) EXPECT_EQ(Energy(AacDecSbrPackNoise(q), 38), std::exp2(6 - q)) << q;
}

// A coupled pair against double precision: the right channel takes twice the level over 1 + the balance ratio,
// the left channel the ratio times that; the ratio is 2^(a (b - centre)) for the envelope (centre 12, or 24 at
// 1.5 dB) and 2^(b - 12) for the noise. Mantissas are rounded to 10 bits after a quotient from a 256-step
// table: within 1/128.
TEST(SbrDequantize, UncouplingSplitsTheLevelByTheBalance) {
  AacDecSbrFreqTables t{};
  t.nHigh = t.nLow = 6, t.nQ = 5;
  for (int ampRes : {0, 1}) {
    AacDecSbrFrameData level{}, balance{};
    level.numEnv = balance.numEnv = 1, level.numNoise = balance.numNoise = 1;
    level.freqRes[0] = balance.freqRes[0] = 1;
    level.ampRes = balance.ampRes = ampRes, level.coupling = 1, balance.coupling = 2;
    const int centre = ampRes ? 12 : 24;
    const int values[6][2] = {{0, centre},     {10, 0}, {20, 2 * centre}, {ampRes ? 35 : 70, centre + 3},
                              {7, centre - 5}, {1, 1}};
    for (int b = 0; b < 6; ++b)
      level.envelope[0][b] = int16_t(values[b][0]), balance.envelope[0][b] = int16_t(values[b][1]);
    const int noise[5][2] = {{0, 12}, {30, 0}, {5, 24}, {17, 13}, {35, 11}};
    for (int b = 0; b < 5; ++b) level.noise[0][b] = int16_t(noise[b][0]), balance.noise[0][b] = int16_t(noise[b][1]);
    AacDecSbrEnergies left{}, right{};
    AacDecSbrDequantize(level, t, left);
    AacDecSbrDequantize(balance, t, right);
    AacDecSbrUncouple(level, balance, t, left, right);
    const double a = ampRes ? 1.0 : 0.5;
    for (int b = 0; b < 6; ++b) {
      const double total = 2 * 64 * std::exp2(values[b][0] * a), ratio = std::exp2(a * (values[b][1] - centre));
      EXPECT_NEAR(Energy(right.envelope[0][b], 16) / (total / (1 + ratio)), 1.0, 1.0 / 128) << ampRes << " " << b;
      EXPECT_NEAR(Energy(left.envelope[0][b], 16) / (total * ratio / (1 + ratio)), 1.0, 1.0 / 128)
          << ampRes << " " << b;
    }
    for (int b = 0; b < 5; ++b) {
      const double total = 2 * std::exp2(6 - noise[b][0]), ratio = std::exp2(noise[b][1] - 12);
      EXPECT_NEAR(Energy(right.noise[0][b], 38) / (total / (1 + ratio)), 1.0, 1.0 / 128) << b;
      EXPECT_NEAR(Energy(left.noise[0][b], 38) / (total * ratio / (1 + ratio)), 1.0, 1.0 / 128) << b;
    }
  }
}

// The history and new gain end at one exponent without changing the history's value: the smaller exponent
// rises, or the history takes up its headroom and the new gain gives up the rest.
TEST(SbrEnvelope, GainHistoryAlignsToOneExponent) {
  struct Case {
    int16_t hm, he, gm, ge;  // before
    int16_t wantHm, wantGm, wantE;
  };
  const Case cases[] = {
      {16384, 2, 20000, 5, 2048, 20000, 5},  // the history's exponent rises: its mantissa falls
      {4096, 5, 20000, 4, 8192, 20000, 4},   // the history has 2 places of headroom, 1 needed
      {16384, 6, 20000, 3, 16384, 2500, 6},  // no headroom: the new gain rises to the history's exponent
      {8192, 9, 20000, 4, 16384, 1250, 8},   // 1 place of headroom, 5 needed: the new gain gives up 4
      {0, 10, 20000, 0, 0, 20000, 0},        // an empty history takes any exponent
  };
  for (const Case& c : cases) {
    int16_t hm = c.hm, he = c.he, gm = c.gm, ge = c.ge;
    AacDecSbrAlignGainHistory(hm, he, gm, ge);
    EXPECT_EQ(hm, c.wantHm) << c.hm << "," << c.he << " " << c.gm << "," << c.ge;
    EXPECT_EQ(gm, c.wantGm) << c.hm << "," << c.he << " " << c.gm << "," << c.ge;
    EXPECT_EQ(he, c.wantE) << c.hm << "," << c.he << " " << c.gm << "," << c.ge;
    EXPECT_EQ(ge, c.wantE) << c.hm << "," << c.he << " " << c.gm << "," << c.ge;
  }
}

// The limiter against a double-precision model of one envelope: four QMF bands of one envelope band and one
// limiter band, generated at levels 1, 2, 4 and 8 (subband samples), per-band energy estimates and a negligible
// noise floor. Gains Eo / (1 + Ec) above the limiter band's Eo / Ec times the limiter gain squared are cut to it,
// then the boost makes up the band's energy, at most 2.5119. Within 1 % in amplitude (16-bit mantissas and
// table roots and quotients).
TEST(SbrEnvelope, LimiterCutsTheLoudestGainsAndTheBoostMakesUpTheEnergy) {
  static constexpr double kLimiterSquared[4] = {0.50119, 1.0, 1.99526, 1e20};
  for (int limiterGains : {0, 1, 2, 3}) {
    SCOPED_TRACE(limiterGains);
    Adjuster a;
    a.h.limiterGains = uint8_t(limiterGains);
    a.h.interpolFreq = 1;
    static constexpr int32_t kLevel[4] = {256, 512, 1024, 2048};  // 2^8 times the subband samples 1 to 8
    for (AacDecSbrQmfRow& row : a.rows)
      for (int m = 32; m < 36; ++m) row.re[m] = kLevel[m - 32], row.im[m] = 0;
    a.Adjust(true);
    double g[4], ec[4], sumEo = 0, sumEc = 0;
    const double eo = std::ldexp(1.0, 20);
    for (int k = 0; k < 4; ++k) {
      ec[k] = std::pow(kLevel[k] / 256.0, 2);
      g[k] = eo / (1 + ec[k]);
      sumEo += eo, sumEc += ec[k];
    }
    const double gMax = sumEo / sumEc * kLimiterSquared[limiterGains];
    double made = 0;
    for (int k = 0; k < 4; ++k) g[k] = std::min(g[k], gMax), made += g[k] * ec[k];
    const double boost = std::min(sumEo / made, 2.51189);
    for (int k = 0; k < 4; ++k) {
      const double want = kLevel[k] * std::sqrt(g[k] * boost);
      for (int l = 0; l < 8; ++l) EXPECT_NEAR(a.rows[l].re[32 + k], want, want * 0.01) << k << " " << l;
    }
  }
}

// An envelope that reaches past the frame's last slot: its rows from slot n on belong to the next frame and take
// its exponent, which the scale record keeps as the previous high-band scale. Here a loud first envelope sets the
// frame's exponent 5 above the next frame's; both parts of the quiet envelope, each at its own scale, carry the
// same generated amplitude, and the next frame takes them from that scale.
TEST(SbrEnvelope, RowsAfterTheFrameTakeTheNextFramesScale) {
  Adjuster a;
  a.d.tE[0] = 0, a.d.tE[1] = 2, a.d.tE[2] = 10, a.d.tQ[1] = 10;
  a.energies.envelope[0][0] = EnvelopeWord(30), a.energies.envelope[1][0] = EnvelopeWord(20);
  for (AacDecSbrQmfRow& row : a.rows)
    for (int m = 32; m < 36; ++m) row.re[m] = 1 << 16, row.im[m] = 0;
  AacDecSbrAdjustEnvelope(*a.state, a.d, a.energies, a.t, a.h, a.rows, {2, 8, true, false});
  // The frame's rows at their high-band scale, brought to the analysis's for the comparison.
  AacDecSbrShiftRows(a.rows, 32, kQmfBands, 0, 16, kAacDecSbrComplexAnalysisScale - a.state->scale.highBand, true);
  const double want = 65536 * std::sqrt(std::ldexp(1.0, 20) / std::ldexp(1.0, 16));  // Eo / Ec, amplitude
  for (int l = 4; l < 16; ++l) EXPECT_NEAR(a.rows[l].re[33], want, want * 0.01) << l;
  // The next frame begins with those rows, before its first envelope (from time slot 2), and takes them to the
  // synthesis scale with its own.
  AacDecSbrQmfRow next[16 + kHistoryRows]{};
  std::copy(a.rows + 16, a.rows + 16 + kHistoryRows, next);
  for (int l = kHistoryRows; l < 16; ++l)
    for (int m = 32; m < 36; ++m) next[l].re[m] = 1 << 16;
  a.d.tE[0] = 2, a.d.tE[1] = 8, a.d.numEnv = 1, a.d.tQ[0] = 2, a.d.tQ[1] = 8;
  a.energies.envelope[0][0] = EnvelopeWord(24);
  AacDecSbrAdjustEnvelope(*a.state, a.d, a.energies, a.t, a.h, next, {2, 8, true, false});
  AacDecSbrShiftRows(next, 32, kQmfBands, 0, 16, kAacDecSbrComplexAnalysisScale - a.state->scale.highBand, true);
  for (int l = 0; l < 4; ++l) EXPECT_NEAR(next[l].re[33], want, want * 0.01) << l;
}

// The noise of an envelope that runs past the frame's end (noise floor 1: half the energy) is brought to the next
// frame's exponent with the rows from slot 16 on, so that it keeps its level there. The noise alone is half the sum
// of the outputs of two runs whose generated bands have opposite signs; its energy in the next frame's first rows
// is that of the frame's last ones, within the spread of the table's values over 16 of them.
TEST(SbrEnvelope, NoisePastTheFrameTakesTheNextFramesScale) {
  AacDecSbrQmfRow frame[2][16 + kHistoryRows]{}, next[2][16 + kHistoryRows]{};
  for (int sign = 0; sign < 2; ++sign) {
    Adjuster a;
    a.d.tE[0] = 0, a.d.tE[1] = 2, a.d.tE[2] = 10, a.d.tQ[1] = 10;
    a.energies.envelope[0][0] = EnvelopeWord(30), a.energies.envelope[1][0] = EnvelopeWord(20);
    a.energies.noise[0][0] = NoiseWord(0);
    const int32_t level = sign ? -(1 << 16) : 1 << 16;
    for (AacDecSbrQmfRow& row : a.rows)
      for (int m = 32; m < 36; ++m) row.re[m] = level, row.im[m] = 0;
    AacDecSbrAdjustEnvelope(*a.state, a.d, a.energies, a.t, a.h, a.rows, {2, 8, true, false});
    AacDecSbrShiftRows(a.rows, 32, kQmfBands, 0, 16, kAacDecSbrComplexAnalysisScale - a.state->scale.highBand, true);
    std::copy(a.rows, a.rows + 16 + kHistoryRows, frame[sign]);
    std::copy(a.rows + 16, a.rows + 16 + kHistoryRows, next[sign]);
    for (int l = kHistoryRows; l < 16; ++l)
      for (int m = 32; m < 36; ++m) next[sign][l].re[m] = level;
    a.d.tE[0] = 2, a.d.tE[1] = 8, a.d.numEnv = 1, a.d.tQ[0] = 2, a.d.tQ[1] = 8;
    a.energies.envelope[0][0] = EnvelopeWord(24);
    AacDecSbrAdjustEnvelope(*a.state, a.d, a.energies, a.t, a.h, next[sign], {2, 8, true, false});
    AacDecSbrShiftRows(next[sign], 32, kQmfBands, 0, 16, kAacDecSbrComplexAnalysisScale - a.state->scale.highBand,
                       true);
  }
  auto noiseEnergy = [](const AacDecSbrQmfRow* plus, const AacDecSbrQmfRow* minus) {
    double sum = 0;
    for (int l = 0; l < 4; ++l)
      for (int m = 32; m < 36; ++m)
        sum += std::pow((plus[l].re[m] + double(minus[l].re[m])) / 2, 2) +
               std::pow((plus[l].im[m] + double(minus[l].im[m])) / 2, 2);
    return sum;
  };
  const double before = noiseEnergy(frame[0] + 12, frame[1] + 12), after = noiseEnergy(next[0], next[1]);
  ASSERT_GT(before, 0);
  EXPECT_GT(after / before, 0.25);
  EXPECT_LT(after / before, 4.0);
}

}  // namespace
}  // namespace zkaudec::aac::sbr
