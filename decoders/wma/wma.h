// The WMA decoder, as the frame sees it.
#pragma once

#include "common/codec.h"
#include "decoders/wma/pro/code_tables.h"

namespace zkaudec {

extern const CodecOps kWmaDecOps;

namespace wma {
struct WmaDecStdTables;

// The code tables of the standard and 9 Professional engines; either may be null.
struct WmaDecCodeTables {
  const WmaDecStdTables* standard;
  const pro::WmaDecProTables* pro;
};
}  // namespace wma

// Open with table sets of the caller's for the standard engine (the library's own Open passes kStandardTables,
// which may be null), with the library's 9 Professional tables. The arguments are otherwise those of Open.
Result WmaDecOpenWith(const wma::WmaDecStdTables* standardTables, void** handle, const CodecOpenDefaults* defaults,
                      const void* config);

// The same with both engines' tables of the caller's (the library's own are kStandardTables and kProCodeTables).
Result WmaDecOpenWithTables(const wma::WmaDecCodeTables* tables, void** handle, const CodecOpenDefaults* defaults,
                            const void* config, const uint8_t* data, uint32_t size);

}  // namespace zkaudec
