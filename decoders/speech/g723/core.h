// The G.723.1 decoding core: 6.3 and 5.3 kbit/s speech frames, the SID and untransmitted frames of Annex A,
// erasure concealment and the post-filters. One call of G723DecFrame decodes one 30 ms frame.
#pragma once

#include <cstdint>

namespace zkaudec::g723 {

constexpr int kFrame = 240;
constexpr int kSubframe = 60;
constexpr int kOrder = 10;
constexpr int kMaxLag = 145;  // the excitation history
constexpr int kBuffer = kMaxLag + kFrame;

enum G723DecFrameType : int16_t { kUntransmitted = 0, kSpeech = 1, kSid = 2 };
enum G723DecRate : int16_t { kRate63 = 0, kRate53 = 1 };

struct G723DecSubframe {
  int16_t lagOffset;  // 0 to 3; the closed-loop lag is the pair's lag + offset - 1
  int16_t adaptiveGain;
  int16_t fixedGain;
  int16_t train;
  int16_t grid;
  int32_t positions;
  int16_t signs;
};

struct G723DecFrameParameters {
  int16_t type;
  int16_t valid;
  int16_t rate;
  int32_t lspIndex;
  int16_t sidGainIndex;
  int16_t lags[2];
  G723DecSubframe subframes[4];
};

struct G723DecPitchPostFilter {
  int16_t index;    // negative for a backward lag, 0 for none
  int16_t gain;     // Q15
  int16_t scaling;  // Q15
};

struct G723DecState {
  int16_t erasureCount;
  int16_t interpolationGain;
  int16_t interpolationIndex;
  int16_t erasureSeed;
  int16_t partialCorrelation;
  int16_t scaleGain;
  int16_t previousLsp[kOrder];
  int16_t synthesisMemory[kOrder];
  int16_t firMemory[kOrder];
  int16_t iirMemory[kOrder];
  int16_t excitation[kMaxLag];
  // Comfort noise; after a good speech frame the gain word holds the excitation's shift, the SID gain its energy.
  int16_t noiseGain;
  int16_t previousType;
  int16_t sidLsp[kOrder];
  int16_t sidGain;
  int16_t noiseSeed;
};

void G723DecStateInit(G723DecState& state);

// The frame size of the kind in the low two bits of the first byte.
uint32_t G723DecFrameBytes(uint8_t first);

// The fields of a frame of G723DecFrameBytes bytes; an erased frame reads nothing and is invalid.
void G723DecUnpack(const uint8_t* frame, bool erased, G723DecFrameParameters& parameters);

// One frame into 240 samples.
void G723DecFrame(G723DecState& state, G723DecFrameParameters& parameters, bool postFilter, int16_t* out);

// Stages, exposed for their tests.
void G723DecLspDecode(const int16_t* previous, int32_t index, bool valid, int16_t* lsp);
void G723DecLspInterpolate(const int16_t* previous, const int16_t* lsp, int16_t (*lpc)[kOrder]);
void G723DecLspToLpc(const int16_t* lsp, int16_t* a);
void G723DecFixedVector(int16_t rate, const G723DecSubframe& subframe, int16_t lag, int number, int16_t* out);
void G723DecAdaptiveVector(int16_t rate, const int16_t* history, int16_t lag, const G723DecSubframe& subframe,
                           int16_t* out);
int16_t G723DecSidGainQuantise(int16_t energy, int16_t shift);
int16_t G723DecSidGainDecode(int16_t index);
void G723DecComfortNoise(G723DecState& state, const G723DecFrameParameters& parameters, int16_t* excitation,
                         int16_t (*lpc)[kOrder]);
G723DecPitchPostFilter G723DecPitchPostFilterParams(int16_t rate, const int16_t* buffer, int16_t lag, int subframe);
void G723DecPitchPostFilterApply(int16_t* out, const int16_t* buffer, const G723DecPitchPostFilter& filter,
                                 int subframe);
int32_t G723DecFormantPostFilter(G723DecState& state, int16_t* words, const int16_t* a);
void G723DecGainScale(G723DecState& state, int16_t* words, int32_t inputEnergy);

}  // namespace zkaudec::g723
