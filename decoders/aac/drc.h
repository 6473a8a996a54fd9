// Dynamic range control: the gains that a stream carries in fill elements, applied to each channel's spectrum.
#pragma once

#include "decoders/aac/bits.h"

#include <cstdint>

namespace zkaudec::aac {

constexpr int kMaxDrcBands = 17;
constexpr int kDrcChannels = 48;

struct AacDecDrcPayload {
  uint8_t excludedPresent;
  uint8_t excluded[kDrcChannels];
  uint8_t numBands;
  uint8_t bandTop[kMaxDrcBands];  // in units of 4 lines
  uint8_t refLevelPresent, refLevel;
  uint8_t sign[kMaxDrcBands], control[kMaxDrcBands];
};

struct AacDecDrcState {
  int32_t cut, boost;  // Q10
  int32_t enabled;
  int32_t targetLevelFlag;
  int32_t frameLength;
  uint8_t dataPresent;
  uint8_t referenceLevel, targetLevel;
  uint8_t pceTag;
  uint8_t payloadCount;
  AacDecDrcPayload payload;
  uint8_t channelPayload[kDrcChannels];  // 255: none
};

void AacDecDrcCreate(AacDecDrcState& state, int frameLength);
// Parses one dynamic_range_info; returns its length in bytes, counting the byte of the extension type.
int AacDecDrcParse(AacDecReader& reader, AacDecDrcState& state);
void AacDecDrcAssign(AacDecDrcState& state, int channels);
void AacDecDrcApply(const AacDecDrcState& state, int32_t* spectrum, int channel);

}  // namespace zkaudec::aac
