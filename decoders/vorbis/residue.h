// Residue decode: the spectral fine structure of one submap's channels, added into their residue vectors.
#pragma once

#include "common/codec.h"
#include "decoders/vorbis/state.h"

#include <cstdint>

namespace zkaudec::vorbis {

// Decodes `residue` into the `count` consecutive vectors of `lines` values at `vectors`; vectors whose flag in
// `skip` is set take nothing. A packet that ends inside the residue keeps what was decoded; CodecErrBadData for a
// code word that no book holds.
Result VorbisDecResidue(VorbisDecState& state, const VorbisDecResidueSetup& residue, int32_t* vectors, const bool* skip,
                        uint32_t count, uint32_t lines);

// The lines of each of `count` vectors of `lines` values below which `residue` can add anything: from there on
// every vector it decodes stays as it was.
uint32_t VorbisDecResidueExtent(const VorbisDecResidueSetup& residue, uint32_t count, uint32_t lines);

}  // namespace zkaudec::vorbis
