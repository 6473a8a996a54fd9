// The two floor decoders: each reads one channel's floor from the audio packet. Floor 0 renders its curve into the
// channel's floor vector as linear amplitudes in Q30 (1.0 = 2^30); floor 1 keeps the end points of its lines, which
// are drawn straight into the product with the residue once that is decoded.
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

// The values that VorbisDecDecodeFloor1 writes for a floor of `valueCount` points.
constexpr uint32_t VorbisDecFloor1PointsSize(uint32_t valueCount) { return 1 + 2 * (valueCount + 1); }

// A packet that ends inside a floor is no error: like a floor that codes no curve, the channel is silent. With a
// curve, `points` holds the number n of its line end points and then n (x, y) pairs: x rising from 0 to `lines`,
// y in steps of the inverse-dB table, limited to 0..255 only where drawn.
VorbisDecFloorOutcome VorbisDecDecodeFloor1(VorbisDecState& state, const VorbisDecFloor1& floor, int32_t* points,
                                            uint32_t lines);

// The floor 1 curve of `points` times `residue` into `spectrum` over the lines below `limit` (at most the lines it
// was decoded for), modulo 2^32.
void VorbisDecDrawFloor1(const int32_t* points, uint32_t limit, const int32_t* residue, int32_t* spectrum);
VorbisDecFloorOutcome VorbisDecDecodeFloor0(VorbisDecState& state, const VorbisDecFloor0& floor, uint32_t blockFlag,
                                            int32_t* vector, uint32_t lines);

// The Y values of a floor 1 (valueCount of them) as the packet codes them: kNoCurve when the packet ends first.
VorbisDecFloorOutcome VorbisDecReadFloor1Values(VorbisDecState& state, const VorbisDecFloor1& floor, int32_t* y);

// Draws the floor 1 line from (x0, y0) towards (x1, y1), x0 < x1, over positions x0 up to min(x1, limit) - 1, each
// y limited to 0..255 and its inverse-dB amplitude times residue[x] written to vector[x], modulo 2^32.
void VorbisDecRenderLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t limit, const int32_t* residue,
                         int32_t* vector);

}  // namespace zkaudec::vorbis
