// A synthetic set of RealAudio Lossless code tables, in the format's shapes but with codes of our own making, and
// a writer of frames coded with them. For the tests and the fuzz target only: these are not the format's codes,
// and nothing in the library refers to them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <queue>
#include <utility>
#include <vector>

#include "decoders/lossless/ralf/code_tables.h"
#include "decoders/lossless/ralf/ralf.h"
#include "tests/support/bit_writer.h"

namespace zkaudec::ralf::testing {

// One code: the decoder's entries and, for the writer, each symbol's bits.
struct SyntheticCode {
  struct Word {
    uint32_t bits = 0;
    uint32_t length = 0;
  };
  std::vector<uint16_t> entries;
  std::vector<Word> words;
};

// Huffman code lengths of pseudo-random weights 1..16, which keeps every code within 16 bits.
inline std::vector<uint32_t> CodeLengths(uint32_t symbols, uint32_t variant) {
  std::vector<uint64_t> weight;
  std::vector<int32_t> parent(2 * symbols, -1);
  using Node = std::pair<uint64_t, uint32_t>;
  std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
  for (uint32_t s = 0; s < symbols; ++s) {
    weight.push_back(1 + ((s * 2654435761u + variant * 40503u + 12345u) >> 28));
    queue.push({weight.back(), s});
  }
  uint32_t next = symbols;
  while (queue.size() > 1) {
    const Node a = queue.top();
    queue.pop();
    const Node b = queue.top();
    queue.pop();
    parent[a.second] = parent[b.second] = static_cast<int32_t>(next);
    queue.push({a.first + b.first, next++});
  }
  std::vector<uint32_t> lengths(symbols);
  for (uint32_t s = 0; s < symbols; ++s) {
    for (int32_t n = parent[s]; n >= 0; n = parent[n]) ++lengths[s];
    if (lengths[s] > 16) std::abort();
  }
  return lengths;
}

// A canonical code of the lengths, and its look-up of `shape.lookupBits` bits with the tree behind it.
inline SyntheticCode MakeCode(RallVlcShape shape, uint32_t variant) {
  const uint32_t n = shape.symbols, width = shape.lookupBits;
  const std::vector<uint32_t> lengths = CodeLengths(n, variant);
  SyntheticCode code;
  code.words.resize(n);
  std::vector<uint32_t> order(n);
  for (uint32_t s = 0; s < n; ++s) order[s] = s;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return lengths[a] < lengths[b]; });
  uint32_t bits = 0, length = lengths[order[0]];
  for (uint32_t s : order) {
    bits <<= lengths[s] - length;
    length = lengths[s];
    code.words[s] = {bits++, length};
  }
  code.entries.assign(shape.Entries(), 0);
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> nodes;  // (length, prefix) of an inner node past the look-up
  const auto node = [&](uint32_t len, uint32_t prefix) {
    return nodes.emplace(std::pair{len, prefix}, static_cast<uint32_t>(nodes.size())).first->second;
  };
  for (uint32_t s = 0; s < n; ++s) {
    const auto [word, len] = code.words[s];
    if (len <= width) {
      for (uint32_t i = word << (width - len); i < (word + 1) << (width - len); ++i)
        code.entries[i] = static_cast<uint16_t>(s << 4 | (len - 1));
      continue;
    }
    uint32_t at = node(width, word >> (len - width));
    code.entries[word >> (len - width)] = static_cast<uint16_t>((n + at) << 4 | (width - 1));
    for (uint32_t depth = width + 1; depth <= len; ++depth) {
      const uint32_t bit = (word >> (len - depth)) & 1;
      const uint32_t child = depth == len ? s : n + node(depth, word >> (len - depth));
      code.entries[(1u << width) + 2 * at + bit] = static_cast<uint16_t>(child << 4);
      at = child - n;
    }
  }
  return code;
}

struct SyntheticSet {
  SyntheticCode filterParameters, bias, codingMode;
  SyntheticCode coefficients[kRallPrecisions][kRallContexts];
  SyntheticCode shortPairs[kRallShortModes];
  SyntheticCode longPairs[kRallCodingModes - kRallShortModes];
};

// Every code of every set differs from the others, so that a code taken from the wrong place shows.
struct SyntheticTables {
  SyntheticSet sets[kRallCodeSets];
  RallCodeTables tables{};

  SyntheticTables() {
    uint32_t variant = 0;
    for (uint32_t s = 0; s < kRallCodeSets; ++s) {
      SyntheticSet& set = sets[s];
      RallCodeSet& record = tables.sets[s];
      set.filterParameters = MakeCode(kRallFilterParameterShape, ++variant);
      set.bias = MakeCode(kRallBiasShape, ++variant);
      set.codingMode = MakeCode(kRallCodingModeShape, ++variant);
      record.filterParameters = set.filterParameters.entries.data();
      record.bias = set.bias.entries.data();
      record.codingMode = set.codingMode.entries.data();
      for (uint32_t f = 0; f < kRallPrecisions; ++f) {
        for (uint32_t x = 0; x < kRallContexts; ++x) {
          set.coefficients[f][x] = MakeCode(kRallCoefficientShape, ++variant);
          record.coefficients[f][x] = set.coefficients[f][x].entries.data();
        }
      }
      for (uint32_t c = 0; c < kRallShortModes; ++c) {
        set.shortPairs[c] = MakeCode(kRallShortPairShape, ++variant);
        record.shortPairs[c] = set.shortPairs[c].entries.data();
      }
      for (uint32_t c = 0; c < kRallCodingModes - kRallShortModes; ++c) {
        set.longPairs[c] = MakeCode(kRallLongPairShape, ++variant);
        record.longPairs[c] = set.longPairs[c].entries.data();
      }
    }
  }
};

inline const SyntheticTables& Synthetic() {
  static const SyntheticTables tables;
  return tables;
}

// Open with the synthetic set in place of the library's (absent) one.
inline Result SyntheticOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                            uint32_t size) {
  return RallDecOpenWith(&Synthetic().tables, handle, defaults, config, data, size);
}

// How one channel of a frame is coded.
struct ChannelPlan {
  uint32_t filterParameter = 1;  // 0 silence (every value equals the bias), 1, 2..641 (with coefficients), 642 raw
  int32_t bias = 0;
  uint32_t codingMode = 0;
  std::vector<int32_t> coefficients;  // RallFilterLength(filterParameter) of them
};

// Writes frames as the encoder would: from the output that is wanted, the channels that the stereo mode calls for,
// then each channel's residuals after its prediction.
class FrameWriter {
 public:
  explicit FrameWriter(const SyntheticTables& tables = Synthetic()) : tables_(tables) {}

  /// One frame of `left` (and, with stereo mode 1..4, `right`) samples; 64, 128, ... 4096 of them.
  std::vector<uint8_t> Frame(uint32_t stereoMode, const std::vector<int16_t>& left, const std::vector<int16_t>& right,
                             const ChannelPlan& first, const ChannelPlan& second) {
    w_ = zkaudec::testing::BitWriter();
    BlockLength(static_cast<uint32_t>(left.size()));
    std::vector<int32_t> a(left.begin(), left.end()), b(right.begin(), right.end());
    static constexpr uint32_t kSets[5][2] = {{0, 0}, {0, 0}, {0, 2}, {0, 2}, {1, 2}};
    if (stereoMode != 0) {
      w_.Put(stereoMode - 1, 2);
      for (std::size_t i = 0; i < a.size(); ++i) {
        const int32_t l = left[i], r = right[i];
        switch (stereoMode) {
          case 2:
            a[i] = l, b[i] = l - r;
            break;
          case 3:
            a[i] = r, b[i] = l - r;
            break;
          case 4:
            a[i] = (l + r) >> 1, b[i] = l - r;
            break;
          default:
            break;
        }
      }
    }
    RallChannel(kSets[stereoMode][0], first, a);
    if (stereoMode != 0) RallChannel(kSets[stereoMode][1], second, b);
    w_.Align();
    return w_.bytes;
  }

  /// The bits so far, for hand-made frames.
  zkaudec::testing::BitWriter& Bits() { return w_; }

  void BlockLength(uint32_t length) {
    static constexpr uint32_t kLengths[] = {4096, 2048, 1024, 512, 256};
    for (uint32_t ones = 0; ones < 5; ++ones) {
      if (length == kLengths[ones]) {
        w_.Put((1u << (ones + 1)) - 2, ones + 1);
        return;
      }
    }
    w_.Put(length == 64 ? 0x3E : 0x3F, 6);
  }

  void Symbol(const SyntheticCode& code, uint32_t symbol) {
    w_.Put(code.words[symbol].bits, code.words[symbol].length);
  }

  void Escape(uint32_t value) {
    const uint64_t number = uint64_t{value} + 1;
    uint32_t zeros = 0;
    while (number >> (zeros + 1) != 0) ++zeros;
    w_.Put(0, zeros).Put(number, zeros + 1);
  }

  // A value of range r with `extra` bits below it, split into its symbol and what follows the symbol.
  struct Split {
    uint32_t symbol;
    bool escaped;
    uint32_t escape;
    uint32_t low;
  };
  static Split SplitValue(int64_t value, int64_t r, uint32_t extra) {
    const int64_t high = value >> extra;
    const uint32_t low = static_cast<uint32_t>(value & ((int64_t{1} << extra) - 1));
    if (high <= -r) return {0, true, static_cast<uint32_t>(-r - high), low};
    if (high >= r) return {static_cast<uint32_t>(2 * r), true, static_cast<uint32_t>(high - r), low};
    return {static_cast<uint32_t>(high + r), false, 0, low};
  }
  void Rest(const Split& s, uint32_t extra) {
    if (s.escaped) Escape(s.escape);
    if (extra > 0) w_.Put(s.low, extra);
  }
  void Value(const SyntheticCode& code, int64_t value, int64_t r, uint32_t extra) {
    const Split s = SplitValue(value, r, extra);
    Symbol(code, s.symbol);
    Rest(s, extra);
  }

  void RallChannel(uint32_t setIndex, const ChannelPlan& plan, const std::vector<int32_t>& values) {
    const SyntheticSet& set = tables_.sets[setIndex];
    const uint32_t p = plan.filterParameter;
    Symbol(set.filterParameters, p);
    const uint32_t width = setIndex == 2 ? 17 : 16;
    if (p == 642) {
      for (int32_t v : values) w_.Put(static_cast<uint32_t>(v) & ((1u << width) - 1), width);
      return;
    }
    Value(set.bias, plan.bias, 127, 4);
    if (p == 0) return;
    std::vector<int64_t> residual(values.begin(), values.end());
    for (int64_t& r : residual) r -= plan.bias;
    if (p >= 2) {
      const uint32_t f = (p - 2) / 64, n = (p - 2) % 64 + 1;
      Coefficients(set, f, plan.coefficients);
      const std::vector<int64_t> x = residual;
      const int64_t highest = (int64_t{1} << width) - 1;
      for (std::size_t i = 1; i < x.size(); ++i) {
        uint32_t acc = 0;
        for (std::size_t j = 0; j < std::min<std::size_t>(n, i); ++j)
          acc += static_cast<uint32_t>(plan.coefficients[j]) * static_cast<uint32_t>(x[i - 1 - j]);
        const int32_t sum = static_cast<int32_t>(acc);
        const int64_t half = int64_t{1} << (f + 2);
        const int32_t rounded = static_cast<int32_t>(static_cast<uint32_t>(sum + (sum >= 0 ? half : half - 1)));
        residual[i] = x[i] - std::clamp<int64_t>(rounded >> (f + 3), -highest - 1, highest);
      }
    }
    const uint32_t c = plan.codingMode;
    Symbol(set.codingMode, c);
    for (std::size_t i = 0; i < residual.size(); i += 2) {
      if (c < 15) {
        const Split u = SplitValue(residual[i], 6, 0), v = SplitValue(residual[i + 1], 6, 0);
        Symbol(set.shortPairs[c], u.symbol * 13 + v.symbol);
        Rest(u, 0);
        Rest(v, 0);
      } else {
        const uint32_t q = (c / 5 - 3) / 2, extra = q <= 9 ? q : (c % 5 == 2 ? 10 : 9);
        const Split u = SplitValue(residual[i], 10, extra), v = SplitValue(residual[i + 1], 10, extra);
        Symbol(set.longPairs[c - 15], u.symbol * 21 + v.symbol);
        Rest(u, extra);
        Rest(v, extra);
      }
    }
  }

  // Each coefficient is sent as its sum with the one before it, less 12 << f after a zero context.
  void Coefficients(const SyntheticSet& set, uint32_t f, const std::vector<int32_t>& coefficients) {
    int32_t context = 0;
    int64_t previous = 0;
    for (int32_t c : coefficients) {
      if (context == 0) previous -= int64_t{12} << f;
      Value(set.coefficients[f][context + 5], c + previous, 21, f);
      previous = c;
      const int64_t g = previous >> f;
      int32_t bits = 0;
      for (int64_t m = g < 0 ? -g : g; m != 0; m >>= 1) ++bits;
      context = static_cast<int32_t>(g < 0 ? -std::min(bits, 5) : std::min(bits, 5));
    }
  }

 private:
  const SyntheticTables& tables_;
  zkaudec::testing::BitWriter w_;
};

}  // namespace zkaudec::ralf::testing
