// The output stage: per-channel blocks of one frame become interleaved PCM of the configured channel count, with
// the two-channel modes and the down-mix to stereo and mono.
#pragma once

#include <cstdint>

namespace zkaudec::aac {

// Speaker position codes of the element map and their bits in a frame's output mask.
enum AacDecPosition : uint8_t {
  kPosCentre = 0,
  kPosLeft = 1,
  kPosRight = 2,
  kPosOuterLeft = 3,
  kPosOuterRight = 4,
  kPosSideLeft = 5,
  kPosSideRight = 6,
  kPosBackLeft = 7,
  kPosBackRight = 8,
  kPosBackCentre = 9,
  kPosLfe = 10,
  kPositionCount = 11,
};
constexpr uint32_t AacDecPositionBit(int position) { return 1u << position; }
constexpr uint32_t kFrontPositions = 0x1F;  // centre, left, right and the outer pair
constexpr uint32_t kSidePositions = 0x60;   // side left and right
constexpr uint32_t kBackPositions = 0x380;  // back left, right and centre
constexpr uint32_t kAllPositions = 0x7FF;
constexpr uint32_t kFrontPair = AacDecPositionBit(kPosLeft) | AacDecPositionBit(kPosRight);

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

// Stores n x outputChannels samples into the host's buffer at `out` (any address) from `count` blocks of n samples
// in output-channel order. A down-mix forms its stereo pair first in `pair` (2n samples).
void AacDecOutputConvert(AacDecOutputStage& stage, const int16_t* const* blocks, int count, int n, uint32_t mask,
                         uint8_t* out, int16_t* pair);

}  // namespace zkaudec::aac
