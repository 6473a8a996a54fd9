// What the E-AC-3 path keeps from frame to frame: carried syntax values, the adaptive hybrid transform's
// coefficients of a whole frame, and the transient pre-noise processing history.
#pragma once

#include "decoders/ac3/state.h"

#include <array>
#include <cstdint>

namespace zkaudec::ac3 {

constexpr int kPreNoiseNodes = 2;
constexpr int kPreNoiseHistory = 767;  // samples: capture length at most 255 + 512
constexpr int8_t kNoNode = -1;

// One channel of a transient pre-noise record. Positions and lengths are in samples.
struct Ac3DecPreNoiseEntry {
  bool active;
  bool isNew;  // signalled in the current frame
  uint16_t transprocloc;
  uint8_t transproclen;
  int32_t position;         // transprocloc x 4
  int32_t positionMod;      // position modulo 256
  int32_t frames;           // frames from the signalling one to the transient, in total
  int32_t remaining;        // frames still to come before the transient's frame
  int32_t captured;         // capture progress
  int32_t output;           // output (replacement) progress
  int32_t historyLength;    // samples held in the history
  int32_t captureLength;    // positionMod + 512
  int32_t endOfProcessing;  // positionMod + transproclen + 256
  std::array<int32_t, kPreNoiseHistory> history;
};

struct Ac3DecPreNoiseNode {
  bool inUse;
  std::array<Ac3DecPreNoiseEntry, kMaxFbw> entries;
  int8_t next;
};

struct Ac3DecEac3State {
  // Carried from the last frame.
  uint8_t ncplbnd;
  std::array<uint8_t, kCplSubbands> cplbndstrc;
  std::array<uint8_t, kCplSubbands> cplBandSize;
  uint8_t cplfgaincod;
  std::array<uint8_t, kMaxSlots> fgaincod;
  uint8_t lfefgaincod;

  std::array<Ac3DecPreNoiseNode, kPreNoiseNodes> nodes;
  int8_t activeHead;
  int8_t freeHead;

  // Adaptive hybrid transform values of a whole frame, six per bin: the full-bandwidth channels (the coupling
  // channel lies above the first coupled channel's bins) and the LFE.
  std::array<std::array<int32_t, kMaxBlocks * kBins>, kMaxFbw> aht;
  std::array<int32_t, kMaxBlocks * kLfeBins> ahtLfe;
};

// Puts both nodes on the free list; the state is otherwise zero.
void Ac3DecInitPreNoise(Ac3DecEac3State& state);

}  // namespace zkaudec::ac3
