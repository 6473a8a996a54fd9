// The data of the 9 Professional engine: per-channel sample buffers and scale factors, the band layout of every
// subframe length, the current subframe's channel groups and the post-processing matrix.
#pragma once

#include "common/memory.h"
#include "decoders/wma/downmix.h"
#include "decoders/wma/pro/code_tables.h"
#include "decoders/wma/tiling.h"

#include <cstdint>

namespace zkaudec::wma::pro {

constexpr uint32_t kMaxBands = 28;
constexpr uint32_t kMaxLengthIndices = 9;  // subframes of the frame length down to 1/256 of it
constexpr uint32_t kMaxGroups = 2 * kMaxChannels;
constexpr uint32_t kMaxPredictorOrder = 32;
constexpr uint32_t kNoLfe = 9;

// Scale-factor bands of one subframe length: `count` bands, edges in bins.
struct WmaDecProBandTable {
  uint32_t count;
  uint32_t edge[kMaxBands + 1];
};

// What is derived once from the stream constants.
struct WmaDecProLayout {
  uint32_t lengthIndices;  // subframe lengths frame >> 0 .. frame >> (lengthIndices - 1)
  WmaDecProBandTable bands[kMaxLengthIndices];
  // mapping[i][k][j]: the band of length index k that holds the centre of band j of length index i.
  uint8_t mapping[kMaxLengthIndices][kMaxLengthIndices][kMaxBands];
  uint32_t lfeCutoff[kMaxLengthIndices];  // bins above it are cleared in the low-frequency channel
  uint32_t lfe;                           // the low-frequency channel, or kNoLfe
};

struct WmaDecProChannel {
  int32_t* samples;         // 1.5 frames: the previous frame's tail, then this frame's subframes from frame / 2
  uint32_t previousLength;  // of the channel's last subframe, for the window overlap
  bool firstSubframe;       // the next subframe is the channel's first in the frame
  bool coded;               // in the current subframe
  int32_t shift;            // fractional bits of the current subframe's values
  // Scale factors, in steps of `scaleStep` dB below the largest of the channel.
  int32_t scale[kMaxBands];
  uint32_t scaleIndex;  // the length index at which they were coded
  bool scaleRead;       // factors have been read in the stream
  uint32_t scaleStep;   // 1 to 4
  int32_t maxScale;
  int32_t modifier;       // dB added to the subframe's quantisation step
  bool vectorCounted;     // the subframe gives the groups of four that the vector code covers (0 or more)
  uint32_t vectorGroups;  // that count; without it the vector code ends by its own rule
  // Lossless subframes: the first-order slope (Q6) or the predictor.
  int32_t slope;
  int32_t predictor[kMaxPredictorOrder];
};

enum class WmaDecProTransform : uint8_t { Rotation = 0, MidSide = 1, None = 2, Fixed = 3 };

struct WmaDecProGroup {
  uint32_t mask;
  uint32_t count;
  WmaDecProTransform type;
  int16_t matrix[kMaxChannels][kMaxChannels];  // Q15, over the group's channels in channel order
  bool bandOn[kMaxBands];
};

// The header results of the subframe being decoded.
struct WmaDecProSubframe {
  const WmaDecTile* tile;
  uint32_t lengthIndex;
  uint32_t channelCount;
  bool lossless;
  // Transform subframes.
  uint32_t passes;
  uint32_t groupCount[2];
  WmaDecProGroup group[kMaxGroups];  // pass 1, then pass 2
  int32_t quantStep;                 // dB
  // Lossless subframes.
  bool raw;
  bool predictorOn;
  uint32_t predictorOrder;
  uint32_t predictorShift;
  uint32_t predictorPrecision;
  int32_t levelMultiplier;
};

// Q15 matrices over all channels, applied to the frame's samples after synthesis.
struct WmaDecProPost {
  bool on;
  bool previousOn;
  int16_t current[kMaxChannels][kMaxChannels];
  int16_t previous[kMaxChannels][kMaxChannels];
};

// Everything that a frame changes besides the sample buffers.
struct WmaDecProCoding {
  WmaDecTiling tiling;
  uint32_t leadingTrim;
  uint32_t trailingTrim;
  WmaDecProPost post;
};

struct WmaDecProEngine : WmaDecProCoding {
  const WmaDecProTables* tables;
  WmaDecProLayout layout;
  HeapArray<WmaDecProChannel> channel;
  HeapArray<int32_t> sampleBlock;
  HeapArray<int16_t> scratch;  // one frame of output, eight channels wide
  WmaDecProSubframe subframe;
  // A copy taken before a frame that may prove incomplete, so that it can be decoded again whole.
  WmaDecProCoding savedCoding;
  HeapArray<WmaDecProChannel> savedChannel;
  HeapArray<int32_t> savedSamples;
};

}  // namespace zkaudec::wma::pro
