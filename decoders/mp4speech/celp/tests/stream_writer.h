// Test streams for the CELP decoder: the configuration blocks of a layout (base layer, its classes, enhancement
// layers and the bandwidth layer).
#pragma once

#include "tests/support/bit_writer.h"

#include <cstdint>
#include <vector>

namespace zkaudec::mp4celp::testing {

using zkaudec::testing::BitWriter;

// What the writer needs of a configuration.
struct Layout {
  int objectType = 24, excitation = 0, rateMode = 0, configuration = 14, fineRate = 0, silence = 0, ep = 0;
  int enh = 0, bws = 0, bwsConfiguration = 0;
  // Derived widths.
  int subframes = 4, positionBits = 15, pulses = 5, enhPositionBits = 4, enhPulses = 2, bwsSubframes = 0,
      bwsPositionBits = 22, bwsPulses = 6;
};

inline std::vector<std::vector<uint8_t>> Blocks(const Layout& l) {
  auto one = [&](bool base, int bwsBlock) {
    BitWriter b;
    b.Put(uint32_t(l.objectType), 5).Put(l.rateMode ? 8 : 11, 4).Put(1, 4).Put(base, 1);
    if (base) {
      b.Put(uint32_t(l.excitation), 1).Put(uint32_t(l.rateMode), 1).Put(uint32_t(l.fineRate), 1);
      if (l.objectType == 24) b.Put(uint32_t(l.silence), 1);
      if (l.excitation) {
        b.Put(uint32_t(l.configuration), 3);
      } else {
        b.Put(uint32_t(l.configuration), 5).Put(uint32_t(l.enh), 2).Put(uint32_t(l.bws), 1);
      }
    } else {
      b.Put(uint32_t(bwsBlock), 1);
      b.Put(bwsBlock ? uint32_t(l.bwsConfiguration) : 0, 2);
    }
    if (l.objectType == 24) b.Put(uint32_t(l.ep), 2);
    return b.bytes;
  };
  std::vector<std::vector<uint8_t>> blocks(l.ep ? 5 : 1, one(true, 0));
  for (int j = 0; j < l.enh; ++j) blocks.push_back(one(false, 0));
  if (l.bws) blocks.push_back(one(false, 1));
  return blocks;
}

}  // namespace zkaudec::mp4celp::testing
