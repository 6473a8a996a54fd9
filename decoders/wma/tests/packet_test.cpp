// Joining frames' bits in the frame buffer.
#include "decoders/wma/packet.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zkaudec::wma {
namespace {

uint32_t BitAt(const uint8_t* bytes, uint32_t i) { return bytes[i / 8] >> (7 - i % 8) & 1; }

TEST(WmaPacket, AppendTakesTheBitsFromAnyPlace) {
  // From every bit of a byte, onto every bit of a byte, any count: the bits follow those already there, and the
  // reader moves on by the count. The source is its own block, so that a read past it is seen.
  std::mt19937 random(5);
  const std::vector<uint8_t> source = [&] {
    std::vector<uint8_t> bytes(38);
    for (uint8_t& byte : bytes) byte = uint8_t(random());
    return bytes;
  }();
  for (uint32_t skip = 0; skip < 16; ++skip) {
    for (uint32_t kept : {0u, 3u, 8u}) {
      for (uint32_t n : {1u, 7u, 8u, 9u, 64u, 301u - skip}) {
        WmaDecFrameBuffer frame = {MakeArrayOnHeap<uint8_t>(48), 48, kept};
        for (uint32_t i = 0; i < 48; ++i) frame.storage[i] = 0xA5;
        BitReader r;
        BitReaderInit(r, source.data(), 38);
        r.bitsLeft = int32_t(skip + n);  // the data ends with the count
        BitReaderSkip(r, skip);
        ASSERT_TRUE(WmaDecFrameBufferAppend(r, n, frame));
        EXPECT_EQ(frame.bits, kept + n);
        EXPECT_EQ(r.bitsLeft, 0);
        for (uint32_t i = 0; i < kept + n; ++i) {
          const uint32_t expected = i < kept ? 0xA5u >> (7 - i % 8) & 1 : BitAt(source.data(), skip + i - kept);
          ASSERT_EQ(BitAt(frame.storage.get(), i), expected) << skip << " " << kept << " " << n << " bit " << i;
        }
      }
    }
  }
}

TEST(WmaPacket, TheFrameBufferDropsItsFirstBitsInPlace) {
  // As a drain that waits for the next packet does: the buffer's own bits after the first `used`, appended to it
  // from its start. The reader's budget ends with the buffered bits, before its last byte's end.
  std::mt19937 random(9);
  for (uint32_t used : {0u, 5u, 8u, 13u, 100u}) {
    WmaDecFrameBuffer frame = {MakeArrayOnHeap<uint8_t>(64), 64, 0};
    for (uint32_t i = 0; i < 64; ++i) frame.storage[i] = uint8_t(random());
    const std::vector<uint8_t> before(frame.storage.get(), frame.storage.get() + 64);
    const uint32_t bits = 64 * 8 - 3;
    BitReader r;
    BitReaderInit(r, frame.storage.get(), 64);
    r.bitsLeft = int32_t(bits);
    BitReaderSkip(r, used);
    ASSERT_TRUE(WmaDecFrameBufferAppend(r, bits - used, frame));
    ASSERT_EQ(frame.bits, bits - used);
    for (uint32_t i = 0; i < frame.bits; ++i) {
      ASSERT_EQ(BitAt(frame.storage.get(), i), BitAt(before.data(), used + i)) << used << " bit " << i;
    }
  }
}

}  // namespace
}  // namespace zkaudec::wma
