// The CELP decoder's configuration, geometry and per-frame state, and the stages of a frame.
#pragma once

#include "common/bit_reader.h"
#include "common/codec.h"
#include "decoders/mp4speech/celp/codebooks.h"
#include "decoders/mp4speech/celp/gain.h"

#include <cstdint>

namespace zkaudec::mp4celp {

constexpr int kMaxBlocks = 128;
constexpr int kMaxOrder = 20;
constexpr int kMaxSubframes = 10;
constexpr int kMaxFrame = 320;
constexpr int kRpeHistory = 295;
constexpr int kHistory = 306;  // the multi-pulse history: 150 samples at 8 kHz, 306 at 16 kHz
constexpr int kMaxLayers = 4;  // the base layer and three enhancement layers
constexpr int kMaxBwsSubframes = 8;
constexpr int kMaxPulses = 12;
constexpr int kMaxPulseSubframe = 80;

// One AudioSpecificConfig with its CelpSpecificConfig; fields that were not read stay 0.
struct BlockConfig {
  uint8_t objectType;
  uint8_t frequencyIndex;
  uint32_t frequency;
  uint8_t channelConfiguration;
  int32_t configBytes;
  uint8_t isBaseLayer, isBwsLayer, brsId, excitationMode, sampleRateMode, fineRateControl, silenceCompression,
      rpeConfiguration, mpeConfiguration, numEnhLayers, bandwidthScalabilityMode, bwsConfiguration, epConfig;
};

// Reads one block; false when it is refused.
bool ParseBlock(const uint8_t* data, uint32_t size, BlockConfig& block);

// The pulse tracks of n positions shared among p pulses.
struct Tracks {
  int count;
  int8_t bits[kMaxPulses];
  int16_t start[kMaxPulses];
  int16_t positions[kMaxPulseSubframe];
};
bool BuildTracks(int n, int p, Tracks& tracks);

// What the configuration fixes about a frame.
struct Geometry {
  int32_t sampleRate;
  int16_t frameLength, subframes, subframeLength, lpcOrder, lpcIndexCount;
  int16_t excitationMode, sampleRateMode, fineRateControl, rpeConfiguration, mpeConfiguration;
  int16_t configuredEnh;  // enhancement layers of the configuration
  int16_t bwsLayer, bwsConfiguration, silenceCompression, erFlag, epConfig;
  int16_t lastBlock, layers;
  int16_t baseBlocks;  // 5 for an ER base layer split by class, else 1
  int16_t positionBits, pulses, enhPositionBits, enhPulses, bwsPositionBits, bwsPulses;
  int16_t coreFrameLength, bwsSubframes;    // the 8 kHz frame under a bandwidth layer, and its 80-sample subframes
  Tracks baseTracks, enhTracks, bwsTracks;  // multi-pulse: the base layer's, the ten of the enhancement layers
};

// Groups the blocks into layers and derives the frame geometry: E_FAIL for a configuration that cannot decode.
Result BuildGeometry(const BlockConfig* blocks, int count, Geometry& geometry);

// The memories of one LSP quantiser path.
struct LspPath {
  bool started;
  bool speechSeen;
  int16_t nonSpeech[kMaxOrder];
  int16_t previous[kMaxOrder];
  int16_t savedGood[kMaxOrder];
};

// The bandwidth layer's LSP path: its memories and the predictor's rows of residuals (row 3 the base vector).
struct BwsLspPath {
  LspPath path;
  int16_t rows[4][20];
};

// Where the last rms of a layer lies on its scale (Q15 position, Q16 rms), and which scale that is.
// The last rms of the previous frame, as the pair (m, e) of 2^15 rms = m 2^-e.
struct RmsTrack {
  int16_t m, e;
};

// Comfort-noise memories of one layer. Gains are in Q16 of sample units.
struct ComfortNoise {
  int16_t seed;
  int16_t subframe;
  bool refresh;
  int32_t rms[kMaxSubframes];
  int32_t lastRms;
  int32_t gain;
};

// The multi-pulse memories of one layer (the base layer or the bandwidth layer).
struct MpeMemory {
  int32_t history[kHistory];
  int32_t rms[kMaxSubframes];  // Q16
  RmsTrack track;
  int32_t savedRms;
  Gain storedGa, storedGf;
  int16_t run, recovery;
  ComfortNoise noise;
};

// The multi-pulse post-filter.
struct MpePostFilter {
  int16_t input[kMaxOrder];
  int16_t output[kMaxOrder];
  int16_t previous;
  int16_t tilt;
  int16_t gain;
};

// The regular-pulse post-filter.
struct RpePostFilter {
  int16_t input[kMaxOrder];
  int16_t output[kMaxOrder];
  int16_t previous;
  int32_t gain;  // Q15, 0 after set-up: the first filtered subframe is silent
};

// What Reset starts again.
struct LayerState {
  int32_t rpeHistory[kRpeHistory];
  int16_t rpeGain[2];  // the last fixed gain: mantissa, exponent
  int32_t synthesis[kMaxOrder];
  int16_t previousInterpolation;
  int16_t lspPrevious[kMaxOrder], lspMiddle[kMaxOrder], lspNext[kMaxOrder];
  int16_t bwsPrevious[20];  // the bandwidth layer's vector of the last frame
  RpePostFilter rpePost;
};

// What persists from frame to frame.
struct FrameState {
  LspPath lsp8, lsp16, fineLsp;
  BwsLspPath bwsLsp;
  int16_t interpolationStart[kMaxOrder];
  MpeMemory base, bws;
  int16_t frameCounter[2];
  MpePostFilter mpePost;
  int16_t pathPreviousTx[3];  // RPE, multi-pulse, bandwidth layer
  int32_t currentTx, previousTx;
  int32_t lastSignalMode, savedSignalMode;
  int32_t bfiState;
  uint8_t status[2];
  int32_t lastGain[5];   // the last good gain index of the base layer, enhancement layers 1-3, bandwidth layer
  int32_t lastDelay[2];  // the last good delay of the base layer and of the bandwidth layer
  int16_t concealmentSeed;
  uint32_t frameCount;
};

// What a frame takes from the instance besides its state.
struct FrameSettings {
  const CodeBooks* books;  // null: frames that need a code book are refused
  int32_t postFilter;
  uint32_t mode;  // 2: no bad-frame handling
  int16_t enhLayers;
  bool badFrame;
};

enum class FrameResult { kDecoded, kBadData, kNeedsTables };

// Decodes one access unit of the readers (one per block up to lastBlock) into `out` (frameLength samples).
FrameResult DecodeFrame(const Geometry& geometry, const FrameSettings& settings, BitReader* readers, FrameState& state,
                        LayerState& layer, int16_t* out);

// The fields of one access unit.
struct PulseFields {
  uint32_t delay, positions, signs, gain;
};
struct RpeFields {
  uint32_t delay, shape, adaptive, fixed;
};
struct FrameFields {
  int32_t interpolationFlag, lpcPresent, signalMode, rmsIndex;
  uint32_t lsp[10];
  PulseFields mpe[kMaxLayers][kMaxSubframes];
  RpeFields rpe[kMaxSubframes];
  uint32_t bwsLsp[6];
  PulseFields bws[kMaxBwsSubframes];
};

// Readers of the fields; false when a needed reader has no data.
bool ReadBaseFields(const Geometry& g, BitReader* readers, FrameFields& f);
bool ReadEnhancementFields(const Geometry& g, int enhLayers, BitReader* readers, FrameFields& f);
bool ReadBwsFields(const Geometry& g, int txFlag, BitReader* readers, FrameFields& f);
void ReadNoiseFields(const Geometry& g, int txFlag, BitReader& r, FrameFields& f);

// LSP decoding: the 8 kHz (order 10) or 16 kHz (order 20) quantiser of a path, and the bandwidth layer's.
// `keepGood` (bad-frame handling on) keeps the 16 kHz path's last good vector.
void DecodeLsp(const CodeBooks* books, bool wide, bool concealing, bool keepGood, int txFlag, const uint32_t* index,
               LspPath& path, int16_t* vector);
void DecodeBwsLsp(const CodeBooks* books, const int16_t* base, int txFlag, uint32_t flags, const uint32_t* index,
                  BwsLspPath& bws, int16_t* vector);
void InitialLsp(int order, int16_t* lsp);
int16_t Weight(int k, int n);  // the Q15 interpolation weight of subframe k of n

// What the bad-frame machine tells the excitation.
struct Concealment {
  uint32_t flags;  // 0 in mode 2
  uint32_t mode;
  int32_t bfiState, lastSignalMode, savedSignalMode;
};

// One multi-pulse subframe of the base layer (with its enhancement layers) or of the bandwidth layer.
struct MpeInput {
  const Geometry* geometry;
  int length, subframe, subframes, order;
  bool wide;  // the 16 kHz lag tables, filter and history
  bool bandwidthLayer;
  int pulses, enhLayers, enhPulses;
  int lagCode;  // the bandwidth layer's lag code, -1 for the base layer's delay index
  int rmsIndex, signalMode;
  int previousTx;
  int32_t postFilter;
  const int16_t* lpc;
  const Tracks* tracks;       // of the layer's pulses
  const Tracks* tenTracks;    // of the enhancement layers
  const PulseFields* fields;  // per layer, this subframe
  const int16_t* gainTable;   // [signal mode][entries][2]
  int gainEntries;
  int gainQ;
  const int16_t (*enhancementGains)[16];
  const int32_t* addend;  // added to the excitation before it enters the history, or null
  Concealment conceal;
};
bool MpeSubframe(const MpeInput& in, MpeMemory& memory, int32_t* e, int32_t* fixed);
// The adaptive vector of n samples, lag + phase / 6 back in the history of `length` samples (and in the vector
// itself), through the 8 kHz or 16 kHz interpolation filter.
void AdaptiveVector(const int32_t* history, int length, int lag, int phase, bool wide, int n, int32_t* v);
int BwsLagCode(int baseDelay, int field);
void BwsBaseContribution(const int32_t* baseFixed, int signalMode, int gainIndex, int n, int32_t* out);
Gain PredictionLevel(const int16_t* negatedLpc, int order, int n);  // sqrt(n prod(1 - k^2))

// One regular-pulse subframe.
void RpeSubframe(const RpeFields& fields, int k, int n, int rpeConfiguration, LayerState& layer, int32_t* e);

// Puts the memories to their state after Open.
void StartFrameState(const Geometry& geometry, FrameState& state);
void StartLayerState(const Geometry& geometry, LayerState& layer);

// Building blocks, exposed for their tests.
int16_t NextSeed(int16_t& seed);
int16_t Gaussian(int16_t& seed);
int32_t RandomField(int16_t& seed, int width);
void LspToLpc(const int16_t* lsp, int order, int16_t* negatedLpc);
void Stabilise(int16_t* lsp, int order, int16_t gap);
void Reflection(const int16_t* negatedLpc, int order, int16_t* k);
void DecodeRms(RmsTrack& track, int rmsIndex, bool otherScale, int subframes, int32_t* rms);
// Makes `rms` (Q16) the last rms of the track, the start of the next frame's interpolation.
void RestartRms(RmsTrack& track, int32_t rms);
uint64_t SquareRoot(uint64_t x);  // floor of the square root
void Synthesise(const int32_t* excitation, int16_t* out, const int16_t* negatedLpc, int order, int n, int32_t* memory);
void FilterMpe(const int16_t* x, int16_t* out, const int16_t* negatedLpc, int order, int n, MpePostFilter& filter);
void FilterRpe(const int16_t* x, int16_t* out, const int16_t* negatedLpc, int order, int n, RpePostFilter& filter);

}  // namespace zkaudec::mp4celp
