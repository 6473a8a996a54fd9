// The header block: its two packings, the identification header's limits, what the setup header refuses, and
// setup headers built to exhaust memory or to crash.
#include "decoders/vorbis/headers.h"

#include "decoders/vorbis/codebook.h"

#include "common/memory.h"
#include "decoders/vorbis/tests/builder.h"
#include "tests/support/test_heap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

namespace zkaudec::vorbis {
namespace {

using testing::BitWriter;
using testing::Book;

std::vector<uint8_t> ReadData(const std::string& name) {
  std::ifstream file(std::string(ZKAUDEC_TEST_DATA) + "/vorbis/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

bool Parses(const std::vector<uint8_t>& block) {
  HeapPtr<VorbisDecState> state = MakeOnHeap<VorbisDecState>();
  return VorbisDecParseHeaders(*state, block.data(), uint32_t(block.size())) == S_OK;
}

// A small valid setup: a one-bit book with values, floor 1 and residue 1 over it.
std::vector<uint8_t> SmallSetup(const std::function<void(BitWriter&)>& floorsAndResidues = nullptr) {
  Book book;
  book.lengths = {1, 1};
  book.values = true;
  book.delta = 1;
  book.multiplicands = {0, 1};
  BitWriter w = testing::SetupStart({book});
  if (floorsAndResidues) {
    floorsAndResidues(w);
  } else {
    w.Put(0, 6);
    testing::WriteSimpleFloor1(w, 7, {30, 60}, 0);
    w.Put(0, 6);
    testing::WriteResidue(w, 1, 0, 64, 16, 0, 0);
  }
  testing::WriteMappingAndMode(w);
  return w.bytes();
}

std::vector<uint8_t> SmallBlock(const std::vector<uint8_t>& setup, uint32_t channels = 1) {
  return testing::LengthPrefixed(testing::Identification(channels, 8000, 7, 8), setup);
}

TEST(VorbisHeaders, BothPackingsSplit) {
  const std::vector<uint8_t> prefixed = SmallBlock(SmallSetup());
  EXPECT_TRUE(Parses(prefixed));
  // The same packets laced: 2, then the lengths of packets 1 and 2, then the packets.
  const std::vector<uint8_t> id = testing::Identification(1, 8000, 7, 8);
  std::vector<uint8_t> laced = {2, uint8_t(id.size()), 0};
  laced.insert(laced.end(), id.begin(), id.end());
  const std::vector<uint8_t> setup = SmallSetup();
  laced.insert(laced.end(), setup.begin(), setup.end());
  EXPECT_TRUE(Parses(laced));
  // Cut anywhere, either packing fails; a comment packet of 300 bytes laces as 255 + 45.
  for (size_t cut : {size_t(3), size_t(32), id.size() + 3, laced.size() - 1}) {
    EXPECT_FALSE(Parses(std::vector<uint8_t>(laced.begin(), laced.begin() + cut))) << cut;
    EXPECT_FALSE(Parses(std::vector<uint8_t>(prefixed.begin(), prefixed.begin() + cut))) << cut;
  }
  std::vector<uint8_t> commented = {2, uint8_t(id.size()), 255, 45};
  commented.insert(commented.end(), id.begin(), id.end());
  commented.insert(commented.end(), 300, 'c');
  commented.insert(commented.end(), setup.begin(), setup.end());
  EXPECT_TRUE(Parses(commented));
  std::vector<uint8_t> overrun = {2, 255, 255, 255};
  EXPECT_FALSE(Parses(overrun));
}

TEST(VorbisHeaders, IdentificationLimits) {
  struct Case {
    uint32_t channels, shortLog2, longLog2;
    bool ok;
  };
  const Case cases[] = {
      {1, 6, 13, true},   {8, 11, 13, true},  // 8 x 8192 = 65536 bytes of output
      {24, 8, 13, false},                     // 196608 bytes
      {1, 14, 14, false}, {1, 5, 8, false},  {1, 9, 8, false}, {0, 8, 8, false},
  };
  for (const Case& c : cases) {
    const auto block =
        testing::LengthPrefixed(testing::Identification(c.channels, 8000, c.shortLog2, c.longLog2), SmallSetup());
    EXPECT_EQ(Parses(block), c.ok) << c.channels << " " << c.shortLog2 << " " << c.longLog2;
  }
}

TEST(VorbisHeaders, SetupRefusals) {
  struct Case {
    const char* what;
    std::function<void(BitWriter&)> body;
    bool ok;
  };
  auto floor0 = [](uint32_t order, uint32_t rate, uint32_t bark, uint32_t amplitudeBits) {
    return [=](BitWriter& w) {
      w.Put(0, 6).Put(0, 16).Put(order, 8).Put(rate, 16).Put(bark, 16).Put(amplitudeBits, 6).Put(100, 8);
      w.Put(0, 4).Put(0, 8);
      w.Put(0, 6);
      testing::WriteResidue(w, 1, 0, 64, 16, 0, 0);
    };
  };
  auto residue = [](uint32_t type, uint32_t end) {
    return [=](BitWriter& w) {
      w.Put(0, 6);
      testing::WriteSimpleFloor1(w, 7, {30}, 0);
      w.Put(0, 6);
      testing::WriteResidue(w, type, 0, end, 16, 0, 0);
    };
  };
  const Case cases[] = {
      {"floor 0", floor0(4, 8000, 64, 6), true},
      {"floor 0 of order 0", floor0(0, 8000, 64, 6), false},
      {"floor 0 of rate 0", floor0(4, 0, 64, 6), false},
      {"floor 0 of map size 0", floor0(4, 8000, 0, 6), false},
      {"floor 0 of 0 amplitude bits", floor0(4, 8000, 64, 0), false},
      {"floor 0 of 32 amplitude bits", floor0(4, 8000, 64, 32), true},
      {"floor 0 of 33 amplitude bits", floor0(4, 8000, 64, 33), false},
      {"floor type 2", [](BitWriter& w) { w.Put(0, 6).Put(2, 16); }, false},
      {"floor type 0x100", [](BitWriter& w) { w.Put(0, 6).Put(0x100, 16); }, false},
      {"floor 1 with a repeated X",
       [](BitWriter& w) {
         w.Put(0, 6);
         testing::WriteSimpleFloor1(w, 7, {30, 60, 30}, 0);
         w.Put(0, 6);
         testing::WriteResidue(w, 1, 0, 64, 16, 0, 0);
       },
       false},
      {"floor 1 with an X equal to the first",
       [](BitWriter& w) {
         w.Put(0, 6);
         testing::WriteSimpleFloor1(w, 6, {0}, 0);
         w.Put(0, 6);
         testing::WriteResidue(w, 1, 0, 64, 16, 0, 0);
       },
       false},
      {"floor 1 with no partitions",
       [](BitWriter& w) {
         w.Put(0, 6);
         testing::WriteSimpleFloor1(w, 7, {}, 0);
         w.Put(0, 6);
         testing::WriteResidue(w, 1, 0, 64, 16, 0, 0);
       },
       true},
      {"residue 2 to the end of both blocks", residue(2, 256), true},
      {"residue 1 to the end of both blocks", residue(1, 256), false},
      {"residue 1 to the end of one block", residue(1, 128), true},
  };
  for (const Case& c : cases) EXPECT_EQ(Parses(SmallBlock(SmallSetup(c.body))), c.ok) << c.what;
}

TEST(VorbisHeaders, MappingAndModeRefusals) {
  // The mapping and mode of SmallSetup, each with one field changed.
  auto block = [](uint32_t reserved, uint32_t mux, uint32_t modeMapping) {
    Book book;
    book.lengths = {1, 1};
    BitWriter w = testing::SetupStart({book});
    w.Put(0, 6);
    testing::WriteSimpleFloor1(w, 7, {30}, 0);
    w.Put(0, 6);
    testing::WriteResidue(w, 1, 0, 64, 16, 0, -1);
    w.Put(0, 6).Put(0, 16).Put(1, 1).Put(1, 4);                   // two submaps
    w.Put(1, 1).Put(0, 8).Put(0, 1).Put(0, 1);                    // one coupling step, magnitude = angle
    w.Put(reserved, 2).Put(mux, 4).Put(0, 4);                     // channel 0 on `mux`, channel 1 on 0
    for (int s = 0; s < 2; ++s) w.Put(0, 8).Put(0, 8).Put(0, 8);  // both on floor 0 and residue 0
    w.Put(0, 6).Put(0, 1).Put(0, 16).Put(0, 16).Put(modeMapping, 8).Put(1, 1);
    return SmallBlock(w.bytes(), 2);
  };
  EXPECT_TRUE(Parses(block(0, 1, 0)));
  EXPECT_FALSE(Parses(block(1, 1, 0)));
  EXPECT_FALSE(Parses(block(0, 2, 0)));
  EXPECT_FALSE(Parses(block(0, 1, 1)));
}

// Setup headers of a few hundred bytes that describe far more than a device can hold: refused, fast, and with
// everything freed.
TEST(VorbisHeaders, HostileSetupsAreRefusedWithinTheBudget) {
  auto hostile = [](uint32_t books, uint32_t dimensions, uint32_t lookup) {
    BitWriter w;
    w.Put(5, 8).Text("vorbis").Put(books - 1, 8);
    for (uint32_t b = 0; b < books; ++b) {
      // 65536 entries of 16 bits each: ordered, so four fields describe them all.
      w.Put(0x564342, 24).Put(dimensions, 16).Put(65536, 24).Put(1, 1).Put(15, 5).Put(65536, 17);
      w.Put(lookup, 4);
      if (lookup == 1) w.Put(testing::Float32(1), 32).Put(testing::Float32(1), 32).Put(0, 4).Put(0, 1).Put(3, 2);
    }
    w.Put(0, 64);
    return SmallBlock(w.bytes());
  };
  const size_t live = zkaudec::testing::LiveBlocks();
  for (const auto& block : {hostile(256, 1, 0), hostile(256, 16, 1), hostile(2, 16, 1)}) {
    const auto start = std::chrono::steady_clock::now();
    HeapPtr<VorbisDecState> state = MakeOnHeap<VorbisDecState>();
    EXPECT_EQ(VorbisDecParseHeaders(*state, block.data(), uint32_t(block.size())), E_OUTOFMEMORY);
    EXPECT_EQ(state->memory.used(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  EXPECT_EQ(zkaudec::testing::LiveBlocks(), live);
  // Eight such books fit: the budget refuses only what no real stream needs.
  const auto eight = hostile(8, 1, 0);
  const uint32_t setupStart = 2 + 30 + 2 + 2 + 7;  // the lengths, the identification packet and the signature
  HeapPtr<VorbisDecState> state = MakeOnHeap<VorbisDecState>();
  VorbisDecReaderInit(state->reader, eight.data() + setupStart, uint32_t(eight.size() - setupStart));
  EXPECT_EQ(VorbisDecParseCodebooks(*state), S_OK);
  EXPECT_EQ(state->codebookCount, 8u);
}

// Damaged copies of real setup headers: whatever they hold, parsing ends, frees everything and never touches
// memory outside its blocks (run under the sanitizers to see the last).
TEST(VorbisHeaders, DamagedSetupsParseSafely) {
  const size_t live = zkaudec::testing::LiveBlocks();
  int accepted = 0;
  for (const char* name : {"mono-8k.setup", "cut-packets.setup", "floor0-residue0.setup"}) {
    const std::vector<uint8_t> original = ReadData(name);
    ASSERT_FALSE(original.empty()) << name;
    ASSERT_TRUE(Parses(original)) << name;
    for (uint32_t round = 0; round < 1500; ++round) {
      std::mt19937 random(round);
      std::vector<uint8_t> block = original;
      const uint32_t hits = 1 + random() % 8;
      for (uint32_t i = 0; i < hits; ++i) {
        const size_t at = random() % block.size();
        block[at] ^= random() % 2 ? uint8_t(1u << random() % 8) : uint8_t(random());
      }
      if (round % 5 == 0) block.resize(random() % block.size() + 1);
      accepted += Parses(block) ? 1 : 0;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(zkaudec::testing::LiveBlocks(), live);
}

}  // namespace
}  // namespace zkaudec::vorbis
