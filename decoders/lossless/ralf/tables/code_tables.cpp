// RealAudio Lossless's code tables. The library does not have the format's numbers yet: they plug in here, as the
// entry arrays of every code of the three sets and one RallCodeTables record that points to them (docs/ralf.md
// gives each code's shape).
#include "decoders/lossless/ralf/code_tables.h"

namespace zkaudec {

const RallCodeTables* const kRallCodeTables = nullptr;

}  // namespace zkaudec
