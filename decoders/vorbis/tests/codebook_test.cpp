// Code books: code word assignment, decode tables at every depth, values, and reading past the packet's end.
#include "decoders/vorbis/codebook.h"

#include "common/memory.h"
#include "decoders/vorbis/tests/builder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zkaudec::vorbis {
namespace {

using testing::BitWriter;
using testing::Book;

TEST(VorbisCodewords, LowestFreeCodeWordInEntryOrder) {
  struct Case {
    std::vector<uint8_t> lengths;
    bool ok;
    std::vector<uint32_t> msbFirst;  // expected code words, first bit most significant
  };
  const Case cases[] = {
      {{2, 4, 4, 4, 4, 2, 3, 3}, true, {0b00, 0b0100, 0b0101, 0b0110, 0b0111, 0b10, 0b110, 0b111}},
      {{1, 0, 3, 2, 3}, true, {0b0, 0, 0b100, 0b11, 0b101}},
      {{5}, true, {0}},           // a single entry: code word 0 of its length
      {{1, 1, 1}, false, {}},     // over-full
      {{2, 1, 2, 2}, false, {}},  // over-full after a longer code
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> codes(c.lengths.size());
    ASSERT_EQ(VorbisDecBuildCodewords(c.lengths.data(), uint32_t(c.lengths.size()), codes.data()),
              c.ok ? S_OK : CodecErrBadData);
    if (!c.ok) continue;
    for (size_t e = 0; e < c.lengths.size(); ++e) {
      if (c.lengths[e] == 0) continue;
      uint32_t reversed = 0;
      for (uint32_t i = 0; i < c.lengths[e]; ++i) reversed |= ((codes[e] >> i) & 1) << (c.lengths[e] - 1 - i);
      EXPECT_EQ(reversed, c.msbFirst[e]) << "entry " << e;
    }
  }
}

TEST(VorbisCodewords, LookupValuesAreTheLargestFittingRoot) {
  const uint32_t cases[][3] = {{1, 1, 1},         {81, 4, 3},  {80, 4, 2},  {65536, 16, 2},
                               {65536, 1, 65536}, {625, 4, 5}, {624, 4, 4}, {0, 2, 0}};
  for (const auto& c : cases) EXPECT_EQ(VorbisDecLookup1Values(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

double Value(VorbisDecPseudoFloat v) { return std::ldexp(double(v.mantissa), v.exponent); }

TEST(VorbisPseudoFloat, UnpacksAndAddsAsDoubles) {
  const double values[] = {1.0, -0.5, 3.25, 1e-6, -12345.75, 0.0};
  for (double a : values) {
    const VorbisDecPseudoFloat pa = VorbisDecPseudoFloatUnpack(testing::Float32(a));
    EXPECT_NEAR(Value(pa), a, std::fabs(a) * 1e-6);
    if (a != 0) {
      EXPECT_EQ(std::abs(pa.mantissa) >> 30, 1);
    }
    for (double b : values) {
      const VorbisDecPseudoFloat pb = VorbisDecPseudoFloatUnpack(testing::Float32(b));
      const double sum = Value(VorbisDecPseudoFloatAdd(pa, pb));
      EXPECT_NEAR(sum, Value(pa) + Value(pb), (std::fabs(a) + std::fabs(b)) * 1e-8) << a << " + " << b;
    }
  }
}

// The sum's exact bits, worked by hand from the rule: the operand of the larger exponent (the second when they are
// equal) is halved, the other rounded to its scale by d = the exponents' difference + 1 bits, and a sum below 2^30
// in magnitude is doubled once.
TEST(VorbisPseudoFloat, SumsRoundAndNormaliseOnce) {
  constexpr int32_t k30 = 1 << 30;
  struct Row {
    VorbisDecPseudoFloat a, b, sum;
  };
  const Row rows[] = {
      {{k30, 0}, {k30 + 2, -1}, {1610612738, 0}},           // 2^29 + (2^30 + 4) >> 2, doubled
      {{k30 + 2, -1}, {k30, 0}, {1610612738, 0}},           // either order
      {{k30, 30}, {k30, 0}, {k30 + 2, 30}},                 // d = 31: 2^31 >> 31 = 1 still lands
      {{k30, 31}, {k30, 0}, {k30, 31}},                     // d = 32: nothing lands; 2^29 doubled
      {{k30, 0}, {k30, 0}, {k30, 1}},                       // 2^29 + 2^29: already normal
      {{k30 + 1, 0}, {k30 + 2, 0}, {k30 + 2, 1}},           // equal exponents: the second halved, the first rounded
      {{-k30, 0}, {k30 + (1 << 29), -1}, {-(1 << 28), 0}},  // -2^29 + 3 x 2^27 = -2^27, doubled once only
      {{0, -9999}, {5 << 28, 3}, {5 << 28, 3}},             // zero gives the other unchanged
  };
  for (const Row& r : rows) {
    const VorbisDecPseudoFloat sum = VorbisDecPseudoFloatAdd(r.a, r.b);
    EXPECT_EQ(sum.mantissa, r.sum.mantissa) << r.a.mantissa << " " << r.a.exponent << " + " << r.b.mantissa;
    EXPECT_EQ(sum.exponent, r.sum.exponent) << r.a.mantissa << " " << r.a.exponent << " + " << r.b.mantissa;
  }
}

// Parses one book from a setup-like bit stream into a state of its own.
struct ParsedBook {
  HeapPtr<VorbisDecState> state = MakeOnHeap<VorbisDecState>();
  bool ok = false;
  const VorbisDecCodebook& book() const { return state->codebooks[0]; }
};

ParsedBook Parse(const Book& book) {
  BitWriter w;
  w.Put(0, 8);
  testing::WriteBook(w, book);
  ParsedBook parsed;
  VorbisDecReaderInit(parsed.state->reader, w.bytes().data(), uint32_t(w.bytes().size()));
  parsed.ok = VorbisDecParseCodebooks(*parsed.state) == S_OK;
  return parsed;
}

int32_t DecodeOne(const VorbisDecCodebook& book, const BitWriter& w) {
  VorbisDecPacketReader reader;
  VorbisDecReaderInit(reader, w.bytes().data(), uint32_t(w.bytes().size()));
  return VorbisDecHuffDecode(reader, book);
}

TEST(VorbisCodebook, LongCodesDecodeThroughSubtables) {
  // Lengths 1, 2, ..., 31, 32, 32: a full tree whose last codes need three levels of the 11-bit first level.
  Book book;
  for (uint8_t length = 1; length <= 32; ++length) book.lengths.push_back(length);
  book.lengths.push_back(32);
  const ParsedBook parsed = Parse(book);
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.book().firstLevelWidth, 11u);
  std::vector<uint32_t> codes(book.lengths.size());
  ASSERT_EQ(VorbisDecBuildCodewords(book.lengths.data(), uint32_t(codes.size()), codes.data()), S_OK);
  for (uint32_t e = 0; e < codes.size(); ++e) {
    BitWriter w;
    w.Put(codes[e], book.lengths[e]).Put(0x5A5A5A5A, 32);  // trailing bits must not matter
    EXPECT_EQ(DecodeOne(parsed.book(), w), int32_t(e)) << "entry " << e;
  }
}

TEST(VorbisCodebook, NarrowFirstLevelBelow25Bits) {
  Book book;
  for (uint8_t length = 1; length <= 24; ++length) book.lengths.push_back(length);
  book.lengths.push_back(24);
  const ParsedBook parsed = Parse(book);
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.book().firstLevelWidth, 8u);
  BitWriter w;
  w.Put(0xFFFFFF, 24);
  EXPECT_EQ(DecodeOne(parsed.book(), w), 24);
}

TEST(VorbisCodebook, EndOfPacketIsNotABadCode) {
  Book book;
  book.lengths = {1, 3, 3, 3, 3};  // codes 0, 100, 101, 110, 111
  const ParsedBook parsed = Parse(book);
  ASSERT_TRUE(parsed.ok);
  // One byte 0b11: after "0" x 6 the code "11" is cut by the end; zeros read past it must not make entry 3.
  BitWriter w;
  w.Put(0, 6).Code(0b11, 2);
  VorbisDecPacketReader reader;
  VorbisDecReaderInit(reader, w.bytes().data(), 1);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(VorbisDecHuffDecode(reader, parsed.book()), 0);
  EXPECT_EQ(VorbisDecHuffDecode(reader, parsed.book()), kCodeEnd);
  EXPECT_TRUE(VorbisDecReaderPastEnd(reader));
  EXPECT_EQ(VorbisDecHuffDecode(reader, parsed.book()), kCodeEnd);
}

TEST(VorbisCodebook, UnreachedSlotIsABadCode) {
  Book book;
  book.lengths = {2};  // a single used entry: code 00; 01, 10 and 11 lead nowhere
  const ParsedBook parsed = Parse(book);
  ASSERT_TRUE(parsed.ok);
  BitWriter w;
  w.Put(0b10, 2).Put(0, 8);
  EXPECT_EQ(DecodeOne(parsed.book(), w), kCodeBad);
}

TEST(VorbisCodebook, BooksWithoutUsedEntriesAreAccepted) {
  Book book;
  book.lengths = {0, 0, 0, 0};
  book.values = true;
  book.delta = 1;
  book.multiplicands = {0, 1, 0, 1};
  const ParsedBook parsed = Parse(book);
  ASSERT_TRUE(parsed.ok);
  BitWriter w;
  w.Put(0, 16);
  EXPECT_EQ(DecodeOne(parsed.book(), w), kCodeBad);
}

TEST(VorbisCodebook, SparseValuesAreKeptByEntryNumber) {
  // Entries 1 and 3 are used; the decode gives their entry numbers, which index their values.
  Book book;
  book.lengths = {0, 1, 0, 1};
  book.values = true;
  book.minimum = -2;
  book.delta = 1;
  book.valueBits = 3;
  book.multiplicands = {0, 1, 2, 5};
  const ParsedBook parsed = Parse(book);
  ASSERT_TRUE(parsed.ok);
  BitWriter w;
  w.Code(1, 1);
  const int32_t entry = DecodeOne(parsed.book(), w);
  EXPECT_EQ(entry, 3);
  EXPECT_EQ(parsed.book().integers[entry], 5 - 2);
  EXPECT_EQ(parsed.book().q24[entry], 3 << 24);
}

// A value of magnitude 1/4 is a mantissa of 2^30 at exponent -32: shifted right by 32 its integer is 0, or -1 when
// negative (the sign shifted in), while its Q24 form keeps it exactly.
TEST(VorbisCodebook, IntegersShiftOutPastTheWidth) {
  const std::pair<double, int32_t> rows[] = {{0.25, 0}, {-0.25, -1}, {0.375, 0}, {-0.375, -1}, {0.5, 0}};
  for (const auto& [value, integer] : rows) {
    Book book;
    book.lengths = {1};
    book.values = true;
    book.minimum = value;
    book.multiplicands = {0};
    const ParsedBook parsed = Parse(book);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.book().integers[0], integer) << value;
    EXPECT_EQ(parsed.book().q24[0], int32_t(value * (1 << 24))) << value;
  }
}

TEST(VorbisCodebook, ValuesOfEveryDimensionAndSequence) {
  // lookup1(9, 2) = 3: entry e takes multiplicands e mod 3 and e / 3; with sequenceP each adds to the last.
  for (bool sequence : {false, true}) {
    Book book;
    book.dimensions = 2;
    book.lengths.assign(9, 4);
    book.values = true;
    book.minimum = 0.5;
    book.delta = 1.5;
    book.valueBits = 2;
    book.sequenceP = sequence;
    book.multiplicands = {0, 2, 3};
    const ParsedBook parsed = Parse(book);
    ASSERT_TRUE(parsed.ok);
    for (uint32_t e = 0; e < 9; ++e) {
      const double first = 0.5 + 1.5 * book.multiplicands[e % 3];
      const double second = 0.5 + 1.5 * book.multiplicands[e / 3] + (sequence ? first : 0);
      EXPECT_EQ(parsed.book().q24[2 * e], int32_t(std::floor(first * (1 << 24))));
      EXPECT_EQ(parsed.book().q24[2 * e + 1], int32_t(std::floor(second * (1 << 24))));
      EXPECT_EQ(parsed.book().integers[2 * e + 1], int32_t(std::floor(second)));
    }
  }
}

TEST(VorbisCodebook, LargeBooksKeepWholeEntryNumbersAndOffsets) {
  // 65536 entries of 16 bits, two values each: entry numbers above 32767 and value offsets above 65535.
  Book book;
  book.dimensions = 2;
  book.lengths.assign(65536, 16);
  book.values = true;
  book.delta = 1;
  book.valueBits = 8;
  for (uint32_t m = 0; m < 256; ++m) book.multiplicands.push_back(m);
  const ParsedBook parsed = Parse(book);
  ASSERT_TRUE(parsed.ok);
  for (uint32_t entry : {0u, 40000u, 65535u}) {
    BitWriter w;
    w.Code(entry, 16);
    ASSERT_EQ(DecodeOne(parsed.book(), w), int32_t(entry));
    EXPECT_EQ(parsed.book().integers[2 * entry], int32_t(entry % 256));
    EXPECT_EQ(parsed.book().integers[2 * entry + 1], int32_t(entry / 256));
  }
}

TEST(VorbisCodebook, MalformedBooksFail) {
  auto fails = [](Book book, uint32_t entriesOverride, uint32_t dimensions, uint32_t lookupType) {
    BitWriter w;
    w.Put(0, 8).Put(0x564342, 24).Put(dimensions, 16).Put(entriesOverride, 24).Put(0, 1).Put(0, 1);
    for (uint32_t e = 0; e < entriesOverride && e < 64; ++e) w.Put(book.lengths.empty() ? 0 : book.lengths[0], 5);
    w.Put(lookupType, 4).Put(0, 64);
    HeapPtr<VorbisDecState> state = MakeOnHeap<VorbisDecState>();
    VorbisDecReaderInit(state->reader, w.bytes().data(), uint32_t(w.bytes().size()));
    return VorbisDecParseCodebooks(*state);
  };
  Book ones;
  ones.lengths = {0};  // length field 0 = 1 bit
  EXPECT_EQ(fails(ones, 65537, 1, 0), CodecErrBadData);
  EXPECT_EQ(fails(ones, 2, 0, 0), CodecErrBadData);
  EXPECT_EQ(fails(ones, 2, 17, 0), CodecErrBadData);
  EXPECT_EQ(fails(ones, 2, 1, 2), CodecErrBadData);
  EXPECT_EQ(fails(ones, 3, 1, 0), CodecErrBadData);  // three codes of one bit
  EXPECT_EQ(fails(ones, 2, 1, 0), S_OK);
}

}  // namespace
}  // namespace zkaudec::vorbis
