// The HVXC decoder's configuration, state and the stages of a frame.
//
// Units: LSPs are Q15 angles (32768 = pi) at full scale, halved in the ring and the synthesis; amplitudes are
// envelope units; gains of the concealment Q14; speed and pitch factors Q8.
#pragma once

#include "common/bit_reader.h"
#include "common/codec.h"
#include "decoders/mp4speech/hvxc/books.h"

#include <cstdint>

namespace zkaudec::hvxc {

constexpr int kMaxStreams = 128;
constexpr int kMaxLayers = 32;
constexpr int kFrame = 160;
constexpr int kOrder = 10;
constexpr int kHarmonics = 128;
constexpr int kFrameBytes = 10;
constexpr int kErrorFlags = 8;
constexpr int16_t kUnvoicedLag = 148;
// The uniform LSP set that starts the history, at full and at half scale.
constexpr int16_t kUniformLsp[kOrder] = {2979, 5958, 8937, 11916, 14895, 17873, 20852, 23831, 26810, 29789};
constexpr int16_t kHalfUniformLsp[kOrder] = {1489, 2979, 4468, 5958, 7447, 8937, 10426, 11916, 13405, 14895};

// Shifts a (older, newer) pair on by one value.
inline void Push(int16_t* pair, int16_t value) {
  pair[0] = pair[1];
  pair[1] = value;
}

// One AudioSpecificConfig; fields that were not read stay 0.
struct Mp4HvxcDecStreamConfig {
  uint8_t objectType, frequencyIndex;
  uint32_t frequency;
  uint8_t channelConfiguration, isBaseLayer, varMode, rateMode, extensionFlag, scalableFlag, epConfig;
  uint32_t configBytes;
};

// Reads one stream's configuration: 0, CodecErrBadData or CodecErrUnsupported.
Result Mp4HvxcDecParseStreamConfig(const uint8_t* data, uint32_t size, Mp4HvxcDecStreamConfig& config);

// What the configuration fixes.
struct Mp4HvxcDecLayout {
  int16_t layerStreams[kMaxLayers + 1];  // streams per layer of the grouping, 0 after the last
  int16_t layers;
  int16_t varMode, rateMode, extensionFlag, scalableFlag, epConfig;
  bool enhancement;            // the enhancement layer is decoded
  bool scalableState;          // ER with var_ScalableFlag or a decoded enhancement layer
  int16_t streamsPerLayer[2];  // streams that carry layer 0 and layer 1
  int16_t streamTotal;         // streams of the decoded layers
  bool classPath;              // ER with one stream per error-sensitivity class
};

// Groups the streams into layers and derives the layout: 0, or E_FAIL for one that cannot decode.
Result Mp4HvxcDecGroupLayers(const Mp4HvxcDecStreamConfig* streams, int count, Mp4HvxcDecLayout& layout);

// The layout number of layer 0 or 1 (the class tables' row).
int Mp4HvxcDecClassLayout(const Mp4HvxcDecLayout& layout, int layer);

// ---- Mp4HvxcDecState
// ----------------------------------------------------------------------------------------------------

// The random generator (31-bit output).
struct Mp4HvxcDecRandomState {
  uint32_t seed, period, reseed, count;
};
uint32_t Mp4HvxcDecRandom(Mp4HvxcDecRandomState& random);
void Mp4HvxcDecSeedRandom(Mp4HvxcDecRandomState& random, uint32_t a, uint32_t period);

// The concealment machine.
struct Mp4HvxcDecConceal {
  int16_t previousFlag, currentFlag, classError, enhancementError, badFrames;
  int16_t previousState, state, gain;  // gain Q14
  uint8_t status[2];
};
void Mp4HvxcDecConcealStep(Mp4HvxcDecConceal& conceal);

// The parameter history that the decoding of one received frame fills.
struct Mp4HvxcDecParams {
  int16_t fields[20];
  bool started;                // a frame has been decoded since Open or Reset
  uint32_t counter;            // frames decoded, modulo 2^32: only its low two bits select ring slots
  int16_t lspRing[4][kOrder];  // half scale
  int16_t previousLsp[kOrder], beforePreviousLsp[kOrder];
  int16_t vuv[2], background[2], pitch[2];  // older, newer
  int16_t excitationIndices[2][13];
  int16_t amplitudes[2][kHarmonics];  // older, newer
  int16_t backgroundCounter, lastVxGain, lastVuv;
  bool lspPrediction;
  int16_t silenceRms;
};

// The last ten values of a filter, newest first, from Taps(); each kept twice so that they always lie in a row.
struct Mp4HvxcDecDelayLine {
  int32_t words[2 * kOrder];
  int at;
  const int32_t* Taps() const { return words + at; }
  void Push(int32_t value) {
    at = at == 0 ? kOrder - 1 : at - 1;
    words[at] = words[at + kOrder] = value;
  }
};

// The memory of an all-pole filter: 16 times its last outputs, and the samples for which a large one is still in
// it (while it is, the sum of the products is taken with saturation at every step).
struct Mp4HvxcDecAllPoleMemory {
  Mp4HvxcDecDelayLine line;
  int large;
};

// The synthesis memories of one output frame to the next.
struct Mp4HvxcDecPostFilter {
  int32_t tilt;
  Mp4HvxcDecDelayLine fir;
  Mp4HvxcDecAllPoleMemory iir;
  int16_t previousNum[kOrder + 1], previousDen[kOrder + 1];
  int16_t previousGain;
};

struct Mp4HvxcDecBiquadState {
  int32_t x1, x2, y1, y2;
};

struct Mp4HvxcDecSynthesis {
  bool started;
  bool mute;
  int16_t lsp[2][kOrder], vuv[2], pitch[2];
  Mp4HvxcDecAllPoleMemory voicedMemory, unvoicedMemory;
  Mp4HvxcDecPostFilter voicedPost, unvoicedPost;
  Mp4HvxcDecBiquadState unvoicedHighPass;
  Mp4HvxcDecBiquadState output1, output2a, output2b, output3;
  int16_t delay[80];
  // harmonic part
  int16_t phases[kHarmonics];
  int32_t lastPeriod[kHarmonics];
  int16_t vuvMemory;
  // noise part
  int16_t noiseMemory[320];
};

// The playback clock, kept relative to the frames decoded so that it never overflows: `lead` is the position
// minus 256 times the frames decoded (Q8), `ahead` the next output frame minus the frames decoded.
struct Mp4HvxcDecClock {
  int32_t lead, ahead;
  uint32_t next;  // next output frame, modulo 2^32
};

struct Mp4HvxcDecState {
  const Mp4HvxcDecBooks* books;
  int16_t varMode, rateMode, extensionFlag;
  bool scalable;
  int16_t frameMode;
  int16_t speed, pitchFactor;
  Mp4HvxcDecConceal conceal;
  uint8_t received[kFrameBytes];
  Mp4HvxcDecRandomState random;
  Mp4HvxcDecClock clock;
  Mp4HvxcDecParams params;
  Mp4HvxcDecSynthesis synthesis;
};

void Mp4HvxcDecStateInit(Mp4HvxcDecState& state, const Mp4HvxcDecLayout& layout, const Mp4HvxcDecBooks* books);

// ---- Stages ---------------------------------------------------------------------------------------------------

// Reads the access unit's parts into one frame and decodes it into `out` (160 samples). `used` receives the
// bytes of all parts, each rounded up to a byte. 0, CodecErrBadData, CodecErrUnsupported or E_FAIL.
Result Mp4HvxcDecReadAccessUnit(const Mp4HvxcDecLayout& layout, const uint32_t* partBytes, const uint8_t* in,
                                uint32_t inSize, const int16_t* errorFlags, bool errorFlagMode, Mp4HvxcDecState& state,
                                int16_t* out, uint32_t& used);

// Rewrites an ER frame in parameter order.
void Mp4HvxcDecErOrder(const uint8_t* received, uint8_t* frame, int frameMode, int varMode, bool scalable);

// Decodes one frame (already in parameter order) into `out`: 0, CodecErrUnsupported or E_FAIL.
Result Mp4HvxcDecDecodeFrame(Mp4HvxcDecState& state, uint8_t* frame, const int16_t* errorFlags, bool errorFlagMode,
                             int16_t* out);

// Whether decoding this frame needs the code books (every frame but a 2.0 kbit/s variable-rate pause).
bool Mp4HvxcDecFrameNeedsBooks(const Mp4HvxcDecState& state, const uint8_t* frame);

// Parameter decoding (one received frame into the history).
int Mp4HvxcDecDecodeFixedParams(const uint8_t* frame, Mp4HvxcDecState& state);
int Mp4HvxcDecDecodeVariableParams(const uint8_t* frame, Mp4HvxcDecState& state);
void Mp4HvxcDecLspStabilise(int16_t* lsp, int16_t distance, int n);
void Mp4HvxcDecLspEnhance(const Mp4HvxcDecBooks& books, int index, int16_t* lsp);

// The envelope: amplitudes of the frame's harmonics.
struct Mp4HvxcDecEnvelopeIndices {
  int16_t shape1, shape2, gain;
  int16_t residual[4];
};
void Mp4HvxcDecDecodeEnvelope(const Mp4HvxcDecState& state, int16_t& pitch, int vuv,
                              const Mp4HvxcDecEnvelopeIndices& indices, int16_t& silenceRms, int16_t* amplitudes);

// Unvoiced excitation of the two frames of one output frame (320 samples) and their LSP pair (20).
void Mp4HvxcDecExcitation(Mp4HvxcDecState& state, uint32_t e, int16_t* lspPair, int16_t* excitation);
void Mp4HvxcDecGaussNoise(Mp4HvxcDecRandomState& random, int16_t* out, int n);
void Mp4HvxcDecNormalizeNoise(int16_t* v, int n);

// Harmonic and noise parts of the voiced excitation.
void Mp4HvxcDecHarmonicSynthesis(const int16_t* pitch, const int16_t* amplitudes, const int16_t* vuv, int frameMode,
                                 int32_t* out, Mp4HvxcDecSynthesis& synthesis, Mp4HvxcDecRandomState& random);
void Mp4HvxcDecPeriodFromHarmonics(const int16_t* amplitudes, const int16_t* phases, int32_t* period);
void Mp4HvxcDecVoicedNoise(const int16_t* pitch, const int16_t* amplitudes, const int16_t* vuv, int frameMode,
                           int16_t* out, Mp4HvxcDecSynthesis& synthesis, Mp4HvxcDecRandomState& random);
void Mp4HvxcDecInverseFft(int32_t* re, int32_t* im, int m);

// LPC synthesis, post-filters and output filters of one frame.
void Mp4HvxcDecSynthesizeFrame(Mp4HvxcDecState& state, int vuv, const int16_t* lsp, int16_t pitch,
                               const int16_t* amplitudes, const int16_t* excitation, int16_t* out);
void Mp4HvxcDecLspToLpc(const int16_t* lsp, int16_t* lpc);

}  // namespace zkaudec::hvxc
