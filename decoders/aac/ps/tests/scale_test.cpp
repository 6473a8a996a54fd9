// The stereo processing's scales: the state's rescaling at the start of a frame, the rows' shifts to the common
// scale, and one slot of decorrelation and mixing against a model in doubles.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "decoders/aac/ps/ps.h"

namespace zkaudec::aac::ps {
namespace {

using sbr::AacDecSbrQmfRow;
using sbr::AacDecSbrQmfScale;
using Complex = std::complex<double>;

AacDecSbrQmfScale Words(int lowBand, int prevLowBand, int highBand, int stereo = 0) {
  AacDecSbrQmfScale scale;
  scale.lowBand = int16_t(lowBand), scale.prevLowBand = int16_t(prevLowBand), scale.highBand = int16_t(highBand);
  scale.stereo = int16_t(stereo);
  return scale;
}

// A state at scale -4 whose only held values are one 16-bit delay value of 1000 (5 bits of headroom), one
// hybrid line value and three powers. Quiet rows (words 0, 2 and 3 of 20 or more) let the state take up its
// headroom: word 6 is -4 + 5 - 1 = 0 and every value moves up by 4, the powers by 8, a power too large for that
// saturating. Loud rows (the smallest word -8, whichever it is) bring it to -9: everything moves down by 5, the
// powers by 10.
TEST(PsFrameStart, TheStateMeetsTheRowsAtWordSix) {
  struct Case {
    int low, prevLow, high, stereo;
    int16_t delayed;
    int32_t line, peak, power, peakDiff;
  };
  static constexpr Case kCases[] = {
      {20, 21, 22, 0, 16000, -12345 * 16, 1000 * 256, INT32_MAX, 3 * 256},
      {-8, -7, -6, -9, 31, -386, 0, (1 << 28) >> 10, 0},
      {-7, -8, -6, -9, 31, -386, 0, (1 << 28) >> 10, 0},
      {-6, -7, -8, -9, 31, -386, 0, (1 << 28) >> 10, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.low << " " << c.prevLow << " " << c.high);
    static AacDecPsState s;
    AacDecPsInit(s, 32);
    s.scale = -4;
    s.pingPong[1][13][0] = 1000;
    s.line[2][11][1] = -12345;
    s.peak[2] = 1000, s.power[7] = 1 << 28, s.peakDiff[19] = 3;
    EXPECT_EQ(AacDecPsHeadroom(s), 5);
    AacDecSbrQmfScale scale = Words(c.low, c.prevLow, c.high);
    AacDecPsFrameStart(s, scale);
    EXPECT_EQ(scale.stereo, c.stereo);
    EXPECT_EQ(s.scale, c.stereo);
    EXPECT_EQ(s.pingPong[1][13][0], c.delayed);
    EXPECT_EQ(s.line[2][11][1], c.line);
    EXPECT_EQ(s.peak[2], c.peak);
    EXPECT_EQ(s.power[7], c.power);
    EXPECT_EQ(s.peakDiff[19], c.peakDiff);
  }
}

// Every delay line counts toward the headroom, 16-bit ones with 15 bits of magnitude and the hybrid lines with 31;
// the hybrid lines' entry for the next slot holds nothing yet.
TEST(PsFrameStart, EveryLineCountsTowardTheHeadroom) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  EXPECT_EQ(AacDecPsHeadroom(s), 14);
  for (int16_t* v : {&s.pingPong[0][29][1], &s.links[11][0][0], &s.longDelay[13][11][1], &s.shortDelay[28][1]}) {
    *v = -1000;
    EXPECT_EQ(AacDecPsHeadroom(s), 5);
    *v = 0;
  }
  s.line[2][11][0] = 1 << 20;
  EXPECT_EQ(AacDecPsHeadroom(s), 10);
  s.line[2][11][0] = 0, s.line[1][12][0] = INT32_MAX;
  EXPECT_EQ(AacDecPsHeadroom(s), 14);
}

// A loud frame, then a quiet one: the state's values stand for the same signal after the rescaling (its scale
// rises by its headroom less one), and a value the quiet frame brings in lands on the lines at the new scale.
TEST(PsFrameStart, AQuietFrameAfterALoudOneKeepsTheStateValues) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  std::vector<AacDecSbrQmfRow> rows(38);
  uint32_t seed = 5;
  for (AacDecSbrQmfRow& row : rows)
    for (int k = 0; k < 64; ++k) {
      seed = seed * 1664525u + 1013904223u;
      row.re[k] = int32_t(seed) >> 2;
      row.im[k] = -row.re[k] / 3;
    }
  AacDecSbrQmfScale loud = Words(0, 0, 0);
  AacDecPsFrameStart(s, loud);
  s.numEnv = 1, s.border[0] = 0, s.border[1] = 32;
  AacDecPsSetupEnvelope(s, 0, 64);
  AacDecSbrQmfRow right;
  for (int l = 0; l < 32; ++l) AacDecPsProcessSlot(s, &rows[size_t(l)], right, loud, l, 20);
  const AacDecPsState before = s;
  const int g = AacDecPsHeadroom(s);
  ASSERT_GE(g, 1);
  ASSERT_LT(g, 8);
  AacDecSbrQmfScale quiet = Words(12, 12, 12);
  AacDecPsFrameStart(s, quiet);
  const int d = g - 1;
  EXPECT_EQ(s.scale, before.scale + d);
  EXPECT_EQ(quiet.stereo, s.scale);
  for (int i = 0; i < 12; ++i)
    for (int k = 0; k < 30; ++k) ASSERT_EQ(s.links[i][k][0], before.links[i][k][0] * (1 << d)) << i << " " << k;
  for (int k = 0; k < 3; ++k)
    for (int n = 0; n < 12; ++n) ASSERT_EQ(s.line[k][n][1], before.line[k][n][1] * (1 << d)) << k << " " << n;
  // The quiet frame's row at word 0 = 12, six slots ahead, enters band 0's line at the new scale.
  std::vector<AacDecSbrQmfRow> next(7);
  next[6].re[0] = 1 << 20;
  AacDecPsProcessSlot(s, next.data(), right, quiet, 0, 20);
  EXPECT_EQ(s.line[0][11][0], (1 << 20) >> (12 - s.scale));
}

// The powers of parameter bands 18 and 19, 12 and 29 QMF bands of full-scale values, pass 32 bits: they saturate
// before the doubling and their shifts by 3 and 4, where a wrapped sum would give a negative power. Band 8 (QMF band
// 3 alone) is twice its value's 16-bit tops squared.
TEST(PsSlot, FullScalePowersSaturate) {
  const int32_t sub[10][2] = {};  // the hybrid sub-bands, silent
  AacDecSbrQmfRow row{};
  for (int k = 3; k < 64; ++k) row.re[k] = INT32_MAX, row.im[k] = INT32_MIN;
  row.re[3] = 1000 << 16, row.im[3] = -(2000 << 16);
  int32_t power[kBands];
  AacDecPsBandPower(sub, row, 64, power);
  EXPECT_EQ(power[8], 2 * (1000 * 1000 + 2000 * 2000));
  EXPECT_EQ(power[18], INT32_MAX >> 3);
  EXPECT_EQ(power[19], INT32_MAX >> 4);
  EXPECT_EQ(power[0], 0);
}

// Each member's power is taken from its 16-bit tops rounded (0x8000 added, then >> 16): (5.5, -3.5) units give 6
// and -3, 45. A parameter band's power is twice its members' sum, bands 14 to 19 then shifted right by 0, 1, 1, 2,
// 3 and 4; the wide bands are cut at the end band.
TEST(PsSlot, BandPowersFromRoundedTops) {
  const int32_t sub[10][2] = {};
  AacDecSbrQmfRow row{};
  for (int k = 3; k < 64; ++k) row.re[k] = (5 << 16) + 0x8000, row.im[k] = -(3 << 16) - 0x8000;
  static constexpr int kMembers[2][6] = {{2, 3, 4, 5, 12, 29}, {2, 3, 4, 5, 12, 5}};  // QMF bands of 9 to 19
  static constexpr int kShift[6] = {0, 1, 1, 2, 3, 4};
  for (const int end : {64, 40}) {
    SCOPED_TRACE(end);
    int32_t power[kBands];
    AacDecPsBandPower(sub, row, end, power);
    for (int b = 8; b < 14; ++b) EXPECT_EQ(power[b], 2 * 45) << b;
    for (int b = 14; b < 20; ++b) EXPECT_EQ(power[b], (2 * 45 * kMembers[end == 40][b - 14]) >> kShift[b - 14]) << b;
  }
}

// Rescaling down is an arithmetic shift, in 16 and in 32 bits: 1008 / 32 = 31.5 gives 31 and -1008 / 32 gives -32.
TEST(PsFrameStart, RescalingDownShiftsArithmetically) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  s.links[4][7][0] = 1008, s.links[4][7][1] = -1008, s.longDelay[3][2][0] = -1;
  s.line[1][5][0] = 1008, s.line[1][5][1] = -1008;
  AacDecPsRescale(s, -5);
  EXPECT_EQ(s.links[4][7][0], 31);
  EXPECT_EQ(s.links[4][7][1], -32);
  EXPECT_EQ(s.longDelay[3][2][0], -1);
  EXPECT_EQ(s.line[1][5][0], 31);
  EXPECT_EQ(s.line[1][5][1], -32);
}

// With the identity mix of a reset state, each band comes out as it went in at word 6: the history rows' low band
// (slots 0 to 5) from word 2, the new rows' from word 0, the high band from word 3. The hybrid analysis takes the
// row six slots on from word 0, so that band 1 comes back six slots later at word 6.
TEST(PsSlot, RowsComeToTheStereoScale) {
  struct Case {
    int l, band, shift;
  };
  static constexpr Case kCases[] = {{2, 10, 5}, {5, 10, 5}, {6, 10, 3}, {8, 10, 3}, {2, 25, 1}, {8, 25, 1}};
  constexpr int32_t kValue = 3 << 24;
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.l << " " << c.band);
    static AacDecPsState s;
    AacDecPsInit(s, 32);
    s.endBand = 64;  // as a first envelope leaves it, without moving the mix
    const AacDecSbrQmfScale scale = Words(3, 5, 1);
    std::vector<AacDecSbrQmfRow> rows(7);
    rows[0].re[c.band] = kValue, rows[0].im[c.band] = -kValue;
    AacDecSbrQmfRow right;
    AacDecPsProcessSlot(s, rows.data(), right, scale, c.l, 20);
    EXPECT_EQ(rows[0].re[c.band], kValue >> c.shift);
    EXPECT_EQ(rows[0].im[c.band], -kValue >> c.shift);
    EXPECT_EQ(right.re[c.band], kValue >> c.shift);
  }
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  const AacDecSbrQmfScale scale = Words(3, 5, 1);
  for (int l = 0; l < 20; ++l) {
    std::vector<AacDecSbrQmfRow> rows(7);
    rows[6].re[1] = kValue;
    AacDecSbrQmfRow right;
    AacDecPsProcessSlot(s, rows.data(), right, scale, 8, 20);
    if (l >= 12) {
      EXPECT_NEAR(rows[0].re[1], kValue >> 3, 64) << l;
    }
  }
}

// IID 0 and ICC 0 give h11 = h12 = 16383: both sides carry the mono signal within one part in 16384.
TEST(PsSlot, IdentityMixWithinOnePartIn16384) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  s.numEnv = 1, s.border[0] = 0, s.border[1] = 1;
  const AacDecSbrQmfScale scale = Words(0, 0, 0);
  uint32_t seed = 11;
  for (int l = 0; l < 32; ++l) {
    AacDecPsSetupEnvelope(s, 0, 64);  // one-slot envelopes: the coefficients are at their targets
    std::vector<AacDecSbrQmfRow> rows(7);
    for (int k = 3; k < 64; ++k) {
      seed = seed * 1664525u + 1013904223u;
      rows[0].re[k] = int32_t(seed) >> 2;
      rows[0].im[k] = int32_t(seed * 7) >> 3;
    }
    const AacDecSbrQmfRow mono = rows[0];
    AacDecSbrQmfRow right;
    AacDecPsProcessSlot(s, rows.data(), right, scale, 8, 20);
    for (int k = 3; k < 64; ++k) {
      const double limit = std::abs(mono.re[k]) / 16384.0 + 4;
      ASSERT_NEAR(rows[0].re[k], mono.re[k], limit) << l << " " << k;
      ASSERT_NEAR(right.re[k], mono.re[k], limit) << l << " " << k;
      ASSERT_NEAR(right.im[k], mono.im[k], std::abs(mono.im[k]) / 16384.0 + 4) << l << " " << k;
    }
  }
}

// The decorrelator and the mix in doubles, from the tool's definitions. An all-pass band of centre fc (k + 1/2 for
// QMF band k, the Part's centres for the hybrid sub-bands) passes a 2-slot delay and the phase e^(-i pi 0.39 fc),
// then three all-pass links of 3, 4 and 5 slots with Q = e^(-i pi q fc) and gains a x decay (1 - 0.05 (k - 3) for
// QMF band k, 1 for the sub-bands); QMF bands 23 to 34 pass a 14-slot delay, 35 to 63 one slot. Left and right are
// c2 cos(beta + alpha) S + c2 sin(beta + alpha) D and c1 cos(beta - alpha) S + c1 sin(beta - alpha) D per
// parameter band. Entries 64 to 73 are the hybrid sub-bands.
struct DecorrelatorModel {
  static constexpr double kPi = 3.14159265358979323846;
  static constexpr int kSubBase = 64;
  std::vector<Complex> delay2[74], links[74][3], delay[64];
  int slot = 0;
  // The mean error of the QMF bands' 16-bit chain, which floors its products: the phase product and each link's
  // stored value lose half a 16-bit unit on average (in the output's units), the link output's two floors cancel.
  Complex qmfFloor = 0;

  DecorrelatorModel() {
    for (int k = 3; k < 74; ++k) {
      delay2[k].assign(2, 0);
      for (int m = 0; m < 3; ++m) links[k][m].assign(size_t(m) + 3, 0);
      if (k < 64) delay[k].assign(k < 35 ? 14 : 1, 0);
    }
  }
  Complex AllPass(int index, double fc, double decay, Complex x, Complex floor = 0) {
    static constexpr double kFraction[3] = {0.43, 0.75, 0.347};
    static constexpr double kGain[3] = {0.65143905753106, 0.56471812200776, 0.48954165955695};
    Complex& held = delay2[index][size_t(slot) % 2];
    Complex w = held * std::polar(1.0, -kPi * 0.39 * fc) + floor;
    held = x;
    for (int m = 0; m < 3; ++m) {
      Complex& z = links[index][m][size_t(slot) % links[index][m].size()];
      const double a = kGain[m] * decay;
      const Complex out = std::polar(1.0, -kPi * kFraction[m] * fc) * z - a * w;
      z = w + a * out + floor;
      w = out;
    }
    return w;
  }
  Complex Step(int k, Complex x) {
    if (k < 23) return AllPass(k, k + 0.5, 1 - 0.05 * (k - 3), x, qmfFloor);
    std::vector<Complex>& line = delay[k];
    Complex& held = line[size_t(slot) % line.size()];
    const Complex out = held;
    held = x;
    return out;
  }
  Complex StepSub(int b, Complex x) {
    static constexpr double kCentre[10] = {0.125, 0.375, 0.625, 0.875, -0.375, -0.125, 1.75, 1.25, 2.25, 2.75};
    return AllPass(kSubBase + b, kCentre[b], 1, x);
  }
};

int ParameterBand(int k) {
  if (k < 9) return k + 5;
  static constexpr int kStarts[7] = {9, 11, 14, 18, 23, 35, 64};
  int b = 0;
  while (k >= kStarts[b + 1]) ++b;
  return 14 + b;
}

// The transient detector of the QMF bands' parameter bands in doubles: the peak power decays by 0.76593 a slot,
// the smoothed power and peak-minus-power difference weigh the new slot 0.25, and the gain is
// power / (1.5 x difference) where that is below 1.
struct TransientModel {
  double peak[kBands] = {}, difference[kBands] = {}, power[kBands] = {};

  std::vector<double> Gains(const Complex* sub, const Complex* mono) {
    static constexpr int kSubBand[10] = {0, 1, 2, 3, 1, 0, 5, 4, 6, 7};  // each sub-band's parameter band
    double p[kBands] = {};
    for (int b = 0; b < 10; ++b) p[kSubBand[b]] += std::norm(sub[b]);
    for (int k = 3; k < 64; ++k) p[ParameterBand(k)] += std::norm(mono[k]);  // the gains are ratios of powers
    std::vector<double> gains(kBands, 1.0);
    for (int b = 0; b < kBands; ++b) {
      const double decayed = 0.76593 * peak[b];
      peak[b] = std::max(decayed, p[b]);
      difference[b] = 0.75 * difference[b] + 0.25 * std::max(decayed - p[b], 0.0);
      power[b] = 0.75 * power[b] + 0.25 * p[b];
      if (1.5 * difference[b] > power[b]) gains[size_t(b)] = power[b] / (1.5 * difference[b]);
    }
    return gains;
  }
};

// The 10 hybrid sub-bands of slot l from the 13 slots l - 6 to l + 6 of QMF bands 0 to 2, by the prototypes
// g8 (244, 744, 1490, 2381, 3239, 3865, 4096, ...) and g2 (0.5 at the centre, 622, -2390, 10026 at the odd taps,
// Q15).
void HybridModel(const std::vector<Complex> (&x)[3], int l, Complex* sub) {
  constexpr double kPi = 3.14159265358979323846;
  static constexpr double kG8[13] = {244, 744, 1490, 2381, 3239, 3865, 4096, 3865, 3239, 2381, 1490, 744, 244};
  static constexpr double kG2[13] = {0, 622, 0, -2390, 0, 10026, 16384, 10026, 0, -2390, 0, 622, 0};
  auto at = [&](int k, int n) { return l - 6 + n < 0 ? Complex(0) : x[k][size_t(l) + size_t(n) - 6]; };
  Complex q8[8] = {};
  for (int q = 0; q < 8; ++q)
    for (int n = 0; n < 13; ++n)
      q8[q] += at(0, n) * kG8[n] / 32768.0 * std::polar(1.0, -2 * kPi * (q + 0.5) * (n - 6) / 8);
  sub[0] = q8[0], sub[1] = q8[1], sub[2] = q8[2] + q8[5], sub[3] = q8[3] + q8[4], sub[4] = q8[6], sub[5] = q8[7];
  for (int k = 1; k < 3; ++k) {
    Complex low = 0, high = 0;
    for (int n = 0; n < 13; ++n) {
      low += at(k, n) * kG2[n] / 32768.0;
      high += at(k, n) * ((n == 6 ? 1.0 : -1.0) * kG2[n] / 32768.0);
    }
    sub[4 + 2 * k] = low, sub[5 + 2 * k] = high;
  }
}

// Every band of a slot, its IID and ICC indices varying over the parameter bands, against the model; the QMF
// bands carry tones from the start, some of which fall (a transient), the low bands once the hybrid lines, the
// transient detector and the start of the sub-bands' all-pass chains (which rings for some 50 slots at these tones)
// have settled.
TEST(PsSlot, DecorrelationAndMixFollowTheModel) {
  static constexpr double kIidDb[8] = {0, 2, 4, 7, 10, 14, 18, 25};
  static constexpr double kRho[8] = {1, 0.937, 0.84118, 0.60092, 0.36764, 0, -0.589, -1};
  static constexpr int kSubBand[10] = {0, 1, 2, 3, 1, 0, 5, 4, 6, 7};  // each sub-band's parameter band
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  double h[kBands][4];
  s.numEnv = 1, s.border[0] = 0, s.border[1] = 1;
  for (int b = 0; b < kBands; ++b) {
    const int iid = b % 5 - 2, icc = (b * 3) % 8;
    s.iid[0][b] = int8_t(iid), s.icc[0][b] = int8_t(icc);
    const double x = iid < 0 ? -kIidDb[-iid] : kIidDb[iid];
    const double c1 = std::sqrt(2 / (1 + std::pow(10.0, x / 10))), c2 = std::sqrt(2 / (1 + std::pow(10.0, -x / 10)));
    const double alpha = std::acos(kRho[icc]) / 2, beta = alpha * (c1 - c2) / std::sqrt(2.0);
    h[b][0] = c2 * std::cos(beta + alpha), h[b][1] = c1 * std::cos(beta - alpha);
    h[b][2] = c2 * std::sin(beta + alpha), h[b][3] = c1 * std::sin(beta - alpha);
  }
  DecorrelatorModel model;
  const AacDecSbrQmfScale scale = Words(0, 0, 0, -1);
  constexpr double kLevel = 1 << 29;                                    // at word 0; the slot works at word 6 = -1
  constexpr int kSlots = 80, kSettled = 64, kFall = 20, kLowFall = 72;  // QMF band 2 falls at slot 72
  TransientModel detector;
  const double limit = kLevel * 4e-3;
  std::vector<Complex> low[3];  // QMF bands 0 to 2 at word 6, rounded as the rows carry them
  std::vector<int32_t> lowRe[3], lowIm[3];
  for (int k = 0; k < 3; ++k)
    for (int t = 0; t < kSlots + 6; ++t) {
      // Tones that keep both sub-bands of a 2-band filter well above the 16-bit tops' rounding, which would
      // otherwise look like transients.
      static constexpr double kStep[3] = {0.9, 1.5, -1.6};
      const Complex v = std::polar(kLevel / 2 / (k == 2 && t >= kLowFall ? 8 : 1), kStep[k] * t + k);
      lowRe[k].push_back(int32_t(std::lround(v.real()))), lowIm[k].push_back(int32_t(std::lround(v.imag())));
      low[k].emplace_back(lowRe[k].back() / 2.0, lowIm[k].back() / 2.0);
    }
  for (int l = 0; l < kSlots; ++l, ++model.slot) {
    AacDecPsSetupEnvelope(s, 0, 64);  // a one-slot envelope: the coefficients are at their targets
    std::vector<AacDecSbrQmfRow> rows(7);
    Complex mono[64];
    for (int k = 3; k < 64; ++k) {
      // Steady levels, but every fourth band falls to an eighth from slot 20 on: a transient in its parameter band.
      const double level = kLevel * (1 + k % 3) / 3 / (l >= kFall && k % 4 == 0 ? 8 : 1);
      mono[k] = std::polar(level, 0.7 * l * (k % 5 + 1) + k);
      rows[0].re[k] = int32_t(std::lround(mono[k].real())), rows[0].im[k] = int32_t(std::lround(mono[k].imag()));
    }
    for (int k = 0; k < 3; ++k) rows[6].re[k] = lowRe[k][size_t(l) + 6], rows[6].im[k] = lowIm[k][size_t(l) + 6];
    AacDecSbrQmfRow right;
    AacDecPsProcessSlot(s, rows.data(), right, scale, 8, 20);
    Complex expected[64][2];
    Complex sub[10];
    HybridModel(low, l, sub);
    const std::vector<double> gains = detector.Gains(sub, mono);
    for (int k = 3; k < 64; ++k) {
      const Complex in = mono[k] / 2.0, d = model.Step(k, in) * gains[size_t(ParameterBand(k))];
      const double* c = h[ParameterBand(k)];
      expected[k][0] = c[0] * in + c[2] * d, expected[k][1] = c[1] * in + c[3] * d;
    }
    static constexpr int kQmfBand[10] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2};
    for (int k = 0; k < 3; ++k) expected[k][0] = expected[k][1] = 0;
    for (int b = 0; b < 10; ++b) {
      const Complex d = model.StepSub(b, sub[b]) * gains[size_t(kSubBand[b])];
      const double* c = h[kSubBand[b]];
      expected[kQmfBand[b]][0] += c[0] * sub[b] + c[2] * d;
      expected[kQmfBand[b]][1] += c[1] * sub[b] + c[3] * d;
    }
    for (int k = l < kSettled ? 3 : 0; k < 64; ++k) {
      SCOPED_TRACE(::testing::Message() << "slot " << l << " band " << k);
      ASSERT_NEAR(rows[0].re[k], expected[k][0].real(), limit);
      ASSERT_NEAR(rows[0].im[k], expected[k][0].imag(), limit);
      ASSERT_NEAR(right.re[k], expected[k][1].real(), limit);
      ASSERT_NEAR(right.im[k], expected[k][1].imag(), limit);
    }
  }
}

// The decorrelator's 16-bit values are rounded where the tool rounds them (the delay lines' inputs, the sub-bands'
// link products and stored values, the chain's output) and floored where it shifts (the QMF bands' products). Its
// output then differs from the model in doubles by noise of a few 16-bit units and, on average over a tone, by the
// floors' half units alone: a rounding turned into a truncation would move the mean by half a unit or more. The
// mix takes the decorrelated signal to the left and the mono one to the right (h11 = h22 = 0, h12 = h21 = 1).
TEST(PsSlot, DecorrelatorRoundsWithoutBias) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  s.endBand = 64;
  for (int g = 0; g < 22; ++g)  // every mixing group
    for (int i = 0; i < 4; ++i) s.running[g][i] = int16_t(i == 1 || i == 2 ? 16384 : 0), s.step[g][i] = 0;
  constexpr double kUnit = 65536;  // one unit of the 16-bit values the delay lines hold
  DecorrelatorModel model;
  model.qmfFloor = Complex(-kUnit / 2, -kUnit / 2);
  TransientModel detector;
  const AacDecSbrQmfScale scale = Words(0, 0, 0, 0);
  constexpr int kSettled = 64, kSlots = kSettled + 2000;
  constexpr double kLevel = 1 << 26;
  // A tone per band, of steady level (no transients) and a phase step of its own, so that the values' fractions
  // below the 16-bit unit spread evenly. QMF band 0 is left out of the check: most of its six sub-bands lie far
  // from its tone and carry too few units for that.
  auto tone = [&](int k, int t) {
    const Complex v = std::polar(kLevel, (0.9 + 0.61 * k) * t + k);
    return Complex(double(std::lround(v.real())), double(std::lround(v.imag())));
  };
  std::vector<Complex> low[3];
  for (int k = 0; k < 3; ++k)
    for (int t = 0; t < kSlots + 6; ++t) low[k].push_back(tone(k, t));
  Complex mean[64] = {};
  for (int l = 0; l < kSlots; ++l, ++model.slot) {
    std::vector<AacDecSbrQmfRow> rows(7);
    Complex mono[64];
    for (int k = 3; k < 64; ++k) {
      mono[k] = tone(k, l);
      rows[0].re[k] = int32_t(mono[k].real()), rows[0].im[k] = int32_t(mono[k].imag());
    }
    for (int k = 0; k < 3; ++k)
      rows[6].re[k] = int32_t(low[k][size_t(l) + 6].real()), rows[6].im[k] = int32_t(low[k][size_t(l) + 6].imag());
    AacDecSbrQmfRow right;
    AacDecPsProcessSlot(s, rows.data(), right, scale, 8, 20);
    Complex sub[10];
    HybridModel(low, l, sub);
    const std::vector<double> gains = detector.Gains(sub, mono);
    Complex expected[64] = {};
    static constexpr int kSubBand[10] = {0, 1, 2, 3, 1, 0, 5, 4, 6, 7};
    static constexpr int kQmfBand[10] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2};
    for (int b = 0; b < 10; ++b) expected[kQmfBand[b]] += model.StepSub(b, sub[b]) * gains[size_t(kSubBand[b])];
    for (int k = 3; k < 64; ++k) expected[k] = model.Step(k, mono[k]) * gains[size_t(ParameterBand(k))];
    if (l < kSettled) continue;
    for (int k = 0; k < 64; ++k) mean[k] += (Complex(rows[0].re[k], rows[0].im[k]) - expected[k]) / kUnit;
  }
  for (int k = 1; k < 64; ++k) {
    mean[k] /= kSlots - kSettled;
    EXPECT_NEAR(mean[k].real(), 0, 0.15) << "band " << k;
    EXPECT_NEAR(mean[k].imag(), 0, 0.15) << "band " << k;
  }
}

}  // namespace
}  // namespace zkaudec::aac::ps
