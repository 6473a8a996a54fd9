// The AMR-WB speech decoder: one frame's bit words, its mode and receive frame type in, 320 samples at 16 kHz out.
#pragma once

#include <cstdint>

namespace zkaudec::amrwb {

inline constexpr int kFrameOut = 320;
inline constexpr int kFrame = 256;
inline constexpr int kSubframe = 64;
inline constexpr int kOrder = 16;
inline constexpr int kHistory = 248;
inline constexpr int kMaxBits = 477;
inline constexpr int kModeSid = 9;

enum AmrWbDecRxType : int {
  kSpeechGood = 0,
  kSpeechDegraded = 1,
  kSpeechLost = 2,
  kSpeechBad = 3,
  kSidFirst = 4,
  kSidUpdate = 5,
  kSidBad = 6,
  kNoData = 7
};

enum AmrWbDecDtxMode : int { kDtxSpeech = 0, kDtx = 1, kDtxMute = 2 };

struct AmrWbDecDtxState {
  int16_t sinceLastSid, trueSidPeriodInv, logEn, oldLogEn;
  int16_t isf[kOrder], isfOld[kOrder];
  int16_t cngSeed;
  int16_t isfHist[8][kOrder];
  int16_t logEnHist[8];
  int16_t histIndex, hangoverCount, elapsedCount, sidFrame, validData, hangoverAdded, globalState, dataUpdated;
  int16_t ditherSeed, cnDith;
};

struct AmrWbDecState {
  int16_t memSynHf[20];
  int16_t oldExc[kHistory];
  int16_t ispOld[kOrder], isfOld[kOrder], isfBuf[3][kOrder], pastIsfq[kOrder];
  int16_t tiltCode, qOld, qSubfr[4];
  int32_t gcThreshold;
  int16_t memSynHi[kOrder], memSynLo[kOrder];
  int16_t memDeemph, memHp50[6], memOversamp[24], memHfBand[30], memHf7k[30];
  int16_t seed, seed2, oldT0, oldT0Frac, lagHist[5];
  int16_t decGain[22];
  int16_t seed3, dispMem[8], memHp400[6], prevBfi, bfiState, firstFrame, vadHist;
  AmrWbDecDtxState dtx;
};

// Bits per frame of modes 0 to 9.
int AmrWbDecFrameBits(int mode);
// Bits of the first subframe of modes 0 to 8.
int AmrWbDecFirstSubframeBits(int mode);

void AmrWbDecStateReset(AmrWbDecState& s, bool full);
// Decodes one frame (mode 0 to 9) from its bit words (127 is a one) into 320 samples.
void AmrWbDecDecodeFrame(AmrWbDecState& s, int mode, AmrWbDecRxType rxType, const int16_t* bits, int16_t* out);
// Whether the first `count` bits equal those of the mode's decoder homing frame.
bool AmrWbDecHomingTest(const int16_t* bits, int mode, int count);

}  // namespace zkaudec::amrwb
