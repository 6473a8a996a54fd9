// Huffman codes stored as their (length, code) lists and turned into look-up tables at compile time.
//
//   inline constexpr std::array<HuffmanCode, 4> kPairs1 = {{{1, 0x1}, {3, 0x1}, {2, 0x1}, {3, 0x0}}};
//   inline constexpr auto kPairs1Lookup = MakeHuffmanLookup<kPairs1, 3>();
//   int symbol = HuffmanDecode(reader, kPairs1Lookup);  // the index into kPairs1, or -1
//
// A look-up reads `rootBits` bits at once; longer codes continue in a second-level table indexed by the bits
// after those. MakeHuffmanLookup refuses (at compile time) a list that is not prefix-free.
#pragma once

#include "common/bit_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace zkaudec {

struct HuffmanCode {
  uint8_t length;  // 1 to 24 bits
  uint32_t code;   // the code's bits, first bit most significant
};

struct HuffmanEntry {
  int16_t value;    // the symbol; or where the second-level table starts; -1 where no code begins so
  uint8_t length;   // bits the code takes in this table; 0 marks a link to a second-level table
  uint8_t subBits;  // bits that index the second-level table of a link
};

template <std::size_t size>
struct HuffmanLookup {
  int rootBits;
  int maxLength;
  std::array<HuffmanEntry, size> entries;
};

namespace huffman_detail {

// Sorted by their bits read left-aligned, a code that is the prefix of another is the prefix of the one after
// it, so neighbours alone need comparing (which keeps large codes within the compilers' constexpr budgets).
template <std::size_t N>
constexpr bool PrefixFree(const std::array<HuffmanCode, N>& codes) {
  std::array<uint64_t, N> aligned{};
  for (std::size_t i = 0; i < N; ++i) {
    if (codes[i].length == 0 || codes[i].length > 24 || codes[i].code >> codes[i].length != 0) return false;
    aligned[i] = uint64_t(codes[i].code) << (56 - codes[i].length) << 8 | codes[i].length;
  }
  std::sort(aligned.begin(), aligned.end());
  for (std::size_t i = 1; i < N; ++i) {
    const int length = int(aligned[i - 1] & 0xFF);
    if ((aligned[i - 1] >> 8) >> (56 - length) == (aligned[i] >> 8) >> (56 - length)) return false;
  }
  return true;
}

// The longest code that begins with root prefix `prefix` and is longer than the root, or 0.
template <std::size_t N>
constexpr int LongestBelow(const std::array<HuffmanCode, N>& codes, int rootBits, uint32_t prefix) {
  int longest = 0;
  for (const HuffmanCode& c : codes)
    if (c.length > rootBits && c.code >> (c.length - rootBits) == prefix && c.length > longest) longest = c.length;
  return longest;
}

template <std::size_t N>
constexpr std::size_t LookupSize(const std::array<HuffmanCode, N>& codes, int rootBits) {
  std::size_t size = std::size_t(1) << rootBits;
  for (uint32_t prefix = 0; prefix < (1u << rootBits); ++prefix)
    if (int longest = LongestBelow(codes, rootBits, prefix)) size += std::size_t(1) << (longest - rootBits);
  return size;
}

}  // namespace huffman_detail

template <const auto& codes, int rootBits>
constexpr auto MakeHuffmanLookup() {
  using namespace huffman_detail;
  static_assert(PrefixFree(codes), "a Huffman code must be prefix-free");
  static_assert(rootBits >= 1 && rootBits <= 12);
  constexpr std::size_t size = LookupSize(codes, rootBits);
  static_assert(size < 32768);
  HuffmanLookup<size> lookup{rootBits, 0, {}};
  for (HuffmanEntry& entry : lookup.entries) entry = {-1, 0, 0};
  std::size_t next = std::size_t(1) << rootBits;
  for (uint32_t prefix = 0; prefix < (1u << rootBits); ++prefix) {
    if (int longest = LongestBelow(codes, rootBits, prefix)) {
      lookup.entries[prefix] = {int16_t(next), 0, uint8_t(longest - rootBits)};
      next += std::size_t(1) << (longest - rootBits);
    }
  }
  for (std::size_t symbol = 0; symbol < codes.size(); ++symbol) {
    const HuffmanCode c = codes[symbol];
    if (c.length > lookup.maxLength) lookup.maxLength = c.length;
    if (c.length <= rootBits) {
      const int spare = rootBits - c.length;
      for (uint32_t fill = 0; fill < (1u << spare); ++fill)
        lookup.entries[(c.code << spare) | fill] = {int16_t(symbol), c.length, 0};
    } else {
      const HuffmanEntry link = lookup.entries[c.code >> (c.length - rootBits)];
      const int rest = c.length - rootBits, spare = link.subBits - rest;
      const uint32_t low = c.code & ((1u << rest) - 1);
      for (uint32_t fill = 0; fill < (1u << spare); ++fill)
        lookup.entries[std::size_t(link.value) + ((low << spare) | fill)] = {int16_t(symbol), uint8_t(rest), 0};
    }
  }
  return lookup;
}

// The next n bits, with zeros in place of the bits past the end of the data.
inline uint32_t BitReaderPeekPadded(const BitReader& r, int n) {
  if (r.bitsLeft >= n) return BitReaderPeek(r, n);
  if (r.bitsLeft <= 0) return 0;
  return BitReaderPeek(r, r.bitsLeft) << (n - r.bitsLeft);
}

// Reads one code: its symbol, or -1 (nothing consumed) where no code of the table begins. A code cut off by the
// end of the data is read as if zeros followed, and the reader's budget shows the over-read.
template <std::size_t size>
inline int HuffmanDecode(BitReader& r, const HuffmanLookup<size>& lookup) {
  HuffmanEntry entry = lookup.entries[BitReaderPeekPadded(r, lookup.rootBits)];
  if (entry.length == 0 && entry.value >= 0) {
    BitReader after = r;
    BitReaderSkip(after, uint32_t(lookup.rootBits));
    const HuffmanEntry inner = lookup.entries[std::size_t(entry.value) + BitReaderPeekPadded(after, entry.subBits)];
    if (inner.value < 0) return -1;
    r = after;
    entry = inner;
  }
  if (entry.value < 0) return -1;
  BitReaderSkip(r, entry.length);
  return entry.value;
}

}  // namespace zkaudec
