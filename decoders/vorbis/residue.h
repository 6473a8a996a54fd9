// Residue decode: the spectral fine structure of one submap's channels, added into their residue vectors.
#pragma once

#include "decoders/vorbis/state.h"

#include <cstdint>

namespace zkaudec::vorbis {

// Decodes `residue` into the `count` consecutive vectors of `lines` values at `vectors`; vectors whose flag in
// `skip` is set take nothing. A packet that ends inside the residue keeps what was decoded; false for a code word
// that no book holds.
bool VorbisDecResidue(VorbisDecState& state, const VorbisDecResidueSetup& residue, int32_t* vectors, const bool* skip,
                      uint32_t count, uint32_t lines);

}  // namespace zkaudec::vorbis
