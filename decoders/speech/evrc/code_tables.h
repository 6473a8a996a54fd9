// The form of EVRC's code tables that the library does not carry: the nine LSP code books and the eighth-rate
// gains. The decoder reads them through one record; where the record is absent (see docs/speech.md), a Decode
// that needs it answers CodecErrUnsupported.
#pragma once

#include <cstdint>

namespace zkaudec::evrc {

// Code vectors of each rate's split LSP code books, stored book after book, vector after vector. An LSP is a
// 16-bit value in which 16384 stands for 4000 Hz; a frame's ten LSPs are its books' vectors side by side.
inline constexpr int kFullRateLspWords = 64 * 2 + 64 * 2 + 512 * 3 + 128 * 3;  // four books
inline constexpr int kHalfRateLspWords = 128 * 3 + 128 * 3 + 256 * 4;          // three books
inline constexpr int kEighthRateLspWords = 16 * 5 + 16 * 5;                    // two books
inline constexpr int kEighthRateGainRows = 256;
inline constexpr int kSubframes = 3;

struct EvrcCodeTables {
  int16_t fullRateLsp[kFullRateLspWords];
  int16_t halfRateLsp[kHalfRateLspWords];
  int16_t eighthRateLsp[kEighthRateLspWords];
  int16_t eighthRateGains[kEighthRateGainRows][kSubframes];  // one gain per subframe, by the 8-bit index
};

// The library's tables: null until the format's numbers are supplied in tables/code_tables.cpp.
extern const EvrcCodeTables* const kEvrcCodeTables;

}  // namespace zkaudec::evrc
