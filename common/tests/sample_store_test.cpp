#include "common/sample_store.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace zkaudec {
namespace {

// Three frames of two channels written at an even and an odd address, sample by sample and a frame at a time:
// the same bytes, in the processor's order, and not one byte outside the frames.
TEST(SampleStore, InterleavesAtAnyAddressAndStaysInside) {
  const int16_t planes[2][3] = {{1, -2, 0x1234}, {-32768, 32767, 0x0102}};
  for (int offset : {0, 1}) {
    for (bool byFrame : {false, true}) {
      alignas(4) std::array<uint8_t, 16> buffer;
      buffer.fill(0xEE);
      if (byFrame) {
        StoreStereo(buffer.data() + offset, 3, [&](uint32_t frame) {
          return std::array<int16_t, 2>{planes[0][frame], planes[1][frame]};
        });
      } else {
        StoreInterleaved(buffer.data() + offset, 3, 2,
                         [&](uint32_t frame, uint32_t channel) { return planes[channel][frame]; });
      }
      const int16_t expected[6] = {1, -32768, -2, 32767, 0x1234, 0x0102};
      for (int i = 0; i < 6; ++i) {
        uint8_t bytes[2];
        std::memcpy(bytes, &expected[i], 2);
        EXPECT_EQ(buffer[offset + 2 * i], bytes[0]) << offset << " " << byFrame << " " << i;
        EXPECT_EQ(buffer[offset + 2 * i + 1], bytes[1]) << offset << " " << byFrame << " " << i;
      }
      for (int i = 0; i < 16; ++i) {
        if (i < offset || i >= offset + 12) {
          EXPECT_EQ(buffer[i], 0xEE) << offset << " " << byFrame << " " << i;
        }
      }
    }
  }
}

// Two blocks into frames, through the word path (buffer and blocks on word boundaries, an odd count of frames
// leaving one over) and the sample path (any of the three off a word boundary): the same bytes, and none outside.
TEST(SampleStore, StoresAPairOfBlocksOnAndOffWordBoundaries) {
  alignas(4) const int16_t left[6] = {1, -2, 0x1234, -32768, 7, 0x0A0B};
  alignas(4) const int16_t right[6] = {32767, 0x0102, -1, 0, -300, 0x0C0D};
  struct Case {
    int outOffset, leftOffset, rightOffset;
  };
  for (const Case c : {Case{0, 0, 0}, Case{2, 0, 0}, Case{1, 0, 0}, Case{0, 1, 0}, Case{0, 0, 1}}) {
    const uint32_t frames = 5;
    alignas(4) std::array<uint8_t, 32> buffer;
    buffer.fill(0xEE);
    StorePair(buffer.data() + c.outOffset, frames, left + c.leftOffset, right + c.rightOffset);
    for (uint32_t f = 0; f < frames; ++f) {
      for (int ch = 0; ch < 2; ++ch) {
        const int16_t sample = ch == 0 ? left[c.leftOffset + f] : right[c.rightOffset + f];
        int16_t stored;
        std::memcpy(&stored, buffer.data() + c.outOffset + 4 * f + 2 * ch, 2);
        EXPECT_EQ(stored, sample) << c.outOffset << c.leftOffset << c.rightOffset << " frame " << f << " " << ch;
      }
    }
    for (int i = 0; i < 32; ++i) {
      if (i < c.outOffset || i >= c.outOffset + 4 * int(frames)) {
        EXPECT_EQ(buffer[i], 0xEE) << c.outOffset << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace zkaudec
