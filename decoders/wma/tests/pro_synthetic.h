// A synthetic set of 9 Professional code tables, of the format's symbols and table form but with codes of our
// own: short codes for the common symbols, the rest of one length. The tests write streams with it, and the
// fuzz target can decode with it. These are no format's numbers.
#pragma once

#include "decoders/wma/huffman.h"
#include "decoders/wma/pro/code_tables.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace zkaudec::wma::pro::synthetic {

// A prefix code assigned canonically from each symbol's length, and its multi-level look-up.
class Code {
 public:
  // `lengths` maps each symbol to its code length; sub-tables are at most `subWidth` bits wide.
  Code(const std::map<uint32_t, uint32_t>& lengths, uint8_t firstWidth, uint32_t subWidth) {
    std::vector<std::pair<uint32_t, uint32_t>> order;  // (length, symbol)
    for (auto [symbol, length] : lengths) order.push_back({length, symbol});
    std::sort(order.begin(), order.end());
    uint32_t code = 0, previous = order.front().first;
    for (auto [length, symbol] : order) {
      code <<= length - previous;
      previous = length;
      codes_[symbol] = {length, code++};
    }
    entries_.resize(1u << firstWidth);
    Fill(0, 0, 0, firstWidth, subWidth);
    table_ = {entries_.data(), uint32_t(entries_.size()), firstWidth};
  }
  const WmaDecHuffTable& table() const { return table_; }
  // (length, code) of a symbol.
  std::pair<uint32_t, uint32_t> operator[](uint32_t symbol) const { return codes_.at(symbol); }
  bool Has(uint32_t symbol) const { return codes_.count(symbol) != 0; }

 private:
  // The level at `base` of `width` bits, reached by the first `depth` bits `prefix`.
  void Fill(uint32_t base, uint32_t prefix, uint32_t depth, uint32_t width, uint32_t subWidth) {
    for (uint32_t i = 0; i < (1u << width); ++i) {
      const uint32_t bits = prefix << width | i, total = depth + width;
      uint32_t longest = 0;
      bool leaf = false;
      for (auto [symbol, c] : codes_) {
        const auto [length, code] = c;
        if (length <= total && code == bits >> (total - length) && length > depth) {
          entries_[base + i] = uint16_t(kHuffLeaf | (length - depth) << 11 | symbol);
          leaf = true;
          break;
        }
        if (length > total && code >> (length - total) == bits) longest = std::max(longest, length - total);
      }
      if (leaf || longest == 0) continue;  // no code begins so: a link of distance 0
      const uint32_t sub = std::min(longest, subWidth), at = uint32_t(entries_.size());
      entries_.resize(at + (1u << sub));
      entries_[base + i] = uint16_t(sub << 11 | (at - (base + i)));
      Fill(at, bits, total, sub, subWidth);
    }
  }
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> codes_;
  std::vector<uint16_t> entries_;
  WmaDecHuffTable table_;
};

inline std::map<uint32_t, uint32_t> Lengths(uint32_t from, uint32_t to, uint32_t length,
                                            std::map<uint32_t, uint32_t> shorter) {
  for (uint32_t s = from; s < to; ++s) shorter.insert({s, length});
  return shorter;
}

// Run-level symbols: 0 escape, 1 end, level 1..5 with runs 0..15, and levels 6..9 with runs 0..3.
inline std::map<uint32_t, uint32_t> RunLevelLengths(uint32_t end, uint32_t escape, uint32_t others) {
  std::map<uint32_t, uint32_t> m = {{1, end}, {0, escape}};
  for (uint32_t level = 1; level <= 5; ++level)
    for (uint32_t run = 0; run < 16; ++run) m[level << 8 | run] = others;
  for (uint32_t level = 6; level <= 9; ++level)
    for (uint32_t run = 0; run < 4; ++run) m[6 << 8 | (level - 6) << 2 | run] = others;
  return m;
}

// Scale-factor changes: 0 escape, 1 end, levels 1..3 with runs 0..7.
inline std::map<uint32_t, uint32_t> ScaleChangeLengths() {
  std::map<uint32_t, uint32_t> m = {{1, 2}, {0, 4}};
  for (uint32_t level = 1; level <= 3; ++level)
    for (uint32_t run = 0; run < 8; ++run) m[level << 5 | run] = 6;
  return m;
}

struct Tables {
  Code scaleFactor{Lengths(0, 121, 9, {{60, 1}, {59, 3}, {61, 3}}), 4, 3};
  Code scaleChange{ScaleChangeLengths(), 3, 8};
  Code quad{Lengths(0, 1296, 12, {{0, 1}, {1295, 4}}), 5, 8};
  Code pair{Lengths(0, 256, 9, {{0, 2}, {255, 3}}), 4, 8};
  Code single{Lengths(0, 101, 7, {{100, 3}}), 4, 8};
  Code runLevel[2] = {{RunLevelLengths(2, 4, 8), 3, 8}, {RunLevelLengths(1, 3, 9), 5, 2}};
  WmaDecProTables record{scaleFactor.table(), scaleChange.table(), quad.table(),
                         pair.table(),        single.table(),      {runLevel[0].table(), runLevel[1].table()}};
};

inline const Tables& Set() {
  static const Tables set;
  return set;
}

}  // namespace zkaudec::wma::pro::synthetic
