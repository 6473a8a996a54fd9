// Look-up arrays for the layer III Huffman codes, built at compile time from their (length, code) lists.
//
// An array is a first-level table of 2^width entries followed by its sub-tables. An entry is 0 where no code
// leads (the code lists are complete, so this is only reached by a code that no table has), a leaf
// (length still to consume << 8 | x << 4 | y, length 1 to 15), or a pointer to a sub-table
// (0x8000 | width << 11 | offset of the sub-table in entries).
#pragma once

#include "decoders/mpa/tables/huffman_codes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zkaudec::mpa {

constexpr uint16_t kHuffmanPointer = 0x8000;
constexpr int kFirstWidth = 8;
constexpr int kSubWidth = 5;

struct Code {
  uint32_t code;
  int length;
  uint16_t value;  // x << 4 | y, or v w x y for the quadruples
};

struct Layout {
  size_t size;
  bool prefixFree;  // no code is a prefix of another: no two codes claim one entry
};

// Writes the table for the codes that begin with `prefix` (prefixLength bits) at `at`; the size counts the
// entries used from `at` on. With a null `out` it only lays the table out.
constexpr Layout BuildLevel(std::span<const Code> codes, uint32_t prefix, int prefixLength, int width, uint16_t* out,
                            size_t at) {
  const uint32_t slots = 1u << width, mask = slots - 1;
  const int reach = prefixLength + width;
  std::array<uint16_t, 1u << kFirstWidth> entries{};
  std::array<int, 1u << kFirstWidth> longest{};
  bool prefixFree = true;
  for (const Code& c : codes) {
    if (c.length <= prefixLength || (c.code >> (c.length - prefixLength)) != prefix) continue;
    if (c.length <= reach) {
      const uint32_t first = (c.code << (reach - c.length)) & mask, count = 1u << (reach - c.length);
      for (uint32_t slot = first; slot < first + count; ++slot) {
        if (entries[slot] != 0) prefixFree = false;
        entries[slot] = uint16_t((c.length - prefixLength) << 8 | c.value);
      }
    } else {
      const uint32_t slot = (c.code >> (c.length - reach)) & mask;
      if (c.length - reach > longest[slot]) longest[slot] = c.length - reach;
    }
  }
  size_t used = slots;
  for (uint32_t slot = 0; slot < slots; ++slot) {
    if (longest[slot] == 0) continue;
    if (entries[slot] != 0) prefixFree = false;
    const int subWidth = longest[slot] < kSubWidth ? longest[slot] : kSubWidth;
    const size_t offset = at + used;
    entries[slot] = uint16_t(kHuffmanPointer | subWidth << 11 | offset);
    const Layout sub = BuildLevel(codes, prefix << width | slot, reach, subWidth, out, offset);
    used += sub.size;
    prefixFree = prefixFree && sub.prefixFree;
  }
  if (out)
    for (uint32_t slot = 0; slot < slots; ++slot) out[at + slot] = entries[slot];
  return {used, prefixFree};
}

constexpr int FirstWidth(std::span<const Code> codes) {
  int longest = 1;
  for (const Code& c : codes) longest = c.length > longest ? c.length : longest;
  return longest < kFirstWidth ? longest : kFirstWidth;
}

// Rows {x, y, length, code}.
template <class T, size_t N>
constexpr std::array<Code, N> PairCodes(const T (&pairs)[N][4]) {
  std::array<Code, N> codes{};
  for (size_t i = 0; i < N; ++i)
    codes[i] = {uint32_t(pairs[i][3]), int(pairs[i][2]), uint16_t(pairs[i][0] << 4 | pairs[i][1])};
  return codes;
}

// Rows {v, w, x, y, length, code}.
template <class T, size_t N>
constexpr std::array<Code, N> QuadCodes(const T (&quads)[N][6]) {
  std::array<Code, N> codes{};
  for (size_t i = 0; i < N; ++i)
    codes[i] = {uint32_t(quads[i][5]), int(quads[i][4]),
                uint16_t(quads[i][0] << 3 | quads[i][1] << 2 | quads[i][2] << 1 | quads[i][3])};
  return codes;
}

template <const auto& kCodes>
struct Lookup {
  static constexpr int kWidth = FirstWidth(kCodes);
  static constexpr Layout kLayout = BuildLevel(kCodes, 0, 0, kWidth, nullptr, 0);
  static_assert(kLayout.prefixFree, "a Huffman code must be prefix-free");
  static constexpr size_t kSize = kLayout.size;
  static_assert(kSize < 2048, "sub-table offsets have 11 bits");
  static constexpr std::array<uint16_t, kSize> kEntries = [] {
    std::array<uint16_t, kSize> entries{};
    BuildLevel(kCodes, 0, 0, kWidth, entries.data(), 0);
    return entries;
  }();
};

}  // namespace zkaudec::mpa
