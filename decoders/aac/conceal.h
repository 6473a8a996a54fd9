// Error concealment: every channel's spectrum is held back one frame, so that a bad frame can output the pending
// good one; further bad frames repeat it with random signs while fading out, then comfort noise follows.
#pragma once

#include "decoders/aac/channel.h"

namespace zkaudec::aac {

struct AacDecConcealSettings {
  uint8_t mode;  // 2: delay line, fade out, comfort noise
  uint8_t fadeOutFrames, fadeInFrames, goodThreshold, noiseLevel;
  int16_t fadeOutGain[5], fadeInGain[5];  // Q15 by step
};

enum AacDecConcealPhase : uint8_t { kConcealNormal = 0, kConcealFadeIn = 2, kConcealMuted = 3, kConcealFadeOut = 4 };

struct AacDecConcealChannelState {
  int32_t* stored;  // the held spectrum: N values, swapped with the channel's each good frame
  uint8_t windowShape, windowSequence, groupLength;
  uint8_t filterBankKind;
  uint16_t randomIndex;
  uint8_t good1, good2;  // good flags of the previous frame and the one before
  uint8_t state;
  int8_t step;
  uint8_t count;
};

void AacDecConcealDefaults(AacDecConcealSettings& settings);
void AacDecConcealInitChannel(AacDecConcealChannelState& state, int32_t* storage);

// The per-channel step of a frame; 1 when the output of a bad frame was changed. `seed` drives comfort noise.
int AacDecConcealChannel(AacDecConcealChannelState& state, const AacDecConcealSettings& settings,
                         AacDecChannel& channel, int frameLength, bool good, const AacDecBandTables& bands,
                         uint32_t& seed);

void AacDecConcealRandomSigns(uint16_t& index, int32_t* values, int count);

}  // namespace zkaudec::aac
