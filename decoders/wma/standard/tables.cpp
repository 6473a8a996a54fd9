// The standard engine's code tables. The library does not have the format's numbers yet: they plug in here, as
// the entry arrays of the eight codes, the six run-level arrays and the line-spectral-pair rows, and one
// WmaDecStdTables record that points to them in place of the null (docs/wma.md gives each one's shape and scale).
#include "decoders/wma/standard/tables.h"

namespace zkaudec::wma {

const WmaDecStdTables* const kStandardTables = nullptr;

}  // namespace zkaudec::wma
