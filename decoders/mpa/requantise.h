// Layer III requantisation, short-block reordering and joint stereo.
#pragma once

#include "decoders/mpa/decoder.h"

namespace zkaudec::mpa {

// Turns the quantised `lines` of one granule and channel into Q28 frequency lines in place (short blocks
// reordered as the inverse MDCT reads them); `nonZero` may grow with the reordering. False when a line
// overflows.
bool MpaDecRequantise(int32_t* lines, uint32_t& nonZero, const MpaDecGranuleChannel& granule,
                      const MpaDecScaleFactorSet& sf, int preflag, const MpaDecHeader& header);

// Mid/side and intensity stereo of one granule (both channels in place), ISO/IEC 11172-3 2.4.3.4.9 and
// ISO/IEC 13818-3 2.4.3.2.
void MpaDecStereo(MpaDecLayer3Work& work, const MpaDecGranuleChannel& right, const MpaDecHeader& header);

}  // namespace zkaudec::mpa
