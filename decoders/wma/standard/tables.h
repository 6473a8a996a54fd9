// The form of the standard engine's code tables, which the engine reads through one record. The library is built
// without the format's numbers (docs/wma.md): where the record is absent, Open answers CodecErrUnsupported.
#pragma once

#include "decoders/wma/huffman.h"

#include <cstdint>

namespace zkaudec::wma {

// A coefficient code: symbol 0 is the escape, 1 the end of the block; symbol s > 1 packs its level and run in
// runLevel[s], split at the shift of the first range whose bound is not below s: level = v >> shift, run = the
// rest.
struct WmaDecCoefTable {
  WmaDecHuffTable code;
  const uint16_t* runLevel;
  uint32_t symbols;    // entries of runLevel
  uint8_t rangeCount;  // 2 or 3
  struct Range {
    uint16_t bound;
    uint8_t shift;
  } ranges[3];
};

constexpr uint32_t kLspCount = 10;

struct WmaDecStdTables {
  // Three sets by bit rate; in each, the code of channel 0 and that of channel 1 in a mid/side block.
  WmaDecCoefTable coefficients[3][2];
  WmaDecHuffTable exponent;    // band-value differences: first value symbol - 24, then symbol - 60
  WmaDecHuffTable noiseLevel;  // noise-level differences: symbol - 18
  // Row i holds the values of line-spectral pair i: -2 cos(w) in Q30 (rows 0, 8 and 9 use their first 8).
  int32_t lsp[kLspCount][16];
};

// The library's tables: null until the format's numbers are supplied in tables.cpp.
extern const WmaDecStdTables* const kStandardTables;

}  // namespace zkaudec::wma
