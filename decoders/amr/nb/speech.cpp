// The AMR-NB speech decoder: LSF decoding and interpolation, excitation, gains and their concealment,
// synthesis, post-filter and post-processing.
#include "decoders/amr/nb/speech.h"

#include "decoders/amr/nb/excitation.h"
#include "decoders/amr/nb/lpc.h"

#include "decoders/amr/nb/ops.h"
#include "decoders/amr/nb/tables/dispersion.h"
#include "decoders/amr/nb/tables/excitation.h"
#include "decoders/amr/nb/tables/frames.h"
#include "decoders/amr/nb/tables/gains.h"
#include "decoders/amr/nb/tables/lsf.h"
#include "decoders/amr/nb/tables/math.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::amrnb {
namespace {

// The sharpening gain's limit, 0.794 in Q14.
constexpr int16_t kSharpMaxQ14 = 13017;
// Background noise: above this median pitch gain (Q14: 0.85, 0.95, 1.0 as the noise has lasted 0 to 8, 9 to 15
// and more frames) the speech counts as voiced.
constexpr int16_t kVoicedGainQ14 = 13926;
constexpr int16_t kVoicedGainLongerQ14 = 15565;
constexpr int16_t kVoicedGainLongestQ14 = 16383;
// After a bad frame in background noise, a pitch gain above 0.75 (Q14) is halved and raised by 0.375, to at most
// 0.9: a concealed frame should not sound more voiced than the noise.
constexpr int16_t kNoisyPitchGainQ14 = 12288;
constexpr int16_t kNoisyPitchOffsetQ14 = 6144;
constexpr int16_t kNoisyPitchMaxQ14 = 14745;
// The doubled sharpening gain (Q15) above which the excitation is sharpened: 0.5.
constexpr int16_t kSharpenThresholdQ15 = 16384;
constexpr int16_t kInitialLsp[kOrder] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};

const int8_t* const kWidths[9] = {kWidths0, kWidths1, kWidths2, kWidths3, kWidths4,
                                  kWidths5, kWidths6, kWidths7, kWidths8};
constexpr int kCounts[9] = {17, 19, 19, 19, 19, 23, 39, 57, 5};

// ---- Background noise ---------------------------------------------------------------------------------------------

int16_t AmrNbDecMedian(const int16_t* v, int n) {
  int16_t sorted[9];
  std::memcpy(sorted, v, n * sizeof(int16_t));
  std::sort(sorted, sorted + n);
  return sorted[n / 2];
}

void AmrNbDecBgnScd(AmrNbDecState& s, const int16_t* synth) {
  int64_t sum = 0;
  for (int i = 0; i < kFrame; ++i) sum += int32_t(synth[i]) * synth[i];
  const int16_t current = int16_t(std::min<int64_t>(std::min<int64_t>(sum, INT32_MAX) >> 13, 32767));
  int16_t minimum = 32767, maximum = 0, maxLast = 0;
  for (int i = 0; i < 60; ++i) minimum = std::min(minimum, s.frameEnergyHist[i]);
  const int16_t noiseFloor = int16_t(std::min<int32_t>(16 * minimum, 32767));
  for (int i = 0; i < 56; ++i) maximum = std::max(maximum, s.frameEnergyHist[i]);
  for (int i = 40; i < 60; ++i) maxLast = std::max(maxLast, s.frameEnergyHist[i]);
  if (maximum > 20 && current < 17578 && current > 20 && (current < noiseFloor || maxLast < 1953)) {
    if (s.bgHangover < 30) ++s.bgHangover;
  } else {
    s.bgHangover = 0;
  }
  s.inBackgroundNoise = s.bgHangover > 1;
  std::memmove(s.frameEnergyHist, s.frameEnergyHist + 1, 59 * sizeof(int16_t));
  s.frameEnergyHist[59] = current;
  int16_t limit = kVoicedGainQ14;
  if (s.bgHangover > 8) limit = kVoicedGainLongerQ14;
  if (s.bgHangover > 15) limit = kVoicedGainLongestQ14;
  bool voiced = AmrNbDecMedian(s.ltpGainHistory + 4, 5) > limit;
  if (s.bgHangover > 20) voiced = AmrNbDecMedian(s.ltpGainHistory, 9) > limit;
  if (voiced) {
    s.voicedHangover = 0;
  } else if (s.voicedHangover < 10) {
    ++s.voicedHangover;
  }
}

}  // namespace

int AmrNbDecParamCount(int mode) { return mode >= 0 && mode <= 8 ? kCounts[mode] : 0; }
const int8_t* AmrNbDecParamWidths(int mode) { return kWidths[mode]; }

int16_t AmrNbDecHomingParam(int mode, int index) {
  switch (mode) {
    case 0:
      return kHoming0[index];
    case 1:
      return kHoming1[index];
    case 2:
      return kHoming2[index];
    case 3:
      return kHoming3[index];
    case 4:
      return kHoming4[index];
    case 5:
      return kHoming5[index];
    case 6:
      return kHoming6[index];
    default:
      return kHoming7[index];
  }
}

void AmrNbDecStateReset(AmrNbDecState& s, int mode) {
  std::memset(s.oldExc, 0, sizeof s.oldExc);
  s.sharp = 0;
  s.oldT0 = 40;
  s.prevBf = s.prevPdf = s.state = 0;
  s.t0LagBuff = 40;
  s.inBackgroundNoise = s.voicedHangover = 0;
  std::memset(s.ltpGainHistory, 0, sizeof s.ltpGainHistory);
  std::memset(s.frameEnergyHist, 0, sizeof s.frameEnergyHist);
  s.bgHangover = 0;
  s.nodataSeed = 21845;
  std::memset(s.cbGainHistory, 0, sizeof s.cbGainHistory);
  s.hangVar = s.hangCount = 0;
  std::memset(s.pastRq, 0, sizeof s.pastRq);
  std::memcpy(s.pastLsfQ, kMeanLsf5, sizeof s.pastLsfQ);
  std::fill_n(s.pbuf, 5, int16_t(1640));
  s.pastGainPit = 0;
  s.prevGp = 16384;
  std::fill_n(s.gbuf, 5, int16_t(1));
  s.pastGainCode = 0;
  s.prevGc = 1;
  std::memset(s.gainMem, 0, sizeof s.gainMem);
  s.prevState = s.prevCbGain = s.lockFull = s.onset = 0;
  // The state decision's counters are left to the full reset (below): the partial reset runs at every
  // comfort-noise frame, and clearing the count of frames since the last SID there would keep a long pause from
  // ever being muted.
  if (mode != kModeSid) {
    std::memset(s.memSyn, 0, sizeof s.memSyn);
    std::memcpy(s.lspOld, kInitialLsp, sizeof s.lspOld);
    std::memset(s.excEnergyHist, 0, sizeof s.excEnergyHist);
    std::memcpy(s.lspMeanSave, kMeanLsf5, sizeof s.lspMeanSave);
    std::fill_n(s.pastQuaEn, 4, int16_t(-14336));
    std::fill_n(s.pastQuaEnMr122, 4, int16_t(-2381));
    AmrNbDecDtxReset(s.dtx);
  }
}

void AmrNbDecCoreReset(AmrNbDecCore& core) {
  std::memset(&core, 0, sizeof core);
  core.postFilter.pastGain = 4096;
  AmrNbDecStateReset(core.speech, 0);
}

namespace {

// The count of bad frames that the concealment attenuates by: it rises to 6 over bad frames and falls back to 0 (5
// right after six) on a good one; comfort noise holds it at 5.
void AmrNbDecUpdateErrorState(AmrNbDecState& s, bool bfi) {
  if (bfi) {
    if (s.state < 6) ++s.state;
  } else {
    s.state = s.state == 6 ? 5 : 0;
  }
  if (s.dtx.dtxGlobalState == kDtx) {
    s.state = 5;
    s.prevBf = 0;
  } else if (s.dtx.dtxGlobalState == kDtxMute) {
    s.state = 5;
    s.prevBf = 1;
  }
}

// out = (a >> 2) + (b - (b >> 2)): a quarter of a, three quarters of b.
void AmrNbDecInterpolateQuarter(const int16_t* a, const int16_t* b, int16_t* out) {
#pragma GCC unroll 10
  for (int i = 0; i < kOrder; ++i) out[i] = int16_t((a[i] >> 2) + (b[i] - (b[i] >> 2)));
}

// out = (a >> 1) + (b >> 1).
void AmrNbDecInterpolateHalf(const int16_t* a, const int16_t* b, int16_t* out) {
#pragma GCC unroll 10
  for (int i = 0; i < kOrder; ++i) out[i] = int16_t((a[i] >> 1) + (b[i] >> 1));
}

// Subframe `sub` of the four between the last frame's LSPs (or LSFs) `old` and this frame's `now`: 3/4, 1/2 and
// 1/4 of the old ones, then the new ones.
void AmrNbDecInterpolateSubframe(const int16_t* old, const int16_t* now, int sub, int16_t* out) {
  if (sub == 0) {
    AmrNbDecInterpolateQuarter(now, old, out);
  } else if (sub == 1) {
    AmrNbDecInterpolateHalf(old, now, out);
  } else if (sub == 2) {
    AmrNbDecInterpolateQuarter(old, now, out);
  } else {
    std::memcpy(out, now, kOrder * sizeof(int16_t));
  }
}

// The four subframes' LSPs from the frame's LSF indices (or concealed), and their LP coefficients in `az` (4 x
// 11). Returns the parameters that follow.
const int16_t* AmrNbDecLspInterpolate(AmrNbDecState& s, int mode, bool bfi, const int16_t* p, int16_t* az) {
  int16_t lsp[4][kOrder];
  if (mode == kMr122) {
    // Two sets: the mid-frame one for the second subframe, the end one for the fourth, halves between.
    AmrNbDecLsfDecode5(s, bfi, p, lsp[1], lsp[3]);
    AmrNbDecInterpolateHalf(s.lspOld, lsp[1], lsp[0]);
    AmrNbDecInterpolateHalf(lsp[1], lsp[3], lsp[2]);
    p += 5;
  } else {
    AmrNbDecLsfDecode3(s, mode, bfi, p, lsp[3]);
    for (int sub = 0; sub < 3; ++sub) AmrNbDecInterpolateSubframe(s.lspOld, lsp[3], sub, lsp[sub]);
    p += 3;
  }
  std::memcpy(s.lspOld, lsp[3], sizeof s.lspOld);
  for (int k = 0; k < 4; ++k) AmrNbDecLspToAz(lsp[k], az + 11 * k);
  return p;
}

// The pitch lag of subframe `sub` from its index, or concealed under a bad frame, and the adaptive codebook
// vector at that lag in `exc`. Returns the lag, held to 18 ... 143 for the pitch sharpening.
int AmrNbDecLagAndPredict(AmrNbDecState& s, int mode, int sub, bool bfi, int index, int16_t* exc) {
  const bool relative = !(sub == 0 || (sub == 2 && mode != kMr475 && mode != kMr515));
  int t0 = 0, frac = 0;
  if (mode != kMr122) {
    const int span = mode == kMr795 ? 10 : 5;
    int t0Min = std::max(s.oldT0 - span, 20);
    int t0Max = t0Min + 2 * span - 1;
    if (t0Max > kPitchMax) {
      t0Max = kPitchMax;
      t0Min = t0Max - 2 * span + 1;
    }
    if (!bfi) {
      AmrNbDecLag3(index, t0Min, t0Max, relative, mode <= kMr67, &t0, &frac);
      s.t0LagBuff = int16_t(t0);
    } else {
      if (s.oldT0 < kPitchMax) ++s.oldT0;
      t0 = s.oldT0;
      frac = 0;
      if (mode <= kMr59 && s.inBackgroundNoise && s.voicedHangover > 4) t0 = s.t0LagBuff;
    }
    AmrNbDecPredLt(exc, t0, frac, true);
  } else {
    AmrNbDecLag6(index, s.oldT0, relative, &t0, &frac);
    if (bfi || (relative && index > 60)) {
      s.t0LagBuff = int16_t(t0);
      t0 = s.oldT0;
      frac = 0;
    }
    AmrNbDecPredLt(exc, t0, frac, false);
  }
  return std::clamp(t0, 18, kPitchMax);
}

// code[i] += code[i - t0] x factor (Q14) from t0 on: the pitch periodicity carried into the fixed codebook.
void AmrNbDecPitchSharpen(int16_t factorQ14, int t0, int16_t* code) {
  for (int i = t0; i < kSubframe; ++i) code[i] = BasicOpAdd(code[i], BasicOpMult(code[i - t0], factorQ14));
}

// The subframe's fixed codebook vector (Q13), sharpened by the pitch, and its pitch gain (Q14) and code gain (Q1),
// decoded or concealed. Returns the parameters that follow.
const int16_t* AmrNbDecCodeAndGains(AmrNbDecState& s, int mode, int sub, bool bfi, int t0, const int16_t* p,
                                    int16_t* codeQ13, int16_t* outGainPitQ14, int16_t* outGainCodeQ1) {
  const bool even = (sub & 1) == 0;
  int16_t gainPitQ14 = 0, gainCodeQ1 = 0;
  int16_t factorQ14;
  if (mode == kMr122) {
    gainPitQ14 = bfi ? AmrNbDecConcealPitchGain(s) : int16_t(kQuaGainPitch[p[0] & 15] & 0xFFFC);
    AmrNbDecUpdatePitchGain(s, bfi, &gainPitQ14);
    ++p;
    AmrNbDecFixedCodebook(p, sub, mode, codeQ13);
    p += 10;
    factorQ14 = BasicOpShl(gainPitQ14, 1);
  } else {
    AmrNbDecFixedCodebook(p, sub, mode, codeQ13);
    p += mode == kMr102 ? 7 : 2;
    factorQ14 = BasicOpShl(s.sharp, 1);
  }
  AmrNbDecPitchSharpen(factorQ14, t0, codeQ13);

  if (mode == kMr122) {
    gainCodeQ1 = bfi ? AmrNbDecConcealCodeGain(s) : AmrNbDecDecodeCodeGain(s, mode, *p, codeQ13);
    ++p;
    AmrNbDecUpdateCodeGain(s, bfi, &gainCodeQ1);
  } else if (mode == kMr795) {
    gainPitQ14 = bfi ? AmrNbDecConcealPitchGain(s) : kQuaGainPitch[p[0] & 15];
    AmrNbDecUpdatePitchGain(s, bfi, &gainPitQ14);
    gainCodeQ1 = bfi ? AmrNbDecConcealCodeGain(s) : AmrNbDecDecodeCodeGain(s, mode, p[1], codeQ13);
    AmrNbDecUpdateCodeGain(s, bfi, &gainCodeQ1);
    p += 2;
  } else {
    // Mode 0 reads its joint index in even subframes; the odd one takes the same index again.
    const int gainIndex = mode == kMr475 ? (even ? p[0] : p[-4]) : p[0];
    if (!bfi) {
      AmrNbDecDecodeGains(s, mode, gainIndex, codeQ13, even, &gainPitQ14, &gainCodeQ1);
    } else {
      gainPitQ14 = AmrNbDecConcealPitchGain(s);
      gainCodeQ1 = AmrNbDecConcealCodeGain(s);
    }
    AmrNbDecUpdatePitchGain(s, bfi, &gainPitQ14);
    AmrNbDecUpdateCodeGain(s, bfi, &gainCodeQ1);
    if (mode != kMr475 || even) ++p;
  }
  *outGainPitQ14 = gainPitQ14;
  *outGainCodeQ1 = gainCodeQ1;
  return p;
}

// The doubled sharpening gain (Q15) of the subframe, and the next subframes' sharpening gain in the state.
int16_t AmrNbDecPitSharp(AmrNbDecState& s, int mode, int sub, int16_t gainPitQ14) {
  int16_t pitSharpQ14 = mode == kMr122 ? gainPitQ14 : std::min(gainPitQ14, kSharpMaxQ14);
  if (mode == kMr102 && s.oldT0 > 45) pitSharpQ14 = int16_t(pitSharpQ14 >> 2);
  if (!(mode == kMr475 && (sub & 1) == 0)) s.sharp = std::min(gainPitQ14, kSharpMaxQ14);
  return BasicOpShl(pitSharpQ14, 1);
}

// The adaptive vector scaled by the sharpening and the pitch gain: the excitation that a strongly voiced subframe
// is synthesised from.
void AmrNbDecSharpenedExcitation(int16_t* excp, const int16_t* exc, int16_t gainPitQ14, int16_t pitSharpQ15, int mode) {
  for (int i = 0; i < kSubframe; ++i) {
    int32_t product = BasicOpLMult(BasicOpMult(exc[i], pitSharpQ15), gainPitQ14);
    if (mode == kMr122) product >>= 1;
    excp[i] = BasicOpRound(product);
  }
}

// Keeps a good subframe's pitch gain for the background detector, and limits the gain of a concealed or
// following subframe in background noise.
int16_t AmrNbDecBackgroundPitchGain(AmrNbDecState& s, int mode, bool bfi, int16_t gainPitQ14) {
  if (!bfi) {
    std::memmove(s.ltpGainHistory, s.ltpGainHistory + 1, 8 * sizeof(int16_t));
    s.ltpGainHistory[8] = gainPitQ14;
  }
  if (mode <= kMr59 && (bfi || s.prevBf) && s.inBackgroundNoise && gainPitQ14 > kNoisyPitchGainQ14) {
    return std::min<int16_t>(int16_t((gainPitQ14 >> 1) + kNoisyPitchOffsetQ14), kNoisyPitchMaxQ14);
  }
  return gainPitQ14;
}

struct AmrNbDecFrameKind {
  int mode;
  bool bfi, pdfi;
};

// The total excitation of the subframe in the state's history, and its enhanced form in `enhanced`: spread
// against sparseness and, after bad frames in background noise, held to the recent energy.
void AmrNbDecEnhanceExcitation(AmrNbDecState& s, const AmrNbDecFrameKind& f, int sub, const int16_t* previousLsf,
                               int16_t* codeQ13, int16_t gainPitQ14, int16_t gainCodeQ1, int16_t* enhanced) {
  int16_t lsfSub[kOrder];
  AmrNbDecInterpolateSubframe(previousLsf, s.pastLsfQ, sub, lsfSub);
  int16_t gainCodeMixQ1 = AmrNbDecCbGainAverage(s, f.mode, gainCodeQ1, lsfSub, f.bfi, f.pdfi);
  if (f.mode == kMr74 || f.mode == kMr795 || f.mode == kMr122) gainCodeMixQ1 = gainCodeQ1;

  int16_t* exc = s.oldExc + kHistory;
  const int16_t pitchFactorQ14 = f.mode == kMr122 ? int16_t(gainPitQ14 >> 1) : gainPitQ14;
  const int shift = f.mode == kMr122 ? 2 : 1;
  std::memcpy(enhanced, exc, kSubframe * sizeof(int16_t));
  AmrNbDecExcMix(codeQ13, gainCodeQ1, exc, pitchFactorQ14, exc, 15 - shift);
  s.lockFull = f.mode <= kMr59 && s.voicedHangover > 3 && s.inBackgroundNoise && f.bfi;
  AmrNbDecPhaseDispersion(s, f.mode, enhanced, gainCodeMixQ1, gainPitQ14, codeQ13, pitchFactorQ14, shift);

  int16_t sqrtExponent;
  const int32_t root = BasicOpSqrtLExp(AmrNbDecDotProduct(enhanced, enhanced, kSubframe), &sqrtExponent);
  const int16_t excEnergy = int16_t(BasicOpLShr(root, std::min((sqrtExponent >> 1) + 17, 31)));
  if (f.mode <= kMr59 && s.voicedHangover > 5 && s.inBackgroundNoise && s.state < 4 &&
      ((f.pdfi && s.prevPdf) || f.bfi || s.prevBf)) {
    AmrNbDecExControl(enhanced, excEnergy, s.excEnergyHist, s.voicedHangover, s.prevBf, f.pdfi && !f.bfi);
  }
  if (!(s.inBackgroundNoise && (f.bfi || s.prevBf) && s.state < 4)) {
    std::memmove(s.excEnergyHist, s.excEnergyHist + 1, 8 * sizeof(int16_t));
    s.excEnergyHist[8] = excEnergy;
  }
}

// One subframe: pitch, fixed codebook, gains, excitation, synthesis into `out` through `a`. Returns the
// parameters that follow.
const int16_t* AmrNbDecSubframe(AmrNbDecState& s, const AmrNbDecFrameKind& f, int sub, const int16_t* p,
                                const int16_t* previousLsf, const int16_t* a, int16_t* out) {
  int16_t* exc = s.oldExc + kHistory;
  const int t0 = AmrNbDecLagAndPredict(s, f.mode, sub, f.bfi, *p++, exc);
  int16_t codeQ13[kSubframe];
  int16_t gainPitQ14, gainCodeQ1;
  p = AmrNbDecCodeAndGains(s, f.mode, sub, f.bfi, t0, p, codeQ13, &gainPitQ14, &gainCodeQ1);
  const int16_t pitSharpQ15 = AmrNbDecPitSharp(s, f.mode, sub, gainPitQ14);
  const bool sharpened = pitSharpQ15 > kSharpenThresholdQ15;
  int16_t excp[kSubframe];
  if (sharpened) AmrNbDecSharpenedExcitation(excp, exc, gainPitQ14, pitSharpQ15, f.mode);
  gainPitQ14 = AmrNbDecBackgroundPitchGain(s, f.mode, f.bfi, gainPitQ14);

  int16_t enhanced[kSubframe];
  AmrNbDecEnhanceExcitation(s, f, sub, previousLsf, codeQ13, gainPitQ14, gainCodeQ1, enhanced);
  if (sharpened) {
    for (int i = 0; i < kSubframe; ++i) excp[i] = BasicOpAdd(excp[i], enhanced[i]);
    AmrNbDecAgc2(enhanced, excp);
    AmrNbDecSynthesis(a, excp, out, kSubframe, s.memSyn, true);
  } else {
    AmrNbDecSynthesis(a, enhanced, out, kSubframe, s.memSyn, true);
  }
  std::memmove(s.oldExc, s.oldExc + kSubframe, kHistory * sizeof(int16_t));
  s.oldT0 = int16_t(t0);
  return p;
}

void AmrNbDecFrame(AmrNbDecState& s, int mode, AmrNbDecRxType rxType, const int16_t* input, int16_t* synth,
                   int16_t* az) {
  int16_t params[kMaxParams];
  std::memcpy(params, input, sizeof params);
  const AmrNbDecFrameKind f{mode, rxType == kSpeechBad || rxType == kOnset, rxType == kSpeechDegraded};
  if (rxType == kOnset) AmrNbDecBuildCnParam(&s.nodataSeed, mode, params);
  AmrNbDecUpdateErrorState(s, f.bfi);

  int16_t previousLsf[kOrder];
  std::memcpy(previousLsf, s.pastLsfQ, sizeof previousLsf);
  const int16_t* p = AmrNbDecLspInterpolate(s, mode, f.bfi, params, az);
  for (int sub = 0; sub < 4; ++sub) {
    p = AmrNbDecSubframe(s, f, sub, p, previousLsf, az + 11 * sub, synth + sub * kSubframe);
  }
  AmrNbDecBgnScd(s, synth);
  AmrNbDecDtxActivityUpdate(s.dtx, s.pastLsfQ, synth);
  s.prevBf = f.bfi;
  s.prevPdf = f.pdfi;
}

}  // namespace

void AmrNbDecDecodeParams(AmrNbDecCore& core, int mode, AmrNbDecRxType rxType, const int16_t* params, int16_t* out) {
  AmrNbDecState& s = core.speech;
  const AmrNbDecDtxMode state = AmrNbDecDtxHandler(s.dtx, rxType);
  int16_t synth[kFrame];
  int16_t az[4 * 11];
  if (state != kDtxSpeech) {
    AmrNbDecStateReset(s, kModeSid);
    AmrNbDecDtxDecode(s, state, mode, params, synth, az);
    AmrNbDecLsfToLspFast(s.pastLsfQ, s.lspOld);
  } else {
    AmrNbDecFrame(s, mode, rxType, params, synth, az);
  }
#pragma GCC unroll 10
  for (int i = 0; i < kOrder; ++i) {
    s.lspMeanSave[i] = BasicOpSaturate((5243 * s.pastLsfQ[i] + 27525 * s.lspMeanSave[i] + 16384) >> 15);
  }
  s.dtx.dtxGlobalState = state;
  AmrNbDecPostFilter(core.postFilter, az, synth, out, mode);
  AmrNbDecPostProcess(core.postProcess, out);
}

}  // namespace zkaudec::amrnb