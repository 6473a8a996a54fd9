// Layer III Huffman decoding of one granule and channel.
#pragma once

#include "decoders/mpa/decoder.h"

namespace zkaudec::mpa {

// Line indices where regions 1 and 2 and the count1 part begin.
struct MpaDecRegionBounds {
  uint32_t region1, region2, bigEnd;
};
MpaDecRegionBounds MpaDecRegions(const MpaDecGranuleChannel& granule, const MpaDecHeader& header);

// Decodes the lines of part 3 up to bit `end` into `lines` (plain signed values, the rest left as they are,
// which the caller has zeroed); `nonZero` is where the possibly non-zero lines end. False for a corrupt code.
bool MpaDecHuffman(MpaDecMainBits& bits, uint32_t end, const MpaDecGranuleChannel& granule,
                   const MpaDecRegionBounds& regions, int32_t* lines, uint32_t& nonZero);

}  // namespace zkaudec::mpa
