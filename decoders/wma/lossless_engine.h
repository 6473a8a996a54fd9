// The data of the 9 Lossless engine: per-channel predictors, the frame's tiling and the current parameter set.
#pragma once

#include "common/memory.h"
#include "decoders/wma/downmix.h"
#include "decoders/wma/tiling.h"

#include <cstdint>

namespace zkaudec::wma {

constexpr uint32_t kMaxLmsFilters = 4;
constexpr uint32_t kMaxLmsOrder = 256;
constexpr uint32_t kMaxPrefilterOrder = 4;
constexpr uint32_t kMaxStageOrder = 32;
constexpr uint32_t kMaxCrossOrder = 8;

// One sign-sign adaptive filter. History and update values sit in double-length rings so that the `order` most
// recent entries, newest first, are contiguous from `position`. 16-bit streams keep an entry in one word, its
// update value in the low half and its history in the high half; others keep 24-bit histories and their update
// values apart.
struct WmaDecLms {
  uint32_t order;
  uint32_t shift;
  uint32_t position;
  int32_t coefficient[kMaxLmsOrder];  // 16-bit coefficients: the low half counts, the rest wraps away
  union {
    int32_t narrow[2 * kMaxLmsOrder];  // entries of 16-bit streams
    int32_t wide[2 * kMaxLmsOrder];    // histories of the others
  } history;
  int16_t update[2 * kMaxLmsOrder];  // update values of the others
};

struct WmaDecLosslessChannel {
  int32_t* samples;  // one frame
  uint32_t filterCount;
  WmaDecLms filter[kMaxLmsFilters];
  uint32_t highSpeedCarry;  // samples of doubled update speed still owed to the next subframe
  uint32_t average;         // running average of the residual code, 32-bit wrapping
  int32_t transient;        // in the current subframe, or -1
  bool coded;               // in the current subframe
  int32_t prefilterHistory[kMaxPrefilterOrder];
  int32_t stageCoefficient[kMaxStageOrder];
  int32_t stageHistory[kMaxStageOrder];
};

// What a frame changes besides the channel records.
struct WmaDecLosslessCoding {
  WmaDecTiling tiling;
  uint32_t leadingTrim;
  uint32_t trailingTrim;
  // The current parameter set.
  bool prefilterOn;
  bool interChannel;
  bool crossFilterOn;
  uint32_t averagingShift;
  uint32_t levelMultiplier;
  uint32_t prefilterCount;
  uint32_t prefilterShift;
  int32_t prefilterCoefficient[kMaxPrefilterOrder];
  // Second-stage predictor (extended predictors only).
  uint32_t stageOrder;
  uint32_t stageShift;
  // The adaptive filter across channels: past samples of every channel newest first, and their signs.
  uint32_t crossOrder;
  uint32_t crossShift;
  int16_t crossCoefficient[kMaxChannels][kMaxChannels][kMaxCrossOrder];
  int16_t currentCoefficient[kMaxChannels][kMaxChannels];  // on lower-numbered channels' current samples
  // Double-length rings per channel, the `crossOrder` newest entries contiguous from `crossPosition`.
  uint32_t crossPosition;
  int32_t crossHistory[kMaxChannels][2 * kMaxCrossOrder];
  int16_t crossSign[kMaxChannels][2 * kMaxCrossOrder];
};

struct WmaDecLosslessEngine : WmaDecLosslessCoding {
  HeapArray<WmaDecLosslessChannel> channel;
  HeapArray<int32_t> sampleBlock;
  HeapArray<int16_t> scratch;  // one frame of output, eight channels wide
  // A copy taken before a frame that may prove incomplete, so that it can be decoded again whole.
  WmaDecLosslessCoding savedCoding;
  HeapArray<WmaDecLosslessChannel> savedChannel;
};

}  // namespace zkaudec::wma
