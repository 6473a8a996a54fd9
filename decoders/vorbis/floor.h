// The two floor decoders: each reads one channel's floor from the audio packet and renders its curve into the
// channel's floor vector as linear amplitudes in Q30 (1.0 = 2^30).
#pragma once

#include "decoders/vorbis/state.h"

#include <cstdint>

namespace zkaudec::vorbis {

// What a floor decode reports for its channel.
enum class VorbisDecFloorOutcome {
  kCurve,    // the vector holds the curve
  kNoCurve,  // the channel is silent in this packet; the vector is untouched (zero)
  kFailed,   // the packet is damaged
};

// A packet that ends inside a floor is no error: like a floor that codes no curve, the channel is silent.
VorbisDecFloorOutcome VorbisDecDecodeFloor1(VorbisDecState& state, const VorbisDecFloor1& floor, int32_t* vector,
                                            uint32_t lines);
VorbisDecFloorOutcome VorbisDecDecodeFloor0(VorbisDecState& state, const VorbisDecFloor0& floor, uint32_t blockFlag,
                                            int32_t* vector, uint32_t lines);

// The Y values of a floor 1 (valueCount of them) as the packet codes them: kNoCurve when the packet ends first.
VorbisDecFloorOutcome VorbisDecReadFloor1Values(VorbisDecState& state, const VorbisDecFloor1& floor, int32_t* y);

// Draws the floor 1 line from (x0, y0) towards (x1, y1), x0 < x1, over positions x0 up to min(x1, limit) - 1, each
// y limited to 0..255 and written as its inverse-dB amplitude.
void VorbisDecRenderLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t limit, int32_t* vector);

}  // namespace zkaudec::vorbis
