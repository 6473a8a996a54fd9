/*
 * Checks the bit reader against byte arrays whose bits can be followed by hand. The tests
 * initialise a reader, consume bits, and compare both the values and the counters: bitsLeft can
 * fall below zero after an over-read, while the used count stops at the end of the data. One
 * BitReader type serves both bit orders, so each Init goes with reads of its own family.
 */
#include "common/bit_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace zkaudec {
namespace {

// Data that starts `offset` bytes into an aligned word, fenced so that a stray access would show.
struct Placed {
  alignas(8) std::array<uint8_t, 64> room{};
  const uint8_t* Put(std::initializer_list<uint8_t> bytes, std::size_t offset) {
    std::copy(bytes.begin(), bytes.end(), room.begin() + 8 + offset);
    return room.data() + 8 + offset;
  }
};

TEST(BitReader, ReadsAcrossWordsFromAnyAlignment) {
  for (std::size_t offset = 0; offset < 4; ++offset) {
    Placed placed;
    const uint8_t* data = placed.Put({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11}, offset);
    BitReader r;
    ASSERT_EQ(BitReaderInit(r, data, 9), 0);
    // The first fill takes only the bytes up to the next 4-byte boundary, so offset 3 leaves 8
    // bits cached. At each offset the 32-bit read below crosses into the next word.
    EXPECT_EQ(r.cacheBits, int32_t(32 - 8 * offset));
    EXPECT_EQ(BitReaderRead(r, 4), 0x1u);
    EXPECT_EQ(BitReaderRead(r, 32), 0x23456789u);
    EXPECT_EQ(BitReaderPeek(r, 12), 0xABCu);
    EXPECT_EQ(BitReaderRead(r, 28), 0xABCDEF0u);
    EXPECT_EQ(BitReaderRead(r, 8), 0x11u);
    EXPECT_EQ(r.bitsLeft, 0);
    EXPECT_EQ(BitReaderReadBit(r), 0u);
    EXPECT_EQ(r.bitsLeft, -1);
    EXPECT_EQ(BitReaderBitsUsed(r), 72u);
  }
}

TEST(BitReader, ThreeBytesOneIntoAWord) {
  Placed placed;
  const uint8_t* data = placed.Put({0xAB, 0xCD, 0xEF}, 1);
  BitReader r;
  ASSERT_EQ(BitReaderInit(r, data, 3), 0);
  EXPECT_EQ(r.cacheBits, 24);
  EXPECT_EQ(BitReaderRead(r, 24), 0xABCDEFu);
  EXPECT_EQ(r.bitsLeft, 0);
}

TEST(BitReader, OverReadIsStickyAndReturnsZero) {
  const uint8_t data[] = {0xFF};
  BitReader r;
  ASSERT_EQ(BitReaderInit(r, data, 1), 0);
  BitReaderRead(r, 3);
  EXPECT_EQ(BitReaderRead(r, 8), 0u);
  // Three of 8 bits were read, so asking for 8 more takes the count to 5 - 8 = -3.
  EXPECT_EQ(r.bitsLeft, -3);
  EXPECT_EQ(BitReaderRead(r, 1), 0u);  // although 5 bits had remained
  EXPECT_EQ(BitReaderBitsUsed(r), 8u);
}

TEST(BitReader, PeekNeedsAllItsBits) {
  const uint8_t data[] = {0xA5};
  BitReader r;
  ASSERT_EQ(BitReaderInit(r, data, 1), 0);
  EXPECT_EQ(BitReaderPeek(r, 8), 0xA5u);
  BitReaderRead(r, 1);
  // Seven bits remain, so a peek of 8 gives 0 instead of a partial value, and consumes nothing.
  EXPECT_EQ(BitReaderPeek(r, 8), 0u);
  EXPECT_EQ(r.bitsLeft, 7);
}

TEST(BitReader, SkipAndAlign) {
  std::vector<uint8_t> data(16);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  BitReader r;
  ASSERT_EQ(BitReaderInit(r, data.data(), 16), 0);
  BitReaderRead(r, 3);
  BitReaderAlign(r);
  EXPECT_EQ(BitReaderBitsUsed(r), 8u);
  BitReaderAlign(r);
  EXPECT_EQ(BitReaderBitsUsed(r), 8u);
  BitReaderSkip(r, 64);  // ends exactly on a word boundary
  EXPECT_EQ(BitReaderRead(r, 8), 9u);
  BitReaderSkip(r, 100);
  // 80 bits were used before this skip: 8 up to the aligned byte, 64 skipped, 8 read.
  EXPECT_EQ(r.bitsLeft, 128 - 80 - 100);
  EXPECT_EQ(BitReaderRead(r, 1), 0u);

  BitReader lsb;
  ASSERT_EQ(LsbBitReaderInit(lsb, data.data(), 5), 0);
  LsbBitReaderSkip(lsb, 100);
  // The 40 bits run out, and this skip stops at zero where the other one goes negative.
  EXPECT_EQ(lsb.bitsLeft, 0);
}

TEST(BitReader, LeastSignificantFirst) {
  const uint8_t data[] = {0x01, 0x80};
  BitReader r;
  ASSERT_EQ(LsbBitReaderInit(r, data, 2), 0);
  EXPECT_EQ(LsbBitReaderRead(r, 1), 1u);
  EXPECT_EQ(LsbBitReaderRead(r, 15), 0x4000u);
  ASSERT_EQ(BitReaderInit(r, data, 2), 0);
  EXPECT_EQ(BitReaderRead(r, 16), 0x0180u);

  const uint8_t words[] = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE};
  // From the second byte on, the five bytes form 0xDEF0123456, taken from its low end: 6, then
  // 0xEF012345, then 0xD.
  ASSERT_EQ(LsbBitReaderInit(r, words + 1, 5), 0);
  EXPECT_EQ(LsbBitReaderRead(r, 4), 0x6u);
  EXPECT_EQ(LsbBitReaderRead(r, 32), 0xEF012345u);
  EXPECT_EQ(LsbBitReaderRead(r, 4), 0xDu);
  EXPECT_EQ(r.bitsLeft, 0);
}

TEST(BitReader, RefusesEmptyAndOversizedData) {
  const uint8_t data[1] = {};
  BitReader r;
  r.size = 77;
  EXPECT_EQ(BitReaderInit(r, nullptr, 1), -1);
  EXPECT_EQ(BitReaderInit(r, data, 0), -1);
  EXPECT_EQ(r.size, 77u);  // untouched
  // Only the size is looked at before refusing, so a large size needs no buffer behind it.
  EXPECT_EQ(BitReaderInit(r, data, 1u << 28), -1);
  // 1 << 28 bytes are 2^31 bits, one more than a signed 32-bit count holds; this refusal clears
  // size, unlike the two above.
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(LsbBitReaderInit(r, data, 1u << 28), -1);
}

}  // namespace
}  // namespace zkaudec
