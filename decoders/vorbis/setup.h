// The second half of the setup header: floors, residues, mappings and modes, read after the code books.
#pragma once

#include "decoders/vorbis/state.h"

namespace zkaudec::vorbis {

// Each reads its list into the state and prepares what its decode needs; false fails the setup.
bool ParseFloors(State& state);
bool ParseResidues(State& state);
bool ParseMappings(State& state);
bool ParseModes(State& state);

// Bark position of each of blockSize / 2 lines of a floor 0, followed by -1.
void BuildBarkMap(const Floor0& floor, uint32_t blockSize, int32_t* map);

}  // namespace zkaudec::vorbis
