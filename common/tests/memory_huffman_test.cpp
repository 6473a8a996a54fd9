/*
 * Checks the zeroing aligned allocator and its owning pointers, then Huffman tables built at
 * compile time and decoded through a BitReader. The memory test uses a heap that counts live
 * blocks and can be told to fail, so the count taken first must come back once everything is
 * released. The prefix check on code lists runs in static assertions, where a wrong answer stops
 * the build.
 */
#include "common/huffman.h"
#include "common/memory.h"
#include "tests/support/test_heap.h"

#include <gtest/gtest.h>

namespace zkaudec {
namespace {

TEST(Memory, BlocksAreZeroedAlignedAndFreed) {
  const std::size_t live = testing::LiveBlocks();
  for (std::size_t alignment : {8, 16, 32, 256}) {
    auto* block = static_cast<uint8_t*>(AlignedAllocate(100, alignment));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(block[i], 0);
    CodecFreeIfSet(block);
  }
  struct State {
    int32_t words[10];
  };
  CodecFreeIfSet(nullptr);  // nothing to release
  { HeapPtr<State> state = MakeOnHeap<State>(); }
  EXPECT_EQ(testing::LiveBlocks(), live);
  // Allocation now fails until AllowAllocations; HandOver turns the null pointer into
  // E_OUTOFMEMORY and leaves handle null.
  testing::FailAllocationsAfter(0);
  EXPECT_EQ(MakeOnHeap<State>(), nullptr);
  void* handle = nullptr;
  EXPECT_EQ(HandOver(MakeOnHeap<State>(), &handle), E_OUTOFMEMORY);
  testing::AllowAllocations();
  EXPECT_EQ(handle, nullptr);
  // Four bytes times SIZE_MAX / 2 does not fit size_t, so null must come back although allocation
  // is allowed again.
  EXPECT_EQ(MakeArrayOnHeap<int32_t>(SIZE_MAX / 2), nullptr);
  EXPECT_EQ(HandOver(MakeOnHeap<State>(), &handle), S_OK);
  // HandOver gave the block to handle, so CloseState is what frees it.
  EXPECT_EQ(CloseState<State>(handle), S_OK);
  EXPECT_EQ(testing::LiveBlocks(), live);
}

// 1, 01, 001, 0001, 0000 as a table with a 2-bit root and a second level.
constexpr std::array<HuffmanCode, 5> kCodes = {{{1, 0x1}, {2, 0x1}, {3, 0x1}, {4, 0x1}, {4, 0x0}}};
constexpr auto kLookup = MakeHuffmanLookup<kCodes, 2>();
// An incomplete code: nothing begins with 00.
constexpr std::array<HuffmanCode, 2> kIncomplete = {{{1, 0x1}, {2, 0x1}}};
constexpr auto kIncompleteLookup = MakeHuffmanLookup<kIncomplete, 3>();

TEST(Huffman, DecodesShortAndLongCodes) {
  // The bits split as 1, 001, 0001, 1, 01, 0000, which are entries 0, 2, 3, 0, 1, 4 of kCodes; 15
  // of the 16 bits are used.
  const uint8_t data[] = {0b10010001, 0b10100000};
  BitReader r;
  ASSERT_EQ(BitReaderInit(r, data, 2), 0);
  for (int expected : {0, 2, 3, 0, 1, 4}) EXPECT_EQ(HuffmanDecode(r, kLookup), expected);
  EXPECT_EQ(r.bitsLeft, 1);
  EXPECT_EQ(kLookup.maxLength, 4);
}

TEST(Huffman, RefusesWhatNoCodeBeginsWithAndPadsTheEnd) {
  const uint8_t data[] = {0b00100000};
  BitReader r;
  ASSERT_EQ(BitReaderInit(r, data, 1), 0);
  EXPECT_EQ(HuffmanDecode(r, kIncompleteLookup), -1);
  // A refused code consumes nothing.
  EXPECT_EQ(r.bitsLeft, 8);
  const uint8_t last[] = {0b00000001};
  ASSERT_EQ(BitReaderInit(r, last, 1), 0);
  BitReaderRead(r, 7);
  EXPECT_EQ(HuffmanDecode(r, kLookup), 0);  // the last bit, though the root reads two
  EXPECT_EQ(r.bitsLeft, 0);
}

}  // namespace
}  // namespace zkaudec

namespace zkaudec {
namespace {

// The prefix check compares neighbours in sorted order: a prefix found far apart in the list, or a duplicate.
constexpr std::array<HuffmanCode, 4> kValid = {{{2, 0x3}, {1, 0x0}, {3, 0x4}, {3, 0x5}}};
// 10 begins 1001, three places later; sorting gives 0, 10, 1001, 111 and brings the two together.
constexpr std::array<HuffmanCode, 4> kPrefixApart = {{{2, 0x2}, {1, 0x0}, {3, 0x7}, {4, 0x9}}};
constexpr std::array<HuffmanCode, 3> kDuplicate = {{{2, 0x1}, {1, 0x1}, {2, 0x1}}};
static_assert(huffman_detail::PrefixFree(kValid));
static_assert(!huffman_detail::PrefixFree(kPrefixApart));
static_assert(!huffman_detail::PrefixFree(kDuplicate));

}  // namespace
}  // namespace zkaudec
