// A synthetic set of DRA code tables: fixed-length codes of the format's symbol ranges, in the format's entry
// form. For the tests and the fuzz target only: these are not the format's codes, and nothing in the library
// refers to them.
#pragma once

#include "decoders/transform/dra/dra.h"
#include "decoders/transform/dra/huffman_tables.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zkaudec::dra::testing {

// A complete fixed-length code of `bits` bits in the two-level entry form: symbols 0 .. 2^bits - 1.
struct FixedCode {
  std::vector<uint16_t> entries;
  int bits;
  FixedCode(int length, int firstWidth) : bits(length) {
    const int first = 1 << firstWidth;
    if (bits <= firstWidth) {
      for (int i = 0; i < first; ++i) entries.push_back(uint16_t(0x8000 | bits << 11 | i >> (firstWidth - bits)));
      return;
    }
    const int rest = bits - firstWidth, sub = 1 << rest;
    for (int i = 0; i < first; ++i) entries.push_back(uint16_t(rest << 11 | (first - i + i * sub)));
    for (int i = 0; i < first; ++i)
      for (int j = 0; j < sub; ++j) entries.push_back(uint16_t(0x8000 | rest << 11 | (i << rest | j)));
  }
};

struct SyntheticTables {
  std::vector<std::unique_ptr<FixedCode>> codes;
  DraHuffmanTables tables{};
  DraHuffmanTable Make(int bits, int value, int dimension, int signedByOffset, int firstWidth = 5) {
    codes.push_back(std::make_unique<FixedCode>(bits, firstWidth));
    const FixedCode& c = *codes.back();
    return {c.entries.data(),   uint32_t(c.entries.size()), uint16_t(value),
            uint8_t(dimension), uint8_t(signedByOffset),    uint8_t(firstWidth)};
  }
  SyntheticTables() {
    tables.clusterLength = Make(3, 6, 1, 0, 4);
    for (int kind = 0; kind < 2; ++kind) {
      DraHuffmanKind& k = tables.kinds[kind];
      k.segmentLength = kind == 0 ? Make(5, 31, 1, 0) : Make(6, 63, 1, 0);
      k.codebookDelta = Make(5, 17, 1, 0);
      k.codebooks[0] = Make(8, 1, 4, 1);
      k.codebooks[1] = Make(10, 2, 2, 1);
      k.codebooks[2] = Make(10, 4, 2, 1);
      k.codebooks[3] = Make(10, 8, 2, 1);
      k.codebooks[4] = Make(5, 15, 1, 1);
      k.codebooks[5] = Make(6, 31, 1, 1);
      k.codebooks[6] = Make(7, 63, 1, 1);
      k.codebooks[7] = Make(8, 127, 1, 1);
      k.codebooks[8] = Make(8, 255, 1, 0);
      k.escapeWidth = Make(4, 16, 1, 0);
      k.step = Make(7, 116, 1, 0);
    }
  }
};
inline const DraHuffmanTables& Synthetic() {
  static const SyntheticTables set;
  return set.tables;
}

// Open on the synthetic set, in the form of the decoder's own open.
inline Result SyntheticOpen(void** handle, const CodecOpenDefaults* defaults, const void*, const uint8_t* data,
                            uint32_t size) {
  return DraDecOpenWith(&Synthetic(), handle, defaults, data, size);
}

}  // namespace zkaudec::dra::testing
