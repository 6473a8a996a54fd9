// The constants of the stereo processing, computed at compile time from their formulas: the hybrid filters, the
// trigonometric and reciprocal tables of the mixing, and the all-pass decorrelator's rows.
#pragma once

#include <cstdint>

#include "decoders/aac/ps/tables.h"

namespace zkaudec::aac::ps {

namespace stereo_math {

inline constexpr double kPi = 3.14159265358979323846264338327950288;

// sin x for |x| up to a few turns: reduced to [-pi, pi], then the Taylor series.
constexpr double Sin(double x) {
  while (x > kPi) x -= 2 * kPi;
  while (x < -kPi) x += 2 * kPi;
  double sum = 0, term = x;
  for (int k = 1; k < 50; k += 2) sum += term, term *= -x * x / ((k + 1) * (k + 2));
  return sum;
}
constexpr double Cos(double x) { return Sin(x + kPi / 2); }
constexpr int16_t Q15(double x) {
  const double scaled = x * 32768 + (x < 0 ? -0.5 : 0.5);
  return static_cast<int16_t>(scaled > 32767 ? 32767 : scaled < -32768 ? -32768 : scaled);
}

}  // namespace stereo_math

constexpr int kSubBands = 10;        // hybrid sub-bands of QMF bands 0 to 2
constexpr int kGroups = 22;          // mixing groups: the 10 sub-bands, then 12 ranges of QMF bands
constexpr int kAllPassBands = 30;    // the 10 sub-bands and QMF bands 3 to 22
constexpr int kFirstDelayBand = 23;  // QMF bands 23 to 34 take the 14-slot delay,
constexpr int kFirstShortBand = 35;  // bands 35 to 63 the 1-slot delay
constexpr int kLongDelay = 14;
constexpr int kLongDelayBand = 18;  // the parameter bands of the 14-slot and the 1-slot delays
constexpr int kShortDelayBand = 19;
constexpr int kLinks = 3;
constexpr int kLinkLength[kLinks] = {3, 4, 5};

// The parameter band of each group, and the first QMF band of groups 10 to 21 (with the end of the last).
inline constexpr int8_t kGroupBand[kGroups] = {0, 1,  2,  3,  1,  0,  5,  4,  6,  7,  8,
                                               9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
inline constexpr int8_t kGroupStart[kGroups - kSubBands + 1] = {3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};

// The 8-band filter's complex taps g8[n] e^(-i 2 pi (q + 1/2)(n - 6) / 8), Q15, for outputs q = 0..7.
struct AacDecPsHybrid8Taps {
  int16_t re[8][13], im[8][13];
};
inline constexpr AacDecPsHybrid8Taps kHybrid8Taps = [] {
  AacDecPsHybrid8Taps t{};
  for (int q = 0; q < 8; ++q)
    for (int n = 0; n < 13; ++n) {
      const double w = -2 * stereo_math::kPi * (q + 0.5) * (n - 6) / 8, g = kHybrid8[n] / 32768.0;
      t.re[q][n] = stereo_math::Q15(g * stereo_math::Cos(w));
      t.im[q][n] = stereo_math::Q15(g * stereo_math::Sin(w));
    }
  return t;
}();

// The odd taps of the 2-band filter (the centre tap 0.5 is a halving), Q15.
inline constexpr int16_t kHybrid2Odd[6] = {622, -2390, 10026, 10026, -2390, 622};

// sin(j pi / 1024) for j = 0..512, Q15.
struct AacDecPsSineTable {
  int16_t v[513];
};
inline constexpr AacDecPsSineTable kSine = [] {
  AacDecPsSineTable t{};
  for (int j = 0; j <= 512; ++j) t.v[j] = stereo_math::Q15(stereo_math::Sin(j * stereo_math::kPi / 1024));
  return t;
}();

// 1/L in Q15 for envelope lengths L = 0..32 (32767 for 0 and 1).
struct AacDecPsReciprocalTable {
  int16_t v[33];
};
inline constexpr AacDecPsReciprocalTable kReciprocal = [] {
  AacDecPsReciprocalTable t{};
  for (int l = 0; l <= 32; ++l) t.v[l] = l < 2 ? 32767 : stereo_math::Q15(1.0 / l);
  return t;
}();

// The ICC angle alpha = arccos(rho) / 2 in Q14 radians for the eight ICC indices.
inline constexpr int16_t kIccAngle[8] = {0, 2923, 4680, 7587, 9784, 12868, 18027, 25736};

// One row per all-pass band (the 10 sub-bands, then QMF bands 3 to 22): the fractional delay e^(-i pi 0.39 fc),
// the links' e^(-i pi q(m) fc) for q = 0.43, 0.75, 0.347, the links' gains a(m) x decay, all Q15, and the row's
// parameter band. fc is the band's centre in QMF bands.
// The complex factors are words with the real part in the low and the imaginary part in the high 16 bits.
struct AacDecPsDecorrelatorTable {
  uint32_t phi[kAllPassBands];
  uint32_t q[kLinks][kAllPassBands];
  int16_t gain[kLinks][kAllPassBands];
  int8_t band[kAllPassBands];
};
constexpr uint32_t ComplexWord(int16_t re, int16_t im) { return uint32_t(uint16_t(re)) | uint32_t(uint16_t(im)) << 16; }
inline constexpr AacDecPsDecorrelatorTable kDecorrelator = [] {
  constexpr double kSubBandCentre[kSubBands] = {0.125, 0.375, 0.625, 0.875, -0.375, -0.125, 1.75, 1.25, 2.25, 2.75};
  constexpr double kFraction[kLinks] = {0.43, 0.75, 0.347};
  constexpr double kLinkGain[kLinks] = {0.65143905753106, 0.56471812200776, 0.48954165955695};
  AacDecPsDecorrelatorTable t{};
  for (int row = 0; row < kAllPassBands; ++row) {
    const int k = row - kSubBands + 3;  // the QMF band of rows 10 upward
    const double fc = row < kSubBands ? kSubBandCentre[row] : k + 0.5;
    const double decay = row < kSubBands ? 1.0 : 1.0 - 0.05 * (k - 3);
    t.phi[row] = ComplexWord(stereo_math::Q15(stereo_math::Cos(-stereo_math::kPi * 0.39 * fc)),
                             stereo_math::Q15(stereo_math::Sin(-stereo_math::kPi * 0.39 * fc)));
    for (int m = 0; m < kLinks; ++m) {
      t.q[m][row] = ComplexWord(stereo_math::Q15(stereo_math::Cos(-stereo_math::kPi * kFraction[m] * fc)),
                                stereo_math::Q15(stereo_math::Sin(-stereo_math::kPi * kFraction[m] * fc)));
      t.gain[m][row] = stereo_math::Q15(kLinkGain[m] * decay);
    }
    t.band[row] = row < kSubBands ? kGroupBand[row]
                                  : static_cast<int8_t>(k < 9    ? k + 5
                                                        : k < 11 ? 14
                                                        : k < 14 ? 15
                                                        : k < 18 ? 16
                                                                 : 17);
  }
  return t;
}();

}  // namespace zkaudec::aac::ps
