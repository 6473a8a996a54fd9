// EVRC's LSP code books and eighth-rate gains. The library does not have the format's numbers yet: they plug in
// here, as one EvrcCodeTables record in place of the null (docs/speech.md gives each table's shape and scale).
#include "decoders/speech/evrc/code_tables.h"

namespace zkaudec::evrc {

const EvrcCodeTables* const kEvrcCodeTables = nullptr;

}  // namespace zkaudec::evrc
