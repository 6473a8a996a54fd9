// The code tables of the 9 Professional engine, read through one record. The library is built without the
// format's numbers (docs/wma.md): where the record is absent, Open answers CodecErrUnsupported.
#pragma once

#include "decoders/wma/huffman.h"

namespace zkaudec::wma::pro {

struct WmaDecProTables {
  WmaDecHuffTable scaleFactor;          // a band's scale factor less the one before it, + 60
  WmaDecHuffTable scaleFactorRunLevel;  // 0 escape, 1 end, else level << 5 | run: a change to the previous factors
  WmaDecHuffTable quad;         // four magnitudes 0..5 as base-6 digits, the first most significant; 1295 escape
  WmaDecHuffTable pair;         // two magnitudes 0..15 as high and low nibble; 255 escape
  WmaDecHuffTable single;       // one magnitude 0..99; 100 escape
  WmaDecHuffTable runLevel[2];  // 0 escape, 1 end, else level << 8 | run; level 6 holds (level - 6) << 2 | run
};

// The library's tables: null until the format's numbers are supplied in code_tables.cpp.
extern const WmaDecProTables* const kProCodeTables;

}  // namespace zkaudec::wma::pro
