// The second half of the setup header: floors, residues, mappings and modes, read after the code books.
#pragma once

#include "decoders/vorbis/state.h"

namespace zkaudec::vorbis {

// Each reads its list into the state and prepares what its decode needs: CodecErrBadData for a list that cannot
// be, E_OUTOFMEMORY when the set-up's memory runs out.
Result VorbisDecParseFloors(VorbisDecState& state);
Result VorbisDecParseResidues(VorbisDecState& state);
Result VorbisDecParseMappings(VorbisDecState& state);
Result VorbisDecParseModes(VorbisDecState& state);

// Bark position of each of blockSize / 2 lines of a floor 0, followed by -1.
void VorbisDecBuildBarkMap(const VorbisDecFloor0& floor, uint32_t blockSize, int32_t* map);

}  // namespace zkaudec::vorbis
