// For the standard engine's tests: a writer of frames and packets in its syntax, with the synthetic code tables.
#pragma once

#include "decoders/wma/standard/standard.h"
#include "decoders/wma/state.h"
#include "decoders/wma/tests/bit_writer.h"
#include "decoders/wma/tests/synthesis_model.h"
#include "decoders/wma/tests/synthetic_tables.h"

#include <zkaudec/wma.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <vector>

namespace zkaudec::wma::test {

using Bytes = std::vector<uint8_t>;

// One block as the writer codes it. Levels are dense, one per coefficient from the block's coefficient start.
struct Block {
  // Must be the frame length divided by a power of two, because Code and Layout work from bit
  // widths alone.
  uint32_t length;
  bool midSide = false;
  bool coded[2] = {true, true};
  // At least 1, since the writer codes gain - 1 unsigned and 0 would wrap round.
  uint32_t gain = 100;
  // Leave this true until the frame has had a short block: before that no flag is written, so a
  // reader could not tell that the exponents were left out.
  bool exponentsPresent = true;
  std::vector<int32_t> exponents[2];  // one per band of the block's layout
  std::vector<int32_t> levels[2];
  bool noiseBand[2][kMaxBands] = {};
  int32_t noiseLevel[2][kMaxBands] = {};
  uint32_t lsp[2][kLspCount] = {};
};

struct Frame {
  std::vector<Block> blocks;
};

// Writes frames in the syntax of a decoder's stream constants, which it reads from an opened decoder's state.
class StreamWriter {
 public:
  // Keeps references to the state and its engine, so the decoder must be open already and must
  // outlive the writer.
  explicit StreamWriter(const WmaDecState& s) : s_(s), e_(*s.standard) {}

  // `blockCodes`: whether the frame's first block carries the previous and current lengths. `nextAfter` is the
  // length of the block that follows the frame.
  void WriteFrame(BitWriter& w, const Frame& f, uint32_t previous, bool blockCodes, uint32_t nextAfter) {
    const Synthetic& set = SyntheticSet();
    uint32_t shortBlocks = 0;
    for (size_t b = 0; b < f.blocks.size(); ++b) {
      const Block& k = f.blocks[b];
      const uint32_t next = b + 1 < f.blocks.size() ? f.blocks[b + 1].length : nextAfter;
      if (e_.variableBlocks) {
        if (blockCodes && b == 0) {
          w.Put(Code(previous), e_.blockCodeBits);
          w.Put(Code(k.length), e_.blockCodeBits);
        }
        // Each block announces only the length of its successor. Its own came with the block
        // before, which is why a frame that cannot rely on that one carries the previous and
        // current lengths as well.
        w.Put(Code(next), e_.blockCodeBits);
        // Counted before the exponent flag is written, so the first short block of a frame already
        // has the flag.
        if (k.length < s_.frameLength) ++shortBlocks;
      }
      const uint32_t channels = s_.channels;
      if (channels == 1) {
        w.Put(k.coded[0], 1);
      } else {
        w.Put(k.midSide, 1);
        w.Put(k.coded[0], 1);
        w.Put(k.coded[1], 1);
      }
      const bool any = k.coded[0] || (channels == 2 && k.coded[1]);
      const WmaDecStdBandLayout& bands = Layout(k.length);
      if (!any) {
        if (!e_.huffmanExponents) WriteLsp(w, k, channels, shortBlocks == 0);
        continue;
      }
      // Chunks of 127 mean that more follows, and a smaller one ends the gain. A gain of 260 gives
      // 127, 127, 5; a gain of 128 gives 127 and then a closing 0.
      for (uint32_t g = k.gain - 1;; g -= 127) {
        w.Put(std::min<uint32_t>(g, 127), 7);
        if (g < 127) break;
      }
      if (e_.noise) {
        const Limits l = LimitsOf(k.length);
        for (uint32_t c = 0; c < channels; ++c) {
          if (!k.coded[c]) continue;
          for (uint32_t j = l.firstNoiseBand; j < bands.count; ++j) {
            // A band that starts exactly at the coefficient end still gets its flag; only one that
            // starts past it stops the loop.
            if (std::max<uint32_t>(bands.edges[j], l.noiseStart) > l.end) break;
            w.Put(k.noiseBand[c][j], 1);
          }
        }
        // A second pass, because the flags of both channels precede the first level. It does not
        // test the coefficient end, so set flags only on bands that the pass above reaches.
        for (uint32_t c = 0; c < channels; ++c) {
          if (!k.coded[c]) continue;
          bool first = true;
          int32_t previousLevel = 0;
          for (uint32_t j = l.firstNoiseBand; j < bands.count; ++j) {
            if (!k.noiseBand[c][j]) continue;
            // Levels 70 and 64 become 89 in 7 bits, then noise symbol 64 - 70 + 18 = 12. Unflagged
            // bands in between do not change the level that the difference is taken from.
            if (first)
              w.Put(uint32_t(k.noiseLevel[c][j] + 19), 7);
            else
              w.Put(set.noiseCode[uint32_t(k.noiseLevel[c][j] - previousLevel + 18)]);
            previousLevel = k.noiseLevel[c][j];
            first = false;
          }
        }
      }
      if (e_.variableBlocks && shortBlocks > 0) w.Put(k.exponentsPresent, 1);
      if (e_.huffmanExponents) {
        for (uint32_t c = 0; c < channels && k.exponentsPresent; ++c) {
          if (!k.coded[c]) continue;
          for (uint32_t j = 0; j < bands.count; ++j) {
            const int32_t v = k.exponents[c][j];
            // Five bits from 10 limit the first exponent of version 1 to 10 to 41.
            if (j == 0 && s_.version == 1)
              w.Put(uint32_t(v - 10), 5);
            else if (j == 0)
              w.Put(set.exponentCode[uint32_t(v + 24)]);
            else
              w.Put(set.exponentCode[uint32_t(v - k.exponents[c][j - 1] + 60)]);
          }
        }
      } else {
        WriteLsp(w, k, channels, k.exponentsPresent);
      }
      // Width of an escaped level. It has to agree with the width the decoder derives from the
      // same gain, or everything after the first escape is misread.
      const uint32_t bits = k.gain < 15 ? 13 : k.gain < 32 ? 12 : k.gain < 40 ? 11 : k.gain < 45 ? 10 : 9;
      for (uint32_t c = 0; c < channels; ++c) {
        if (!k.coded[c]) continue;
        WriteLevels(w, k.levels[c], bits);
        if (s_.version == 1) w.Align();
      }
    }
  }

  const WmaDecStdBandLayout& Layout(uint32_t length) const {
    // The index is the base-2 logarithm of frame length over block length: 512 in a frame of 2048
    // gives 12 - 10 = 2.
    return e_.layouts[std::bit_width(s_.frameLength) - std::bit_width(length)];
  }
  struct Limits {
    uint32_t start, end, noiseStart, firstNoiseBand;
  };
  Limits LimitsOf(uint32_t length) const {
    // The limits function stores its results in the engine it is given and can switch noise off
    // there, so it runs on a scratch engine holding just the inputs copied here.
    WmaDecStdEngine copy_ = {};
    copy_.currentLength = length;
    copy_.frameCoefficientStart = e_.frameCoefficientStart;
    copy_.frameCoefficientEnd = e_.frameCoefficientEnd;
    copy_.noise = e_.noise;
    copy_.cutoff = e_.cutoff;
    std::copy(std::begin(e_.layouts), std::end(e_.layouts), std::begin(copy_.layouts));
    WmaDecStdBlockLimits(s_, copy_);
    return {copy_.blockCoefficientStart, copy_.blockCoefficientEnd, copy_.noiseStartBin, copy_.firstNoiseBand};
  }

 private:
  // Blocks of 256 in a frame of 2048 give a ratio of 8 and so code 3.
  uint32_t Code(uint32_t length) const { return uint32_t(std::bit_width(s_.frameLength / length) - 1); }

  void WriteLsp(BitWriter& w, const Block& k, uint32_t channels, bool present) {
    static constexpr uint32_t kWidths[kLspCount] = {3, 4, 4, 4, 4, 4, 4, 4, 3, 3};
    for (uint32_t c = 0; c < channels && present; ++c) {
      if (!k.coded[c]) continue;
      for (uint32_t i = 0; i < kLspCount; ++i) w.Put(k.lsp[c][i], kWidths[i]);
    }
  }

  void WriteLevels(BitWriter& w, const std::vector<int32_t>& levels, uint32_t bits) {
    const Synthetic& set = SyntheticSet();
    // The index just after the last nonzero level; runs of zeros are counted from here.
    uint32_t position = 0;
    const uint32_t runBits = uint32_t(std::bit_width(s_.frameLength) - 1);
    for (uint32_t i = 0; i < levels.size(); ++i) {
      if (levels[i] == 0) continue;
      const uint32_t run = i - position, level = uint32_t(std::abs(levels[i]));
      // Pairs of level and run without a symbol of their own go out as symbol 0, the escape,
      // followed by both values in plain bits.
      const auto found = set.symbolOf.find({level, run});
      if (found != set.symbolOf.end()) {
        w.Put(set.coefficientCode[found->second]);
      } else {
        w.Put(set.coefficientCode[0]);
        w.Put(level, bits);
        w.Put(run, runBits);
      }
      w.Put(levels[i] > 0, 1);
      position = i + 1;
    }
    // Symbol 1 ends the levels early. It is left out when the last level is nonzero, as the
    // position has then reached the count.
    if (position < levels.size()) w.Put(set.coefficientCode[1]);
  }

  const WmaDecState& s_;
  const WmaDecStdEngine& e_;
};

// Cuts a frame stream into packets of `blockAlign` bytes: sequence number, count of the frames that begin in the
// packet, the bits that finish the frame from the packet before, then the frames. `starts` are the frames' first
// bits in the stream.
inline std::vector<Bytes> Packetise(const BitWriter& stream, const std::vector<uint32_t>& starts, uint32_t blockAlign,
                                    uint32_t offsetBits) {
  std::vector<Bytes> packets;
  // Bits left for frame data after the two 4-bit header fields and the offset.
  const uint32_t payload = blockAlign * 8 - 8 - offsetBits;
  for (uint32_t at = 0, sequence = 0; at < stream.bits; at += payload, ++sequence) {
    const uint32_t end = std::min(at + payload, stream.bits);
    uint32_t count = 0, firstStart = end;
    for (uint32_t s : starts) {
      // Half-open, so a frame that starts on a packet boundary is counted once, in the later
      // packet.
      if (s >= at && s < end) {
        ++count;
        firstStart = std::min(firstStart, s);
      }
    }
    BitWriter p;
    p.Put(sequence & 15, 4);
    // Four bits hold at most 15 frame starts a packet.
    p.Put(count, 4);
    // With no frame beginning, the offset covers the whole packet.
    const uint32_t offset = count == 0 ? payload : firstStart - at;
    if (offset >> offsetBits) ADD_FAILURE() << "packets too large for the offset field";
    p.Put(offset, offsetBits);
    p.Append(stream, at, end - at);
    // Pads the last packet with zero bytes to the full size.
    p.bytes.resize(blockAlign);
    packets.push_back(p.bytes);
  }
  return packets;
}

}  // namespace zkaudec::wma::test
