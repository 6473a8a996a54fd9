// A small synthetic set of the standard engine's code tables, in the format's shapes but not its numbers: for the
// tests and the fuzz target, which open the engine with it through WmaDecOpenWith (the fuzz target with the 9
// Professional synthetic set beside it). Never part of the library.
#pragma once

#include "decoders/wma/standard/tables.h"
#include "decoders/wma/tests/bit_writer.h"
#include "decoders/wma/tests/pro_synthetic.h"
#include "decoders/wma/wma.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <vector>

namespace zkaudec::wma::test {

// Canonical codes from lengths, shortest first.
inline std::vector<Code> CanonicalCode(const std::vector<uint32_t>& lengths) {
  std::vector<Code> codes(lengths.size());
  uint32_t next = 0;
  for (uint32_t length = 1; length <= 15; ++length) {
    next <<= 1;
    for (size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] == length) codes[s] = {length, next++};
  }
  return codes;
}

// Multi-level entries from a code: leaves replicated over a level's spare bits; longer codes behind links;
// indices that begin no code are links with offset 0.
class TableBuilder {
 public:
  TableBuilder(const std::vector<Code>& codes, uint32_t firstWidth) : codes_(codes) {
    entries_.resize(size_t(1) << firstWidth);
    Fill(0, 0, 0, firstWidth);
  }
  std::vector<uint16_t> entries_;

 private:
  void Fill(size_t base, uint32_t prefix, uint32_t depth, uint32_t width) {
    for (uint32_t i = 0; i < (1u << width); ++i) {
      const uint32_t path = prefix << width | i, reach = depth + width;
      uint32_t longest = 0;
      bool leaf = false;
      for (size_t s = 0; s < codes_.size(); ++s) {
        const Code c = codes_[s];
        if (c.length == 0) continue;
        if (c.length <= reach && c.length > depth && (path >> (reach - c.length)) == c.bits) {
          entries_[base + i] = uint16_t(kHuffLeaf | (c.length - depth) << 11 | s);
          leaf = true;
        } else if (c.length > reach && (c.bits >> (c.length - reach)) == path) {
          longest = std::max(longest, c.length - reach);
        }
      }
      if (leaf || longest == 0) continue;
      const uint32_t sub = std::min<uint32_t>(longest, 4);
      const size_t start = entries_.size();
      entries_.resize(start + (size_t(1) << sub));
      entries_[base + i] = uint16_t(sub << 11 | (start - (base + i)));
      Fill(start, path, reach, sub);
    }
  }
  std::vector<Code> codes_;
};

// The synthetic set: every coefficient record shares one code of 18 symbols (incomplete, so that some bit
// patterns are no code) with runs and levels split at symbol 9; exponents and noise levels are fixed-length.
struct Synthetic {
  std::vector<Code> coefficientCode = CanonicalCode({5, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6});
  std::vector<Code> exponentCode = std::vector<Code>(128), noiseCode = std::vector<Code>(64);
  std::vector<uint16_t> coefficientEntries, exponentEntries, noiseEntries;
  std::vector<uint16_t> runLevel;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> symbolOf;  // (level, run) -> symbol
  WmaDecStdTables tables{};

  static constexpr uint32_t kSymbols = 18;
  Synthetic() {
    for (uint32_t s = 0; s < 128; ++s) exponentCode[s] = {7, s};
    for (uint32_t s = 0; s < 64; ++s) noiseCode[s] = {6, s};
    coefficientEntries = TableBuilder(coefficientCode, 3).entries_;
    exponentEntries = TableBuilder(exponentCode, 5).entries_;
    noiseEntries = TableBuilder(noiseCode, 5).entries_;
    const uint32_t pairs[kSymbols][2] = {{0, 0}, {0, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {3, 0}, {1, 3},
                                         {4, 0}, {5, 0}, {1, 4}, {6, 0}, {2, 2}, {1, 7}, {7, 0}, {3, 1}, {8, 0}};
    runLevel.resize(kSymbols);
    for (uint32_t s = 2; s < kSymbols; ++s) {
      const uint32_t shift = s <= 9 ? 2 : 3;
      runLevel[s] = uint16_t(pairs[s][0] << shift | pairs[s][1]);
      symbolOf[{pairs[s][0], pairs[s][1]}] = s;
    }
    const WmaDecHuffTable code = {coefficientEntries.data(), uint32_t(coefficientEntries.size()), 3};
    for (auto& set : tables.coefficients)
      for (WmaDecCoefTable& t : set) t = {code, runLevel.data(), kSymbols, 2, {{9, 2}, {17, 3}, {0, 0}}};
    tables.exponent = {exponentEntries.data(), uint32_t(exponentEntries.size()), 5};
    tables.noiseLevel = {noiseEntries.data(), uint32_t(noiseEntries.size()), 5};
    // Row i spans its own tenth of the band, increasing: any choice of codes makes ordered pairs.
    for (uint32_t i = 0; i < kLspCount; ++i)
      for (uint32_t j = 0; j < 16; ++j) {
        const double w = std::numbers::pi * (double(i) + 0.15 + 0.7 * double(j) / 16) / double(kLspCount);
        tables.lsp[i][j] = int32_t(std::lround(-2 * std::cos(w) * double(1 << 30)));
      }
  }
};

inline const Synthetic& SyntheticSet() {
  static const Synthetic set;
  return set;
}

// Open with both transform engines' synthetic sets: for the fuzz target's row.
inline Result SyntheticOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                            uint32_t size) {
  const WmaDecCodeTables tables = {&SyntheticSet().tables, &pro::synthetic::Set().record};
  return WmaDecOpenWithTables(&tables, handle, defaults, config, data, size);
}

}  // namespace zkaudec::wma::test
