// The stereo processing of one QMF slot: hybrid analysis of the three lowest bands, the transient detector, the
// all-pass decorrelator, the mixing of the mono and the decorrelated signal with coefficients interpolated over
// each envelope, and hybrid synthesis. The slot's values are 32-bit at the frame's common scale; what the state
// keeps of them is their rounded upper halves.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/basic_op.h"
#include "decoders/aac/ps/ps.h"
#include "decoders/aac/ps/stereo_tables.h"
#include "decoders/aac/sbr/mant_exp.h"
#include "platform/dsp.h"

namespace zkaudec::aac::ps {

using sbr::AacDecSbrQmfRow;
using sbr::AacDecSbrQmfScale;

namespace {

constexpr int kLinkOffset[kLinks] = {0, 3, 7};  // each link's first slot in the links array
constexpr int16_t kPeakDecay = 0x620A;          // 0.76593
constexpr int16_t kSmoothing = 0x6000;          // 0.75: the new value weighs 0.25
constexpr int32_t kInversePi = 85445659;        // 1/pi, Q28
constexpr int kHybridCentre = 6;                // the filters' centre tap, the slot the sub-bands belong to
constexpr int kProductShift = 15;               // Q15 products of the 16-bit decorrelator

inline int16_t Real(uint32_t factor) { return int16_t(factor & 0xFFFF); }
inline int16_t Imag(uint32_t factor) { return int16_t(factor >> 16); }

// x shifted right by s (left for a negative s), plainly: 32 places or more give the sign, or 0 to the left.
inline int32_t AacDecPsShift(int32_t x, int s) {
  constexpr int kWordBits = 32;
  if (s >= 0) return x >> std::min(s, kWordBits - 1);
  return -s >= kWordBits ? 0 : int32_t(uint32_t(x) << -s);
}

// cos and sin of an angle in Q13 radians, from the quarter-wave table at steps of pi/1024.
void AacDecPsCosSin(int16_t angle, int16_t& cosine, int16_t& sine) {
  const int16_t index = BasicOpRound(Saturate32(2 * ((int64_t(kInversePi) * angle) >> 16)));
  const int k = (index < 0 ? -index : index) & 1023;
  cosine = k < 512 ? kSine.v[512 - k] : static_cast<int16_t>(-kSine.v[k - 512]);
  const int16_t s = k < 512 ? kSine.v[k] : kSine.v[1024 - k];
  sine = index < 0 ? static_cast<int16_t>(-s) : s;
}

// Clears the decorrelator state of QMF bands `first` to `last` - 1 (3 or above), which become active.
void AacDecPsClearBands(AacDecPsState& s, int first, int last) {
  for (int k = first; k < last; ++k) {
    if (k < kFirstDelayBand) {
      for (auto& slot : s.links) slot[k + kSubBands - 3][0] = slot[k + kSubBands - 3][1] = 0;
    } else if (k < kFirstShortBand) {
      for (auto& slot : s.longDelay) slot[k - kFirstDelayBand][0] = slot[k - kFirstDelayBand][1] = 0;
    } else {
      s.shortDelay[k - kFirstShortBand][0] = s.shortDelay[k - kFirstShortBand][1] = 0;
    }
  }
}

// The 2-slot delay of an all-pass band: the value of two slots before, which the new one replaces.
inline void AacDecPsDelayed(AacDecPsState& s, int row, int16_t re, int16_t im, int16_t& oldRe, int16_t& oldIm) {
  int16_t* delayed = s.pingPong[s.pingIndex][row];
  oldRe = delayed[0], oldIm = delayed[1];
  delayed[0] = re, delayed[1] = im;
}

// The all-pass chain of a sub-band in 32 bits, by doubled saturating 16 x 16 products of the rounded values:
// the 2-slot delay with its fractional phase, then the three links. Returns the decorrelated value, times the
// band's transient gain.
void AacDecPsAllPassHybrid(AacDecPsState& s, int row, int32_t& re, int32_t& im, int16_t gain) {
  int16_t dr, di;
  AacDecPsDelayed(s, row, BasicOpRound(re), BasicOpRound(im), dr, di);
  const uint32_t phi = kDecorrelator.phi[row];
  int32_t wr = BasicOpLMsu(BasicOpLMult(dr, Real(phi)), di, Imag(phi));
  int32_t wi = BasicOpLMac(BasicOpLMult(dr, Imag(phi)), di, Real(phi));
  for (int m = 0; m < kLinks; ++m) {
    int16_t* z = s.links[kLinkOffset[m] + s.linkPosition[m]][row];
    const uint32_t q = kDecorrelator.q[m][row];
    const int16_t a = kDecorrelator.gain[m][row];
    const int32_t outRe = BasicOpLMsu(BasicOpLMsu(BasicOpLMult(z[0], Real(q)), z[1], Imag(q)), a, BasicOpRound(wr));
    const int32_t outIm = BasicOpLMsu(BasicOpLMac(BasicOpLMult(z[0], Imag(q)), z[1], Real(q)), a, BasicOpRound(wi));
    z[0] = BasicOpRound(BasicOpLMac(wr, a, BasicOpRound(outRe)));
    z[1] = BasicOpRound(BasicOpLMac(wi, a, BasicOpRound(outIm)));
    wr = outRe, wi = outIm;
  }
  re = BasicOpLMult(BasicOpRound(wr), gain), im = BasicOpLMult(BasicOpRound(wi), gain);
}

// The all-pass chain of a QMF band in 16 bits, each complex product shifted down by 15. The values keep within
// 16 bits for any signal below full scale; where an all-pass link's state would leave them, it saturates.
int32_t AacDecPsQ15(int32_t a, int32_t b, int32_t c, int32_t d) { return (a * b + c * d) >> kProductShift; }
// x limited to 16 bits: one comparison of its upper bits, taken almost never.
inline int32_t AacDecPsClip16(int32_t x) { return (x >> 15) == (x >> 31) ? x : (x >> 31) ^ kMax16; }
void AacDecPsAllPassQmf(AacDecPsState& s, int row, int32_t& re, int32_t& im, int16_t gain) {
  int16_t dr, di;
  AacDecPsDelayed(s, row, BasicOpRound(re), BasicOpRound(im), dr, di);
  const uint32_t phi = kDecorrelator.phi[row];
  int32_t wr = AacDecPsQ15(dr, Real(phi), -di, Imag(phi)), wi = AacDecPsQ15(dr, Imag(phi), di, Real(phi));
  for (int m = 0; m < kLinks; ++m) {
    int16_t* z = s.links[kLinkOffset[m] + s.linkPosition[m]][row];
    const uint32_t q = kDecorrelator.q[m][row];
    const int32_t a = kDecorrelator.gain[m][row];
    const int32_t outRe = AacDecPsClip16(AacDecPsQ15(z[0], Real(q), -z[1], Imag(q)) - ((a * wr) >> kProductShift));
    const int32_t outIm = AacDecPsClip16(AacDecPsQ15(z[0], Imag(q), z[1], Real(q)) - ((a * wi) >> kProductShift));
    z[0] = AacDecPsClip16(wr + ((a * outRe) >> kProductShift));
    z[1] = AacDecPsClip16(wi + ((a * outIm) >> kProductShift));
    wr = outRe, wi = outIm;
  }
  re = BasicOpLMult(int16_t(wr), gain), im = BasicOpLMult(int16_t(wi), gain);
}

// A plain delay line's value out (times the gain) and the new one in.
inline void AacDecPsPlainDelay(int16_t* delayed, int32_t& re, int32_t& im, int16_t gain) {
  const int16_t outRe = delayed[0], outIm = delayed[1];
  delayed[0] = BasicOpRound(re), delayed[1] = BasicOpRound(im);
  re = BasicOpLMult(outRe, gain), im = BasicOpLMult(outIm, gain);
}

// Mixes a mono value S and its decorrelated value D by (h11, h12, h21, h22) into left (in S) and right (in D).
// The Q14 products take the upper 32 bits of 48 and are brought up by 4. Panned to one side a loud band can
// reach twice its level: the last step saturates.
inline int32_t Times4(int32_t x) { return dsp::QDAdd(0, dsp::QDAdd(0, x)); }
inline void AacDecPsMix(int32_t& s, int32_t& d, const int16_t* h) {
  const int32_t left = dsp::QAdd(dsp::SmulWB(s, h[0]), dsp::SmulWB(d, h[2]));
  const int32_t right = dsp::QAdd(dsp::SmulWB(s, h[1]), dsp::SmulWB(d, h[3]));
  s = Times4(left), d = Times4(right);
}

inline void AacDecPsAdvance(int16_t* running, const int16_t* step) {
  for (int i = 0; i < 4; ++i) running[i] = Wrap16(int32_t(running[i]) + step[i]);
}

// The 8-band filter of QMF band 0's line into outputs 0 to 7. The prototype is even about its centre and the
// modulation's phase odd, so the taps n and 12 - n share a product of the sum and one of the difference of their
// values; outputs q and 7 - q differ only in the sign of the sine part.
void AacDecPsHybridFilter8(const int32_t (*x)[2], int32_t (*out)[2]) {
  int64_t sumRe[7], sumIm[7], diffRe[7], diffIm[7];
  constexpr int c = kHybridCentre;
  for (int d = 1; d <= c; ++d) {
    sumRe[d] = int64_t(x[c + d][0]) + x[c - d][0], sumIm[d] = int64_t(x[c + d][1]) + x[c - d][1];
    diffRe[d] = int64_t(x[c + d][0]) - x[c - d][0], diffIm[d] = int64_t(x[c + d][1]) - x[c - d][1];
  }
  for (int q = 0; q < 4; ++q) {
    const int16_t centre = kHybrid8Taps.re[q][c];
    int64_t evenRe = int64_t(x[c][0]) * centre, evenIm = int64_t(x[c][1]) * centre, oddRe = 0, oddIm = 0;
    for (int d = 1; d <= c; ++d) {
      const int16_t cosine = kHybrid8Taps.re[q][c + d], sine = kHybrid8Taps.im[q][c + d];
      evenRe += sumRe[d] * cosine, evenIm += sumIm[d] * cosine;
      oddRe -= diffIm[d] * sine, oddIm += diffRe[d] * sine;
    }
    out[q][0] = Saturate32((evenRe + oddRe) >> kProductShift);
    out[q][1] = Saturate32((evenIm + oddIm) >> kProductShift);
    out[7 - q][0] = Saturate32((evenRe - oddRe) >> kProductShift);
    out[7 - q][1] = Saturate32((evenIm - oddIm) >> kProductShift);
  }
}

// The 2-band filter of a line into its low and high sub-band: half the centre value plus and minus the odd taps'
// sum, each product the upper 32 bits of 48, the sum doubled with saturation.
void AacDecPsHybridFilter2(const int32_t (*x)[2], int32_t (*out)[2]) {
  for (int i = 0; i < 2; ++i) {
    int32_t sum = 0;
    for (int j = 0; j < 6; ++j) sum += dsp::SmulWB(x[2 * j + 1][i], kHybrid2Odd[j]);
    const int32_t half = x[kHybridCentre][i] >> 1, odd = BasicOpLAddSat(sum, sum);
    out[0][i] = BasicOpLAddSat(half, odd);
    out[1][i] = BasicOpLSubSat(half, odd);
  }
}

}  // namespace

void AacDecPsHybridAnalysis(AacDecPsState& s, const AacDecSbrQmfRow& ahead, int shift, int32_t (*sub)[2]) {
  for (int k = 0; k < 3; ++k) {
    s.line[k][kHybridLine - 1][0] = AacDecPsShift(ahead.re[k], shift);
    s.line[k][kHybridLine - 1][1] = AacDecPsShift(ahead.im[k], shift);
  }
  int32_t q8[8][2];
  AacDecPsHybridFilter8(s.line[0], q8);
  // Outputs 2 and 5, and 3 and 4, share a sub-band.
  for (int i = 0; i < 2; ++i) {
    sub[0][i] = q8[0][i], sub[1][i] = q8[1][i];
    sub[2][i] = BasicOpLAddSat(q8[2][i], q8[5][i]);
    sub[3][i] = BasicOpLAddSat(q8[3][i], q8[4][i]);
    sub[4][i] = q8[6][i], sub[5][i] = q8[7][i];
  }
  AacDecPsHybridFilter2(s.line[1], sub + 6);
  AacDecPsHybridFilter2(s.line[2], sub + 8);
  for (auto& line : s.line) std::memmove(line[0], line[1], sizeof line - sizeof line[0]);
}

namespace {

// re^2 + im^2 of the 16-bit tops of a value.
inline int64_t AacDecPsPower(int32_t re, int32_t im) {
  const int32_t r = BasicOpRound(re), i = BasicOpRound(im);
  return int64_t(r * r) + i * i;
}

// Twice the sum, saturated, then shifted right by `shift`. The 32 bits of the sum itself do not hold a band of 29
// loud QMF bands: it saturates before the doubling.
inline int32_t AacDecPsBandTotal(int64_t sum, int shift) {
  const int32_t total = Saturate32(sum);
  return BasicOpLAddSat(total, total) >> shift;
}

}  // namespace

void AacDecPsBandPower(const int32_t (*sub)[2], const AacDecSbrQmfRow& row, int endBand, int32_t* power) {
  int64_t sum[kBands] = {};
  for (int b = 0; b < kSubBands; ++b) sum[kGroupBand[b]] += AacDecPsPower(sub[b][0], sub[b][1]);
  constexpr int kHybridParameterBands = 8;  // parameter bands 0 to 7 are made of sub-bands alone
  for (int b = 0; b < kHybridParameterBands; ++b) power[b] = AacDecPsBandTotal(sum[b], 0);
  // Groups 10 to 21 are parameter bands 8 to 19; the wide ones are brought near the others' scale.
  static constexpr int8_t kWidthShift[kGroups - kSubBands] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4};
  for (int g = kSubBands; g < kGroups; ++g) {
    const int first = kGroupStart[g - kSubBands], last = std::min(int(kGroupStart[g - kSubBands + 1]), endBand);
    int64_t total = 0;
    for (int k = first; k < last; ++k) total += AacDecPsPower(row.re[k], row.im[k]);
    power[kGroupBand[g]] = AacDecPsBandTotal(total, kWidthShift[g - kSubBands]);
  }
}

void AacDecPsTransientRatio(AacDecPsState& s, const int32_t* power, int16_t* gains) {
  for (int b = 0; b < kBands; ++b) {
    const int32_t p = power[b], decayed = BasicOpMulW(s.peak[b], kPeakDecay);
    int32_t diff = 0;
    if (decayed < p) {
      s.peak[b] = p;
    } else {
      s.peak[b] = decayed;
      diff = (decayed - p) >> 2;
    }
    s.peakDiff[b] = BasicOpLAddSat(BasicOpMulW(s.peakDiff[b], kSmoothing), diff);
    s.power[b] = BasicOpLAddSat(BasicOpMulW(s.power[b], kSmoothing), p >> 2);
    // A band whose power falls well below its recent peak is a transient's tail: it is decorrelated less.
    const int32_t t = BasicOpLAddSat(s.peakDiff[b], s.peakDiff[b] >> 1);
    gains[b] = t <= s.power[b] ? kMax16 : sbr::AacDecDivFrac(s.power[b], t);
  }
}

void AacDecPsSetupEnvelope(AacDecPsState& s, int e, int endBand) {
  if (e == 0) {
    if (s.endBand && endBand > s.endBand) AacDecPsClearBands(s, s.endBand, endBand);
    s.endBand = endBand;
  }
  int length = s.border[e + 1] - s.border[e];
  length = length < 0 ? 0 : length > 32 ? 32 : length;
  const int16_t reciprocal = kReciprocal.v[length];
  const int n = s.fine ? 15 : 7;
  const int16_t* c = s.fine ? kIidFine : kIidCoarse;
  for (int g = 0; g < kGroups; ++g) {
    const int p = kGroupBand[g];
    const int x = s.iid[e][p] < -n ? -n : s.iid[e][p] > n ? n : s.iid[e][p];
    const int y = s.icc[e][p] < 0 ? 0 : s.icc[e][p] > 7 ? 7 : s.icc[e][p];
    const int16_t c1 = c[n + x], c2 = c[n - x], alpha = kIccAngle[y];
    // beta = alpha (c1 - c2) / sqrt 2 and alpha, Q29; the two rotation angles in Q13.
    const int32_t beta = BasicOpMpy32x16(BasicOpLMult(alpha, BasicOpSub(c1, c2)), 23170);
    const int32_t alpha29 = int32_t(alpha) << 15;
    int16_t cos1, sin1, cos2, sin2;
    AacDecPsCosSin(BasicOpRound(BasicOpLAddSat(beta, alpha29)), cos1, sin1);
    AacDecPsCosSin(BasicOpRound(BasicOpLSubSat(beta, alpha29)), cos2, sin2);
    const int16_t h[4] = {BasicOpMult(cos1, c2), BasicOpMult(cos2, c1), BasicOpMult(sin1, c2), BasicOpMult(sin2, c1)};
    for (int i = 0; i < 4; ++i) {
      s.running[g][i] = s.target[g][i];
      s.step[g][i] = BasicOpMult(BasicOpSaturate(int32_t(h[i]) - s.target[g][i]), reciprocal);
      s.target[g][i] = h[i];
    }
  }
}

namespace {

// The decorrelated signal of the sub-bands (`left` in, `right` out), through the all-pass chains.
void AacDecPsDecorrelateHybrid(AacDecPsState& s, const int32_t (*left)[2], int32_t (*right)[2], const int16_t* gains) {
  for (int b = 0; b < kSubBands; ++b) {
    right[b][0] = left[b][0], right[b][1] = left[b][1];
    AacDecPsAllPassHybrid(s, b, right[b][0], right[b][1], gains[kDecorrelator.band[b]]);
  }
}

// The decorrelated signal of QMF bands 3 to `end` - 1 into the right row: the all-pass chains up to band 22, the
// plain delays above, each times its parameter band's transient gain; the right row is zero from `end` up.
void AacDecPsDecorrelateQmf(AacDecPsState& s, const AacDecSbrQmfRow& row, AacDecSbrQmfRow& right, const int16_t* gains,
                            int end) {
  for (int k = 3; k < std::min(end, kFirstDelayBand); ++k) {
    const int band = k + kSubBands - 3;
    right.re[k] = row.re[k], right.im[k] = row.im[k];
    AacDecPsAllPassQmf(s, band, right.re[k], right.im[k], gains[kDecorrelator.band[band]]);
  }
  for (int k = kFirstDelayBand; k < std::min(end, kFirstShortBand); ++k) {
    right.re[k] = row.re[k], right.im[k] = row.im[k];
    AacDecPsPlainDelay(s.longDelay[s.longPosition][k - kFirstDelayBand], right.re[k], right.im[k],
                       gains[kLongDelayBand]);
  }
  for (int k = kFirstShortBand; k < end; ++k) {
    right.re[k] = row.re[k], right.im[k] = row.im[k];
    AacDecPsPlainDelay(s.shortDelay[k - kFirstShortBand], right.re[k], right.im[k], gains[kShortDelayBand]);
  }
  for (int k = end; k < kMaxEndBand; ++k) right.re[k] = right.im[k] = 0;
}

// Both parts of the slot's decorrelation, then every delay line moves on by one slot.
void AacDecPsDecorrelate(AacDecPsState& s, const int32_t (*left)[2], int32_t (*rightSub)[2], const AacDecSbrQmfRow& row,
                         AacDecSbrQmfRow& right, const int16_t* gains, int end) {
  AacDecPsDecorrelateHybrid(s, left, rightSub, gains);
  AacDecPsDecorrelateQmf(s, row, right, gains, end);
  s.pingIndex ^= 1;
  s.longPosition = s.longPosition + 1 == kLongDelay ? 0 : s.longPosition + 1;
  for (int m = 0; m < kLinks; ++m)
    s.linkPosition[m] = s.linkPosition[m] + 1 == kLinkLength[m] ? 0 : s.linkPosition[m] + 1;
}

// The mix of the sub-bands' groups: each group's running coefficients move by one step, then take the mono and
// the decorrelated value to left and right.
void AacDecPsMixHybrid(AacDecPsState& s, int32_t (*left)[2], int32_t (*right)[2]) {
  for (int g = 0; g < kSubBands; ++g) {
    AacDecPsAdvance(s.running[g], s.step[g]);
    for (int i = 0; i < 2; ++i) AacDecPsMix(left[g][i], right[g][i], s.running[g]);
  }
}

// The same for the groups of QMF bands below the end band; groups wholly above it keep their running values.
void AacDecPsMixQmf(AacDecPsState& s, AacDecSbrQmfRow& row, AacDecSbrQmfRow& right, int end) {
  for (int g = kSubBands; g < kGroups; ++g) {
    const int first = kGroupStart[g - kSubBands], last = kGroupStart[g - kSubBands + 1];
    if (first >= end) break;
    AacDecPsAdvance(s.running[g], s.step[g]);
    for (int k = first; k < last && k < end; ++k) {
      AacDecPsMix(row.re[k], right.re[k], s.running[g]);
      AacDecPsMix(row.im[k], right.im[k], s.running[g]);
    }
  }
}

// Hybrid synthesis: the sub-bands of each side add up to QMF bands 0 to 2 of its row.
void AacDecPsHybridSynthesis(const int32_t (*left)[2], const int32_t (*right)[2], AacDecSbrQmfRow& row,
                             AacDecSbrQmfRow& rightRow) {
  static constexpr int8_t kSynthesis[4] = {0, 6, 8, 10};  // each QMF band's first sub-band
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 2; ++i) {
      int32_t l = 0, r = 0;
      for (int b = kSynthesis[k]; b < kSynthesis[k + 1]; ++b)
        l = BasicOpLAddSat(l, left[b][i]), r = BasicOpLAddSat(r, right[b][i]);
      (i ? row.im : row.re)[k] = l;
      (i ? rightRow.im : rightRow.re)[k] = r;
    }
}

// Bands start to end - 1 of a row shifted right by s (left for a negative s), plainly.
void AacDecPsShiftBands(AacDecSbrQmfRow& row, int start, int end, int s) {
  constexpr int kWordBits = 32;
  if (s > 0) {
    const int down = std::min(s, kWordBits - 1);
    for (int k = start; k < end; ++k) row.re[k] >>= down, row.im[k] >>= down;
  } else if (s < 0) {
    for (int k = start; k < end; ++k) row.re[k] = AacDecPsShift(row.re[k], s), row.im[k] = AacDecPsShift(row.im[k], s);
  }
}

// Brings the slot's row to word 6: the low band from the previous or the current low band's scale, the high band
// from its own.
void AacDecPsScaleRow(AacDecSbrQmfRow& row, const AacDecSbrQmfScale& scale, int l, int kx, int end) {
  const int split = std::min(kx, end);
  AacDecPsShiftBands(row, 0, split, (l < kHybridLookAhead ? scale.prevLowBand : scale.lowBand) - scale.stereo);
  AacDecPsShiftBands(row, split, end, scale.highBand - scale.stereo);
}

}  // namespace

void AacDecPsProcessSlot(AacDecPsState& s, AacDecSbrQmfRow* rows, AacDecSbrQmfRow& right,
                         const AacDecSbrQmfScale& scale, int l, int kx) {
  const int end = std::clamp(s.endBand, 3, kMaxEndBand);
  AacDecSbrQmfRow& row = rows[0];
  AacDecPsScaleRow(row, scale, l, kx, end);
  int32_t left[kSubBands][2], rightSub[kSubBands][2];
  AacDecPsHybridAnalysis(s, rows[kHybridLookAhead], scale.lowBand - scale.stereo, left);
  int32_t power[kBands];
  AacDecPsBandPower(left, row, end, power);
  int16_t gains[kBands];
  AacDecPsTransientRatio(s, power, gains);
  AacDecPsDecorrelate(s, left, rightSub, row, right, gains, end);
  AacDecPsMixHybrid(s, left, rightSub);
  AacDecPsMixQmf(s, row, right, end);
  AacDecPsHybridSynthesis(left, rightSub, row, right);
}

}  // namespace zkaudec::aac::ps
