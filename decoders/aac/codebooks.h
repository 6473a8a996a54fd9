// Spectral codebooks: how a symbol unpacks into values, and each book's code as a binary tree for readers that
// take one bit at a time.
#pragma once

#include "decoders/aac/tables/codes.h"

#include <array>
#include <cstdint>

namespace zkaudec::aac {

constexpr int kEscapeValue = 16;
constexpr int kMaxEscapePrefix = 8;  // the largest magnitude, 8191, has 8 leading ones

constexpr int AacDecBookDimension(int book) { return book >= 1 && book <= 4 ? 4 : 2; }
constexpr bool AacDecBookUnsigned(int book) { return book == 3 || book == 4 || book >= 7; }

// Each symbol's values packed as signed bytes, the first value lowest.
template <int Book>
constexpr auto AacDecMakeUnpackTable() {
  constexpr int kDimension = Book <= 4 ? 4 : 2;
  constexpr int kModulus = Book <= 4 ? 3 : Book <= 6 ? 9 : Book <= 8 ? 8 : Book <= 10 ? 13 : 17;
  constexpr int kLow = Book <= 2 ? -1 : Book <= 4 ? 0 : Book <= 6 ? -4 : 0;
  constexpr int kSymbols = kDimension == 4 ? 81 : kModulus * kModulus;
  std::array<uint32_t, kSymbols> table{};
  for (int symbol = 0; symbol < kSymbols; ++symbol) {
    uint32_t packed = 0;
    for (int i = 0, rest = symbol; i < kDimension; ++i) {
      const int digit = rest % kModulus;
      rest /= kModulus;
      packed |= uint32_t(uint8_t(int8_t(digit + kLow))) << (8 * (kDimension - 1 - i));
    }
    table[symbol] = packed;
  }
  return table;
}
inline constexpr auto kUnpack1 = AacDecMakeUnpackTable<1>();
inline constexpr auto kUnpack3 = AacDecMakeUnpackTable<3>();
inline constexpr auto kUnpack5 = AacDecMakeUnpackTable<5>();
inline constexpr auto kUnpack7 = AacDecMakeUnpackTable<7>();
inline constexpr auto kUnpack9 = AacDecMakeUnpackTable<9>();
inline constexpr auto kUnpack11 = AacDecMakeUnpackTable<11>();

// The symbol's values in line order; unsigned books give magnitudes.
constexpr void AacDecUnpackSymbol(int book, uint32_t symbol, int* values) {
  uint32_t packed;
  switch (book) {
    case 1:
    case 2:
      packed = kUnpack1[symbol];
      break;
    case 3:
    case 4:
      packed = kUnpack3[symbol];
      break;
    case 5:
    case 6:
      packed = kUnpack5[symbol];
      break;
    case 7:
    case 8:
      packed = kUnpack7[symbol];
      break;
    case 9:
    case 10:
      packed = kUnpack9[symbol];
      break;
    default:
      packed = kUnpack11[symbol];
      break;
  }
  const int dimension = AacDecBookDimension(book);
  for (int i = 0; i < dimension; ++i) values[i] = int8_t(uint8_t(packed >> (8 * i)));
}

// A binary tree of a prefix code: node i has children [2i] (bit 0) and [2i + 1] (bit 1); a child with the top
// bit set is a leaf holding the symbol, any other child the index of the next node.
template <size_t N>
struct AacDecCodeTree {
  std::array<uint16_t, 2 * N> children{};
};
constexpr uint16_t kLeaf = 0x8000;

template <const auto& Codes>
constexpr auto AacDecMakeCodeTree() {
  constexpr size_t kSymbols = Codes.size();
  AacDecCodeTree<kSymbols> tree;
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
