// The APE decoder's records: the stream's format, the frame being handed out, the range decoder, the NN filters
// and the predictors, and the stages' calls.
#pragma once

#include <zkaudec/lossless.h>

#include <array>
#include <cstdint>

#include "common/codec.h"
#include "common/memory.h"

namespace zkaudec {

constexpr uint32_t kApeBlocksPerCall = 1024;
constexpr uint32_t kApeMaxChannels = 2;
constexpr uint32_t kApeMaxFilters = 3;
constexpr uint32_t kApeFirstVersion = 3950;      // older streams use other predictors
constexpr uint32_t kApeNewValueVersion = 3990;   // range-coded values of the newer kind
constexpr uint32_t kApeNewFilterVersion = 3980;  // NN filters adapt by the running average

struct ApeFormat {
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t bitsPerSample = 0;
  uint32_t version = 0;
  uint32_t compressionLevel = 0;
  uint32_t formatFlags = 0;
};

struct ApeFilterShape {
  uint32_t order;
  uint32_t shift;
};

// One NN filter of one channel. The windows roll through `kWindow` entries after the `order` of history, then
// the newest `order` entries move back to the front.
struct ApeNnFilter {
  static constexpr uint32_t kWindow = 512;
  uint32_t order = 0;
  uint32_t shift = 0;
  int16_t* coefs = nullptr;  // order
  int16_t* input = nullptr;  // order + kWindow: saturated outputs
  int16_t* adapt = nullptr;  // order + kWindow: adaptation values
  uint32_t at = 0;           // index of the next entry, order .. order + kWindow
  int32_t runningAverage = 0;
};

// The adaptive predictor of one channel. Each history holds the newest entry, the difference of the newest
// two, and older such differences, newest first.
struct ApePredictor {
  int32_t lastA = 0;
  int32_t lastOut = 0;
  int32_t lastCross = 0;
  int32_t a[4] = {};
  int32_t b[5] = {};
  int32_t historyA[4] = {};
  int32_t historyB[5] = {};
};

struct ApeRiceState {
  uint32_t k = 0;
  uint32_t kSum = 0;
};

// The range decoder and the bytes it reads: each 32-bit little-endian word of the frame's data is read most
// significant byte first. `input` is the caller's data for the current call only.
struct ApeRangeDecoder {
  uint32_t low = 0;
  uint32_t range = 0;
  uint32_t buffer = 0;
  bool error = false;              // an impossible symbol or an empty range
  uint32_t overRead = 0;           // bytes taken as 0 past the end of the frame's data
  const uint8_t* input = nullptr;  // starting with the word being read
  uint32_t inputSize = 0;
  uint32_t whole = 0;  // inputSize in whole words
  uint32_t at = 0;     // the next byte in reading order; between calls, its place in its word
};

struct ApeDecState {
  ApeFormat format;
  std::array<ApeFilterShape, kApeMaxFilters> filters{};
  uint32_t blocksLeft = 0;  // of the current frame; 0: the next call starts a frame
  uint32_t frameBlocks = 0;
  uint32_t frameCrc = 0;
  uint32_t specialCodes = 0;
  ApeRangeDecoder range;
  ApeRiceState rice[kApeMaxChannels];
  ApePredictor predictor[kApeMaxChannels];
  ApeNnFilter nn[kApeMaxFilters][kApeMaxChannels];
  HeapArray<int16_t> filterMemory;
  int32_t values[kApeMaxChannels][kApeBlocksPerCall] = {};
};

// Set-up (ops.cpp and filters.cpp).
std::array<ApeFilterShape, kApeMaxFilters> ApeFiltersOfLevel(uint32_t level);
Result ApeAllocateFilters(ApeDecState& state);
void ApeResetFilters(ApeDecState& state);
void ApeResetPredictors(ApeDecState& state);

// Frames and the range decoder (frame.cpp).
Result ApeDecodeCall(ApeDecState& state, const uint8_t* input, uint32_t inputSize, uint32_t& used, uint8_t* output,
                     uint32_t outputSize, uint32_t& written);

// Filters and predictors, in place over `count` values (filters.cpp).
void ApeNnFilters(ApeDecState& state, int32_t* values, uint32_t channel, uint32_t count);
void ApePredictMono(ApePredictor& predictor, int32_t* values, uint32_t count);
void ApePredictStereo(ApePredictor& first, ApePredictor& second, int32_t* a, int32_t* b, uint32_t count);

}  // namespace zkaudec
