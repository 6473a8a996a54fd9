// The CELP decoder's configuration, geometry and per-frame state, and the stages of a frame.
#pragma once

#include "common/bit_reader.h"
#include "common/codec.h"
#include "decoders/mp4speech/celp/basic_ops.h"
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
struct Mp4CelpDecBlockConfig {
  uint8_t objectType;
  uint8_t frequencyIndex;
  uint32_t frequency;
  uint8_t channelConfiguration;
  int32_t configBytes;
  uint8_t isBaseLayer, isBwsLayer, brsId, excitationMode, sampleRateMode, fineRateControl, silenceCompression,
      rpeConfiguration, mpeConfiguration, numEnhLayers, bandwidthScalabilityMode, bwsConfiguration, epConfig;
};

// Reads one block; CodecErrBadData when it is refused.
Result Mp4CelpDecParseBlock(const uint8_t* data, uint32_t size, Mp4CelpDecBlockConfig& block);

// The pulse tracks of n positions shared among p pulses.
struct Mp4CelpDecTracks {
  int count;
  int8_t bits[kMaxPulses];
  int16_t start[kMaxPulses];
  int16_t positions[kMaxPulseSubframe];
};
bool Mp4CelpDecBuildTracks(int n, int p, Mp4CelpDecTracks& tracks);

// What the configuration fixes about a frame.
struct Mp4CelpDecLayerDesc {
  int32_t sampleRate;
  int16_t frameLength, subframes, subframeLength, lpcOrder, lpcIndexCount;
  int16_t excitationMode, sampleRateMode, fineRateControl, rpeConfiguration, mpeConfiguration;
  int16_t configuredEnh;  // enhancement layers of the configuration
  int16_t bwsLayer, bwsConfiguration, silenceCompression, erFlag, epConfig;
  int16_t lastBlock, layers;
  int16_t baseBlocks;  // 5 for an ER base layer split by class, else 1
  int16_t positionBits, pulses, enhPositionBits, enhPulses, bwsPositionBits, bwsPulses;
  int16_t coreFrameLength, bwsSubframes;  // the 8 kHz frame under a bandwidth layer, and its 80-sample subframes
  Mp4CelpDecTracks baseTracks, enhTracks,
      bwsTracks;  // multi-pulse: the base layer's, the ten of the enhancement layers
};

// Groups the blocks into layers and derives the frame geometry: E_FAIL for a configuration that cannot decode.
Result Mp4CelpDecBuildLayerDesc(const Mp4CelpDecBlockConfig* blocks, int count, Mp4CelpDecLayerDesc& geometry);

// The memories of one LSP quantiser path.
struct Mp4CelpDecLspPath {
  bool started;
  bool speechSeen;
  int16_t nonSpeech[kMaxOrder];
  int16_t previous[kMaxOrder];
  int16_t savedGood[kMaxOrder];
};

// The bandwidth layer's LSP path: its memories and the predictor's rows of residuals (row 3 the base vector).
struct Mp4CelpDecBwsLspPath {
  Mp4CelpDecLspPath path;
  int16_t rows[4][20];
};

// Where the last rms of a layer lies on its scale (Q15 position, Q16 rms), and which scale that is.
// The last rms of the previous frame, as the pair (m, e) of 2^15 rms = m 2^-e.
struct Mp4CelpDecRmsTrack {
  int16_t m, e;
};

// Comfort-noise memories of one layer. Gains are in Q16 of sample units.
struct Mp4CelpDecComfortNoise {
  int16_t seed;
  int16_t subframe;
  bool refresh;
  int32_t rms[kMaxSubframes];
  int32_t lastRms;
  int32_t gain;
};

// The multi-pulse memories of one layer (the base layer or the bandwidth layer).
struct Mp4CelpDecMpeMemory {
  int32_t history[kHistory];
  int32_t rms[kMaxSubframes];  // Q16
  Mp4CelpDecRmsTrack track;
  int32_t savedRms;
  Mp4CelpDecGain storedGa, storedGf;
  int16_t run, recovery;
  Mp4CelpDecComfortNoise noise;
};

// The multi-pulse post-filter.
struct Mp4CelpDecMpePostFilter {
  int16_t input[kMaxOrder];
  int16_t output[kMaxOrder];
  int16_t previous;
  int16_t tilt;
  int16_t gain;
};

// The regular-pulse post-filter.
struct Mp4CelpDecRpePostFilter {
  int16_t input[kMaxOrder];
  int16_t output[kMaxOrder];
  int16_t previous;
  Mp4CelpDecPair gain;  // (0, 0) after set-up: the first filtered subframe is silent
};

// What Reset starts again.
struct Mp4CelpDecLayerState {
  int32_t rpeHistory[kRpeHistory];
  int16_t rpeGain[2];  // the last fixed gain: mantissa, exponent
  int32_t synthesis[kMaxOrder];
  int16_t previousInterpolation;
  int16_t lspPrevious[kMaxOrder], lspMiddle[kMaxOrder], lspNext[kMaxOrder];
  int16_t bwsPrevious[20];  // the bandwidth layer's vector of the last frame
  Mp4CelpDecRpePostFilter rpePost;
};

// What persists from frame to frame.
struct Mp4CelpDecFrameState {
  Mp4CelpDecLspPath lsp8, lsp16, fineLsp;
  Mp4CelpDecBwsLspPath bwsLsp;
  int16_t interpolationStart[kMaxOrder];
  Mp4CelpDecMpeMemory base, bws;
  int16_t frameCounter[2];
  Mp4CelpDecMpePostFilter mpePost;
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
struct Mp4CelpDecFrameSettings {
  const Mp4CelpDecCodeBooks* books;  // null: frames that need a code book are refused
  int32_t postFilter;
  uint32_t mode;  // 2: no bad-frame handling
  int16_t enhLayers;
  bool badFrame;
};

// Decodes one access unit of the readers (one per block up to lastBlock) into `out` (frameLength samples).
Result Mp4CelpDecDecodeFrame(const Mp4CelpDecLayerDesc& geometry, const Mp4CelpDecFrameSettings& settings,
                             BitReader* readers, Mp4CelpDecFrameState& state, Mp4CelpDecLayerState& layer,
                             int16_t* out);

// The fields of one access unit.
struct Mp4CelpDecPulseFields {
  uint32_t delay, positions, signs, gain;
};
struct Mp4CelpDecRpeFields {
  uint32_t delay, shape, adaptive, fixed;
};
struct Mp4CelpDecFrameFields {
  int32_t interpolationFlag, lpcPresent, signalMode, rmsIndex;
  uint32_t lsp[10];
  Mp4CelpDecPulseFields mpe[kMaxLayers][kMaxSubframes];
  Mp4CelpDecRpeFields rpe[kMaxSubframes];
  uint32_t bwsLsp[6];
  Mp4CelpDecPulseFields bws[kMaxBwsSubframes];
};

// Readers of the fields; false when a needed reader has no data.
Result Mp4CelpDecReadBaseFields(const Mp4CelpDecLayerDesc& g, BitReader* readers, Mp4CelpDecFrameFields& f);
Result Mp4CelpDecReadEnhancementFields(const Mp4CelpDecLayerDesc& g, int enhLayers, BitReader* readers,
                                       Mp4CelpDecFrameFields& f);
Result Mp4CelpDecReadBwsFields(const Mp4CelpDecLayerDesc& g, int txFlag, BitReader* readers, Mp4CelpDecFrameFields& f);
void Mp4CelpDecReadNoiseFields(const Mp4CelpDecLayerDesc& g, int txFlag, BitReader& r, Mp4CelpDecFrameFields& f);

// LSP decoding: the 8 kHz (order 10) or 16 kHz (order 20) quantiser of a path, and the bandwidth layer's.
// `keepGood` (bad-frame handling on) keeps the 16 kHz path's last good vector.
void Mp4CelpDecDecodeLsp(const Mp4CelpDecCodeBooks* books, bool wide, bool concealing, bool keepGood, int txFlag,
                         const uint32_t* index, Mp4CelpDecLspPath& path, int16_t* vector);
void Mp4CelpDecDecodeBwsLsp(const Mp4CelpDecCodeBooks* books, const int16_t* base, int txFlag, uint32_t flags,
                            const uint32_t* index, Mp4CelpDecBwsLspPath& bws, int16_t* vector);
void Mp4CelpDecInitialLsp(int order, int16_t* lsp);
int16_t Mp4CelpDecWeight(int k, int n);  // the Q15 interpolation weight of subframe k of n

// What the bad-frame machine tells the excitation.
struct Mp4CelpDecConcealment {
  uint32_t flags;  // 0 in mode 2
  uint32_t mode;
  int32_t bfiState, lastSignalMode, savedSignalMode;
};

// One multi-pulse subframe of the base layer (with its enhancement layers) or of the bandwidth layer.
struct Mp4CelpDecMpeInput {
  const Mp4CelpDecLayerDesc* geometry;
  int length, subframe, subframes, order;
  bool wide;  // the 16 kHz lag tables, filter and history
  bool bandwidthLayer;
  int pulses, enhLayers, enhPulses;
  int lagCode;  // the bandwidth layer's lag code, -1 for the base layer's delay index
  int rmsIndex, signalMode;
  int previousTx;
  int32_t postFilter;
  const int16_t* lpc;
  const Mp4CelpDecTracks* tracks;       // of the layer's pulses
  const Mp4CelpDecTracks* tenTracks;    // of the enhancement layers
  const Mp4CelpDecPulseFields* fields;  // per layer, this subframe
  const int16_t* gainTable;             // [signal mode][entries][2]
  int gainEntries;
  int gainQ;
  const int16_t (*enhancementGains)[16];
  const int32_t* addend;  // added to the excitation before it enters the history, or null
  Mp4CelpDecConcealment conceal;
};
void Mp4CelpDecMpeSubframe(const Mp4CelpDecMpeInput& in, Mp4CelpDecMpeMemory& memory, int32_t* e, int32_t* fixed);
// The adaptive vector of n samples, lag + phase / 6 back in the history of `length` samples (and in the vector
// itself), through the 8 kHz or 16 kHz interpolation filter.
void Mp4CelpDecAdaptiveVector(const int32_t* history, int length, int lag, int phase, bool wide, int n, int32_t* v);
int Mp4CelpDecBwsLagCode(int baseDelay, int field);
void Mp4CelpDecBwsBaseContribution(const int32_t* baseFixed, int signalMode, int gainIndex, int n, int32_t* out);
Mp4CelpDecGain Mp4CelpDecPredictionLevel(const int16_t* negatedLpc, int order, int n);  // sqrt(n prod(1 - k^2))

// One regular-pulse subframe.
void Mp4CelpDecRpeSubframe(const Mp4CelpDecRpeFields& fields, int k, int n, int rpeConfiguration,
                           Mp4CelpDecLayerState& layer, int32_t* e);

// Puts the memories to their state after Open.
void Mp4CelpDecStartFrameState(const Mp4CelpDecLayerDesc& geometry, Mp4CelpDecFrameState& state);
void Mp4CelpDecStartLayerState(const Mp4CelpDecLayerDesc& geometry, Mp4CelpDecLayerState& layer);

// Building blocks, exposed for their tests.
int16_t Mp4CelpDecNextSeed(int16_t& seed);
int16_t Mp4CelpDecGaussian(int16_t& seed);
int32_t Mp4CelpDecRandomField(int16_t& seed, int width);
// The n pulses of a comfort-noise subframe from the generator: ternary regular pulses of the RPE configuration
// (0 to 3), or for -1 ten signed pulses (8192) per 40-sample block, a block cut short keeping those inside n.
void Mp4CelpDecNoisePulses(int n, int rpeConfiguration, int16_t& seed, int16_t* p);
void Mp4CelpDecLspToLpc(const int16_t* lsp, int order, int16_t* negatedLpc);
void Mp4CelpDecStabilise(int16_t* lsp, int order, int16_t gap);
void Mp4CelpDecReflection(const int16_t* negatedLpc, int order, int16_t* k);
void Mp4CelpDecDecodeRms(Mp4CelpDecRmsTrack& track, int rmsIndex, bool otherScale, int subframes, int32_t* rms);
// Makes `rms` (Q16) the last rms of the track, the start of the next frame's interpolation.
void Mp4CelpDecRestartRms(Mp4CelpDecRmsTrack& track, int32_t rms);
uint64_t Mp4CelpDecSquareRoot(uint64_t x);  // floor of the square root
void Mp4CelpDecSynthesise(const int32_t* excitation, int16_t* out, const int16_t* negatedLpc, int order, int n,
                          int32_t* memory);
void Mp4CelpDecFilterMpe(const int16_t* x, int16_t* out, const int16_t* negatedLpc, int order, int n,
                         Mp4CelpDecMpePostFilter& filter);
void Mp4CelpDecFilterRpe(const int16_t* x, int16_t* out, const int16_t* negatedLpc, int order, int n,
                         Mp4CelpDecRpePostFilter& filter);

}  // namespace zkaudec::mp4celp
