// The spectral bit probabilities of the bit-sliced decoder, which the decoder reads through one record. The
// library is built without the format's numbers (see docs/bsac.md): where the record is absent, Decode answers
// CodecErrUnsupported; opening, the queries and probing work as ever.
#pragma once

#include <cstdint>

namespace zkaudec::bsac {

constexpr int kSpecProbEntries = 1016;

struct BsacDecTables {
  // The probability of a 0 bit in 14 bits (16384 = certain), laid out by the offsets of BsacDecSpecOffsets
  // (tables/models.h) plus the quad context or the refinement position. kSpecProbEntries entries, each from 1 to
  // 16383; an index above the last is taken as the last.
  const int16_t* spectralProbabilities;
};

// The library's tables: null until the format's numbers are supplied in tables/spectral_probabilities.cpp.
extern const BsacDecTables* const kBsacDecTables;

// Whether a record can drive the decoder: present, and every probability strictly between 0 and 16384.
bool BsacDecTablesUsable(const BsacDecTables* tables);

}  // namespace zkaudec::bsac
