// Layer III scale factors of one granule and channel.
#pragma once

#include "decoders/mpa/decoder.h"

namespace zkaudec::mpa {

// MPEG-1; `scfsi` are the channel's four selection flags. Returns the pre-emphasis flag.
int MpaDecScaleFactors(MpaDecMainBits& bits, const MpaDecGranuleChannel& granule, const int* scfsi, int granuleIndex,
                       MpaDecScaleFactorSet& sf);
// MPEG-2 and MPEG-2.5; `intensityChannel` is the right channel of an intensity-coded frame. Returns the
// pre-emphasis flag that the compression implies.
int MpaDecScaleFactorsLsf(MpaDecMainBits& bits, const MpaDecGranuleChannel& granule, bool intensityChannel,
                          MpaDecScaleFactorSet& sf);

}  // namespace zkaudec::mpa
