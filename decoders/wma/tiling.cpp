/*
 * Turns frame header bits into a list of tiles, then into the sample counts to drop at each end.
 * WmaDecProTiles extends the channels that have got least far, so tiles come in order of start and
 * no channel has a gap. ReadLength supplies one unchecked length at a time, and the caller rejects
 * those out of range.
 */
#include "decoders/wma/tiling.h"

#include "decoders/wma/fields.h"
#include "decoders/wma/state.h"

#include <algorithm>
#include <bit>

namespace zkaudec::wma {
namespace {

uint32_t FloorLog2(uint32_t v) { return v <= 1 ? 0 : uint32_t(31 - std::countl_zero(v)); }

uint32_t ReadLength(BitReader& r, const WmaDecState& s, WmaDecLengthCode code) {
  const uint32_t most = s.maxSubframes;
  // With maxSubframes 16 the field has FloorLog2(15) + 1 = 4 bits, so 0 to 15 give 1 to 16 minimum
  // lengths.
  if (code == WmaDecLengthCode::Lossless) return s.minBlockLength * (WmaDecReadBits(r, FloorLog2(most - 1) + 1) + 1);
  uint32_t halvings;
  if (most == 4) {
    halvings = WmaDecReadBit(r) ? WmaDecReadBits(r, 1) + 1 : 0;
  } else if (most == 16) {
    halvings = WmaDecReadBit(r) ? WmaDecReadBits(r, 2) + 1 : 0;
  } else {
    halvings = WmaDecReadBits(r, FloorLog2(FloorLog2(most)) + 1);
  }
  return s.frameLength >> halvings;
}

}  // namespace

Result WmaDecProTiles(BitReader& r, const WmaDecState& s, WmaDecLengthCode code, WmaDecTiling& tiling) {
  const uint32_t n = s.frameLength, shortest = s.minBlockLength, channels = s.channels;
  const uint32_t all = (1u << channels) - 1;
  tiling.count = 0;
  if (s.maxSubframes == 1) {
    tiling.tile[tiling.count++] = {0, n, all};
    return S_OK;
  }
  uint32_t end[kMaxChannels] = {};  // where each channel's last subframe ends
  const bool shared = WmaDecReadBit(r);
  // Samples still uncovered, summed over the channels. As no end may pass n, this reaches 0 only
  // when each channel is full.
  uint32_t remaining = n * channels;
  while (remaining > 0) {
    if (r.bitsLeft < 0) return CodecErrNeedInput;
    const uint32_t position = *std::min_element(end, end + channels);
    uint32_t present = 0;
    for (uint32_t c = 0; c < channels; ++c) present |= uint32_t(end[c] == position) << c;
    const uint32_t count = uint32_t(std::popcount(present));
    // A share equal to the shortest length leaves no choice, so neither mask nor length is read:
    // with n 2048, shortest 128 and two channels at 1920, it is 256 / 2 = 128.
    const uint32_t share = remaining / count;
    uint32_t selected = present;
    if (count > 1 && !shared && share != shortest) {
      selected = 0;
      WmaDecForEachChannel(present, [&](uint32_t c) { selected |= uint32_t(WmaDecReadBit(r)) << c; });
    }
    const uint32_t length = share == shortest ? shortest : ReadLength(r, s, code);
    const uint32_t takers = uint32_t(std::popcount(selected));
    // A subframe must lie within every channel's frame, and the tile list holds 32.
    if (takers == 0 || length < shortest || length > n || position + length > n || tiling.count == kMaxTiles ||
        uint64_t(length) * takers > remaining) {
      return CodecErrBadData;
    }
    tiling.tile[tiling.count++] = {position, length, selected};
    WmaDecForEachChannel(selected, [&](uint32_t c) { end[c] += length; });
    remaining -= length * takers;
  }
  return S_OK;
}

Result WmaDecReadTrims(BitReader& r, const WmaDecState& s, uint32_t& leading, uint32_t& trailing) {
  leading = trailing = 0;
  if (WmaDecReadBit(r)) {
    if (WmaDecReadBit(r)) leading = WmaDecReadBits(r, s.frameLengthLog2);
    if (WmaDecReadBit(r)) trailing = WmaDecReadBits(r, s.frameLengthLog2);
  }
  // Tested before the sum, since after an over-read the trims mean nothing.
  if (r.bitsLeft < 0) return CodecErrNeedInput;
  // Trims that add up to more than the frame would leave a negative output.
  if (leading + trailing > s.frameLength) return CodecErrBadData;
  return S_OK;
}

}  // namespace zkaudec::wma
