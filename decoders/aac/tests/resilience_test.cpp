// The error-resilience tools on hand-built bits: reversible scale factors that meet a forbidden code, and
// codeword reordering whose codewords spread over several segments, or whose one section fills the frame.
#include "common/codec.h"
#include "decoders/aac/hcr.h"
#include "decoders/aac/ics.h"
#include "decoders/aac/tests/test_channel.h"
#include "tests/support/bit_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zkaudec::aac::testing {
namespace {

using zkaudec::testing::BitWriter;

// Bits written as text; spaces only separate the fields.
void PutBits(BitWriter& w, const std::string& bits) {
  for (char b : bits)
    if (b != ' ') w.Put(b == '1', 1);
}
uint32_t BitCount(const std::string& bits) {
  return static_cast<uint32_t>(std::count_if(bits.begin(), bits.end(), [](char b) { return b != ' '; }));
}

AacDecReader ReaderOver(const std::vector<uint8_t>& bytes) {
  AacDecReader r;
  AacDecReaderInit(r, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return r;
}

// Reversible scale factors of four codebook-1 bands from a global gain of 100. The symbols, from the standard's
// code: +2 is 11011, +1 is 111, 0 is 0, +7 is 1100011 (then an escape: 3 is 010), and 110010 and 100000000 are
// forbidden. A forbidden symbol, or +7 without escapes, ends the decode: that band and every later one are 0 and
// the channel fails.
TEST(AacRvlcSymbols, AForbiddenCodeEndsTheDecode) {
  struct Row {
    const char* what;
    std::string symbols, escapes;
    int16_t expected[4];
    bool fails;
  };
  const Row rows[] = {
      {"valid symbols", "11011 111 0 111", "", {102, 103, 103, 104}, false},
      {"a six-bit forbidden code", "11011 110010 111 111", "", {102, 0, 0, 0}, true},
      {"a nine-bit forbidden code", "111 0 100000000 111", "", {101, 101, 0, 0}, true},
      {"an escape", "11011 1100011 111 0", "010", {102, 112, 113, 113}, false},
      {"an escape symbol without escapes", "11011 1100011 111 0", "", {102, 0, 0, 0}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BitWriter w;
    w.Put(0, 1);    // sf_concealment
    w.Put(100, 8);  // rev_global_gain
    w.Put(BitCount(row.symbols), 9);
    w.Put(!row.escapes.empty(), 1);
    if (!row.escapes.empty()) w.Put(BitCount(row.escapes), 8);
    PutBits(w, row.symbols);
    PutBits(w, row.escapes);
    w.Put(0, 16);
    TestChannel ch;
    ch->ics.maxSfb = 4;
    ch->side.globalGain = 100;
    for (int b = 0; b < 4; ++b) ch->side.codebooks[b] = 1;
    AacDecReader r = ReaderOver(w.bytes);
    ASSERT_EQ(AacDecRvlcReadHeader(r, *ch.channel), 0);
    const int32_t result = AacDecRvlcDecode(r, *ch.channel);
    EXPECT_EQ(result != 0, row.fails) << result;
    for (int b = 0; b < 4; ++b) EXPECT_EQ(ch->side.bandValues[b], row.expected[b]) << b;
  }
}

// Eight short windows announce length_of_rvlc_sf in 11 bits; intensity positions of both intensity codebooks
// (14 and 15) run on one accumulator from 0: +2, +1 and -1 (101) give 2, 3 and 2.
TEST(AacRvlcSymbols, ShortWindowLengthsAndIntensityPositions) {
  struct Row {
    const char* what;
    bool eightShort;
    std::vector<uint8_t> books;
    std::string symbols;
    std::vector<int16_t> expected;
  };
  const Row rows[] = {
      {"short windows", true, {1, 1}, "11011 111", {102, 103}},
      {"intensity", false, {14, 15, 14}, "11011 111 101", {2, 3, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BitWriter w;
    w.Put(0, 1), w.Put(100, 8);
    w.Put(BitCount(row.symbols), row.eightShort ? 11 : 9);
    w.Put(0, 1);  // no escapes
    PutBits(w, row.symbols);
    w.Put(0, 16);
    TestChannel ch;
    if (row.eightShort) ch->ics.windowSequence = 2, ch->ics.windowGroupLength[0] = 8;
    ch->ics.maxSfb = static_cast<uint8_t>(row.books.size());
    ch->side.globalGain = 100;
    for (size_t b = 0; b < row.books.size(); ++b) ch->side.codebooks[b] = row.books[b];
    AacDecReader r = ReaderOver(w.bytes);
    ASSERT_EQ(AacDecRvlcReadHeader(r, *ch.channel), 0);
    ASSERT_EQ(AacDecRvlcDecode(r, *ch.channel), 0);
    for (size_t b = 0; b < row.books.size(); ++b) EXPECT_EQ(ch->side.bandValues[b], row.expected[b]) << b;
  }
}

int32_t Reorder(TestChannel& ch, const std::vector<uint8_t>& bytes) {
  auto state = std::make_unique<AacDecHcrState>();
  AacDecBandTables bands;
  EXPECT_EQ(AacDecSetBandTables(bands, 1024, 4), 0);
  AacDecReader r = ReaderOver(bytes);
  return AacDecHcrDecode(*state, *ch.channel, bands, r, 0);
}

// Eight codebook-1 codewords over four 7-bit segments. The priority codewords (0,0,0,1) 10100, (0,0,0,-1) 10010
// twice and (0,0,1,0) 10110 leave two bits in each segment. The second set, read backwards, is (0,0,0,0) three
// times, one bit each, and (0,1,0,0) 10011: codeword c of the set meets segment (c + t) mod 4 in trial t, so the
// last one takes 10 from the end of segment 3 in trial 0, then 0 from segment 0, 1 from segment 1 and 1 from
// segment 2 in trials 1 to 3.
TEST(AacHcrSets, CodewordsMoveOnToTheNextSegmentInEachTrial) {
  TestChannel ch;
  ch->ics.maxSfb = 8;
  ch->side.sectionCount = 1;
  ch->side.sectionLines[0] = 32;
  ch->side.sectionBooks[0] = 1;
  ch->side.reorderedLength = 28;
  ch->side.longestCodeword = 7;
  BitWriter w;
  PutBits(w, "1010000 1001010 1001010 1011001");
  w.Put(0, 4);
  ASSERT_EQ(Reorder(ch, w.bytes), 0);
  const int expected[32] = {0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 1, 0,
                            0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 1, 0, 0};
  for (int k = 0; k < 32; ++k) EXPECT_EQ(ch.spectrum[size_t(k)], expected[k]) << k;
}

// A section may hold from 1 to 1024 lines. One codebook-1 section over the whole frame, long or eight short
// windows (one group, 14 bands, the 4-line units of the windows in turn), decodes: 256 segments of 5 bits, each
// a 0 (four zero values) and four unused bits but the last, 10100, whose 1 is line 1023 in either order. A
// section of 0 or of 1025 lines fails the channel.
TEST(AacHcrSets, ASectionHoldsOneToTheWholeFrame) {
  BitWriter w;
  for (int i = 0; i < 255; ++i) PutBits(w, "00000");
  PutBits(w, "10100");
  w.Put(0, 8);
  for (bool shortWindows : {false, true}) {
    SCOPED_TRACE(shortWindows);
    TestChannel ch;
    if (shortWindows) {
      ch->ics.windowSequence = 2;
      ch->ics.maxSfb = 14;
      ch->ics.windowGroupLength[0] = 8;
      for (int b = 0; b < 14; ++b) ch->side.codebooks[b] = 1;
    } else {
      ch->ics.maxSfb = 49;
      ch->side.sectionCount = 1;
      ch->side.sectionLines[0] = 1024;
      ch->side.sectionBooks[0] = 1;
    }
    ch->side.reorderedLength = 256 * 5;
    ch->side.longestCodeword = 5;
    ASSERT_EQ(Reorder(ch, w.bytes), 0);
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(ch.spectrum[size_t(k)], k == 1023 ? 1 : 0) << k;
  }
  for (int lines : {0, 1025}) {
    TestChannel ch;
    ch->ics.maxSfb = 49;
    ch->side.sectionCount = 1;
    ch->side.sectionLines[0] = static_cast<uint16_t>(lines);
    ch->side.sectionBooks[0] = 1;
    ch->side.reorderedLength = 256 * 5;
    ch->side.longestCodeword = 5;
    EXPECT_EQ(Reorder(ch, w.bytes), CodecErrBadData) << lines;
  }
}

// Segments are as wide as the longest codeword, but no wider than the longest codeword of the segment's codebook:
// codebook 2's is 9 bits, so with a longest codeword of 11 the two codewords (0,0,0,1) 00111 and (1,0,0,0) 0010
// of one codebook-2 section sit in segments of 9 bits, at bits 0 and 9.
TEST(AacHcrSets, SegmentsAreNoWiderThanTheCodebooksLongestCodeword) {
  TestChannel ch;
  ch->ics.maxSfb = 2;
  ch->side.sectionCount = 1;
  ch->side.sectionLines[0] = 8;
  ch->side.sectionBooks[0] = 2;
  ch->side.reorderedLength = 18;
  ch->side.longestCodeword = 11;
  BitWriter w;
  PutBits(w, "00111 0000 0010 00000");
  w.Put(0, 6);
  ASSERT_EQ(Reorder(ch, w.bytes), 0);
  const int expected[8] = {0, 0, 0, 1, 1, 0, 0, 0};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(ch.spectrum[size_t(k)], expected[k]) << k;
}

// Noise and intensity sections hold no codewords: a codebook-1 section after one of them takes the first segment,
// and their lines stay 0. A channel without sections fails.
TEST(AacHcrSets, NoiseAndIntensitySectionsHoldNoCodewords) {
  for (uint8_t book : {13, 14, 15}) {
    TestChannel ch;
    ch->ics.maxSfb = 2;
    ch->side.sectionCount = 2;
    ch->side.sectionLines[0] = 4, ch->side.sectionBooks[0] = book;
    ch->side.sectionLines[1] = 4, ch->side.sectionBooks[1] = 1;
    ch->side.reorderedLength = 5;
    ch->side.longestCodeword = 5;
    BitWriter w;
    PutBits(w, "10100");  // (0,0,0,1)
    w.Put(0, 11);
    ASSERT_EQ(Reorder(ch, w.bytes), 0) << int(book);
    const int expected[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(ch.spectrum[size_t(k)], expected[k]) << int(book) << " " << k;
  }
  TestChannel none;
  none->ics.maxSfb = 2;
  none->side.reorderedLength = 5;
  none->side.longestCodeword = 5;
  EXPECT_EQ(Reorder(none, std::vector<uint8_t>(4, 0)), CodecErrBadData);
}

}  // namespace
}  // namespace zkaudec::aac::testing
