#include "common/sample_store.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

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

}  // namespace
}  // namespace zkaudec
