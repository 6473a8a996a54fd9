// The WMA decoder, as the frame sees it.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kWmaDecOps;

namespace wma {
struct StandardTables;
}

// Open with a table set of the caller's for the standard engine (the library's own Open passes kStandardTables,
// which may be null). The arguments are otherwise those of Open.
Result WmaDecOpenWith(const wma::StandardTables* standardTables, void** handle, const CodecOpenDefaults* defaults,
                      const void* config);

}  // namespace zkaudec
