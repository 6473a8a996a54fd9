// The CELP decoder's configuration, geometry and per-frame state, and the stages of a frame.
#pragma once

#include "common/bit_reader.h"
#include "common/codec.h"

#include <cstdint>

namespace zkaudec::mp4celp {

constexpr int kMaxBlocks = 128;
constexpr int kMaxOrder = 20;
constexpr int kMaxSubframes = 10;
constexpr int kMaxFrame = 320;
constexpr int kRpeHistory = 295;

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

// Comfort-noise memories of one layer. Gains are in Q16 of sample units.
struct ComfortNoise {
  int16_t seed;
  int16_t subframe;
  bool refresh;
  int32_t rms[kMaxSubframes];
  int32_t lastRms;
  int32_t gain;
  int32_t logRms;  // the last subframe's position on the rms scale, Q15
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
  int32_t synthesis[kMaxOrder];
  int16_t previousInterpolation;
  int16_t lspPrevious[kMaxOrder], lspMiddle[kMaxOrder], lspNext[kMaxOrder];
  RpePostFilter rpePost;
};

// What persists from frame to frame.
struct FrameState {
  LspPath lsp8, lsp16, fineLsp;
  int16_t interpolationStart[kMaxOrder];
  ComfortNoise noise;
  int16_t frameCounter[2];
  MpePostFilter mpePost;
  int16_t pathPreviousTx[3];  // RPE, multi-pulse, bandwidth layer
  int32_t currentTx, previousTx;
  int32_t lastSignalMode;
  int32_t bfiState;
  uint8_t status[2];
  int32_t savedRms;
  uint32_t frameCount;
};

enum class FrameResult { kDecoded, kBadData, kNeedsTables };

// Decodes one access unit of the readers (one per block up to lastBlock) into `out` (frameLength samples).
FrameResult DecodeFrame(const Geometry& geometry, int32_t postFilter, uint32_t mode, bool badFrame, BitReader* readers,
                        FrameState& state, LayerState& layer, int16_t* out);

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
int32_t NoiseRms(int32_t position);
uint64_t SquareRoot(uint64_t x);  // floor of the square root
void Synthesise(const int32_t* excitation, int16_t* out, const int16_t* negatedLpc, int order, int n, int32_t* memory);
void FilterMpe(const int16_t* x, int16_t* out, const int16_t* negatedLpc, int order, int n, MpePostFilter& filter);
void FilterRpe(const int16_t* x, int16_t* out, const int16_t* negatedLpc, int order, int n, RpePostFilter& filter);

}  // namespace zkaudec::mp4celp
