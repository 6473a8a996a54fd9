// The G.729 decoding core: the Annex A decoder with the silence frames of Annex B. One call of G729DecFrame
// turns one frame's serial bit words into 80 samples.
#pragma once

#include <cstdint>

namespace zkaudec::g729 {

constexpr int kFrame = 80;
constexpr int kSubframe = 40;
constexpr int kOrder = 10;
constexpr int kMaxLag = 143;
constexpr int kInterpolationTaps = 10;
// A lag of 143 1/3 starts one word further back and its window nine more, so reads go 143 + 1 + 9
// = 153 words into the past.
constexpr int kHistory = kMaxLag + kInterpolationTaps + 1;  // 154 past excitation words
constexpr int kSerialWords = 2 + 80;
constexpr int16_t kSync = 0x6B21;
// The field reader takes this word as 1 and every other word as 0. A word of 0 also marks the
// frame erased.
constexpr int16_t kBitOne = 0x0081;
constexpr int16_t kBitZero = 0x007F;

enum G729DecFrameType : int16_t { kUntransmitted = 0, kSpeech = 1, kSid = 2 };

// For speech, fields 0 and 1 go to the LSP decoder. Fields 2 to 6 are the first subframe's lag,
// parity result, positions, signs and gain index; 7 to 10 are the second's lag, positions, signs
// and gain index.
struct G729DecFrameParameters {
  int16_t erased;
  int16_t type;
  int16_t fields[11];
};

struct G729DecPostFilterState {
  int16_t residual[kMaxLag + kSubframe];
  int16_t scaledResidual[kMaxLag + kSubframe];
  int16_t synthesis[kOrder];
  int16_t shortTermMemory[kOrder];
  int16_t preEmphasis;
  int16_t gain;
};

struct G729DecHighPassState {
  int32_t y1, y2;
  int16_t x1, x2;
};

struct G729DecState {
  // The past comes first, then the current frame. G729DecFrameDecode moves the buffer down by 80
  // words once the frame is synthesised.
  int16_t excitation[kHistory + kFrame];
  // The last ten synthesised samples, taken before the post filter changes them in place.
  int16_t synthesisMemory[kOrder];
  // Last subframe's pitch gain in Q14, clamped; it shapes the next subframe's code vector.
  int16_t sharpening;
  int16_t previousLag;
  int16_t pitchGain;
  int16_t codeGain;
  int16_t previousLsp[kOrder];
  int16_t erasureSeed;
  int16_t previousType;
  int16_t noiseSeed;
  int16_t energyMantissa;
  int16_t energyExponent;
  // Newest first, in dB as Q10: the initial -14336 is -14 dB.
  int16_t energyHistory[4];
  int16_t noiseGain;
  int16_t sidGain;
  int16_t sidLsp[kOrder];
  int16_t lsfHistory[4][kOrder];
  int16_t previousMode;
  int16_t lastGoodLsf[kOrder];
  int16_t noisePredictor[8][kOrder];
  G729DecPostFilterState postFilter;
  G729DecHighPassState highPass;
};

// Rewritten by every frame.
struct G729DecFrameWork {
  int16_t serial[kSerialWords];
  G729DecFrameParameters parameters;
  int16_t lpc[2][kOrder + 1];
  int16_t lags[2];
  int16_t code[kSubframe];
  // Ten past samples lead the buffer, so the filter can read y[n - 10] at n = 0.
  int16_t synthesis[kOrder + kFrame];
  int16_t scratch[kOrder + kFrame];
  int16_t filtered[kFrame];
};

void G729DecStateInit(G729DecState& state);

// The frame's parameters from its serial words (word 1 holds the count N of bit words that follow).
void G729DecParameters(const int16_t* serial, G729DecFrameParameters& parameters);

// One frame: 80 samples, post-filtered and high-passed, into `out`.
void G729DecFrameDecode(G729DecState& state, G729DecFrameWork& work, int16_t* out);

// Stages, exposed for their tests.
void G729DecLspDecode(G729DecState& state, const int16_t* fields, int16_t erased, int16_t* lsp);
void G729DecInterpolateLpc(const int16_t* previous, const int16_t* lsp, int16_t (*lpc)[kOrder + 1]);
void G729DecLspToLpc(const int16_t* lsp, int16_t* a);
void G729DecLsfPredict(const int16_t* v, const int16_t (*predictor)[kOrder], const int16_t* complement,
                       const int16_t (*history)[kOrder], int16_t* lsf);
void G729DecLsfHistoryPush(int16_t (*history)[kOrder], const int16_t* v);
void G729DecLsfStabilise(int16_t* lsf);
void G729DecLsfToLsp(const int16_t* lsf, int16_t* lsp);
// For the second subframe `lag` must come in holding the first subframe's lag, because the index
// is relative to it.
void G729DecPitchLag(int16_t index, int subframe, int16_t* lag, int16_t* fraction);
void G729DecAdaptiveVector(int16_t* excitation, int lag, int fraction);
void G729DecFixedVector(int16_t signs, int16_t positions, int16_t* code);
// Needs ten past outputs before y; returns true when any output or sum was clipped.
bool G729DecSynthesisFilter(const int16_t* a, const int16_t* x, int16_t* y, int count);
void G729DecComfortNoise(G729DecState& state, const G729DecFrameParameters& parameters, int16_t* excitation,
                         int16_t (*lpc)[kOrder + 1]);
int16_t G729DecSidGainQuantise(int16_t mantissa, int16_t exponent);
void G729DecPostFilter(G729DecPostFilterState& state, int16_t* samples, const int16_t (*lpc)[kOrder + 1],
                       const int16_t* lags, int16_t type, int16_t* work);
void G729DecHighPass(G729DecHighPassState& state, int16_t* samples, int count);

}  // namespace zkaudec::g729
