// The low-delay synthesis windows of ER AAC ELD. This library does not hold them: the record is absent, and an
// ELD stream is refused with CodecErrUnsupported at creation. Supplying the numbers in eld_tables.cpp is all that
// decoding ELD needs.
#pragma once

#include <cstdint>

namespace zkaudec::aac {

struct EldTables {
  // 4N signed coefficients each, 2^14 standing for 1.0: entry i multiplies value i of the extended IMDCT output.
  const int16_t* window512;  // 2048 entries
  const int16_t* window480;  // 1920 entries
};

// The tables in the library, or null.
const EldTables* InstalledEldTables();

}  // namespace zkaudec::aac
