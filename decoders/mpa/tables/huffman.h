// Look-up arrays for the layer III Huffman codes, built at compile time from their (length, code) lists.
//
// An array is a first-level table of 2^width entries followed by its sub-tables. An entry is 0 where no code
// leads (the code lists are complete, so this is only reached by a code that no table has), a leaf
// (length still to consume << 8 | x << 4 | y, length 1 to 15), or a pointer to a sub-table
// (0x8000 | width << 11 | offset of the sub-table in entries).
#pragma once

#include "decoders/mpa/tables/tables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zkaudec::mpa::tables {

constexpr uint16_t kHuffmanPointer = 0x8000;
constexpr int kFirstWidth = 8;
constexpr int kSubWidth = 5;

struct Code {
  uint32_t code;
  int length;
  uint16_t value;  // x << 4 | y, or v w x y for the quadruples
};

// Writes the table for the codes that begin with `prefix` (prefixLength bits) at `at`; returns the entries used
// from `at` on. With a null `out` it only counts.
constexpr size_t BuildLevel(std::span<const Code> codes, uint32_t prefix, int prefixLength, int width, uint16_t* out,
                            size_t at) {
  const size_t slots = size_t(1) << width;
  size_t used = slots;
  const int reach = prefixLength + width;
  for (size_t slot = 0; slot < slots; ++slot) {
    const uint32_t bits = prefix << width | uint32_t(slot);  // the first `reach` bits of the input
    uint16_t entry = 0;
    int longest = 0;
    for (const Code& c : codes) {
      if (c.length <= reach) {
        if ((bits >> (reach - c.length)) == c.code) entry = uint16_t((c.length - prefixLength) << 8 | c.value);
      } else if ((c.code >> (c.length - reach)) == bits && c.length - reach > longest) {
        longest = c.length - reach;
      }
    }
    if (entry == 0 && longest > 0) {
      const int subWidth = longest < kSubWidth ? longest : kSubWidth;
      const size_t offset = at + used;
      entry = uint16_t(kHuffmanPointer | subWidth << 11 | offset);
      used += BuildLevel(codes, bits, reach, subWidth, out, offset);
    }
    if (out) out[at + slot] = entry;
  }
  return used;
}

constexpr int FirstWidth(std::span<const Code> codes) {
  int longest = 1;
  for (const Code& c : codes) longest = c.length > longest ? c.length : longest;
  return longest < kFirstWidth ? longest : kFirstWidth;
}

template <size_t N>
constexpr std::array<Code, N> PairCodes(const PairCode (&pairs)[N]) {
  std::array<Code, N> codes{};
  for (size_t i = 0; i < N; ++i) codes[i] = {pairs[i].code, pairs[i].length, uint16_t(pairs[i].x << 4 | pairs[i].y)};
  return codes;
}

template <size_t N>
constexpr std::array<Code, N> QuadCodes(const QuadCode (&quads)[N]) {
  std::array<Code, N> codes{};
  for (size_t i = 0; i < N; ++i)
    codes[i] = {quads[i].code, quads[i].length,
                uint16_t(quads[i].v << 3 | quads[i].w << 2 | quads[i].x << 1 | quads[i].y)};
  return codes;
}

// True when no code is a prefix of another and no two are equal.
constexpr bool PrefixFree(std::span<const Code> codes) {
  for (const Code& a : codes)
    for (const Code& b : codes)
      if (&a != &b && a.length <= b.length && (b.code >> (b.length - a.length)) == a.code) return false;
  return true;
}

template <const auto& kCodes>
struct Lookup {
  static_assert(PrefixFree(kCodes), "a Huffman code must be prefix-free");
  static constexpr int kWidth = FirstWidth(kCodes);
  static constexpr size_t kSize = BuildLevel(kCodes, 0, 0, kWidth, nullptr, 0);
  static_assert(kSize < 2048, "sub-table offsets have 11 bits");
  static constexpr std::array<uint16_t, kSize> kEntries = [] {
    std::array<uint16_t, kSize> entries{};
    BuildLevel(kCodes, 0, 0, kWidth, entries.data(), 0);
    return entries;
  }();
};

}  // namespace zkaudec::mpa::tables
