// The AMR-WB speech decoder: ISF decoding, the 12.8 kHz ACELP core with its enhancers and concealment, and the
// synthesis at 16 kHz with the generated high band.
#include "decoders/amr/wb/speech.h"

#include "decoders/amr/wb/dtx.h"
#include "decoders/amr/wb/excitation.h"
#include "decoders/amr/wb/filters.h"
#include "decoders/amr/wb/kernels.h"
#include "decoders/amr/wb/lpc.h"
#include "decoders/amr/wb/tables/filters.h"
#include "decoders/amr/wb/tables/frames.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::amrwb {
namespace {

// Decodes a frame of bit words into four subframes of 80 samples at 16 kHz. The DTX handler first
// chooses between comfort noise and speech; speech then reads its parameters strictly in bitstream
// order, so a field is read even where a bad frame will replace its value. Each speech subframe
// builds its excitation in a buffer that starts with the previous frames' excitation, and an
// enhanced copy goes through the synthesis while the plain one stays as history. That history is
// kept at a varying power-of-two scale, recorded in qOld, and the filter memories in the state
// carry on from one subframe to the next.
constexpr int kBits[10] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 35};
// Bits up to the end of the first subframe, for the homing test. In mode 0 these are 1 for the VAD
// flag, 36 for the ISFs, 8 for the lag and 6 for the gains, which leaves 12 for the codebook.
constexpr int kFirstBits[9] = {63, 81, 100, 108, 116, 128, 136, 152, 156};
constexpr int16_t kIspInit[kOrder] = {32138, 30274,  27246,  23170,  18205,  12540,  6393,   0,
                                      -6393, -12540, -18205, -23170, -27246, -30274, -32138, 1475};
// Weight of the new frame's values in each subframe: 0.45, 0.8, 0.96 and practically 1 in Q15.
constexpr int16_t kInterpolation[4] = {14746, 26214, 31457, 32767};
// High-band gains at half scale, doubled where they are applied: 32728 stands for nearly 2.
constexpr int16_t kHpGain[16] = {3624,  4673,  5597,  6479,  7425,  8378,  9324,  10264,
                                 11210, 12206, 13391, 14844, 16770, 19655, 24289, 32728};

// Makes the 80 output samples of a subframe: the decoded band up-sampled, plus a high band of
// filtered noise. It scales `exc` down in place, so the caller must be done with it.
void AmrWbDecSynthesis(AmrWbDecState& s, const int16_t* aq, int16_t* exc, int qNew, int16_t* out, int hfIndex,
                       int16_t* hfIsf, int bits, AmrWbDecDtxMode dtxState, bool bfi) {
  // The synthesis reads its past words in pairs at 4-byte boundaries.
  alignas(4) int16_t hi[kOrder + kSubframe];
  alignas(4) int16_t lo[kOrder + kSubframe];
  std::memcpy(hi, s.memSynHi, sizeof s.memSynHi);
  std::memcpy(lo, s.memSynLo, sizeof s.memSynLo);
  AmrWbDecSynFilt32(aq, exc, qNew, hi + kOrder, lo + kOrder);
  std::memcpy(s.memSynHi, hi + kSubframe, sizeof s.memSynHi);
  std::memcpy(s.memSynLo, lo + kSubframe, sizeof s.memSynLo);
  int16_t synth[kSubframe];
  AmrWbDecDeemph32(hi + kOrder, lo + kOrder, synth, 22282, &s.memDeemph);
  AmrWbDecHp50(synth, kSubframe, s.memHp50);
  // Must come before the 400 Hz high-pass below, which overwrites `synth` and serves the tilt
  // measurement alone.
  AmrWbDecOversamp16k(synth, out, s.memOversamp);

  int16_t hf[80];
  for (int16_t& v : hf) v = int16_t(BasicOpRandom(&s.seed2) >> 3);
  AmrWbDecScaleSig(exc, kSubframe, -3);
  const int q = qNew - 3;
  int16_t eE, eH;
  const int16_t ener = BasicOpExtractHigh(AmrWbDecDotProduct12(exc, exc, kSubframe, &eE));
  // The excitation is scaled by 2^q and its energy by 2^(2q), which is taken off the exponent
  // here.
  eE = int16_t(eE - 2 * q);
  int16_t t = BasicOpExtractHigh(AmrWbDecDotProduct12(hf, hf, 80, &eH));
  // Halves the mantissa and raises the exponent, which keeps the value while preparing a numerator
  // no larger than the denominator.
  if (t > ener) {
    t = int16_t(t >> 1);
    ++eH;
  }
  int32_t L = int32_t(BasicOpDivS(std::min(t, ener), ener)) << 16;
  int16_t e = int16_t(eH - eE);
  BasicOpIsqrtN(&L, &e);
  // Shifting one place beyond the exponent doubles the gain, with saturation.
  L = BasicOpLShl(L, e + 1);
  const int16_t g = BasicOpExtractHigh(L);
  for (int16_t& v : hf) v = int16_t((int32_t(v) * g) >> 15);

  AmrWbDecHp400(synth, s.memHp400);
  // Starting at 1 keeps the energy above zero for silent input, so the division below has a
  // divisor.
  int32_t e0 = 1, e1 = 1;
  for (int i = 0; i < kSubframe; ++i) e0 = BasicOpLMac(e0, synth[i], synth[i]);
  for (int i = 1; i < kSubframe; ++i) e1 = BasicOpLMac(e1, synth[i], synth[i - 1]);
  const int k = BasicOpNormL(e0);
  const int16_t r0 = BasicOpExtractHigh(BasicOpLShl(e0, k)), r1 = BasicOpExtractHigh(BasicOpLShl(e1, k));
  // One shift serves both sums, so their ratio survives. A negative correlation counts as no tilt,
  // which gives the high band its full gain.
  const int16_t tilt = r1 > 0 ? BasicOpDivS(std::min(r1, r0), r0) : 0;
  const int16_t g1 = int16_t(32767 - tilt);
  // 1.25 times g1, saturated: 20480 is 0.625 in Q15 and the shift doubles it. It is used once the
  // VAD flag has been off for a frame.
  const int16_t g2 = BasicOpShl(BasicOpMult(g1, 20480), 1);
  const int16_t w1 = s.vadHist > 0 ? 0 : 32767, w2 = s.vadHist > 0 ? 32767 : 0;
  int16_t gain = BasicOpAdd(BasicOpMult(w1, g1), BasicOpMult(w2, g2));
  // Makes up for the weight of 32767 instead of 32768: a gain of 20000 comes out as 19999 and is
  // put back.
  if (gain != 0) gain = BasicOpAdd(gain, 1);
  // The high band is not allowed below a tenth of its level.
  gain = std::max<int16_t>(gain, 3277);
  // The largest mode sends a gain index; a bad frame cannot rely on it and falls back to the
  // tilt's gain.
  if (bits >= 477 && !bfi) {
    for (int16_t& v : hf) v = int16_t(2 * BasicOpMult(v, kHpGain[hfIndex & 15]));
  } else {
    for (int16_t& v : hf) v = int16_t((int32_t(v) * gain) >> 15);
  }
  int16_t ap[21];
  // At the lowest mode the high band has a 20th-order filter of its own, made from the
  // interpolated ISFs; this overwrites hfIsf. Otherwise the subframe's own filter is reused with a
  // weight of 0.6.
  if (bits <= 132 && dtxState == kDtxSpeech) {
    int16_t hfA[21];
    AmrWbDecIsfExtrapolation(hfIsf);
    AmrWbDecIspAz(hfIsf, hfA, 20, false);
    AmrWbDecWeightA(hfA, ap, 29491, 20);
    AmrWbDecSynFilt<20>(ap, hf, hf, 80, s.memSynHf);
  } else {
    AmrWbDecWeightA(aq, ap, 19661, 16);
    // The order-16 filter uses the last 16 of the 20 memory words, so the newest sample sits in
    // the same place for both orders.
    AmrWbDecSynFilt<16>(ap, hf, hf, 80, s.memSynHf + 4);
  }
  AmrWbDecFir31(hf, s.memHfBand, kFir6k7k, true);
  if (bits >= 477) AmrWbDecFir31(hf, s.memHf7k, kFir7k, false);
  for (int i = 0; i < 80; ++i) out[i] = BasicOpAdd(out[i], hf[i]);
}

}  // namespace

int AmrWbDecFrameBits(int mode) { return mode >= 0 && mode <= 9 ? kBits[mode] : 0; }
int AmrWbDecFirstSubframeBits(int mode) { return mode >= 0 && mode <= 8 ? kFirstBits[mode] : 0; }

// The partial reset follows a comfort-noise frame: excitation, lag and gain smoothing start
// afresh, while the filter memories and noise seeds run on so that the output continues without a
// break.
void AmrWbDecStateReset(AmrWbDecState& s, bool full) {
  std::memset(s.oldExc, 0, sizeof s.oldExc);
  std::memset(s.pastIsfq, 0, sizeof s.pastIsfq);
  s.oldT0Frac = 0;
  s.oldT0 = 64;
  // Makes the next speech frame take its own ISPs as the previous ones, so it does not interpolate
  // from before the pause.
  s.firstFrame = 1;
  s.gcThreshold = 0;
  s.tiltCode = 0;
  std::memset(s.dispMem, 0, sizeof s.dispMem);
  // The history has just been zeroed, so any scale fits it; 8 is the largest shift that the
  // scaling allows.
  s.qOld = 8;
  std::fill_n(s.qSubfr, 4, int16_t(8));
  if (!full) return;
  std::fill_n(s.decGain, 4, int16_t(-14336));
  std::fill_n(s.decGain + 4, 18, int16_t(0));
  std::memset(s.memOversamp, 0, sizeof s.memOversamp);
  std::memset(s.memHp50, 0, sizeof s.memHp50);
  std::memset(s.memHfBand, 0, sizeof s.memHfBand);
  std::memset(s.memHf7k, 0, sizeof s.memHf7k);
  std::memset(s.memHp400, 0, sizeof s.memHp400);
  std::fill_n(s.lagHist, 5, int16_t(64));
  std::memcpy(s.ispOld, kIspInit, sizeof s.ispOld);
  std::memcpy(s.isfOld, kIsfInit, sizeof s.isfOld);
  for (auto& row : s.isfBuf) std::memcpy(row, kIsfInit, sizeof row);
  s.memDeemph = 0;
  s.seed = s.seed2 = s.seed3 = 21845;
  s.bfiState = s.prevBfi = 0;
  std::memset(s.memSynHf, 0, sizeof s.memSynHf);
  std::memset(s.memSynHi, 0, sizeof s.memSynHi);
  std::memset(s.memSynLo, 0, sizeof s.memSynLo);
  AmrWbDecDtxReset(s.dtx);
  s.vadHist = 0;
}

namespace {

// The count of bad frames: it rises to 6 over bad frames and halves on a good one; comfort noise holds it at 5.
void AmrWbDecUpdateErrorState(AmrWbDecState& s, bool bfi) {
  // From 6, good frames bring the count down through 3 and 1 to 0.
  s.bfiState = bfi ? int16_t(std::min(s.bfiState + 1, 6)) : int16_t(s.bfiState >> 1);
  if (s.dtx.globalState == kDtx) {
    s.bfiState = 5;
    s.prevBfi = 0;
  } else if (s.dtx.globalState == kDtxMute) {
    s.bfiState = 5;
    s.prevBfi = 1;
  }
}

// A frame of comfort noise from the excitation and ISFs of DTX decoding, synthesised with the high band's ISFs
// interpolated from the last frame's; the speech state is then partly reset.
void AmrWbDecComfortNoiseFrame(AmrWbDecState& s, int16_t* excCn, const int16_t* isf, int bits, AmrWbDecDtxMode newState,
                               bool bfi, int16_t* out) {
  int16_t isp[kOrder], aq[kOrder + 1], isfTmp[kOrder];
  AmrWbDecIsfIsp(isf, isp, kOrder);
  // One filter serves all four subframes. Its scale may be lowered, and a[0] then carries the
  // change to the filters.
  AmrWbDecIspAz(isp, aq, kOrder, true);
  std::memcpy(isfTmp, s.isfOld, sizeof isfTmp);
  for (int k = 0; k < 4; ++k) {
    int16_t hfIsf[20];
    // Fills 16 of the 20 words; the rest are needed by the order-20 branch, which comfort noise
    // does not take.
    AmrWbDecInterpolateIsf(isfTmp, isf, hfIsf, kInterpolation[k]);
    // The noise excitation is unscaled, hence 0. No gain index is read here, so the fixed index 1
    // stands in at the largest mode.
    AmrWbDecSynthesis(s, aq, excCn + kSubframe * k, 0, out + 80 * k, 1, hfIsf, bits, newState, bfi);
  }
  AmrWbDecStateReset(s, false);
  std::memcpy(s.isfOld, isf, kOrder * sizeof(int16_t));
  s.prevBfi = bfi;
  s.dtx.globalState = int16_t(newState);
}

// The frame's ISFs from their 36 or 46 index bits (or concealed), and the four subframes' LP coefficients from
// the ISPs interpolated between the last frame's and these.
void AmrWbDecIsfAndLp(AmrWbDecState& s, AmrWbDecReader& r, int bits, bool bfi, int16_t* isf,
                      int16_t (*aq)[kOrder + 1]) {
  int16_t index[7];
  const bool bits36 = bits <= 132;
  if (bits36) {
    constexpr int kW[5] = {8, 8, 7, 7, 6};
    for (int i = 0; i < 5; ++i) index[i] = AmrWbDecSerialParm(r, kW[i]);
  } else {
    constexpr int kW[7] = {8, 8, 6, 7, 7, 5, 5};
    for (int i = 0; i < 7; ++i) index[i] = AmrWbDecSerialParm(r, kW[i]);
  }
  // The indices have been read even for a bad frame, so the reader stands at the first subframe
  // either way.
  AmrWbDecDecodeIsf(s, bits36, index, bfi, isf);
  int16_t ispNew[kOrder];
  AmrWbDecIsfIsp(isf, ispNew, kOrder);
  if (s.firstFrame) {
    std::memcpy(s.ispOld, ispNew, sizeof ispNew);
    s.firstFrame = 0;
  }
  // The old weight is 32768 - f, so the two always add up to one: 18022 + 14746 in the first
  // subframe. The fourth subframe takes the new ISPs unmixed.
  for (int k = 0; k < 3; ++k) {
    int16_t isp[kOrder];
    const int16_t f = kInterpolation[k];
    for (int i = 0; i < kOrder; ++i)
      isp[i] = BasicOpRound(BasicOpLMac(BasicOpLMult(s.ispOld[i], int16_t(32767 - f + 1)), ispNew[i], f));
    AmrWbDecIspAz(isp, aq[k], kOrder, false);
  }
  AmrWbDecIspAz(ispNew, aq[3], kOrder, false);
  std::memcpy(s.ispOld, ispNew, sizeof ispNew);
}

// How stationary the spectrum is, 0 to 1 in Q15, from the distance between this frame's ISFs and the last's.
int16_t AmrWbDecStabilityQ15(const int16_t* isf, const int16_t* isfOld) {
  int32_t L = 0;
  for (int i = 0; i < kOrder - 1; ++i) {
    const int16_t d = int16_t(isf[i] - isfOld[i]);
    L = BasicOpLMac(L, d, d);
  }
  // Computes 1.25 less the scaled distance, so equal ISFs saturate at 32767. If all 15 differ by
  // 400, the high word is 18750, 0.8 of it 14999, and 2 * (20480 - 14999) = 10962, about a third.
  const int16_t stab = BasicOpShl(BasicOpSub(20480, BasicOpMult(BasicOpExtractHigh(BasicOpLShl(L, 8)), 26214)), 1);
  return std::max<int16_t>(stab, 0);
}

// Reads the subframe's pitch lag and its fraction in quarter samples. An absolute lag (the first subframe's, and
// the third's above 6.60 kbit/s) also sets the range `t0Min` that the following relative lags are coded in.
void AmrWbDecReadPitchLag(AmrWbDecReader& r, int bits, int sub, int* t0Min, int16_t* t0, int* frac) {
  const bool absolute = sub == 0 || (sub == 2 && bits > 132);
  if (absolute) {
    if (bits <= 177) {
      const int i = AmrWbDecSerialParm(r, 8);
      // Half-sample steps up to 91.5, then whole samples from 92 to 231: index 5 gives lag 36 and
      // fraction 2, that is 36.5.
      if (i < 116) {
        *t0 = int16_t(34 + (i >> 1));
        *frac = 2 * (i - 2 * (*t0 - 34));
      } else {
        *t0 = int16_t(i - 24);
        *frac = 0;
      }
    } else {
      const int i = AmrWbDecSerialParm(r, 9);
      // Quarter steps from 34 to 127.75, half steps from 128 to 159.5, then whole samples from 160
      // to 231.
      if (i < 376) {
        *t0 = int16_t(34 + (i >> 2));
        *frac = i - 4 * (*t0 - 34);
      } else if (i < 440) {
        const int j = i - 376;
        *t0 = int16_t(128 + (j >> 1));
        *frac = 2 * (j - 2 * (*t0 - 128));
      } else {
        *t0 = int16_t(i - 280);
        *frac = 0;
      }
    }
    *t0Min = std::max(*t0 - 8, 34);
    // Keeps the window's top within 231: a lag of 230 would start it at 222 and reach 237, so it
    // starts at 216.
    if (*t0Min + 15 > 231) *t0Min = 216;
  } else if (bits <= 177) {
    // 32 codes in half-sample steps reach from t0Min to t0Min + 15.5.
    const int i = AmrWbDecSerialParm(r, 5);
    *t0 = int16_t(*t0Min + (i >> 1));
    *frac = 2 * (i - 2 * (*t0 - *t0Min));
  } else {
    const int i = AmrWbDecSerialParm(r, 6);
    *t0 = int16_t(*t0Min + (i >> 2));
    *frac = i - 4 * (*t0 - *t0Min);
  }
}

// What stays fixed over a frame's four subframes. An unusable frame is always a bad one too, but a
// bad one may still carry usable bits.
struct AmrWbDecFrameKind {
  int mode, bits;
  bool bfi, unusable;
  AmrWbDecDtxMode newState;
  int16_t stabQ15;
};

// The subframe's pitch lag (read or concealed), returned, and its adaptive vector in `exc`, low-passed where the
// frame selects it.
int16_t AmrWbDecAdaptiveVector(AmrWbDecState& s, const AmrWbDecFrameKind& f, AmrWbDecReader& r, int sub, int* t0Min,
                               int* frac, int16_t* exc) {
  int16_t t0;
  // Read before any concealment, which keeps the reader in step and sets t0Min for the subframes
  // that follow.
  AmrWbDecReadPitchLag(r, f.bits, sub, t0Min, &t0, frac);
  if (f.bfi) {
    AmrWbDecLagConceal(s, &t0, f.unusable);
    *frac = 0;
  }
  // Bounds a concealed lag as well as a decoded one to the range of the absolute codes.
  t0 = std::clamp<int16_t>(t0, 34, 231);
  AmrWbDecPredLt4(exc, t0, *frac);
  // The order of these cases also decides whether a bit is consumed: the two lowest speech modes
  // always smooth and send no flag, and an unusable frame neither smooths nor reads one.
  const int select = f.unusable ? 1 : f.bits <= 177 ? 0 : AmrWbDecSerialParm(r, 1);
  if (select == 0) AmrWbDecLowpassExc(exc);
  return t0;
}

// The subframe's algebraic code (random for a lost frame), tilted and sharpened by the pitch (0.85 in Q15).
void AmrWbDecAlgebraicCode(AmrWbDecState& s, const AmrWbDecFrameKind& f, AmrWbDecReader& r, int t0, int frac,
                           int16_t* code) {
  if (f.unusable) {
    for (int i = 0; i < kSubframe; ++i) code[i] = BasicOpShr(BasicOpRandom(&s.seed), 3);
  } else {
    // The paths follow the frame's bit count: a speech frame in the SID's mode takes the smallest codebook.
    AmrWbDecReadCodebook(r, f.bits <= 132 ? 0 : f.mode, code);
  }
  // Uses the tilt left by the previous subframe; this subframe's own value is computed later, from
  // its gains.
  AmrWbDecPreemphCode(code, s.tiltCode);
  // A fraction of three quarters rounds the lag up: 40.75 becomes 41. Lags of a subframe or more
  // leave the code unsharpened.
  const int sharpLag = frac > 2 ? t0 + 1 : t0;
  for (int i = sharpLag; i < kSubframe; ++i)
    code[i] = BasicOpRound(BasicOpLMac(BasicOpDepositHigh(code[i]), code[i - sharpLag], 27853));
}

// Rescales the excitation's history for this subframe's code gain: the shift (0 to 8, at most the recent
// subframes' headroom) that brings the gain near 2^27, returned, with the shifted gain rounded to 16 bits.
int AmrWbDecScaleExcitation(AmrWbDecState& s, int32_t gainCodeQ16, int16_t* exc, int16_t* gainCode) {
  int m = 8;
  for (int16_t q : s.qSubfr) m = std::min<int>(m, q);
  int qNew = 0;
  int32_t scaled = gainCodeQ16;
  // A gain of 2^24 takes three doublings to reach 2^27 and yields 2048 after rounding, provided
  // the headroom allows three.
  while (BasicOpLSubSat(scaled, 0x08000000) < 0 && qNew < m) {
    scaled = BasicOpLShl(scaled, 1);
    ++qNew;
  }
  *gainCode = BasicOpRound(scaled);
  // The history and the adaptive vector just made from it move to the new scale together, so the
  // code can be added at that scale.
  AmrWbDecScaleSig(exc - kHistory, kHistory + kSubframe, qNew - s.qOld);
  s.qOld = int16_t(qNew);
  return qNew;
}

// The noise enhancer: in stationary, unvoiced subframes the code gain (Q16) follows a smoothed threshold instead
// of its own fluctuations.
int32_t AmrWbDecSmoothCodeGain(AmrWbDecState& s, int32_t gainCodeQ16, int16_t stabQ15, int16_t voiceQ15) {
  int16_t gcHi, gcLo;
  BasicOpLExtract(gainCodeQ16, &gcHi, &gcLo);
  const int16_t tv = int16_t(16384 - (voiceQ15 >> 1));
  // The share of smoothing: stability times (1 - voicing) / 2, so a fully voiced subframe keeps
  // its own gain.
  const int16_t fNoise = BasicOpMult(stabQ15, tv);
  int32_t threshold;
  // The threshold is the gain moved towards the last threshold, up by at most 19% or down by at
  // most 16%. A gain of 1000 against 2000 gives about 1190, and a share of one half then returns
  // about 1095.
  if (gainCodeQ16 < s.gcThreshold) {
    threshold = std::min(BasicOpLAddSat(gainCodeQ16, BasicOpMpy32x16Dpf(gcHi, gcLo, 6226)), s.gcThreshold);
  } else {
    threshold = std::max(BasicOpMpy32x16Dpf(gcHi, gcLo, 27536), s.gcThreshold);
  }
  s.gcThreshold = threshold;
  int16_t thHi, thLo;
  BasicOpLExtract(threshold, &thHi, &thLo);
  return BasicOpLAddSat(BasicOpMpy32x16Dpf(gcHi, gcLo, int16_t(32767 - fNoise)),
                        BasicOpMpy32x16Dpf(thHi, thLo, fNoise));
}

// The subframe's total excitation in `exc` (the history, at scale qNew) and, in `exc2`, the enhanced excitation
// that is synthesised: dispersed, noise-smoothed, pitch-enhanced and, at the low modes, sharpened.
void AmrWbDecEnhanceExcitation(AmrWbDecState& s, const AmrWbDecFrameKind& f, int16_t* exc, int16_t* code,
                               int16_t gainPitQ14, int32_t gainCodeQ16, int16_t gainCode, int qNew, int16_t* exc2) {
  int16_t excp[kSubframe];
  // At this point `exc` holds the adaptive vector alone; the code is added further down.
  std::memcpy(exc2, exc, kSubframe * sizeof(int16_t));
  AmrWbDecScaleSig(exc2, kSubframe, -3);
  int16_t pitSharpQ15 = 0;
  if (f.bits <= 177) {
    pitSharpQ15 = BasicOpShl(gainPitQ14, 1);
    // Above a pitch gain of one half, an extra share of the adaptive vector is prepared now, while
    // exc2 still holds the scaled-down copy.
    if (pitSharpQ15 > 16384) {
      for (int i = 0; i < kSubframe; ++i) {
        const int32_t product = int32_t(2 * int32_t(BasicOpMult(exc2[i], pitSharpQ15)) * gainPitQ14);
        excp[i] = BasicOpRound(BasicOpLShr(product, 1));
      }
    }
  }
  const int16_t voiceQ15 = AmrWbDecVoiceFactor(exc2, -3, gainPitQ14, code, gainCode);
  // Between 0 and about 0.5 as the voicing goes from -1 to 1; the next subframe's code is tilted
  // by it.
  s.tiltCode = BasicOpAdd(BasicOpShr(voiceQ15, 2), 8192);
  // Takes back the unscaled adaptive vector, which has to happen before the next line turns `exc`
  // into the total excitation.
  std::memcpy(exc2, exc, kSubframe * sizeof(int16_t));
  AmrWbDecCombineExc(code, exc, gainCode, gainPitQ14);
  int16_t mx = 1;
  for (int i = 0; i < kSubframe; ++i) mx = std::max(mx, BasicOpAbs(exc[i]));
  std::memmove(s.qSubfr + 1, s.qSubfr, 3 * sizeof(int16_t));
  // The shift this subframe could bear with one bit to spare: a peak of 3000 has norm 3, so at
  // scale 4 the entry is 3 + 4 - 1 = 6. The next scaling takes the least of the last four.
  s.qSubfr[0] = int16_t(BasicOpAdd(int16_t(BasicOpNormS(mx)), int16_t(qNew)) - 1);

  const int16_t gcHi = BasicOpExtractHigh(gainCodeQ16);
  // Changes the code after the history has been built, so dispersion and the steps below affect
  // the synthesis but not later adaptive vectors.
  AmrWbDecPhaseDispersion(gcHi, gainPitQ14, code, f.bits <= 132 ? 0 : f.bits <= 177 ? 1 : 2, s.dispMem);
  gainCodeQ16 = AmrWbDecSmoothCodeGain(s, gainCodeQ16, f.stabQ15, voiceQ15);

  int16_t code2[kSubframe];
  AmrWbDecPitchEnhance(code, code2, BasicOpAdd(BasicOpShr(voiceQ15, 3), 4096));
  AmrWbDecCombineExc(code2, exc2, BasicOpRound(BasicOpLShl(gainCodeQ16, qNew)), gainPitQ14);
  if (f.bits <= 177 && pitSharpQ15 > 16384) {
    for (int i = 0; i < kSubframe; ++i) excp[i] = BasicOpAdd(excp[i], exc2[i]);
    // Brings the sharpened excitation back to the energy it had before the extra share was added.
    AmrWbDecAgc2(exc2, excp);
    std::memcpy(exc2, excp, kSubframe * sizeof(int16_t));
  }
}

// One subframe: adaptive vector, algebraic code, gains, the excitation's scale and enhancement, and the synthesis
// of 80 samples at 16 kHz into `out`. Returns the excitation's scale.
int AmrWbDecSubframe(AmrWbDecState& s, const AmrWbDecFrameKind& f, AmrWbDecReader& r, int sub, int* t0Min, int16_t* exc,
                     const int16_t* aq, const int16_t* isf, const int16_t* isfOld, int16_t* out) {
  int frac;
  const int16_t t0 = AmrWbDecAdaptiveVector(s, f, r, sub, t0Min, &frac, exc);
  int16_t code[kSubframe];
  AmrWbDecAlgebraicCode(s, f, r, t0, frac, code);

  const int gainBits = f.bits <= 177 ? 6 : 7;
  const int gainIndex = AmrWbDecSerialParm(r, gainBits);
  int16_t gainPitQ14;
  int32_t gainCodeQ16;
  AmrWbDecDecodeGain(s, gainIndex, gainBits, code, &gainPitQ14, &gainCodeQ16, f.bfi, f.unusable);
  int16_t gainCode;
  const int qNew = AmrWbDecScaleExcitation(s, gainCodeQ16, exc, &gainCode);
  // A bad frame's lag is a guess, so it stays out of the history that concealment draws on.
  if (!f.bfi) {
    std::memmove(s.lagHist + 1, s.lagHist, 4 * sizeof(int16_t));
    s.lagHist[0] = t0;
    s.oldT0 = t0;
    s.oldT0Frac = 0;
  }

  int16_t exc2[kSubframe];
  AmrWbDecEnhanceExcitation(s, f, exc, code, gainPitQ14, gainCodeQ16, gainCode, qNew, exc2);
  int16_t hfIsf[20] = {};
  if (f.bits <= 132) {
    const int16_t w = kInterpolation[sub];
    for (int i = 0; i < kOrder; ++i) {
      // Uses the caller's copy of the old ISFs, because the state already holds this frame's.
      hfIsf[i] = BasicOpRound(BasicOpLMac(int32_t(2 * int32_t(isfOld[i]) * (32767 - w)), isf[i], w));
    }
  } else {
    // Clears the four words the order-16 filter does not maintain, so a later switch to order 20
    // finds zeros there and not stale samples.
    std::memset(s.memSynHf, 0, 4 * sizeof(int16_t));
  }
  // The last field of a subframe at the largest mode; it is consumed in bad frames too.
  const int hfIndex = f.bits >= 477 ? AmrWbDecSerialParm(r, 4) : 0;
  AmrWbDecSynthesis(s, aq, exc2, qNew, out, hfIndex, hfIsf, f.bits, f.newState, f.bfi);
  return qNew;
}

}  // namespace

void AmrWbDecDecodeFrame(AmrWbDecState& s, int mode, AmrWbDecRxType rxType, const int16_t* bits, int16_t* out) {
  const int b = AmrWbDecFrameBits(mode);
  // The reader is given the full buffer length and not the frame's size, so the caller must have
  // cleared the words the frame does not fill.
  AmrWbDecReader r{bits, kMaxBits};
  const AmrWbDecDtxMode newState = AmrWbDecDtxHandler(s.dtx, rxType);
  int16_t excCn[kFrame];
  int16_t isf[kOrder];
  if (newState != kDtxSpeech) AmrWbDecDtxDecode(s.dtx, excCn, newState, isf, r);
  const bool bfi = rxType == kSpeechBad || rxType == kSpeechDegraded || rxType == kNoData || rxType == kSpeechLost;
  const bool unusable = rxType == kNoData || rxType == kSpeechLost;
  AmrWbDecUpdateErrorState(s, bfi);
  if (newState != kDtxSpeech) {
    AmrWbDecComfortNoiseFrame(s, excCn, isf, b, newState, bfi, out);
    return;
  }
  const int16_t vad = AmrWbDecSerialParm(r, 1);
  // Counts frames since the VAD flag was last on; a bad frame's flag is ignored and the count
  // holds.
  if (!bfi) s.vadHist = vad ? 0 : BasicOpAdd(s.vadHist, 1);

  int16_t aq[4][kOrder + 1];
  AmrWbDecIsfAndLp(s, r, b, bfi, isf, aq);
  // The stability compares with the last frame's ISFs, so it has to be taken before isfOld is
  // overwritten below.
  const AmrWbDecFrameKind f{mode, b, bfi, unusable, newState, AmrWbDecStabilityQ15(isf, s.isfOld)};
  int16_t isfOld[kOrder];
  std::memcpy(isfOld, s.isfOld, sizeof isfOld);
  std::memcpy(s.isfOld, isf, sizeof isf);

  int16_t buffer[kHistory + kFrame + 1];
  std::memcpy(buffer, s.oldExc, sizeof s.oldExc);
  int16_t* exc = buffer + kHistory;
  int t0Min = 0;
  int qNew = 0;
  for (int sub = 0; sub < 4; ++sub) {
    const int start = sub * kSubframe;
    // 64 samples at 12.8 kHz become 80 at 16 kHz, so the output offset is 5/4 of the excitation's.
    qNew = AmrWbDecSubframe(s, f, r, sub, &t0Min, exc + start, aq[sub], isf, isfOld, out + 5 * start / 4);
  }
  // Saved at the last subframe's scale, which qOld records; the unscaling on the next line is for
  // the DTX update and must come after.
  std::memcpy(s.oldExc, buffer + kFrame, sizeof s.oldExc);
  AmrWbDecScaleSig(exc, kFrame, -qNew);
  AmrWbDecDtxActivityUpdate(s.dtx, isf, exc);
  s.dtx.globalState = int16_t(newState);
  s.prevBfi = bfi;
}

bool AmrWbDecHomingTest(const int16_t* bits, int mode, int count) {
  const int16_t* table;
  switch (mode) {
    case 0:
      table = kHoming0;
      break;
    case 1:
      table = kHoming1;
      break;
    case 2:
      table = kHoming2;
      break;
    case 3:
      table = kHoming3;
      break;
    case 4:
      table = kHoming4;
      break;
    case 5:
      table = kHoming5;
      break;
    case 6:
      table = kHoming6;
      break;
    case 7:
      table = kHoming7;
      break;
    case 8:
      table = kHoming8;
      break;
    default:
      return false;
  }
  AmrWbDecReader r{bits, kMaxBits};
  auto masked = [&](int p, int16_t v) {
    if (mode != 8) return v;
    // Leaves out bits 152 to 155, the high-band gain index that ends the first subframe at this
    // mode.
    if (p == 10) return int16_t(v & 0x61FF);
    if (p == 17) return int16_t(v & 0xE0FF);
    if (p == 24) return int16_t(v & 0x7F0F);
    return v;
  };
  int whole, lastBits;
  if (mode == 8 && count == kBits[8]) {
    // 31 words and 8 bits make 473 of the 477 bits; the last four, the final subframe's high-band
    // index, are not compared.
    whole = 31;
    lastBits = 8;
  } else {
    // Leaves 1 to 15 bits for the last word: a count of 63 gives 4 whole words and 3 bits.
    whole = 0;
    while (count - 15 > 15 * whole) ++whole;
    lastBits = count - 15 * whole;
  }
  for (int p = 0; p < whole; ++p) {
    if (masked(p, AmrWbDecSerialParm(r, 15)) != masked(p, table[p])) return false;
  }
  const int shift = 15 - lastBits;  // lastBits is 1 to 15
  const int16_t last = masked(whole, int16_t(AmrWbDecSerialParm(r, lastBits) << shift));
  // The table holds 15-bit words filled from the top, so a partial word is compared by its upper
  // lastBits bits.
  const int16_t expected = masked(whole, int16_t(table[whole] & 0x7FFF & ~((1 << shift) - 1)));
  return last == expected;
}

}  // namespace zkaudec::amrwb
