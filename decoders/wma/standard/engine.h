// The data of the standard engine (versions 1 and 2): what set-up derives from the stream, the current block's
// side information, the exponent and noise state, and the channel buffers that carry the overlap between frames.
#pragma once

#include "common/memory.h"
#include "decoders/wma/standard/pseudo_float.h"
#include "decoders/wma/standard/tables.h"

#include <cstdint>

namespace zkaudec::wma {

constexpr uint32_t kMaxBands = 28;
constexpr uint32_t kBandLayouts = 7;  // block lengths frame, frame / 2, ... frame / 64
constexpr uint32_t kStdChannels = 2;

// Band edges in bins, `count` bands.
struct WmaDecStdBandLayout {
  int16_t edges[kMaxBands + 1];
  uint32_t count;
};

struct WmaDecStdChannel {
  bool coded;
  uint32_t coefficientCount;
  bool noiseBand[kMaxBands];
  int16_t noiseLevel[kMaxBands];
  int16_t exponent[kMaxBands];  // Huffman exponents, in the bands of `exponentBands`
  int16_t maxExponent;
  WmaDecStdBandLayout exponentBands;  // the layout the exponents were decoded in
  uint32_t* curve;                    // line-spectral-pair envelope, `curveLength` values
  uint32_t curveLength;               // 0: none since the reset
  uint32_t curveMax;
  int32_t* bufferStart;  // 1.5 frames: the overlap tail, then the frame's blocks
  int32_t* block;        // the current block within it
};

struct WmaDecStdEngine {
  const WmaDecStdTables* tables;
  // Set-up.
  bool huffmanExponents;
  bool variableBlocks;
  bool blockLengthEnvelope;
  uint32_t blockCodeBits;
  float bitsPerSample, weightedBitsPerSample;
  float cutoff;  // Hz
  bool noise;    // noise substitution; version 1 turns it off for good where no band lies above the cut-off
  uint32_t tableSet;
  uint32_t frameCoefficientStart, frameCoefficientEnd;
  WmaDecPseudoFloat noiseMultiplier;
  WmaDecStdBandLayout layouts[kBandLayouts];
  // The current block.
  uint32_t previousLength, currentLength, nextLength;
  uint32_t blockCoefficientStart, blockCoefficientEnd;
  uint32_t noiseStartBin;
  uint32_t firstNoiseBand;
  const WmaDecStdBandLayout* bands;
  uint32_t shortBlocks;  // blocks shorter than the frame in the current frame
  bool midSide;
  bool exponentsPresent;
  uint32_t totalGain;
  uint32_t coefficientBits;
  const WmaDecCoefTable* coefficientTable[kStdChannels];
  uint32_t exponentBlockLength;
  WmaDecStdChannel channel[kStdChannels];
  // Noise generator, shared by the channels and never reset.
  int32_t noisePrevious;
  uint32_t noiseState;
  HeapArray<int32_t> buffers;
  HeapArray<uint32_t> curves;
  HeapArray<int32_t> levels;  // a block's decoded levels, set aside while the block is rebuilt
  HeapArray<int16_t> pcm;     // one frame of output before it goes to the caller's buffer
};

}  // namespace zkaudec::wma
