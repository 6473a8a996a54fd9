// The tiling of a frame into subframes, which the 9 Professional and Lossless engines share: each channel's
// frame is cut into subframes, and a tile is one subframe position and length that a set of channels takes.
#pragma once

#include "common/bit_reader.h"
#include "common/codec.h"

#include <bit>
#include <cstdint>

namespace zkaudec::wma {

struct WmaDecState;

constexpr uint32_t kMaxTiles = 32;

struct WmaDecTile {
  uint32_t start;  // samples from the start of the frame
  uint32_t length;
  uint32_t channelMask;
};

struct WmaDecTiling {
  uint32_t count;
  WmaDecTile tile[kMaxTiles];
};

// How a subframe length is coded: Lossless counts minimum lengths, 9 Professional halvings of the frame.
enum class WmaDecLengthCode : uint8_t { Lossless, Pro };

// Reads the tiling of one frame, in the order in which the subframes are coded. CodecErrBadData for a subframe
// that would leave its channel's frame, a 33rd tile or a channel that no subframe reaches; CodecErrNeedInput for
// an over-read.
Result WmaDecProTiles(BitReader& r, const WmaDecState& s, WmaDecLengthCode code, WmaDecTiling& tiling);

// The samples at the start and end of the frame that are not output. CodecErrNeedInput for an over-read of the
// frame header; CodecErrBadData for trims that add up to more than the frame.
Result WmaDecReadTrims(BitReader& r, const WmaDecState& s, uint32_t& leading, uint32_t& trailing);

// Calls f(c) for each channel c of a mask, lowest first.
template <class F>
void WmaDecForEachChannel(uint32_t mask, F&& f) {
  for (uint32_t m = mask; m != 0; m &= m - 1) f(uint32_t(std::countr_zero(m)));
}

}  // namespace zkaudec::wma
