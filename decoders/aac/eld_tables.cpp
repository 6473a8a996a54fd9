#include "decoders/aac/eld_tables.h"

namespace zkaudec::aac {

// The windows of ISO/IEC 14496-3 for 512 and 480 lines and the low-delay SBR QMF prototypes plug in here, as
// kEldWindow512, kEldWindow480, kEldSbrAnalysis and kEldSbrSynthesis64 with a record {kEldWindow512,
// kEldWindow480, kEldSbrAnalysis, kEldSbrSynthesis64} returned below.
const EldTables* InstalledEldTables() { return nullptr; }

}  // namespace zkaudec::aac
