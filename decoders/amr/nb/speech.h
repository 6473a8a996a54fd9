// The AMR-NB speech decoder: one frame's parameters, its mode and receive frame type in, 160 samples out.
#pragma once

#include <cstdint>

namespace zkaudec::amrnb {

inline constexpr int kFrame = 160;
inline constexpr int kSubframe = 40;
inline constexpr int kOrder = 10;
inline constexpr int kPitchMax = 143;
inline constexpr int kInterpolation = 11;
inline constexpr int kHistory = kPitchMax + kInterpolation;
inline constexpr int kMaxParams = 57;
// The modes, 4.75 to 12.2 kbit/s, and the comfort-noise frame's.
inline constexpr int kMr475 = 0, kMr515 = 1, kMr59 = 2, kMr67 = 3, kMr74 = 4, kMr795 = 5, kMr102 = 6, kMr122 = 7;
inline constexpr int kModeSid = 8;

// The receive frame types of TS 26.073.
enum AmrNbDecRxType : int {
  kSpeechGood = 0,
  kSpeechDegraded = 1,
  kOnset = 2,
  kSpeechBad = 3,
  kSidFirst = 4,
  kSidUpdate = 5,
  kSidBad = 6,
  kNoData = 7
};

enum AmrNbDecDtxMode : int { kDtxSpeech = 0, kDtx = 1, kDtxMute = 2, kDtxNoData = 3 };

struct AmrNbDecDtxState {
  int16_t sinceLastSid, trueSidPeriodInv, logEn, oldLogEn;
  int32_t pnSeed;
  int16_t lsp[kOrder], lspOld[kOrder];
  int16_t lsfHist[80], lsfHistMean[80];
  int16_t logPgMean, logEnHist[8], histIndex, logEnAdjust;
  int16_t hangoverCount, elapsedCount, sidFrame, validData, hangoverAdded, sidPeriodCount;
  int32_t dtxGlobalState;
  int16_t dataUpdated;
  int16_t sinceLastSid2, hangoverCount2, elapsedCount2, dataUpdated2;
};

struct AmrNbDecPostFilterState {
  int16_t memSynPst[kOrder], memPre, pastGain, synthHist[kOrder];
};

struct AmrNbDecPostProcessState {
  int32_t y1, y2;
  int16_t x0, x1;
};

struct AmrNbDecState {
  int16_t oldExc[kHistory + kSubframe];
  int16_t lspOld[kOrder], memSyn[kOrder];
  int16_t sharp, oldT0, prevBf, prevPdf, state;
  int16_t excEnergyHist[9];
  int16_t t0LagBuff, inBackgroundNoise, voicedHangover;
  int16_t ltpGainHistory[9];
  int16_t frameEnergyHist[60], bgHangover;
  int16_t nodataSeed;
  int16_t cbGainHistory[7], hangVar, hangCount;
  int16_t lspMeanSave[kOrder];
  int16_t pastRq[kOrder], pastLsfQ[kOrder];
  int16_t pbuf[5], pastGainPit, prevGp;
  int16_t gbuf[5], pastGainCode, prevGc;
  int16_t pastQuaEnMr122[4], pastQuaEn[4];
  int16_t gainMem[5], prevState, prevCbGain, lockFull, onset;
  AmrNbDecDtxState dtx;
};

// The whole decoder below the framing: speech state, post-filter, post-processing.
struct AmrNbDecCore {
  AmrNbDecState speech;
  AmrNbDecPostFilterState postFilter;
  AmrNbDecPostProcessState postProcess;
};

// Parameters per frame and their bit widths, by mode 0 to 8.
int AmrNbDecParamCount(int mode);
const int8_t* AmrNbDecParamWidths(int mode);
// The homing frame's parameters of modes 0 to 7.
int16_t AmrNbDecHomingParam(int mode, int index);

void AmrNbDecCoreReset(AmrNbDecCore& core);
// The speech state's reset; mode 8 is the partial one of comfort-noise frames.
void AmrNbDecStateReset(AmrNbDecState& s, int mode);

// LSFs to LSPs by the cosine table, as the comfort-noise path and a reset of the speech state use them.
void AmrNbDecLsfToLspFast(const int16_t* lsf, int16_t* lsp);

// Discontinuous transmission.
void AmrNbDecDtxReset(AmrNbDecDtxState& d);
void AmrNbDecDtxCountersReset(AmrNbDecDtxState& d);
AmrNbDecDtxMode AmrNbDecDtxHandler(AmrNbDecDtxState& d, AmrNbDecRxType rxType);
void AmrNbDecDtxActivityUpdate(AmrNbDecDtxState& d, const int16_t* lsf, const int16_t* synth);
void AmrNbDecDtxDecode(AmrNbDecState& s, AmrNbDecDtxMode state, int mode, const int16_t* params, int16_t* synth,
                       int16_t* az);
// Random parameters of an ONSET frame.
void AmrNbDecBuildCnParam(int16_t* seed, int mode, int16_t* params);

// Post-filter and post-processing of the 160 synthesised samples.
void AmrNbDecPostFilter(AmrNbDecPostFilterState& st, const int16_t* az, const int16_t* synth, int16_t* out, int mode);
void AmrNbDecPostProcess(AmrNbDecPostProcessState& st, int16_t* x);
// Decodes one frame of parameters (mode 0 to 8) into 160 samples, post-filtered and post-processed.
void AmrNbDecDecodeParams(AmrNbDecCore& core, int mode, AmrNbDecRxType rxType, const int16_t* params, int16_t* out);

}  // namespace zkaudec::amrnb
