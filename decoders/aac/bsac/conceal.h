// Concealment of bad frames. Every channel's spectrum passes through a delay line of one frame, so that a bad
// frame can be replaced by the previous good spectrum reshaped towards the next; a run of bad frames fades out,
// turns into noise shaped like the last faded spectrum, and fades back in when good frames return.
#pragma once

#include "common/codec.h"
#include "decoders/aac/bsac/frame.h"

#include <cstdint>

namespace zkaudec::bsac {

enum BsacDecConcealState : uint8_t { kNormal = 0, kFadingOut = 2, kMuted = 4, kFadingIn = 16 };

struct BsacDecConcealChannel {
  int32_t saved[kMaxFrameLength];  // the frame to output next
  uint8_t savedShape = 0;
  uint8_t savedSequence = 0;
  bool previousGood = true;  // the frame before the one being output
  bool outputGood = true;
  int frames = 0;  // K: frames into the current fade
  BsacDecConcealState state = kNormal;
  // Band energies (1 + the sum of the squared upper halves) of the last faded frame, which shape the noise.
  int32_t energies[kWindows][kMaxBandsPerWindow];
  int storedBands = 0;  // 0: none stored
  bool storedShort = false;
};

struct BsacDecConcealment {
  BsacDecConcealChannel channel[kMaxChannels];
  int signIndex = 0;                        // into the random signs, shared by both channels
  int fadeOutFrames = 1, fadeInFrames = 1;  // B and A, 1 to 30
  int frameLength = kMaxFrameLength;
  int numShort = 0, numLong = 0;
  const int16_t* shortOffsets = nullptr;
  const int16_t* longOffsets = nullptr;
  uint32_t noiseSeed = 1;
  int16_t noiseLevel = 0;  // Q15
};

struct BsacDecConcealSettings {
  uint32_t noiseLevel;  // percent; 100 and above full scale
  int sampleRate;
  int frameLength;
  int numShort, numLong;
  const int16_t* shortOffsets;
  const int16_t* longOffsets;
  uint32_t fadeOutMs, fadeInMs;
};

// E_UNEXPECTED for a sampling rate or frame length of 0; nothing changes then.
Result BsacDecConcealConfigure(BsacDecConcealment& c, const BsacDecConcealSettings& settings);
void BsacDecConcealReset(BsacDecConcealment& c);
// 0: 1 when either channel is muted; 1: channel 0's fade level, 0 to 7; 2: channel 0's state.
int BsacDecConcealQuery(const BsacDecConcealment& c, int selector);
// One channel's frame: `spectrum` (frame length values), `shape` and `sequence` are replaced by those of the
// frame to output now. E_UNEXPECTED for a channel above 1.
Result BsacDecConceal(BsacDecConcealment& c, int32_t* spectrum, uint8_t& shape, uint8_t& sequence, int channel,
                      bool good);

}  // namespace zkaudec::bsac
