// The output stage: per-channel blocks of one frame become interleaved PCM of the configured channel count, with
// the two-channel modes and the down-mix to stereo and mono.
#pragma once

#include <cstdint>

namespace zkaudec::aac {

struct AacDecMixParameters {
  int16_t centreGain, surroundGain;  // Q15
  uint8_t dseLevels;                 // the levels of a data stream element are in use
  uint16_t matrixMixdownIdx, pseudoSurround, matrixMixdownPresent;
};

struct AacDecOutputStage {
  AacDecMixParameters generations[2];  // current, previous
  int32_t twoChannelMode;              // 0 as decoded, 1 left, 2 right, 3 mean
  uint16_t outputChannels;
  uint8_t countSet;
  uint8_t expiryLimit, framesSinceSet;
  uint8_t delayed;  // concealment holds the audio back a frame: use the previous generation
};

// Ancillary data of a data stream element and the matrix-mixdown fields of a program config element.
struct AacDecAncillaryData {
  uint8_t matrixMixdownPresent, matrixMixdownIdx, pseudoSurround;
  uint8_t present, mode, centreOn, centreValue, surroundOn, surroundValue, compression, compressionValue;
  uint8_t coarsePresent, finePresent;
  uint16_t coarse, fine;
};

void AacDecOutputReset(AacDecOutputStage& stage);
void AacDecOutputSetDseLevels(AacDecOutputStage& stage, const AacDecAncillaryData& data);
void AacDecOutputSetMatrixMixdown(AacDecOutputStage& stage, const AacDecAncillaryData& data);

// Position bits of a frame's channels: 0 centre, 1/2 left/right, 3/4 outer front, 5/6 side, 7/8 back, 9 back
// centre, 10 LFE.
int AacDecOutputLayoutCode(uint32_t mask);

// Writes n x outputChannels samples to `out` from `count` blocks of n samples in output-channel order; `out` has
// room for 2n samples at least, since a mono down-mix passes through a stereo pair.
void AacDecOutputConvert(AacDecOutputStage& stage, const int16_t* const* blocks, int count, int n, uint32_t mask,
                         int16_t* out);

}  // namespace zkaudec::aac
