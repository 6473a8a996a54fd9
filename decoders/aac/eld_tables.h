// The numbers of ER AAC ELD: the low-delay synthesis windows of the core and the windows of the low-delay SBR
// filter banks. This library does not hold them: the record is absent, and an ELD stream is refused with
// CodecErrUnsupported at creation. Supplying the numbers in eld_tables.cpp is all that decoding ELD needs.
#pragma once

#include <cstdint>

namespace zkaudec::aac {

struct EldTables {
  // 4N signed coefficients each, 2^14 standing for 1.0: entry i multiplies value i of the extended IMDCT output.
  const int16_t* window512;  // 2048 entries
  const int16_t* window480;  // 1920 entries
  // The low-delay SBR filter banks' prototypes, Q15, natural order: 320 coefficients for the 32-band analysis
  // (which the down-sampled 32-band synthesis shares) and 640 for the 64-band synthesis.
  const int16_t* sbrAnalysis = nullptr;     // 320 entries
  const int16_t* sbrSynthesis64 = nullptr;  // 640 entries
};

// The tables in the library, or null.
const EldTables* InstalledEldTables();

}  // namespace zkaudec::aac
