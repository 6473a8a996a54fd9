// The stages of an audio packet on hand-made set-ups: residues of many partitions and packets that end early,
// floor 1 value selection, floor 0 against its formula, line drawing, overlap and output.
#include "common/memory.h"
#include "decoders/vorbis/codebook.h"
#include "decoders/vorbis/floor.h"
#include "decoders/vorbis/headers.h"
#include "decoders/vorbis/packet.h"
#include "decoders/vorbis/residue.h"
#include "decoders/vorbis/setup.h"
#include "decoders/vorbis/tables/inverse_db.h"
#include "decoders/vorbis/tests/builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <utility>

namespace zkaudec::vorbis {
namespace {

using testing::BitWriter;
using testing::Book;

// A state opened from a setup whose books, floors and residues the caller writes; one mapping and mode follow.
HeapPtr<VorbisDecState> Open(uint32_t channels, uint32_t shortLog2, uint32_t longLog2, const std::vector<Book>& books,
                             const std::function<void(BitWriter&)>& floorsAndResidues) {
  BitWriter w = testing::SetupStart(books);
  floorsAndResidues(w);
  testing::WriteMappingAndMode(w);
  const auto block = testing::LengthPrefixed(testing::Identification(channels, 8000, shortLog2, longLog2), w.bytes());
  HeapPtr<VorbisDecState> state = MakeOnHeap<VorbisDecState>();
  if (Failed(VorbisDecParseHeaders(*state, block.data(), uint32_t(block.size())))) return nullptr;
  return state;
}

Book SingleEntry(uint32_t dimensions = 1, double value = 0) {
  Book book;
  book.dimensions = dimensions;
  book.lengths = {1};
  book.values = value != 0;
  book.minimum = value;
  book.multiplicands = {0};
  return book;
}

// Ends a set-up written up to its modes with one short mode on mapping 0 and parses it with an identification
// header of `channels` channels at 8 kHz in blocks of 128.
HeapPtr<VorbisDecState> WithOneShortMode(BitWriter& w, uint32_t channels) {
  w.Put(0, 6).Put(0, 1).Put(0, 16).Put(0, 16).Put(0, 8);
  w.Put(1, 1);
  const auto block = testing::LengthPrefixed(testing::Identification(channels, 8000, 7, 7), w.bytes());
  HeapPtr<VorbisDecState> state = MakeOnHeap<VorbisDecState>();
  EXPECT_EQ(VorbisDecParseHeaders(*state, block.data(), uint32_t(block.size())), S_OK);
  return state;
}

// A one-dimensional book of 16 entries of four bits each, entry e the value e - 8.
Book SixteenValues() {
  Book book;
  book.lengths.assign(16, 4);
  book.values = true;
  book.minimum = -8;
  book.delta = 1;
  book.valueBits = 4;
  for (uint32_t e = 0; e < 16; ++e) book.multiplicands.push_back(e);
  return book;
}

// 23 channels of 4096 lines as one interleaved residue 2 of 94208 single-value partitions: more partitions and
// positions than 16 bits hold. Each partition codes a class word and one value of 1, a bit each.
class WideResidue : public ::testing::Test {
 protected:
  static constexpr uint32_t kChannels = 23;
  static constexpr uint32_t kLines = 4096;
  static constexpr uint32_t kPartitions = kChannels * kLines;

  void SetUp() override {
    state_ = Open(kChannels, 8, 13, {SingleEntry(), SingleEntry(1, 1)}, [](BitWriter& w) {
      w.Put(0, 6);
      testing::WriteSimpleFloor1(w, 7, {30}, 0);
      w.Put(0, 6);
      testing::WriteResidue(w, 2, 0, kPartitions, 1, 0, 1);
    });
    ASSERT_NE(state_, nullptr);
  }

  bool Decode(uint32_t packetBytes) {
    packet_.assign(packetBytes, 0);
    VorbisDecReaderInit(state_->reader, packet_.data(), packetBytes);
    std::fill(state_->residueVectors, state_->residueVectors + kPartitions, 0);
    const bool skip[kChannels] = {};
    return VorbisDecResidue(*state_, state_->residues[0], state_->residueVectors, skip, kChannels, kLines) == 0;
  }

  int32_t At(uint32_t channel, uint32_t line) const { return state_->residueVectors[channel * kLines + line]; }

  HeapPtr<VorbisDecState> state_;
  std::vector<uint8_t> packet_;
};

TEST_F(WideResidue, EveryPartitionLands) {
  ASSERT_TRUE(Decode(kPartitions * 2 / 8));
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    for (uint32_t line = 0; line < kLines; ++line) ASSERT_EQ(At(ch, line), 1) << ch << " " << line;
  }
}

TEST_F(WideResidue, PacketEndingEarlyKeepsWhatWasDecoded) {
  const uint32_t decoded = 1000 * 8 / 2;  // 1000 bytes hold 4000 partitions
  ASSERT_TRUE(Decode(1000));
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    for (uint32_t line = 0; line < kLines; ++line) {
      ASSERT_EQ(At(ch, line), line * kChannels + ch < decoded ? 1 : 0) << ch << " " << line;
    }
  }
}

// Residue 2 over `count` channels of 128 lines: a book of `d` dimensions whose one code word (a single 0 bit)
// carries 1, 2, ..., d, so that interleaved position q of the residue's range holds (q - begin) mod d + 1, and goes
// to channel q mod count at line q / count (Vorbis I 8.6.2). Both the stereo layout of even offsets and books and
// the general one. A partition takes size / d code words: of a partition of 5 and a book of 2, the fifth value
// stays 0, and partitions start at odd offsets too.
TEST(VorbisResidue2, InterleavesAcrossTheChannels) {
  struct Row {
    uint32_t count, d, begin, end, partitionSize;
  };
  const Row rows[] = {{2, 2, 0, 256, 8}, {2, 4, 6, 198, 8}, {2, 1, 0, 256, 4},
                      {3, 2, 2, 362, 6}, {2, 2, 1, 201, 4}, {2, 2, 0, 250, 8},  // the last one's tail is no partition
                      {2, 2, 0, 250, 5}};
  constexpr uint32_t kLines = 128;
  for (const Row& r : rows) {
    Book values = SingleEntry(r.d, 1);
    values.sequenceP = true;
    HeapPtr<VorbisDecState> state = Open(r.count, 8, 8, {SingleEntry(), values}, [&](BitWriter& w) {
      w.Put(0, 6);
      testing::WriteSimpleFloor1(w, 7, {30}, 0);
      w.Put(0, 6);
      testing::WriteResidue(w, 2, r.begin, r.end, r.partitionSize, 0, 1);
    });
    ASSERT_NE(state, nullptr) << r.count << " " << r.d;
    const std::vector<uint8_t> packet(256, 0);
    for (int skipped = 0; skipped <= int(r.count) + 1; ++skipped) {
      // None, the first, ... every channel without residue, and then the last channel alone: only the one with
      // every channel skipped decodes nothing.
      bool skip[3] = {};
      if (skipped <= int(r.count)) {
        for (int v = 0; v < skipped; ++v) skip[v] = true;
      } else {
        skip[r.count - 1] = true;
      }
      std::fill(state->residueVectors, state->residueVectors + r.count * kLines, 0);
      VorbisDecReaderInit(state->reader, packet.data(), uint32_t(packet.size()));
      ASSERT_EQ(VorbisDecResidue(*state, state->residues[0], state->residueVectors, skip, r.count, kLines), 0);
      const bool none = skipped == int(r.count);
      // One class word of a bit and size / d code words of a bit for each partition of the one vector.
      const uint32_t partitions = (std::min(r.end, r.count * kLines) - r.begin) / r.partitionSize;
      const uint32_t bits = none ? 0 : partitions * (1 + r.partitionSize / r.d);
      EXPECT_EQ(state->reader.bitsLeft, int32_t(packet.size() * 8 - bits)) << r.count << " " << r.d << " " << skipped;
      const uint32_t last = r.begin + (r.end - r.begin) / r.partitionSize * r.partitionSize;
      for (uint32_t q = 0; q < r.count * kLines; ++q) {
        const uint32_t within = (q - r.begin) % r.partitionSize;  // the position within its partition
        const bool coded = !none && q >= r.begin && q < last && within < r.partitionSize / r.d * r.d;
        const int32_t expected = coded ? int32_t(within % r.d + 1) : 0;
        ASSERT_EQ(state->residueVectors[(q % r.count) * kLines + q / r.count], expected)
            << r.count << " " << r.d << " " << r.begin << " skipped " << skipped << " at " << q;
      }
    }
  }
}

// A code word that leads nowhere, as a class word or as a value, fails the packet in every residue type; books of
// one entry whose code word is 00 (so 10 is bad), over two vectors of 64 lines.
TEST(VorbisResidue, BadCodeWordsFail) {
  Book classes;
  classes.lengths = {2};
  Book values = SingleEntry(1, 1);
  values.lengths = {2};
  for (uint32_t type : {0u, 1u, 2u}) {
    HeapPtr<VorbisDecState> state = Open(2, 7, 7, {classes, values}, [&](BitWriter& w) {
      w.Put(0, 6);
      testing::WriteSimpleFloor1(w, 7, {30}, 0);
      w.Put(0, 6);
      testing::WriteResidue(w, type, 0, 64, 16, 0, 1);
    });
    ASSERT_NE(state, nullptr);
    // Types 0 and 1 read a class word for each vector first, type 2 one for its single vector.
    const uint32_t classWords = type == 2 ? 1 : 2;
    // Followed by a few bits or by many: the bad code word found with and without the end in sight (a packet
    // ending within the lookup's width is an end, not a bad code word).
    for (const auto& [badValue, padding] :
         {std::pair(false, 16), std::pair(false, 64), std::pair(true, 16), std::pair(true, 64)}) {
      BitWriter packet;
      if (badValue) {
        for (uint32_t k = 0; k < classWords; ++k) packet.Code(0, 2);
      }
      packet.Code(0b10, 2).Put(0, padding);
      VorbisDecReaderInit(state->reader, packet.bytes().data(), uint32_t(packet.bytes().size()));
      const bool skip[2] = {};
      EXPECT_EQ(VorbisDecResidue(*state, state->residues[0], state->residueVectors, skip, 2, 64), CodecErrBadData)
          << type << " " << badValue << " " << padding;
    }
  }
}

// Residues of every type over two vectors of 128 lines, with class words of two partitions in base 2 or 64 (a
// 2-bit or a 12-bit class book) and a value book of 16 entries whose code words run from 1 to 15 bits: entry e < 15
// is e ones and a zero, entry 15 fifteen ones. Odd classes use the value book. Its values are the base-r digits of
// the entry, r = floor(16^(1/d)) (lookup type 1 with multiplicands 0, 1, ..., r - 1). The packet is cut at every
// length: a code word lands when it ends within the packet, and nothing after the first one that does not.
TEST(VorbisResidue, CodeWordsOfEveryLengthUpToTheCut) {
  struct Row {
    uint32_t type, d, classifications;
  };
  const Row rows[] = {{0, 2, 2}, {1, 3, 64}, {2, 2, 64}, {2, 3, 2}, {1, 4, 2}, {0, 3, 64}};
  constexpr uint32_t kLines = 128, kCount = 2, kSize = 12;
  for (const Row& r : rows) {
    const uint32_t classBits = r.classifications == 2 ? 2 : 12;
    Book classbook;
    classbook.dimensions = 2;
    classbook.lengths.assign(size_t{1} << classBits, uint8_t(classBits));
    Book values;
    values.dimensions = r.d;
    for (uint8_t length = 1; length <= 15; ++length) values.lengths.push_back(length);
    values.lengths.push_back(15);
    const auto lookup = uint32_t(std::floor(std::pow(16.0, 1.0 / r.d) + 1e-9));
    values.values = true;
    values.delta = 1;
    values.valueBits = 4;
    for (uint32_t m = 0; m < lookup; ++m) values.multiplicands.push_back(m);
    const uint32_t end = r.type == 2 ? 240 : 120;
    HeapPtr<VorbisDecState> state = Open(kCount, 8, 8, {classbook, values}, [&](BitWriter& w) {
      w.Put(0, 6);
      testing::WriteSimpleFloor1(w, 7, {30}, 0);
      w.Put(0, 6).Put(r.type, 16).Put(0, 24).Put(end, 24).Put(kSize - 1, 24);
      w.Put(r.classifications - 1, 6).Put(0, 8);
      for (uint32_t c = 0; c < r.classifications; ++c) w.Put(c % 2, 3).Put(0, 1);
      for (uint32_t c = 1; c < r.classifications; c += 2) w.Put(1, 8);
    });
    ASSERT_NE(state, nullptr) << r.type << " " << r.d;

    // The packet, and where each vector position's values end in it.
    const uint32_t vectors = r.type == 2 ? 1 : kCount;
    const uint32_t partitions = end / kSize;
    const uint32_t step = kSize / r.d;
    std::vector<uint32_t> classes(vectors * partitions);
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) { return (seed = seed * 1103515245u + 12345u) / 65536 % n; };
    for (uint32_t& c : classes) c = next(r.classifications);
    BitWriter packet;
    std::vector<int32_t> value(kCount * kLines, 0);
    std::vector<uint32_t> endsAt(kCount * kLines, 0);
    for (uint32_t j = 0; j < partitions; j += 2) {
      for (uint32_t v = 0; v < vectors; ++v) {
        const uint32_t high = classes[v * partitions + j];
        const uint32_t low = j + 1 < partitions ? classes[v * partitions + j + 1] : 0;
        packet.Code(high * r.classifications + low, classBits);
      }
      for (uint32_t p = j; p < j + 2 && p < partitions; ++p) {
        for (uint32_t v = 0; v < vectors; ++v) {
          if (classes[v * partitions + p] % 2 == 0) continue;
          for (uint32_t k = 0; k < step; ++k) {
            const uint32_t e = next(16);
            packet.Code(e < 15 ? ((1u << e) - 1) << 1 : (1u << 15) - 1, e < 15 ? e + 1 : 15);
            uint32_t digits = e;
            for (uint32_t t = 0; t < r.d; ++t, digits /= lookup) {
              uint32_t at = 0;  // vector * kLines + line
              const uint32_t offset = p * kSize;
              if (r.type == 0) at = v * kLines + offset + k + t * step;
              if (r.type == 1) at = v * kLines + offset + k * r.d + t;
              if (r.type == 2) at = (offset + k * r.d + t) % kCount * kLines + (offset + k * r.d + t) / kCount;
              value[at] = int32_t(digits % lookup);
              endsAt[at] = packet.bits();
            }
          }
        }
      }
    }
    const std::vector<uint8_t>& bytes = packet.bytes();
    for (uint32_t cut = 0; cut <= bytes.size(); ++cut) {
      // Past the first code word that does not fit, nothing lands.
      uint32_t firstLost = ~0u;
      for (uint32_t at = 0; at < kCount * kLines; ++at) {
        if (endsAt[at] > cut * 8) firstLost = std::min(firstLost, endsAt[at]);
      }
      std::fill(state->residueVectors, state->residueVectors + kCount * kLines, 0);
      VorbisDecReaderInit(state->reader, bytes.data(), cut);
      const bool skip[kCount] = {};
      ASSERT_EQ(VorbisDecResidue(*state, state->residues[0], state->residueVectors, skip, kCount, kLines), 0);
      if (cut == bytes.size()) {
        EXPECT_EQ(state->reader.bitsLeft, int32_t(cut * 8 - packet.bits()));
      }
      for (uint32_t at = 0; at < kCount * kLines; ++at) {
        const int32_t expected = endsAt[at] != 0 && endsAt[at] < firstLost ? value[at] : 0;
        ASSERT_EQ(state->residueVectors[at], expected)
            << "type " << r.type << " d " << r.d << " cut " << cut << " at " << at;
      }
    }
  }
}

// How far into its vectors a residue can reach: the end for residues 0 and 1, and for residue 2 one past the line
// of its last interleaved position, end - 1, at (end - 1) / count; never past the vectors, nothing for a type that
// decodes nothing.
TEST(VorbisResidue, ExtentIsOnePastTheLastLineReached) {
  struct Row {
    uint32_t type, end, count, extent;
  };
  const Row rows[] = {{1, 100, 2, 100}, {0, 300, 1, 128},  {2, 240, 2, 120}, {2, 241, 2, 121},
                      {2, 10, 3, 4},    {2, 1000, 2, 128}, {3, 100, 2, 0}};
  for (const Row& r : rows) {
    VorbisDecResidueSetup residue = {};
    residue.type = r.type;
    residue.end = r.end;
    EXPECT_EQ(VorbisDecResidueExtent(residue, r.count, 128), r.extent) << r.type << " " << r.end << " " << r.count;
  }
}

// A floor 1 of one partition whose class has three values and eight subclass books: the 9-bit master book's entry
// picks them three bits at a time, and only slot 7 has a book, a sparse one with values.
class Floor1Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    Book master;
    master.lengths.assign(512, 9);
    Book sparse;
    sparse.lengths = {0, 1, 0, 1};
    sparse.values = true;
    sparse.delta = 1;
    sparse.valueBits = 3;
    sparse.multiplicands = {1, 2, 3, 4};
    state_ = Open(1, 7, 8, {master, sparse}, [](BitWriter& w) {
      w.Put(0, 6).Put(1, 16).Put(1, 5).Put(0, 4);  // floor 1, one partition of class 0
      w.Put(2, 3).Put(3, 2).Put(0, 8);             // three values, eight subclasses, master book 0
      for (int slot = 0; slot < 8; ++slot) w.Put(slot == 7 ? 2 : 0, 8);
      w.Put(0, 2).Put(7, 4).Put(20, 7).Put(40, 7).Put(90, 7);
      w.Put(0, 6);
      testing::WriteResidue(w, 1, 0, 64, 16, 1, -1);
    });
    ASSERT_NE(state_, nullptr);
  }

  VorbisDecFloorOutcome Read(const BitWriter& packet, uint32_t bytes, int32_t* y) {
    VorbisDecReaderInit(state_->reader, packet.bytes().data(), bytes);
    VorbisDecReadBits(state_->reader, 1);  // the nonzero flag, read by the curve decoder
    return VorbisDecReadFloor1Values(*state_, state_->floors[0].floor1, y);
  }

  HeapPtr<VorbisDecState> state_;
};

TEST_F(Floor1Selection, WholeMasterEntryAndEntryNumbers) {
  BitWriter packet;
  packet.Put(1, 1).Put(100, 8).Put(120, 8).Code(0x1C0, 9).Code(1, 1);  // selectors 0, 0, 7; then entry 3
  int32_t y[kMaxFloor1Points] = {};
  ASSERT_EQ(Read(packet, uint32_t(packet.bytes().size()), y), VorbisDecFloorOutcome::kCurve);
  EXPECT_EQ(y[0], 100);
  EXPECT_EQ(y[1], 120);
  EXPECT_EQ(y[2], 0);
  EXPECT_EQ(y[3], 0);
  EXPECT_EQ(y[4], 3);
}

TEST_F(Floor1Selection, PacketEndingInsideIsSilentNotAnError) {
  BitWriter packet;
  packet.Put(1, 1).Put(100, 8).Put(120, 8).Code(0x1C0, 9).Code(1, 1);
  int32_t y[kMaxFloor1Points] = {};
  for (uint32_t bytes : {1u, 2u, 3u}) EXPECT_EQ(Read(packet, bytes, y), VorbisDecFloorOutcome::kNoCurve) << bytes;
  std::vector<int32_t> vector(64, 7);
  VorbisDecReaderInit(state_->reader, packet.bytes().data(), 2);
  EXPECT_EQ(VorbisDecDecodeFloor1(*state_, state_->floors[0].floor1, vector.data(), 64),
            VorbisDecFloorOutcome::kNoCurve);
  EXPECT_EQ(vector[0], 7);  // untouched
}

TEST(VorbisFloor1, LineKeepsItsSlopeWhereTheVectorEnds) {
  const std::vector<int32_t> ones(200, 1);
  std::vector<int32_t> clipped(100), whole(200);
  VorbisDecRenderLine(0, 10, 200, 110, 100, ones.data(), clipped.data());
  VorbisDecRenderLine(0, 10, 200, 110, 200, ones.data(), whole.data());
  for (int x = 0; x < 100; ++x) ASSERT_EQ(clipped[x], whole[x]) << x;
  EXPECT_EQ(whole[0], kInverseDb[10]);
  EXPECT_EQ(whole[100], kInverseDb[60]);
  // Steps beyond the table are held at its ends; each amplitude multiplies its residue value modulo 2^32.
  const std::vector<int32_t> residue = {-3, 0, 0, 0, 0, 0, 0, 5};
  std::vector<int32_t> steep(8);
  VorbisDecRenderLine(0, -40, 8, 400, 8, residue.data(), steep.data());
  EXPECT_EQ(steep[0], int32_t(uint32_t(kInverseDb[0]) * uint32_t(-3)));
  EXPECT_EQ(steep[7], int32_t(uint32_t(kInverseDb[255]) * 5u));
}

// A floor 1 of points x = 0, 2^rangeBits and two more from a 16-entry book of 4-bit code words, drawn into the
// product with a residue ramp over 64 lines. Each row's used points, worked out by hand from the format's
// prediction (Vorbis I 7.2.4), give the expected lines y = y0 + trunc(dy (x - x0) / dx); a point that is not used
// takes no part, and past the last point the curve stays flat.
TEST(VorbisFloor1, CurveOfTheUsedPointsTimesTheResidue) {
  struct Point {
    int32_t x, y;
  };
  struct Row {
    uint32_t rangeBits;
    std::vector<uint32_t> xs;
    uint32_t code2, code3;
    int32_t y1;  // coded, of the point at 2^rangeBits; y0 is the curve's first over the multiplier
    std::vector<Point> curve;
    int32_t multiplier = 1;  // Y values are coded in 8, 7, 7 or 6 bits and predicted before it applies
  };
  const Row rows[] = {
      {8, {40, 100}, 0, 0, 200, {{0, 100}, {256, 200}}},              // both predicted, neither used
      {8, {40, 100}, 10, 0, 200, {{0, 100}, {40, 120}, {256, 200}}},  // 115 + 10 / 2
      {8, {40, 100}, 0, 7, 200, {{0, 100}, {40, 115}, {100, 134}}},   // 138 - 8 / 2 uses its neighbours
      {5, {8, 20}, 0, 0, 200, {{0, 100}, {32, 200}, {64, 200}}},      // flat from x = 32 to the end
      {8, {4, 100}, 14, 0, 200, {{0, 100}, {4, 108}, {256, 200}}},    // 101 + 14 / 2: two steps a line
      {8, {4, 100}, 15, 0, 200, {{0, 100}, {4, 93}, {256, 200}}},     // 101 - 16 / 2: falling steeply
      {8, {40, 100}, 9, 0, 2, {{0, 2}, {40, 9}, {256, 2}}},           // past the room of 4 below: the value itself
      {8, {40, 100}, 13, 0, 250, {{0, 250}, {40, 242}, {256, 250}}},  // past the room of 12 above: 256 - 13 - 1
      {8, {40, 100}, 12, 0, 250, {{0, 250}, {40, 243}, {256, 250}}},  // at the room of 12 above: 256 - 12 - 1
      {8, {40, 100}, 3, 0, 2, {{0, 2}, {40, 0}, {256, 2}}},           // within the room of 4 below: 2 - 4 / 2
      {8, {40, 100}, 1, 0, 200, {{0, 100}, {40, 114}, {256, 200}}},   // 115 - 2 / 2: the smallest offset
      {8, {40, 20}, 0, 6, 200, {{0, 100}, {20, 110}, {40, 115}, {256, 200}}},  // 107 + 6 / 2 uses its high neighbour
      {8, {40, 100}, 10, 0, 100, {{0, 100}, {40, 124}, {256, 200}}, 2},        // (57 + 10 / 2) x 2
  };
  constexpr uint32_t kLines = 64;
  Book book;
  book.lengths.assign(16, 4);
  std::vector<int32_t> residue(kLines);
  for (uint32_t x = 0; x < kLines; ++x) residue[x] = int32_t(x) - 20;
  for (const Row& r : rows) {
    HeapPtr<VorbisDecState> state = Open(1, 7, 7, {book}, [&](BitWriter& w) {
      w.Put(0, 6);
      testing::WriteSimpleFloor1(w, r.rangeBits, r.xs, 0, uint32_t(r.multiplier));
      w.Put(0, 6);
      testing::WriteResidue(w, 1, 0, 64, 16, 0, -1);
    });
    ASSERT_NE(state, nullptr);
    // The packet as it is, and followed by more of it: the values are read with and without the end in sight.
    for (uint32_t padding : {0u, 100u}) {
      BitWriter packet;
      const uint32_t yBits = r.multiplier == 1 ? 8 : 7;
      packet.Put(1, 1).Put(r.curve.front().y / r.multiplier, yBits).Put(r.y1, yBits).Code(r.code2, 4).Code(r.code3, 4);
      for (uint32_t bit = 0; bit < padding; bit += 25) packet.Put(0, 25);
      VorbisDecReaderInit(state->reader, packet.bytes().data(), uint32_t(packet.bytes().size()));
      std::vector<int32_t> points(VorbisDecFloor1PointsSize(4));
      ASSERT_EQ(VorbisDecDecodeFloor1(*state, state->floors[0].floor1, points.data(), kLines),
                VorbisDecFloorOutcome::kCurve);
      EXPECT_EQ(state->reader.bitsLeft, int32_t(packet.bytes().size() * 8 - (1 + 2 * yBits + 8)));
      std::vector<int32_t> spectrum(kLines, 7);
      VorbisDecDrawFloor1(points.data(), kLines, residue.data(), spectrum.data());
      for (size_t k = 0; k + 1 < r.curve.size(); ++k) {
        const Point a = r.curve[k], b = r.curve[k + 1];
        for (int32_t x = a.x; x < b.x && x < int32_t(kLines); ++x) {
          const int32_t y = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
          ASSERT_EQ(spectrum[x], int32_t(uint32_t(kInverseDb[y]) * uint32_t(residue[x])))
              << r.code2 << " " << r.code3 << " padding " << padding << " at " << x;
        }
      }
    }
  }
}

// Floor 0 of orders 4 and 3 with coefficients 0.9, 1.8, 2.7 and 3.6 radians (the last past pi, which folds back
// into the cosine table), against the curve's formula in double precision (Vorbis I 6.2.3), with its bark map
// computed here; positions whose map value lies within 10^-3 of a step are left out. A book number beyond the
// books selects book 0. The coefficients come as one vector of the whole order, or as vectors of one or two
// values, each starting from the last value of the one before.
TEST(VorbisFloor0, CurveFollowsItsFormula) {
  constexpr uint32_t kRate = 8000, kBarkSize = 64, kAmplitudeBits = 6, kOffset = 100, kBlock = 128;
  constexpr uint32_t kAmplitude = 40;
  auto bark = [](double x) { return 13.1 * std::atan(0.00074 * x) + 2.24 * std::atan(1.85e-8 * x * x) + 1e-4 * x; };
  for (const auto& orderAndDimensions : {std::pair{4u, 4u}, {3u, 3u}, {4u, 1u}, {4u, 2u}, {3u, 2u}}) {
    // Named copies, not a structured binding, so that the set-up's lambda may capture them.
    const uint32_t order = orderAndDimensions.first, dimensions = orderAndDimensions.second;
    // Two books: the curve below is book 0's; book 1's values would give another.
    Book book = SingleEntry(dimensions, 0.9), other = SingleEntry(dimensions, 0.4);
    book.sequenceP = other.sequenceP = true;
    HeapPtr<VorbisDecState> state = Open(1, 7, 8, {book, other}, [&](BitWriter& w) {
      w.Put(0, 6).Put(0, 16).Put(order, 8).Put(kRate, 16).Put(kBarkSize, 16).Put(kAmplitudeBits, 6);
      w.Put(kOffset, 8).Put(1, 4).Put(0, 8).Put(1, 8);
      w.Put(0, 6);
      testing::WriteResidue(w, 1, 0, 64, 16, 0, -1);
    });
    ASSERT_NE(state, nullptr);
    const VorbisDecFloor0& floor = state->floors[0].floor0;
    std::vector<int32_t> vector(64);
    for (uint32_t bookNumber : {0u, 2u, 3u}) {
      // A leading bit, then amplitude, book number (2 bits; 2 and 3 are out of range and select book 0) and the
      // code word, which is the packet's tenth bit.
      BitWriter packet;
      packet.Put(1, 1).Put(kAmplitude, kAmplitudeBits).Put(bookNumber, 2);
      for (uint32_t i = 0; i < order; i += dimensions) packet.Code(0, 1);
      // Cut before its code word, the floor is silent; whole, it gives its curve.
      for (uint32_t bytes : {1u, 2u}) {
        VorbisDecReaderInit(state->reader, packet.bytes().data(), bytes);
        VorbisDecReadBits(state->reader, 1);
        ASSERT_EQ(VorbisDecDecodeFloor0(*state, floor, 0, vector.data(), 64),
                  bytes == 1 ? VorbisDecFloorOutcome::kNoCurve : VorbisDecFloorOutcome::kCurve);
      }
      const double coefficients[4] = {0.9, 1.8, 2.7, 3.6};
      double worst = 0;
      int checked = 0;
      for (uint32_t j = 0; j < 64; ++j) {
        const double position = bark(double(j) * kRate / kBlock) * kBarkSize / bark(0.5 * kRate);
        if (std::fabs(position - std::round(position)) < 1e-3) continue;
        const double map = std::min(double(kBarkSize - 1), std::floor(position));
        ASSERT_EQ(floor.barkMap[0][j], int32_t(map)) << j;
        const double w = std::cos(M_PI * map / kBarkSize);
        double p, q;
        if (order % 2 == 0) {
          p = 0.5 * (1 - w);
          q = 0.5 * (1 + w);
        } else {
          p = 1 - w * w;
          q = 0.25;
        }
        for (uint32_t k = 0; k < order; ++k) (k % 2 ? p : q) *= 4 * std::pow(std::cos(coefficients[k]) - w, 2);
        const double expected = std::exp(
            0.11512925 * (kAmplitude * kOffset / ((std::pow(2.0, kAmplitudeBits) - 1) * std::sqrt(p + q)) - kOffset));
        // Q30 holds values below 2.0; the resonances of these coefficients go far above and saturate.
        if (expected >= 2) {
          EXPECT_EQ(vector[j], INT32_MAX) << order << " " << j;
        } else {
          worst = std::max(worst, std::fabs(vector[j] / double(1 << 30) / expected - 1));
        }
        ++checked;
      }
      EXPECT_GT(checked, 48) << order;
      EXPECT_LT(worst, 0.01) << order << " in vectors of " << dimensions << ", book " << bookNumber;
    }
  }
}

// Asked for fewer lines than its bark map covers, floor 0 writes the first curve values of the whole block and
// nothing after them: the lines past the vector keep their sentinel.
TEST(VorbisFloor0, CurveStopsAtTheLinesAskedFor) {
  Book book = SingleEntry(4, 0.9);
  book.sequenceP = true;
  HeapPtr<VorbisDecState> state = Open(1, 7, 8, {book}, [&](BitWriter& w) {
    w.Put(0, 6).Put(0, 16).Put(4, 8).Put(8000, 16).Put(64, 16).Put(6, 6);
    w.Put(100, 8).Put(0, 4).Put(0, 8);
    w.Put(0, 6);
    testing::WriteResidue(w, 1, 0, 64, 16, 0, -1);
  });
  ASSERT_NE(state, nullptr);
  const VorbisDecFloor0& floor = state->floors[0].floor0;
  ASSERT_EQ(floor.barkMapLength[0], 64u);
  BitWriter packet;
  packet.Put(40, 6).Put(0, 1).Code(0, 1);  // amplitude, book number (one bit for one book), code word
  constexpr int32_t kSentinel = 0x5A5A5A5A;
  auto decode = [&](uint32_t lines) {
    std::vector<int32_t> vector(64, kSentinel);
    VorbisDecReaderInit(state->reader, packet.bytes().data(), uint32_t(packet.bytes().size()));
    EXPECT_EQ(VorbisDecDecodeFloor0(*state, floor, 0, vector.data(), lines), VorbisDecFloorOutcome::kCurve);
    return vector;
  };
  const std::vector<int32_t> whole = decode(64);
  // An amplitude of 0 is no curve (the channel is unused), and the vector is left as it was.
  BitWriter silent;
  silent.Put(0, 6).Put(0, 1).Code(0, 1);
  std::vector<int32_t> untouched(64, kSentinel);
  VorbisDecReaderInit(state->reader, silent.bytes().data(), uint32_t(silent.bytes().size()));
  EXPECT_EQ(VorbisDecDecodeFloor0(*state, floor, 0, untouched.data(), 64), VorbisDecFloorOutcome::kNoCurve);
  EXPECT_EQ(untouched, std::vector<int32_t>(64, kSentinel));
  for (uint32_t lines : {1u, 21u, 40u, 63u}) {
    const std::vector<int32_t> part = decode(lines);
    for (uint32_t j = 0; j < 64; ++j) ASSERT_EQ(part[j], j < lines ? whole[j] : kSentinel) << lines << " " << j;
  }
}

// A mapping of two submaps sends each channel through the floor and residue of its own submap: a stereo packet
// whose channels take floor 0 and residue 0, and floor 1 and residue 1, comes out as the two mono packets of those
// floors and residues. Residue 0's one value is 1, residue 1's is 2; every code word is a single 0 bit.
TEST(VorbisSubmaps, EachChannelTakesItsSubmapsFloorAndResidue) {
  const std::vector<Book> books = {SingleEntry(), SingleEntry(1, 1), SingleEntry(1, 2)};
  // The floors differ in their X range (128 and 64), so that the same end points draw different curves.
  auto floor = [](BitWriter& w, int which) { testing::WriteSimpleFloor1(w, which == 0 ? 7 : 6, {30}, 0); };
  auto residue = [](BitWriter& w, int which) { testing::WriteResidue(w, 1, 0, 64, 16, 0, 1 + which); };
  auto open = [&](uint32_t channels, const std::function<void(BitWriter&)>& body) {
    BitWriter w = testing::SetupStart(books);
    body(w);
    return WithOneShortMode(w, channels);
  };
  HeapPtr<VorbisDecState> stereo = open(2, [&](BitWriter& w) {
    w.Put(1, 6), floor(w, 0), floor(w, 1);
    w.Put(1, 6), residue(w, 0), residue(w, 1);
    w.Put(0, 6).Put(0, 16).Put(1, 1).Put(1, 4).Put(0, 1).Put(0, 2);  // one mapping: two submaps, no coupling
    w.Put(0, 4).Put(1, 4);                                           // channel 0 in submap 0, channel 1 in 1
    w.Put(0, 8).Put(0, 8).Put(0, 8).Put(0, 8).Put(1, 8).Put(1, 8);   // their floors and residues
  });
  const int levels[2][2] = {{100, 80}, {60, 120}};  // each floor's end points
  std::vector<HeapPtr<VorbisDecState>> mono;
  for (int c = 0; c < 2; ++c) {
    mono.push_back(open(1, [&](BitWriter& w) {
      w.Put(0, 6), floor(w, c), w.Put(0, 6), residue(w, c);
      w.Put(0, 6).Put(0, 16).Put(0, 1).Put(0, 1).Put(0, 2).Put(0, 8).Put(0, 8).Put(0, 8);
    }));
  }
  ASSERT_TRUE(stereo && mono[0] && mono[1]);
  auto floorBits = [&](BitWriter& w, int c) { w.Put(1, 1).Put(levels[c][0], 8).Put(levels[c][1], 8).Put(0, 1); };
  BitWriter both, alone[2];
  both.Put(0, 1), floorBits(both, 0), floorBits(both, 1);
  for (int code = 0; code < 2 * 4 * 17; ++code) both.Put(0, 1);  // a class word and 16 values a partition
  for (int c = 0; c < 2; ++c) {
    alone[c].Put(0, 1), floorBits(alone[c], c);
    for (int code = 0; code < 4 * 17; ++code) alone[c].Put(0, 1);
  }
  auto decode = [](VorbisDecState& state, const BitWriter& packet, uint32_t channels) {
    std::vector<int16_t> pcm(channels * 128);
    uint32_t samples = 0;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(VorbisDecPacket(state, packet.bytes().data(), uint32_t(packet.bytes().size()),
                                reinterpret_cast<uint8_t*>(pcm.data()), samples),
                S_OK);
    }
    EXPECT_EQ(samples, 64u);
    return pcm;
  };
  const std::vector<int16_t> out = decode(*stereo, both, 2);
  for (int c = 0; c < 2; ++c) {
    const std::vector<int16_t> expected = decode(*mono[c], alone[c], 1);
    bool audible = false;
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(out[2 * i + c], expected[i]) << c << " " << i;
      audible |= expected[i] != 0;
    }
    EXPECT_TRUE(audible) << c;
  }
}

// Inverse coupling of a stereo pair (magnitude channel 0, angle channel 1) against the square-polar rule worked
// by hand (Vorbis I 4.3.5): each channel comes out as the mono packet that codes its uncoupled values directly.
// Residue 1 codes one value a line from a book of 16 four-bit code words for -8..7; the lines cycle through the
// sign cases, zeros included. A magnitude channel without a curve still has its residue decoded for the pair (its
// own output is silent).
TEST(VorbisCoupling, SquarePolarPairsComeOutAsTheirChannels) {
  struct Case {
    int m, a;         // coded magnitude and angle
    int left, right;  // uncoupled magnitude and angle channels
  };
  const Case cases[] = {{3, 1, 3, 2}, {3, -2, 1, 3}, {-3, 2, -3, -1}, {-3, -2, -1, -3},
                        {0, 2, 0, 2}, {2, 0, 2, 2},  {0, -2, 2, 0},   {5, 7, 5, -2}};
  static constexpr uint32_t kLines = 64;
  const Book values = SixteenValues();
  const std::vector<Book> books = {SingleEntry(), values};
  auto open = [&](uint32_t channels) {
    BitWriter w = testing::SetupStart(books);
    w.Put(0, 6), testing::WriteSimpleFloor1(w, 7, {30}, 0);
    w.Put(0, 6), testing::WriteResidue(w, 1, 0, kLines, 16, 0, 1);
    w.Put(0, 6).Put(0, 16).Put(0, 1);
    if (channels == 2) {
      w.Put(1, 1).Put(0, 8).Put(0, 1).Put(1, 1);  // one coupling step: magnitude 0, angle 1
    } else {
      w.Put(0, 1);
    }
    w.Put(0, 2).Put(0, 8).Put(0, 8).Put(0, 8);
    return WithOneShortMode(w, channels);
  };
  auto floorBits = [](BitWriter& w) { w.Put(1, 1).Put(100, 8).Put(80, 8).Put(0, 1); };
  // Four partitions of 16 lines; in each a class word (one 0 bit) then the values of every coded channel.
  auto residueBits = [&](BitWriter& w, const std::vector<int Case::*>& channels) {
    for (uint32_t p = 0; p < kLines / 16; ++p) {
      for (size_t c = 0; c < channels.size(); ++c) w.Put(0, 1);
      for (int Case::*field : channels) {
        for (uint32_t j = 16 * p; j < 16 * p + 16; ++j) w.Code(uint32_t(cases[j % 8].*field + 8), 4);
      }
    }
  };
  auto decode = [](VorbisDecState& state, const BitWriter& packet, uint32_t channels) {
    std::vector<int16_t> pcm(channels * 2 * kLines);
    uint32_t samples = 0;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(VorbisDecPacket(state, packet.bytes().data(), uint32_t(packet.bytes().size()),
                                reinterpret_cast<uint8_t*>(pcm.data()), samples),
                S_OK);
    }
    EXPECT_EQ(samples, kLines);
    return pcm;
  };
  for (bool magnitudeCurve : {true, false}) {
    HeapPtr<VorbisDecState> stereo = open(2);
    ASSERT_NE(stereo, nullptr);
    BitWriter both;
    both.Put(0, 1);
    if (magnitudeCurve) {
      floorBits(both);
    } else {
      both.Put(0, 1);
    }
    floorBits(both);
    residueBits(both, {&Case::m, &Case::a});
    const std::vector<int16_t> out = decode(*stereo, both, 2);
    for (uint32_t c = 0; c < 2; ++c) {
      HeapPtr<VorbisDecState> mono = open(1);
      ASSERT_NE(mono, nullptr);
      BitWriter alone;
      alone.Put(0, 1), floorBits(alone), residueBits(alone, {c == 0 ? &Case::left : &Case::right});
      std::vector<int16_t> expected = decode(*mono, alone, 1);
      if (c == 0 && !magnitudeCurve) std::fill(expected.begin(), expected.end(), 0);
      bool audible = false;
      for (uint32_t i = 0; i < kLines; ++i) {
        ASSERT_EQ(out[2 * i + c], expected[i]) << magnitudeCurve << " " << c << " " << i;
        audible |= expected[i] != 0;
      }
      EXPECT_EQ(audible, c == 1 || magnitudeCurve) << magnitudeCurve << " " << c;
    }
  }
}

// Packets of short (64) and long (128) blocks in every order, against a model in double precision of the
// transform by its definition, the Vorbis window and the overlap of both block sizes: a flat floor times random
// residue values, y[n/4 + j] / 256 with y[i] = sum over k of X[k] cos(2 pi/n (i + 1/2 + n/4) (k + 1/2)), the
// window's rising half min(32767, floor(32768 sin(pi/2 sin^2(pi (k + 1/2) / n)))) / 32768 of the short block
// wherever a short one takes part, and samples of the overlapped sum / 128 (the doubling and the shift by 7).
// Where sizes differ the long side is flat for (128 - 64) / 4 samples: the previous block's saved quarter before
// a short block, the current block's second quarter after one.
TEST(VorbisOverlap, BlocksOfBothSizesInEveryOrder) {
  constexpr uint32_t kShort = 64, kLong = 128;
  constexpr int32_t kLevel = 160;  // the floor's Y value at both ends
  const Book values = SixteenValues();
  BitWriter w = testing::SetupStart({SingleEntry(), values});
  w.Put(0, 6), testing::WriteSimpleFloor1(w, 7, {}, 0);
  w.Put(0, 6), testing::WriteResidue(w, 1, 0, kLong / 2, 16, 0, 1);
  w.Put(0, 6).Put(0, 16).Put(0, 1).Put(0, 1).Put(0, 2).Put(0, 8).Put(0, 8).Put(0, 8);
  w.Put(1, 6);
  for (uint32_t flag : {0u, 1u}) w.Put(flag, 1).Put(0, 16).Put(0, 16).Put(0, 8);  // mode 0 short, mode 1 long
  w.Put(1, 1);
  const auto block = testing::LengthPrefixed(testing::Identification(1, 8000, 6, 7), w.bytes());
  HeapPtr<VorbisDecState> state = MakeOnHeap<VorbisDecState>();
  ASSERT_EQ(VorbisDecParseHeaders(*state, block.data(), uint32_t(block.size())), S_OK);

  auto window = [](uint32_t n, uint32_t k) {
    const double s = std::sin(M_PI * (k + 0.5) / n);
    return std::min(32767.0, std::floor(32768 * std::sin(M_PI / 2 * s * s))) / 32768;
  };
  std::mt19937 random(9);
  std::vector<double> saved;  // the last block's second quarter
  uint32_t previous = 0;
  const uint32_t sizes[] = {kShort, kLong, kLong, kShort, kShort, kLong, kShort};
  for (uint32_t packetNumber = 0; packetNumber < std::size(sizes); ++packetNumber) {
    const uint32_t n = sizes[packetNumber];
    BitWriter packet;
    packet.Put(0, 1).Put(n == kLong, 1);
    if (n == kLong) packet.Put(3, 2);  // the window flags
    packet.Put(1, 1).Put(kLevel, 8).Put(kLevel, 8);
    std::vector<double> spectrum(n / 2);
    for (uint32_t p = 0; p < n / 2 / 16; ++p) {
      packet.Put(0, 1);
      for (uint32_t j = 16 * p; j < 16 * p + 16; ++j) {
        const uint32_t entry = random() % 16;
        packet.Code(entry, 4);
        spectrum[j] = double(kInverseDb[kLevel]) * (int32_t(entry) - 8);
      }
    }
    std::vector<double> y(n / 2);
    for (uint32_t j = 0; j < n / 2; ++j) {
      for (uint32_t k = 0; k < n / 2; ++k)
        y[j] += spectrum[k] * std::cos(2 * M_PI / n * (j + 0.5 + n / 2.0) * (k + 0.5));
      y[j] /= 256;
    }
    std::vector<int16_t> pcm(kLong);
    uint32_t samples = 0;
    ASSERT_EQ(VorbisDecPacket(*state, packet.bytes().data(), uint32_t(packet.bytes().size()),
                              reinterpret_cast<uint8_t*>(pcm.data()), samples),
              S_OK);
    if (packetNumber > 0) {
      // The overlap of a/2 values each side, a = the smaller block's quarter; flat parts on the long side.
      const uint32_t small = std::min(previous, n), flat = (std::max(previous, n) - small) / 4, a = small / 4;
      const uint32_t before = previous > n ? flat : 0;
      std::vector<double> expected((previous + n) / 4);
      for (uint32_t j = 0; j < before; ++j) expected[j] = saved[j];
      for (uint32_t k = 0; k < a; ++k) {
        const double p = saved[before + k], current = y[a - 1 - k];
        const double rising = window(small, k), falling = window(small, 2 * a - 1 - k);
        expected[before + k] = p * falling - current * rising;
        expected[before + 2 * a - 1 - k] = current * falling + p * rising;
      }
      for (uint32_t j = before + 2 * a; j < expected.size(); ++j) expected[j] = y[a + j - before - 2 * a];
      ASSERT_EQ(samples, expected.size()) << packetNumber;
      double loudest = 0;
      for (uint32_t i = 0; i < samples; ++i) {
        EXPECT_NEAR(pcm[i], expected[i] / 128, 3) << packetNumber << " " << i;
        loudest = std::max(loudest, std::fabs(expected[i] / 128));
      }
      EXPECT_GT(loudest, 1000) << packetNumber;
      EXPECT_LT(loudest, 30000) << packetNumber;
    }
    saved.assign(y.begin() + n / 4, y.end());
    previous = n;
  }
}

TEST(VorbisOverlap, WindowedSumOfBothHalves) {
  constexpr uint32_t a = 8;
  int16_t window[2 * a];
  int32_t previous[a], current[a], out[2 * a];
  for (uint32_t k = 0; k < 2 * a; ++k) window[k] = int16_t(2000 * k + 1000);
  for (uint32_t k = 0; k < a; ++k) {
    previous[k] = int32_t(k * 7919 - 30000);
    current[k] = int32_t(50000 - k * 104729);
  }
  VorbisDecOverlapAdd(out, previous, current, window, a);
  for (uint32_t k = 0; k < a; ++k) {
    const double p = previous[k], y = current[a - 1 - k];
    EXPECT_NEAR(out[k], (p * window[2 * a - 1 - k] - y * window[k]) / 32768, 4) << k;
    EXPECT_NEAR(out[2 * a - 1 - k], (y * window[2 * a - 1 - k] + p * window[k]) / 32768, 4) << k;
  }
  // The doubling saturates.
  previous[0] = INT32_MAX;
  window[2 * a - 1] = 32767;
  current[a - 1] = INT32_MIN;
  window[0] = 32767;
  VorbisDecOverlapAdd(out, previous, current, window, a);
  EXPECT_EQ(out[0], INT32_MAX);
}

// One channel of a stereo stream straight into its frames: each sample is the overlap output O, doubled with
// saturation, shifted right by 7 and saturated to 16 bits, at either alignment, the other channel's bytes untouched.
TEST(VorbisOverlap, FramesTakeTheSaturatedSamples) {
  constexpr uint32_t a = 8;
  // With the falling half at -32768 and the rising half at 0, O[k] = floor(-P[k] / 2) and
  // O[2a - 1 - k] = floor(-Y[a - 1 - k] / 2): each pair below puts O at or beside a limit of the samples.
  const int32_t edges[a][2] = {{-2 * 32767 * 64, -2 * (32767 * 64 + 63)},
                               {-2 * 32768 * 64, -2 * (32767 * 64 + 64)},
                               {2 * 32768 * 64, 2 * (32768 * 64 + 1)},
                               {2 * 32767 * 64, 2 * 32767 * 64 + 1},
                               {INT32_MIN, INT32_MAX},
                               {INT32_MAX, INT32_MIN},
                               {-2 * 64, 2 * 64 - 1},
                               {0, -1}};
  std::mt19937 random(7);
  for (bool edge : {true, false}) {
    alignas(4) int16_t window[2 * a];
    int32_t previous[a], current[a];
    for (uint32_t k = 0; k < a; ++k) {
      window[k] = edge ? 0 : int16_t(random());
      window[2 * a - 1 - k] = edge ? -32768 : int16_t(random());
      // Random values from 2^19 to 2^22 give samples in range and past the limits.
      previous[k] = edge ? edges[k][0] : int32_t(random()) >> (9 + k % 4);
      current[a - 1 - k] = edge ? edges[k][1] : int32_t(random()) >> (9 + k % 3);
    }
    // floor(x w / 2^16) -/+ floor(z v / 2^16), modulo 2^32, then the doubling and the shift.
    auto sample = [](int64_t x, int64_t w, int64_t z, int64_t v, bool subtract) {
      const int64_t sum = (x * w >> 16) + (subtract ? -1 : 1) * (z * v >> 16);
      const auto o = int32_t(uint32_t(uint64_t(sum)));
      const int64_t doubled = std::clamp<int64_t>(2 * int64_t(o), INT32_MIN, INT32_MAX);
      return int16_t(std::clamp<int64_t>(doubled >> 7, -32768, 32767));
    };
    for (uint32_t offset : {0u, 1u}) {
      alignas(4) uint8_t pcm[8 * a + 1];
      std::memset(pcm, 0x5A, sizeof pcm);
      VorbisDecOverlapToFrames(pcm + offset, previous, current, window, a);
      for (uint32_t k = 0; k < a; ++k) {
        const int32_t p = previous[k], y = current[a - 1 - k], rise = window[k], fall = window[2 * a - 1 - k];
        int16_t first, last;
        std::memcpy(&first, pcm + offset + 4 * k, 2);
        std::memcpy(&last, pcm + offset + 4 * (2 * a - 1 - k), 2);
        EXPECT_EQ(first, sample(p, fall, y, rise, true)) << edge << offset << " " << k;
        EXPECT_EQ(last, sample(y, fall, p, rise, false)) << edge << offset << " " << k;
      }
      for (uint32_t frame = 0; frame < 2 * a; ++frame) {
        ASSERT_EQ(pcm[offset + 4 * frame + 2], 0x5A);
        ASSERT_EQ(pcm[offset + 4 * frame + 3], 0x5A);
      }
    }
  }
}

TEST(VorbisOutput, WaveOrderAndSaturation) {
  // Six channels, two samples each, channel c holding c + 1 in units of 128.
  int32_t channels[12];
  for (uint32_t c = 0; c < 6; ++c) channels[2 * c] = channels[2 * c + 1] = int32_t(c + 1) * 128;
  alignas(4) uint8_t pcm[25] = {};
  for (uint32_t offset : {0u, 1u}) {
    VorbisDecInterleave(channels, 6, 2, pcm + offset);
    int16_t samples[12];
    std::memcpy(samples, pcm + offset, sizeof samples);
    const int16_t expected[6] = {1, 3, 2, 6, 4, 5};
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(samples[i], expected[i % 6]) << offset << " " << i;
  }
  const int32_t edges[][2] = {{32767 * 128, 32767},       {32767 * 128 - 1, 32766}, {INT32_MAX, 32767},
                              {-32767 * 128 - 1, -32768}, {-32767 * 128, -32767},   {INT32_MIN, -32768}};
  for (const auto& edge : edges) {
    int16_t sample = 0;
    VorbisDecInterleave(&edge[0], 1, 1, reinterpret_cast<uint8_t*>(&sample));
    EXPECT_EQ(sample, edge[1]) << edge[0];
  }
}

}  // namespace
}  // namespace zkaudec::vorbis
