// Layer III Huffman decoding of one granule and channel.
#pragma once

#include "decoders/mpa/decoder.h"

namespace zkaudec::mpa {

// Line indices where regions 1 and 2 and the count1 part begin.
struct RegionBounds {
  uint32_t region1, region2, bigEnd;
};
RegionBounds Regions(const GranuleChannel& granule, const FrameHeader& header);

// Decodes the lines of part 3 up to bit `end` into `lines` (plain signed values, the rest left as they are,
// which the caller has zeroed); `nonZero` is where the possibly non-zero lines end. False for a corrupt code.
bool DecodeSpectrum(MainBits& bits, uint32_t end, const GranuleChannel& granule, const RegionBounds& regions,
                    int32_t* lines, uint32_t& nonZero);

}  // namespace zkaudec::mpa
