// RealAudio Lossless's code tables. The library does not have the format's numbers yet: they plug in here, as the
// entry arrays of every code of the three sets and one CodeTables record that points to them (docs/ralf.md
// gives each code's shape).
#include "decoders/lossless/ralf/code_tables.h"

namespace zkaudec::ralf {

const CodeTables* const kCodeTables = nullptr;

}  // namespace zkaudec::ralf
