// The second half of the setup header: floors, residues, mappings and modes, read after the code books.
#pragma once

#include "decoders/vorbis/state.h"

namespace zkaudec::vorbis {

// Each reads its list into the state and prepares what its decode needs; false fails the setup.
bool VorbisDecParseFloors(VorbisDecState& state);
bool VorbisDecParseResidues(VorbisDecState& state);
bool VorbisDecParseMappings(VorbisDecState& state);
bool VorbisDecParseModes(VorbisDecState& state);

// Bark position of each of blockSize / 2 lines of a floor 0, followed by -1.
void VorbisDecBuildBarkMap(const VorbisDecFloor0& floor, uint32_t blockSize, int32_t* map);

}  // namespace zkaudec::vorbis
