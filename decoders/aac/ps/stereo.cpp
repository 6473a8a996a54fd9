// The stereo processing of one QMF slot: hybrid analysis of the three lowest bands, the transient detector, the
// all-pass decorrelator, the mixing of the mono and the decorrelated signal with coefficients interpolated over
// each envelope, and hybrid synthesis.
#include <cstdint>
#include <cstring>

#include "common/basic_op.h"
#include "decoders/aac/ps/ps.h"
#include "decoders/aac/ps/stereo_tables.h"
#include "platform/dsp.h"

namespace zkaudec::aac::ps {
namespace {

constexpr int kLinkOffset[kLinks] = {0, 3, 7};  // each link's first slot in the links array
constexpr int16_t kPeakDecay = 0x620A;          // 0.76593
constexpr int16_t kSmoothing = 0x6000;          // 0.75: the new value weighs 0.25
constexpr int kPowerShift = 4;                  // values lose 4 bits before squaring, so that sums fit 64 bits
constexpr int32_t kInversePi = 85445659;        // 1/pi, Q28

// x c / 2^15 for a power x of 0 or more below 2^62, floored, without leaving 64 bits.
inline int64_t ScalePower(int64_t x, int16_t c) { return (x >> 15) * c + (((x & 0x7FFF) * c) >> 15); }

inline int64_t Power(int32_t re, int32_t im) {
  const int64_t r = re >> kPowerShift, i = im >> kPowerShift;
  return r * r + i * i;
}

// (re, im) times a complex Q15 factor (a word of the decorrelator table), by 32 x 16-bit products.
inline void Rotate(int32_t& re, int32_t& im, uint32_t factor) {
  const int32_t w = static_cast<int32_t>(factor);
  const int32_t r = dsp::QSub(dsp::SmulWB(re, w), dsp::SmulWT(im, w));
  const int32_t i = dsp::QAdd(dsp::SmulWT(re, w), dsp::SmulWB(im, w));
  re = dsp::QAdd(r, r), im = dsp::QAdd(i, i);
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

// The all-pass chain of one band: the 2-slot delay with its fractional phase, then the three links. Returns the
// decorrelated value, times the band's transient gain.
void AacDecPsAllPass(AacDecPsState& s, int row, int32_t& re, int32_t& im, int16_t gain) {
  int32_t* delayed = s.pingPong[s.pingIndex][row];
  int32_t wr = delayed[0], wi = delayed[1];
  delayed[0] = re, delayed[1] = im;
  Rotate(wr, wi, kDecorrelator.phi[row]);
  for (int m = 0; m < kLinks; ++m) {
    int32_t* z = s.links[kLinkOffset[m] + s.linkPosition[m]][row];
    int32_t zr = z[0], zi = z[1];
    Rotate(zr, zi, kDecorrelator.q[m][row]);
    const int16_t a = kDecorrelator.gain[m][row];
    const int32_t outRe = BasicOpMsuW(zr, wr, a), outIm = BasicOpMsuW(zi, wi, a);
    z[0] = BasicOpMacW(wr, outRe, a), z[1] = BasicOpMacW(wi, outIm, a);
    wr = outRe, wi = outIm;
  }
  re = BasicOpMulW(wr, gain), im = BasicOpMulW(wi, gain);
}

// Mixes a mono value S and its decorrelated value D by (h11, h12, h21, h22) into left (in S) and right (in D).
// The Q14 products take the upper 32 bits of 48 and are brought up by 4 with saturation.
inline int32_t Times4(int32_t x) { return dsp::QDAdd(0, dsp::QDAdd(0, x)); }
inline void AacDecPsMix(int32_t& s, int32_t& d, const int16_t* h) {
  const int32_t left = dsp::QAdd(dsp::SmulWB(s, h[0]), dsp::SmulWB(d, h[2]));
  const int32_t right = dsp::QAdd(dsp::SmulWB(s, h[1]), dsp::SmulWB(d, h[3]));
  s = Times4(left), d = Times4(right);
}

inline void AacDecPsAdvance(int16_t* running, const int16_t* step) {
  for (int i = 0; i < 4; ++i) running[i] = Wrap16(int32_t(running[i]) + step[i]);
}

}  // namespace

void AacDecPsHybridAnalysis(AacDecPsState& s, const int32_t* aheadRe, const int32_t* aheadIm, int32_t (*sub)[2]) {
  for (int k = 0; k < 3; ++k) {
    std::memmove(s.line[k][0], s.line[k][1], sizeof s.line[k] - sizeof s.line[k][0]);
    s.line[k][12][0] = aheadRe[k], s.line[k][12][1] = aheadIm[k];
  }
  // The prototype is even about its centre and the modulation's phase odd, so the taps n and 12 - n share a
  // product of the sum and one of the difference of their values; outputs q and 7 - q differ only in the sign of
  // the sine part.
  int64_t sumRe[7], sumIm[7], diffRe[7], diffIm[7];
  const int32_t(*x)[2] = s.line[0];
  for (int d = 1; d <= 6; ++d) {
    sumRe[d] = int64_t(x[6 + d][0]) + x[6 - d][0], sumIm[d] = int64_t(x[6 + d][1]) + x[6 - d][1];
    diffRe[d] = int64_t(x[6 + d][0]) - x[6 - d][0], diffIm[d] = int64_t(x[6 + d][1]) - x[6 - d][1];
  }
  int32_t q8[8][2];
  for (int q = 0; q < 4; ++q) {
    const int16_t centre = kHybrid8Taps.re[q][6];
    int64_t evenRe = int64_t(x[6][0]) * centre, evenIm = int64_t(x[6][1]) * centre, oddRe = 0, oddIm = 0;
    for (int d = 1; d <= 6; ++d) {
      const int16_t c = kHybrid8Taps.re[q][6 + d], sine = kHybrid8Taps.im[q][6 + d];
      evenRe += sumRe[d] * c, evenIm += sumIm[d] * c;
      oddRe -= diffIm[d] * sine, oddIm += diffRe[d] * sine;
    }
    q8[q][0] = Saturate32((evenRe + oddRe) >> 15), q8[q][1] = Saturate32((evenIm + oddIm) >> 15);
    q8[7 - q][0] = Saturate32((evenRe - oddRe) >> 15), q8[7 - q][1] = Saturate32((evenIm - oddIm) >> 15);
  }
  // Outputs 2 and 5, and 3 and 4, share a sub-band.
  for (int i = 0; i < 2; ++i) {
    sub[0][i] = q8[0][i], sub[1][i] = q8[1][i];
    sub[2][i] = BasicOpLAddSat(q8[2][i], q8[5][i]);
    sub[3][i] = BasicOpLAddSat(q8[3][i], q8[4][i]);
    sub[4][i] = q8[6][i], sub[5][i] = q8[7][i];
  }
  for (int k = 1; k < 3; ++k)
    for (int i = 0; i < 2; ++i) {
      int64_t sum = 0;
      for (int j = 0; j < 6; ++j) sum += int64_t(s.line[k][2 * j + 1][i]) * kHybrid2Odd[j];
      const int32_t half = s.line[k][6][i] >> 1, odd = Saturate32(sum >> 15);
      sub[4 + 2 * k][i] = BasicOpLAddSat(half, odd);
      sub[5 + 2 * k][i] = BasicOpLSubSat(half, odd);
    }
}

void AacDecPsTransientRatio(AacDecPsState& s, const int32_t (*sub)[2], const int32_t* re, const int32_t* im,
                            int endBand, int16_t* gains) {
  int64_t power[kBands] = {};
  for (int b = 0; b < kSubBands; ++b) power[kGroupBand[b]] += Power(sub[b][0], sub[b][1]);
  // Groups 10 to 21 are parameter bands 8 to 19; the wide ones are brought near the others' scale.
  static constexpr int8_t kWidthShift[kGroups - kSubBands] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4};
  for (int g = kSubBands; g < kGroups; ++g) {
    const int first = kGroupStart[g - kSubBands], last = kGroupStart[g - kSubBands + 1];
    int64_t sum = 0;
    for (int k = first; k < last && k < endBand; ++k) sum += Power(re[k], im[k]);
    power[kGroupBand[g]] = sum >> kWidthShift[g - kSubBands];
  }
  for (int b = 0; b < kBands; ++b) {
    const int64_t p = power[b], decayed = ScalePower(s.peak[b], kPeakDecay);
    int64_t diff = 0;
    if (decayed < p) {
      s.peak[b] = p;
    } else {
      s.peak[b] = decayed;
      diff = (decayed - p) >> 2;
    }
    s.peakDiff[b] = ScalePower(s.peakDiff[b], kSmoothing) + diff;
    s.power[b] = ScalePower(s.power[b], kSmoothing) + (p >> 2);
    // A band whose power falls well below its recent peak is a transient's tail: it is decorrelated less.
    int64_t t = s.peakDiff[b] + (s.peakDiff[b] >> 1);
    if (t <= s.power[b]) {
      gains[b] = kMax16;
      continue;
    }
    int64_t power15 = s.power[b];
    const int top = 64 - __builtin_clzll(uint64_t(t));
    if (top > 15) t >>= top - 15, power15 >>= top - 15;
    gains[b] = BasicOpDivS(static_cast<int16_t>(power15), static_cast<int16_t>(t));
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

// The decorrelated signal of one slot: the sub-bands (`left` in, `right` out) and QMF bands 3 to 22 through the
// all-pass chains, the bands above through plain delays, each times its parameter band's transient gain; the
// right row is zero from the end band up. The delay lines then move on by one slot.
void AacDecPsDecorrelate(AacDecPsState& s, const int32_t (*left)[2], int32_t (*right)[2], const int32_t* re,
                         const int32_t* im, int32_t* rightRe, int32_t* rightIm, const int16_t* gains, int end) {
  for (int b = 0; b < kSubBands; ++b) {
    right[b][0] = left[b][0], right[b][1] = left[b][1];
    AacDecPsAllPass(s, b, right[b][0], right[b][1], gains[kDecorrelator.band[b]]);
  }
  for (int k = 3; k < end && k < kFirstDelayBand; ++k) {
    const int row = k + kSubBands - 3;
    rightRe[k] = re[k], rightIm[k] = im[k];
    AacDecPsAllPass(s, row, rightRe[k], rightIm[k], gains[kDecorrelator.band[row]]);
  }
  for (int k = kFirstDelayBand; k < end && k < kFirstShortBand; ++k) {
    int32_t* delayed = s.longDelay[s.longPosition][k - kFirstDelayBand];
    rightRe[k] = BasicOpMulW(delayed[0], gains[kLongDelayBand]),
    rightIm[k] = BasicOpMulW(delayed[1], gains[kLongDelayBand]);
    delayed[0] = re[k], delayed[1] = im[k];
  }
  for (int k = kFirstShortBand; k < end; ++k) {
    int32_t* delayed = s.shortDelay[k - kFirstShortBand];
    rightRe[k] = BasicOpMulW(delayed[0], gains[kShortDelayBand]),
    rightIm[k] = BasicOpMulW(delayed[1], gains[kShortDelayBand]);
    delayed[0] = re[k], delayed[1] = im[k];
  }
  for (int k = end; k < kMaxEndBand; ++k) rightRe[k] = rightIm[k] = 0;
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
void AacDecPsMixQmf(AacDecPsState& s, int32_t* re, int32_t* im, int32_t* rightRe, int32_t* rightIm, int end) {
  for (int g = kSubBands; g < kGroups; ++g) {
    const int first = kGroupStart[g - kSubBands], last = kGroupStart[g - kSubBands + 1];
    if (first >= end) break;
    AacDecPsAdvance(s.running[g], s.step[g]);
    for (int k = first; k < last && k < end; ++k) {
      AacDecPsMix(re[k], rightRe[k], s.running[g]);
      AacDecPsMix(im[k], rightIm[k], s.running[g]);
    }
  }
}

// Hybrid synthesis: the sub-bands of each side add up to QMF bands 0 to 2 of its row.
void AacDecPsHybridSynthesis(const int32_t (*left)[2], const int32_t (*right)[2], int32_t* re, int32_t* im,
                             int32_t* rightRe, int32_t* rightIm) {
  static constexpr int8_t kSynthesis[4] = {0, 6, 8, 10};  // each QMF band's first sub-band
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 2; ++i) {
      int32_t l = 0, r = 0;
      for (int b = kSynthesis[k]; b < kSynthesis[k + 1]; ++b)
        l = BasicOpLAddSat(l, left[b][i]), r = BasicOpLAddSat(r, right[b][i]);
      (i ? im : re)[k] = l;
      (i ? rightIm : rightRe)[k] = r;
    }
}

}  // namespace

void AacDecPsProcessSlot(AacDecPsState& s, int32_t* re, int32_t* im, int32_t* rightRe, int32_t* rightIm,
                         const int32_t* aheadRe, const int32_t* aheadIm) {
  const int end = s.endBand < 3 ? 3 : s.endBand > kMaxEndBand ? kMaxEndBand : s.endBand;
  int32_t left[kSubBands][2], right[kSubBands][2];
  AacDecPsHybridAnalysis(s, aheadRe, aheadIm, left);
  int16_t gains[kBands];
  AacDecPsTransientRatio(s, left, re, im, end, gains);
  AacDecPsDecorrelate(s, left, right, re, im, rightRe, rightIm, gains, end);
  AacDecPsMixHybrid(s, left, right);
  AacDecPsMixQmf(s, re, im, rightRe, rightIm, end);
  AacDecPsHybridSynthesis(left, right, re, im, rightRe, rightIm);
}

}  // namespace zkaudec::aac::ps
