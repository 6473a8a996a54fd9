// Spectral codebooks: how a symbol unpacks into values, and each book's code as a binary tree for readers that
// take one bit at a time.
#pragma once

#include "decoders/aac/tables/codes.h"

#include <array>
#include <cstdint>

namespace zkaudec::aac {

constexpr int kEscapeValue = 16;
constexpr int kMaxEscapePrefix = 8;  // the largest magnitude, 8191, has 8 leading ones

constexpr int BookDimension(int book) { return book >= 1 && book <= 4 ? 4 : 2; }
constexpr bool BookUnsigned(int book) { return book == 3 || book == 4 || book >= 7; }

// The symbol's values in line order; unsigned books give magnitudes.
inline void UnpackSymbol(int book, uint32_t symbol, int* values) {
  if (book <= 4) {
    const int low = book <= 2 ? -1 : 0;
    values[0] = static_cast<int>(symbol / 27) + low;
    values[1] = static_cast<int>(symbol / 9 % 3) + low;
    values[2] = static_cast<int>(symbol / 3 % 3) + low;
    values[3] = static_cast<int>(symbol % 3) + low;
    return;
  }
  static constexpr uint8_t kModulus[12] = {0, 0, 0, 0, 0, 9, 9, 8, 8, 13, 13, 17};
  const int mod = kModulus[book > 11 ? 11 : book];
  const int low = book <= 6 ? -4 : 0;
  values[0] = static_cast<int>(symbol) / mod + low;
  values[1] = static_cast<int>(symbol) % mod + low;
}

// A binary tree of a prefix code: node i has children [2i] (bit 0) and [2i + 1] (bit 1); a child with the top
// bit set is a leaf holding the symbol, any other child the index of the next node.
template <size_t N>
struct CodeTree {
  std::array<uint16_t, 2 * N> children{};
};
constexpr uint16_t kLeaf = 0x8000;

template <const auto& Codes>
constexpr auto MakeCodeTree() {
  constexpr size_t kSymbols = Codes.size();
  CodeTree<kSymbols> tree;
  size_t nodes = 1;
  for (size_t symbol = 0; symbol < kSymbols; ++symbol) {
    const HuffmanCode c = Codes[symbol];
    size_t node = 0;
    for (int bit = c.length - 1; bit >= 0; --bit) {
      const size_t child = 2 * node + (c.code >> bit & 1);
      if (bit == 0) {
        tree.children[child] = static_cast<uint16_t>(kLeaf | symbol);
      } else {
        if (tree.children[child] == 0) tree.children[child] = static_cast<uint16_t>(nodes++);
        node = tree.children[child];
      }
    }
  }
  return tree;
}

}  // namespace zkaudec::aac
