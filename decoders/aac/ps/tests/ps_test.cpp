#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "decoders/aac/ps/ps.h"
#include "decoders/aac/ps/stereo_tables.h"

namespace zkaudec::aac::ps {
namespace {

TEST(PsHybrid, ImpulseGivesTheFiltersClosedForm) {
  static AacDecPsState s;
  const double pi = 3.14159265358979323846;
  const int32_t x = 1 << 20;
  const double kTapUnit = x / 32768.0;  // the taps are held in Q15
  for (int n = 0; n < 13; ++n) {
    AacDecPsInit(s, 32);
    // Thirteen slots, the impulse in the n-th: it then sits at entry n of the lines, oldest first.
    int32_t out[kSubBands][2];
    for (int slot = 0; slot < 13; ++slot) {
      sbr::AacDecSbrQmfRow ahead{};
      ahead.re[0] = ahead.re[1] = slot == n ? x : 0;
      AacDecPsHybridAnalysis(s, ahead, 0, out);
    }
    // Sub-bands 0, 1, 4 and 5 are 8-band outputs 0, 1, 6 and 7 on their own.
    static constexpr int kOutputOf[4][2] = {{0, 0}, {1, 1}, {4, 6}, {5, 7}};
    for (const auto& [band, q] : kOutputOf) {
      const double w = -2 * pi * (q + 0.5) * (n - 6) / 8, g = kHybrid8[n] / 32768.0;
      EXPECT_NEAR(out[band][0], x * g * std::cos(w), 2 * kTapUnit) << "n " << n << " q " << q;
      EXPECT_NEAR(out[band][1], x * g * std::sin(w), 2 * kTapUnit) << "n " << n << " q " << q;
    }
    // The 2-band filter: the centre tap halves, odd taps add to the low band and subtract from the high.
    static constexpr double kG2[13] = {0,   0.01899487526049, 0, -0.07293139167538, 0, 0.30596630545168,
                                       0.5, 0.30596630545168, 0, -0.07293139167538, 0, 0.01899487526049,
                                       0};
    const double low = n == 6 ? x * 0.5 : x * kG2[n], high = n == 6 ? x * 0.5 : -x * kG2[n];
    EXPECT_NEAR(out[6][0], low, kTapUnit) << n;
    EXPECT_NEAR(out[7][0], high, kTapUnit) << n;
    EXPECT_EQ(out[8][0], 0);
  }
}

// An impulse at the centre tap alone: the 2-band filter's odd taps see nothing, and both sub-bands are exactly
// half of it (an odd value halved downward).
TEST(PsHybrid, TheCentreTapHalves) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  constexpr int32_t kValue = (1 << 20) + 1;
  int32_t out[kSubBands][2];
  for (int slot = 0; slot < 7; ++slot) {
    sbr::AacDecSbrQmfRow ahead{};
    ahead.re[1] = slot == 0 ? kValue : 0, ahead.im[2] = slot == 0 ? 3 * kValue : 0;
    AacDecPsHybridAnalysis(s, ahead, 0, out);
  }
  EXPECT_EQ(out[6][0], kValue / 2);
  EXPECT_EQ(out[7][0], kValue / 2);
  EXPECT_EQ(out[8][1], 3 * kValue / 2);
  EXPECT_EQ(out[9][1], 3 * kValue / 2);
}

// One envelope of `length` slots whose parameter bands all carry the IID and ICC indices given.
void SetEnvelope(AacDecPsState& s, int iid, int icc, int length, int endBand = 64) {
  s.numEnv = 1, s.border[0] = 0, s.border[1] = length;
  for (int b = 0; b < kBands; ++b) s.iid[0][b] = static_cast<int8_t>(iid), s.icc[0][b] = static_cast<int8_t>(icc);
  AacDecPsSetupEnvelope(s, 0, endBand);
}

// A slot's row table (the slot's row first, the row that feeds the hybrid analysis six slots on) and its right row.
struct Slot {
  sbr::AacDecSbrQmfRow rows[kHybridLookAhead + 1] = {}, right = {};
};

// One slot with every band range already at the state's scale, so that nothing is shifted.
void Process(AacDecPsState& s, Slot& slot) {
  sbr::AacDecSbrQmfScale scale;
  scale.lowBand = scale.prevLowBand = scale.highBand = scale.stereo = int16_t(s.scale);
  AacDecPsProcessSlot(s, slot.rows, slot.right, scale, kHybridLookAhead, 32);
}

// The transient gains of a slot whose sub-bands are silent and whose QMF bands are `re`.
void Gains(AacDecPsState& s, const int32_t* re, int16_t* gains) {
  const int32_t sub[kSubBands][2] = {};
  sbr::AacDecSbrQmfRow row{};
  for (int k = 0; k < 64; ++k) row.re[k] = re[k];
  int32_t power[kBands];
  AacDecPsBandPower(sub, row, 64, power);
  AacDecPsTransientRatio(s, power, gains);
}

// Sums of loud sub-bands saturate. Sub-bands 2 and 3 add the 8-band filter's outputs 2 and 5, 3 and 4: band 0's
// line set to the full-scale phases of a pair's summed taps g8[n] (e^(-i 2 pi (p + 1/2) (n - 6) / 8) + e^(-i 2 pi
// (q + 1/2) (n - 6) / 8)) gives 1.08 (2 and 5) or 1.13 (3 and 4) times full scale, each output on its own 0.86 at most.
TEST(PsHybrid, LoudSubBandSumsSaturate) {
  const double pi = 3.14159265358979323846;
  static constexpr double kG8[13] = {244, 744, 1490, 2381, 3239, 3865, 4096, 3865, 3239, 2381, 1490, 744, 244};
  static constexpr int kPairs[2][3] = {{2, 5, 2}, {3, 4, 3}};  // outputs p and q, their sub-band
  for (const auto& [p, q, band] : kPairs) {
    SCOPED_TRACE(band);
    static AacDecPsState s;
    AacDecPsInit(s, 32);
    int32_t out[kSubBands][2];
    for (int n = 0; n < 13; ++n) {
      const std::complex<double> taps = kG8[n] * (std::polar(1.0, -2 * pi * (p + 0.5) * (n - 6) / 8) +
                                                  std::polar(1.0, -2 * pi * (q + 0.5) * (n - 6) / 8));
      const std::complex<double> x = std::abs(taps) < 1 ? 0 : std::polar(double(0x7FFF0000), -std::arg(taps));
      sbr::AacDecSbrQmfRow ahead{};
      ahead.re[0] = int32_t(std::lround(x.real())), ahead.im[0] = int32_t(std::lround(x.imag()));
      AacDecPsHybridAnalysis(s, ahead, 0, out);
    }
    EXPECT_EQ(out[band][0], INT32_MAX);
  }
}

// The hybrid synthesis's sums saturate: a tone of a quarter turn per slot in QMF band 1 at 0.75 of full scale splits
// into two equal halves (the 2-band filter's odd taps cancel), and a mix of h11 = h12 = 2 brings each to 1.5 of it:
// band 1 of both sides is the sum 1.5 times full scale, saturated with the tone's sign.
TEST(PsHybrid, LoudSynthesisSumsSaturate) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  s.endBand = 64;
  for (auto& h : s.running) h[0] = h[1] = 32767, h[2] = h[3] = 0;
  constexpr int32_t kLevel = 0x60000000;
  static constexpr int kSign[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};  // i^t
  for (int l = 0; l < 20; ++l) {
    Slot slot;
    slot.rows[kHybridLookAhead].re[1] = kSign[l % 4][0] * kLevel;
    slot.rows[kHybridLookAhead].im[1] = kSign[l % 4][1] * kLevel;
    Process(s, slot);
    if (l < 12) continue;
    const int t = (l + 2) % 4;  // the slot six before
    for (const int32_t v : {slot.rows[0].re[1], slot.right.re[1]})
      EXPECT_EQ(v, kSign[t][0] > 0 ? INT32_MAX : kSign[t][0] < 0 ? INT32_MIN : v) << l;
    for (const int32_t v : {slot.rows[0].im[1], slot.right.im[1]})
      EXPECT_EQ(v, kSign[t][1] > 0 ? INT32_MAX : kSign[t][1] < 0 ? INT32_MIN : v) << l;
  }
}

TEST(PsMixing, IidPansAndTheEnvelopeReachesItsTarget) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  SetEnvelope(s, 4, 0, 1);  // +10 dB, full coherence, in one slot
  Slot slot;
  slot.rows[0].re[10] = 1 << 20, slot.rows[0].im[10] = -(1 << 18);
  Process(s, slot);
  // c = sqrt(2) / sqrt(1 + 10^(-x/10)) for the left and x for the right; Q14 coefficients within a unit or two.
  const double left = std::sqrt(2 / (1 + std::pow(10.0, -1.0))), right = std::sqrt(2 / (1 + std::pow(10.0, 1.0)));
  const double unit = 3.0 * (1 << 20) / 16384;
  EXPECT_NEAR(slot.rows[0].re[10], (1 << 20) * left, unit);
  EXPECT_NEAR(slot.right.re[10], (1 << 20) * right, unit);
  EXPECT_NEAR(slot.rows[0].im[10], -(1 << 18) * left, unit);
  EXPECT_NEAR(slot.right.im[10], -(1 << 18) * right, unit);
  EXPECT_EQ(slot.right.re[40], 0);
  // An envelope of one slot: each coefficient reaches its target within a unit in that slot.
  for (int g = 0; g < kGroups; ++g)
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.running[g][i], s.target[g][i], 1) << g << " " << i;
  // Over a longer envelope the coefficients move by even steps from the old targets to the new.
  SetEnvelope(s, -4, 0, 8);
  for (int l = 0; l < 8; ++l) {
    Slot next;
    next.rows[0].re[10] = 1 << 20;
    Process(s, next);
    const double w = (l + 1) / 8.0;
    EXPECT_NEAR(next.rows[0].re[10], (1 << 20) * ((1 - w) * left + w * right), 4 * unit) << l;
  }
}

// One slot's mix of a QMF band by coefficients set by hand: each moves by its increment first (wrapping in 16 bits),
// then left = ((S h11 + D h21) >> 16) << 2 and right = ((S h12 + D h22) >> 16) << 2, each product the upper 32
// bits of 48, the result saturated. Band 40's 1-slot delay makes D the previous slot's value of the same steady
// input, rounded to 16 bits and times the full gain 32767 (doubled).
TEST(PsMixing, MixBringsMonoAndDecorrelatedToLeftAndRight) {
  struct Case {
    int32_t re, im;
    int16_t h[4], step[4];
  };
  static constexpr Case kCases[] = {
      {1 << 24, -(3 << 22) + 12345, {16384, 16384, 0, 0}, {0, 0, 0, 0}},
      {123456789, -987654321, {11585, -7000, 9000, 20000}, {100, -100, 50, -50}},
      {0x60000000, -0x60000000, {23170, 23170, 0, 0}, {7, 7, 0, 0}},           // 1.41 times a loud band saturates
      {1 << 20, (1 << 20) + 0x8000, {32767, 0, 16384, -16384}, {1, 0, 0, 0}},  // 32767 + 1 wraps to -2.0
  };
  constexpr int kBand = 40;  // group 21
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.re << " " << c.im);
    static AacDecPsState s;
    AacDecPsInit(s, 32);
    s.endBand = 64;
    Slot slot;
    for (int l = 0; l < 2; ++l) {
      for (int i = 0; i < 4; ++i) s.running[21][i] = c.h[i], s.step[21][i] = l ? c.step[i] : 0;
      slot = Slot{};
      slot.rows[0].re[kBand] = c.re, slot.rows[0].im[kBand] = c.im;
      Process(s, slot);
    }
    auto mix = [](int64_t mono, int64_t decorrelated, int32_t h1, int32_t h2) {
      auto upper = [](int64_t x, int32_t h) { return int64_t(std::floor(double(x) * h / 65536)); };
      const int64_t v = 4 * (upper(mono, h1) + upper(decorrelated, h2));
      return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
    };
    const int32_t h[4] = {int16_t(c.h[0] + c.step[0]), int16_t(c.h[1] + c.step[1]), int16_t(c.h[2] + c.step[2]),
                          int16_t(c.h[3] + c.step[3])};
    for (const auto& [mono, out, right] : {std::tuple{c.re, slot.rows[0].re[kBand], slot.right.re[kBand]},
                                           std::tuple{c.im, slot.rows[0].im[kBand], slot.right.im[kBand]}}) {
      const int64_t top = int64_t(std::floor(mono / 65536.0 + 0.5)), decorrelated = top * 2 * 32767;
      EXPECT_EQ(out, mix(mono, decorrelated, h[0], h[2]));
      EXPECT_EQ(right, mix(mono, decorrelated, h[1], h[3]));
    }
  }
}

// An envelope of L slots spreads each coefficient's change by the increment (target - old) x 1/L, a 16-bit product
// with the Q15 reciprocal (32767 for one slot, 16384 for two, 10923 for three, 4096 for eight, 1024 for 32); the
// running values reach the targets within L units at the envelope's last slot.
TEST(PsMixing, IncrementsSpreadTheChangeOverTheEnvelope) {
  static constexpr std::pair<int, int> kLengths[] = {{1, 32767}, {3, 10923}, {8, 4096}, {32, 1024}};
  for (const auto& [length, reciprocal] : kLengths) {
    SCOPED_TRACE(length);
    static AacDecPsState s;
    AacDecPsInit(s, 32);
    SetEnvelope(s, 4, 2, length);
    static constexpr int16_t kIdentity[4] = {16384, 16384, 0, 0};
    for (int g = 0; g < kGroups; ++g)
      for (int i = 0; i < 4; ++i) {
        const int delta = s.target[g][i] - kIdentity[i];
        ASSERT_EQ(s.step[g][i], int(std::floor(delta * double(reciprocal) / 32768))) << g << " " << i;
      }
    for (int l = 0; l < length; ++l) {
      Slot slot;
      Process(s, slot);
    }
    for (int g = 0; g < kGroups; ++g)
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.running[g][i], s.target[g][i], length) << g << " " << i;
  }
}

// The mixing matrix of an envelope from its IID and ICC indices by the standard's definitions: c1 = c(x) and
// c2 = c(-x) with c(x) = sqrt(2 / (1 + 10^(x / 10))) for the level difference x in dB, alpha = arccos(rho) / 2, beta =
// alpha (c1 - c2) / sqrt 2, and h11, h12, h21, h22 = c2 cos(beta + alpha), c1 cos(beta - alpha), c2 sin(beta + alpha),
// c1 sin(beta - alpha). The angles go through a sine table of pi / 1024 steps: within 40 units of Q14.
TEST(PsMixing, EnvelopeTargetsFollowTheMixingDefinitions) {
  static constexpr double kIidDb[8] = {0, 2, 4, 7, 10, 14, 18, 25};  // coarse steps by index magnitude
  static constexpr double kRho[8] = {1, 0.937, 0.84118, 0.60092, 0.36764, 0, -0.589, -1};
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  for (auto [iid, icc] : {std::pair{2, 3}, std::pair{-3, 5}, std::pair{0, 6}, std::pair{6, 2}, std::pair{-7, 4}}) {
    SCOPED_TRACE(::testing::Message() << iid << ", " << icc);
    SetEnvelope(s, iid, icc, 32);
    const double x = iid < 0 ? -kIidDb[-iid] : kIidDb[iid];
    const double c1 = std::sqrt(2 / (1 + std::pow(10.0, x / 10))), c2 = std::sqrt(2 / (1 + std::pow(10.0, -x / 10)));
    const double alpha = std::acos(kRho[icc]) / 2, beta = alpha * (c1 - c2) / std::sqrt(2.0);
    const double h[4] = {c2 * std::cos(beta + alpha), c1 * std::cos(beta - alpha), c2 * std::sin(beta + alpha),
                         c1 * std::sin(beta - alpha)};
    for (int g = 0; g < 22; ++g)
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.target[g][i], 16384 * h[i], 40) << g << " " << i;
  }
}

// The targets exactly, for every IID index (coarse and fine) and ICC index: c(x) and the ICC angles alpha in Q14,
// beta = alpha (c1 - c2) / sqrt 2, the angles beta +- alpha rounded to Q13, then to steps of pi/1024, whose cos and sin
// in Q15 (at most 32767) times c2 or c1 are shifted down by 15.
TEST(PsMixing, EnvelopeTargetsFromQuantisedAngles) {
  static constexpr double kCoarseDb[8] = {0, 2, 4, 7, 10, 14, 18, 25};
  static constexpr double kFineDb[16] = {0, 2, 4, 6, 8, 10, 13, 16, 19, 22, 25, 30, 35, 40, 45, 50};
  static constexpr int kAlpha[8] = {0, 2923, 4680, 7587, 9784, 12868, 18027, 25736};
  const double pi = 3.14159265358979323846;
  auto q15 = [](double v) { return std::min(32767.0, std::floor(std::abs(v) * 32768 + 0.5)) * (v < 0 ? -1 : 1); };
  static AacDecPsState s;
  for (const bool fine : {false, true}) {
    const int n = fine ? 15 : 7;
    for (int x = -n; x <= n; ++x) {
      const double db = (fine ? kFineDb : kCoarseDb)[std::abs(x)] * (x < 0 ? -1 : 1);
      const double c1 = std::floor(16384 * std::sqrt(2 / (1 + std::pow(10.0, db / 10))) + 0.5);
      const double c2 = std::floor(16384 * std::sqrt(2 / (1 + std::pow(10.0, -db / 10))) + 0.5);
      for (int y = 0; y < 8; ++y) {
        SCOPED_TRACE(::testing::Message() << fine << " " << x << " " << y);
        AacDecPsInit(s, 32);
        s.fine = fine;
        SetEnvelope(s, x, y, 8);
        const double beta = kAlpha[y] * (c1 - c2) / std::sqrt(2.0) / 16384;  // Q14
        double h[4];
        for (int side = 0; side < 2; ++side) {
          const double angle = std::floor((beta + (side ? -kAlpha[y] : kAlpha[y])) / 2 + 0.5) / 8192;  // radians
          const double step = std::floor(angle * 1024 / pi + 0.5) * pi / 1024;
          const double c = side ? c1 : c2;
          h[side] = std::floor(q15(std::cos(step)) * c / 32768);
          h[side + 2] = std::floor(q15(std::sin(step)) * c / 32768);
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.target[0][i], h[i]) << i;
      }
    }
  }
}

// Hybrid analysis and synthesis give QMF bands 0 to 2 back six slots later: the 8-band filter's outputs add up to
// 8 g8[6] = 1 times its centre tap, the 2-band filter's two to the centre tap; with the mix of a reset state
// (identity, no decorrelated part) both sides carry them, within 64 units of values near 2^23 (the filters' Q15
// taps and the mix's 2 dropped bits).
TEST(PsHybrid, SynthesisRebuildsTheLowBands) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  uint32_t seed = 9;
  std::vector<sbr::AacDecSbrQmfRow> ahead(40);
  for (sbr::AacDecSbrQmfRow& a : ahead)
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1664525u + 1013904223u;
      a.re[k] = int32_t(seed) >> 8;
      seed = seed * 1664525u + 1013904223u;
      a.im[k] = int32_t(seed) >> 8;
    }
  for (int l = 0; l < 40; ++l) {
    Slot slot;
    slot.rows[kHybridLookAhead] = ahead[size_t(l)];
    Process(s, slot);
    if (l < 6) continue;
    for (int k = 0; k < 3; ++k) {
      const sbr::AacDecSbrQmfRow& in = ahead[size_t(l - 6)];
      EXPECT_NEAR(slot.rows[0].re[k], in.re[k], 64) << l << " " << k;
      EXPECT_NEAR(slot.rows[0].im[k], in.im[k], 64) << l << " " << k;
      EXPECT_NEAR(slot.right.re[k], in.re[k], 64) << l << " " << k;
      EXPECT_NEAR(slot.right.im[k], in.im[k], 64) << l << " " << k;
    }
  }
}

// ICC index 7 (rho = -1) with no level difference: the left channel is the decorrelated signal and the right its
// negative. In steady state the all-pass chain keeps a tone's level and turns it by the chain's phase response.
TEST(PsDecorrelator, AllPassChainKeepsTheLevelAndTurnsThePhase) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  const double pi = 3.14159265358979323846;
  constexpr int kBand = 10;
  const double fc = kBand + 0.5, omega = 0.3;  // the tone's phase step per slot
  const double amplitude = 1 << 28;            // the delay lines keep the upper 16 bits
  Slot slot;
  for (int l = 0; l < 400; ++l) {
    if (l % 32 == 0) SetEnvelope(s, 0, 7, 32);
    slot = Slot{};
    slot.rows[0].re[kBand] = static_cast<int32_t>(std::lround(amplitude * std::cos(omega * l)));
    slot.rows[0].im[kBand] = static_cast<int32_t>(std::lround(amplitude * std::sin(omega * l)));
    Process(s, slot);
    if (l >= 32) {  // once the first envelope is in
      EXPECT_NEAR(slot.rows[0].re[kBand], -slot.right.re[kBand], amplitude * 4 / 16384) << l;  // a few Q14 units
    }
  }
  // H(w) = e^(-i pi 0.39 fc) z^-2 times, per link, (Q z^-d - a) / (1 - a Q z^-d) with Q = e^(-i pi q fc).
  const std::complex<double> z = std::polar(1.0, omega);
  std::complex<double> h = std::polar(1.0, -pi * 0.39 * fc) / (z * z);
  const double q[3] = {0.43, 0.75, 0.347}, a[3] = {0.65143905753106, 0.56471812200776, 0.48954165955695};
  const int d[3] = {3, 4, 5};
  const double decay = 1 - 0.05 * (kBand - 3);
  for (int m = 0; m < 3; ++m) {
    const std::complex<double> qm = std::polar(1.0, -pi * q[m] * fc), delay = std::pow(z, -d[m]);
    h *= (qm * delay - a[m] * decay) / (1.0 - a[m] * decay * qm * delay);
  }
  const std::complex<double> expected = h * std::polar(amplitude, omega * 399);
  EXPECT_NEAR(slot.rows[0].re[kBand], expected.real(), amplitude * 2e-3);
  EXPECT_NEAR(slot.rows[0].im[kBand], expected.imag(), amplitude * 2e-3);
}

// A full-scale tone in QMF band 3, whose all-pass links hold more than their input near their resonances: where a
// link's 16-bit state would leave 16 bits it saturates. The decorrelated signal (taken to the left by h21 = 1) is
// then distorted near those tones (by some 0.7 of the tone's amplitude at worst) but stays within one amplitude of
// the chain's steady response; a wrapped state would throw it over twice as far.
TEST(PsDecorrelator, FullScaleToneStaysNearTheChainsResponse) {
  const double pi = 3.14159265358979323846;
  constexpr int kBand = 3;
  constexpr double kAmplitude = 0x7FFF0000;
  double worst = 0;
  for (int w = 0; w < 64; ++w) {
    const double omega = (w + 0.5) * pi / 32;
    static AacDecPsState s;
    AacDecPsInit(s, 32);
    s.endBand = 64;
    for (auto& h : s.running) h[0] = h[3] = 0, h[1] = h[2] = 16384;
    const double fc = kBand + 0.5;
    const std::complex<double> z = std::polar(1.0, omega);
    std::complex<double> response = std::polar(1.0, -pi * 0.39 * fc) / (z * z);
    const double q[3] = {0.43, 0.75, 0.347}, a[3] = {0.65143905753106, 0.56471812200776, 0.48954165955695};
    for (int m = 0; m < 3; ++m) {
      const std::complex<double> qm = std::polar(1.0, -pi * q[m] * fc), delay = std::pow(z, -(m + 3));
      response *= (qm * delay - a[m]) / (1.0 - a[m] * qm * delay);
    }
    for (int l = 0; l < 200; ++l) {
      Slot slot;
      const std::complex<double> x = std::polar(kAmplitude, omega * l);
      slot.rows[0].re[kBand] = int32_t(std::lround(x.real())), slot.rows[0].im[kBand] = int32_t(std::lround(x.imag()));
      Process(s, slot);
      const std::complex<double> expected = response * x;
      if (l >= 100)
        worst =
            std::max(worst, std::abs(std::complex<double>(slot.rows[0].re[kBand], slot.rows[0].im[kBand]) - expected) /
                                kAmplitude);
    }
  }
  EXPECT_LT(worst, 1.0);
}

TEST(PsDecorrelator, TransientAttenuatesOnlyItsBand) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  int32_t re[64] = {};
  int16_t gains[kBands];
  for (int k = 3; k < 64; ++k) re[k] = 1 << 20;
  for (int l = 0; l < 20; ++l) {
    Gains(s, re, gains);
    for (int b = 0; b < kBands; ++b) ASSERT_EQ(gains[b], 32767) << b;
  }
  re[5] = 0;  // QMF band 5 alone is parameter band 10
  for (int l = 0; l < 3; ++l) Gains(s, re, gains);
  for (int b = 0; b < kBands; ++b) {
    if (b == 10)
      EXPECT_LT(gains[b], 30000);
    else
      EXPECT_EQ(gains[b], 32767) << b;
  }
}

// A steady band that falls to an eighth of its level: the transient gain follows the detector in doubles, with the peak
// decaying by 0.76593 a slot, the smoothed power and peak difference weighing the new slot 0.25, and the gain
// power / (1.5 x difference) once that is below 1.
TEST(PsDecorrelator, TransientGainFollowsTheDetector) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  int32_t re[64] = {};
  int16_t gains[kBands];
  double peak = 0, difference = 0, power = 0;
  for (int l = 0; l < 40; ++l) {
    re[5] = l < 20 ? 1 << 28 : 1 << 25;  // QMF band 5 alone is parameter band 10
    Gains(s, re, gains);
    const double p = std::pow(re[5] / 65536.0, 2), decayed = 0.76593 * peak;
    peak = std::max(decayed, p);
    difference = 0.75 * difference + 0.25 * std::max(decayed - p, 0.0);
    power = 0.75 * power + 0.25 * p;
    const double expected = 1.5 * difference <= power ? 1.0 : power / (1.5 * difference);
    EXPECT_NEAR(gains[10] / 32768.0, expected, 2e-3) << l;
  }
}

// A fall to 1/16 of the level over the last four slots in QMF bands 23 to 34 (parameter band 18) attenuates what
// their 14-slot delays give out (the full level of 14 slots before) and leaves the 1-slot bands 35 to 63
// (parameter band 19) at theirs, and the other way round. With ICC index 7 and no level difference the left
// channel is the decorrelated signal alone.
TEST(PsDecorrelator, PlainDelaysTakeTheGainsOfTheirParameterBands) {
  for (const int fallen : {23, 35}) {
    SCOPED_TRACE(fallen);
    static AacDecPsState s;
    AacDecPsInit(s, 32);
    constexpr int32_t kLevel = 1 << 26;
    const int last = fallen == 23 ? 35 : 64;
    Slot slot;
    for (int l = 0; l <= 40; ++l) {
      if (l % 32 == 0) SetEnvelope(s, 0, 7, 32);
      slot = Slot{};
      for (int k = 23; k < 64; ++k) slot.rows[0].re[k] = l >= 37 && k >= fallen && k < last ? kLevel / 16 : kLevel;
      Process(s, slot);
    }
    for (int k = 23; k < 64; ++k) {
      const double delayed = k >= 35 && k >= fallen && k < last ? kLevel / 16 : kLevel;
      if (k >= fallen && k < last)
        EXPECT_LT(std::abs(slot.rows[0].re[k]), delayed * 0.9) << k;
      else
        EXPECT_NEAR(std::abs(slot.rows[0].re[k]), delayed, delayed * 0.01) << k;
    }
  }
}

// An impulse in QMF band 23 comes out 14 slots later, one in band 40 in the next slot, and at no other slot.
TEST(PsDecorrelator, PlainDelaysAreFourteenSlotsAndOne) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  std::vector<int> seen23, seen40;
  for (int l = 0; l < 32; ++l) {
    if (l == 0) SetEnvelope(s, 0, 7, 32);
    Slot slot;
    if (l == 5) slot.rows[0].re[23] = slot.rows[0].re[40] = 1 << 20;
    Process(s, slot);
    if (l != 5 && slot.rows[0].re[23] != 0) seen23.push_back(l);
    if (l != 5 && slot.rows[0].re[40] != 0) seen40.push_back(l);
  }
  EXPECT_EQ(seen23, std::vector<int>{19});
  EXPECT_EQ(seen40, std::vector<int>{6});
}

// An end band of 32: group 21 stays out (its running values hold), group 20 stops at band 31, the right row is zero
// from band 32; a larger end band later starts the new bands' delays from silence.
TEST(PsMixing, EndBandLimitsTheProcessing) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  Slot slot;
  for (int l = 0; l < 20; ++l) {
    if (l == 0) SetEnvelope(s, 4, 0, 20, 32);
    slot = Slot{};
    for (int k = 0; k < 64; ++k) slot.rows[0].re[k] = 1 << 20;
    Process(s, slot);
  }
  EXPECT_EQ(s.running[21][0], 16384);
  EXPECT_NE(s.running[20][0], 16384);
  EXPECT_NE(slot.right.re[31], 0);
  for (int k = 32; k < 64; ++k) EXPECT_EQ(slot.right.re[k], 0) << k;
  EXPECT_EQ(slot.rows[0].re[40], 1 << 20);  // untouched
  // Bands 32 to 34 join: their 14-slot delays were never fed, so the decorrelated part starts at zero.
  s.border[0] = 0, s.border[1] = 32;
  AacDecPsSetupEnvelope(s, 0, 40);
  EXPECT_EQ(s.endBand, 40);
  for (int k = 32; k < 35; ++k) EXPECT_EQ(s.longDelay[0][k - 23][0], 0);
}

// Groups whose first band is the end band take part in nothing: with an end band of 23 groups 20 and 21 keep
// their running values, with 35 group 21 alone, while the group below moves on.
TEST(PsMixing, GroupsFromTheEndBandHold) {
  for (const int end : {23, 35}) {
    SCOPED_TRACE(end);
    static AacDecPsState s;
    AacDecPsInit(s, 32);
    SetEnvelope(s, 4, 0, 20, end);
    for (int l = 0; l < 4; ++l) {
      Slot slot;
      Process(s, slot);
    }
    const int firstHeld = end == 23 ? 20 : 21;
    EXPECT_NE(s.running[firstHeld - 1][0], 16384);
    for (int g = firstHeld; g < kGroups; ++g) EXPECT_EQ(s.running[g][0], 16384) << g;
  }
}

TEST(PsParameters, DeltaDecodingAndMapping) {
  int8_t row[34] = {3, -1, -1, 9};
  const int8_t previous[34] = {};
  AacDecPsDeltaDecode(true, row, previous, false, 4, 1, -7, 7);
  EXPECT_EQ(row[0], 3);
  EXPECT_EQ(row[2], 1);
  EXPECT_EQ(row[3], 7);  // clamped
  // A 10-band row coded in time reads every second previous value and is spread to 20.
  int8_t ten[34] = {1, 1};
  int8_t prev20[34] = {};
  prev20[2] = 5, prev20[1] = -9;
  AacDecPsDeltaDecode(true, ten, prev20, true, 10, 2, -7, 7);
  EXPECT_EQ(ten[0], 1);
  EXPECT_EQ(ten[1], 1);
  EXPECT_EQ(ten[2], 6);
  EXPECT_EQ(ten[3], 6);
  int8_t wide[34] = {};
  wide[6] = -5, wide[7] = -4, wide[28] = 3, wide[29] = 4, wide[30] = 4, wide[31] = 4;
  AacDecPsMap34To20(wide);
  EXPECT_EQ(wide[4], -4);
  EXPECT_EQ(wide[18], 3);
}

TEST(PsParameters, ClassOneBordersAppendAnEnvelope) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  s.dataValid = true, s.frameClass = 1, s.numEnv = 2, s.border[1] = 4, s.border[2] = 8;
  s.enableIid = true, s.iidMode = 1;
  s.iid[1][5] = 2;  // a frequency-differential step at band 5
  AacDecPsDecodeParameters(s);
  ASSERT_EQ(s.numEnv, 3);
  EXPECT_EQ(s.border[3], 32);
  EXPECT_EQ(s.iid[2][19], 2);
}

// A header that turns IID and ICC off leaves every band at 0, also those that an earlier 20-band header filled.
TEST(PsParameters, DisabledParametersAreZeroInEveryBand) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  s.dataValid = true, s.frameClass = 0, s.numEnv = 1;
  s.enableIid = s.enableIcc = false;  // the parse of such a header leaves the band modes at 10 bands
  s.iid[0][15] = 3, s.icc[0][12] = 5;
  AacDecPsDecodeParameters(s);
  for (int b = 0; b < kBands; ++b) {
    EXPECT_EQ(s.iid[0][b], 0) << b;
    EXPECT_EQ(s.icc[0][b], 0) << b;
  }
}

// Band modes 6 and 7 void the header: the extension is consumed, and frames without a header carry nothing until
// a valid header comes.
TEST(AacDecPsParse, ReservedBandModeSkipsUntilAValidHeader) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  const uint8_t reserved[2] = {0xF0, 0x00};  // header, enable_iid, mode 6 (110), no icc, no ext
  BitReader r;
  ASSERT_EQ(BitReaderInit(r, reserved, 2), 0);
  EXPECT_EQ(AacDecPsParse(s, r, 16), 16);
  EXPECT_FALSE(s.dataValid);
  const uint8_t headerless[2] = {0x2F, 0xFF};  // no header, class 0, one envelope, then bits that are not data
  ASSERT_EQ(BitReaderInit(r, headerless, 2), 0);
  EXPECT_EQ(AacDecPsParse(s, r, 16), 16);
  EXPECT_FALSE(s.dataValid);
  AacDecPsDecodeParameters(s);
  EXPECT_EQ(s.numEnv, 1);
  for (int b = 0; b < kBands; ++b) EXPECT_EQ(s.iid[0][b], 0);
}

}  // namespace
}  // namespace zkaudec::aac::ps
