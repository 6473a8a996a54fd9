// The spectral bit probabilities of the bit-sliced decoder. The library does not have the format's numbers
// yet: they plug in here, as an array of kSpecProbEntries values and one BsacDecTables record that points to it
// (docs/bsac.md gives the layout and scale).
#include "decoders/aac/bsac/spectral_tables.h"

namespace zkaudec::bsac {

const BsacDecTables* const kBsacDecTables = nullptr;

bool BsacDecTablesUsable(const BsacDecTables* tables) {
  if (tables == nullptr || tables->spectralProbabilities == nullptr) return false;
  for (int i = 0; i < kSpecProbEntries; ++i) {
    const int p = tables->spectralProbabilities[i];
    if (p <= 0 || p >= 16384) return false;
  }
  return true;
}

}  // namespace zkaudec::bsac
