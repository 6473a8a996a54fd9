/*
 * Tests the timestamp queue on its own, through its interface: which record a lookup returns, what
 * consuming removes, how keys compare and when memory is reused. The fixture sets the payload size
 * before anything is pushed and checks at the end that its reference was the last. Allocation
 * counts from the test heap show what the interface cannot, namely whether nodes are recycled or
 * freed.
 */
#include "frame/timestamp_queue.h"

#include "tests/support/test_heap.h"

#include <gtest/gtest.h>

namespace zkaudec {
namespace {

struct Record {
  uint32_t words[4];
};

class TimestampQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    void* object = nullptr;
    ASSERT_EQ(TimestampQueueCreate(CLSID_TimestampQueue, nullptr, nullptr, IID_ITimestampQueue, &object), S_OK);
    queue = static_cast<ITimestampQueue*>(object);
    queue->SetPayloadSize(sizeof(Record));
  }
  void TearDown() override { EXPECT_EQ(queue->Release(), 0); }

  // The payload's first word repeats the key, so a lookup's result tells which record it came
  // from.
  void Push(uint32_t key) {
    const Record record{{key, 0, 0, 0}};
    ASSERT_EQ(queue->Push(key, 0, &record), S_OK);
  }

  ITimestampQueue* queue = nullptr;
};

TEST_F(TimestampQueueTest, FindsTheLastRecordDueAndConsumesTheRun) {
  Push(10), Push(20), Push(30);
  Record found{};
  EXPECT_EQ(queue->Find(5, &found, true), E_FAIL);
  EXPECT_EQ(queue->Find(25, &found, false), S_OK);
  EXPECT_EQ(found.words[0], 20u);
  // A null destination with consume set discards the records due, here 10 and 20, without copying
  // any.
  EXPECT_EQ(queue->Find(25, nullptr, true), S_OK);
  EXPECT_EQ(queue->Find(29, &found, false), E_FAIL);  // 10 and 20 are gone
  EXPECT_EQ(queue->Find(30, &found, true), S_OK);
  EXPECT_EQ(found.words[0], 30u);
  EXPECT_EQ(queue->HasEntries(), 0);
}

TEST_F(TimestampQueueTest, KeysCompareAcrossTheWrap) {
  Push(0xFFFFFFF0u);
  Record found{};
  // 0x10 lies 0x20 steps after 0xFFFFFFF0 modulo 2^32, so the record is due, although a plain
  // unsigned comparison would place it in the future.
  EXPECT_EQ(queue->Find(0x10, &found, true), S_OK);
  EXPECT_EQ(found.words[0], 0xFFFFFFF0u);
}

TEST_F(TimestampQueueTest, KeepsPushOrderAndRecyclesNodes) {
  Push(50), Push(40);
  Record found{};
  EXPECT_EQ(queue->Find(45, &found, false), E_FAIL);  // never sorted: 40 waits behind 50
  // Both are due at 55, and the last in push order wins, not the one with the highest key.
  EXPECT_EQ(queue->Find(55, &found, false), S_OK);
  EXPECT_EQ(found.words[0], 40u);
  queue->Clear();
  EXPECT_EQ(queue->HasEntries(), 0);
  const std::size_t before = testing::AllocationCount(), live = testing::LiveBlocks();
  Push(1), Push(2);
  EXPECT_EQ(testing::AllocationCount(), before);  // from the free list
  // Setting the size already in use keeps the free nodes; the change to 8 below releases both.
  queue->SetPayloadSize(sizeof(Record));
  EXPECT_EQ(testing::LiveBlocks(), live);
  queue->SetPayloadSize(8);
  EXPECT_EQ(testing::LiveBlocks(), live - 2);
  EXPECT_EQ(queue->HasEntries(), 0);
}

TEST_F(TimestampQueueTest, AFailedPushLeavesTheQueueAsItWas) {
  Push(1);
  testing::FailAllocationsAfter(0);
  const Record record{};
  EXPECT_EQ(queue->Push(2, 0, &record), E_OUTOFMEMORY);
  testing::AllowAllocations();
  Record found{};
  // The record pushed before the failure can still be found and consumed, and no trace of key 2
  // remains.
  EXPECT_EQ(queue->Find(100, &found, true), S_OK);
  EXPECT_EQ(found.words[0], 1u);
  EXPECT_EQ(queue->HasEntries(), 0);
}

TEST(TimestampQueueCreate, ServesTwoInterfacesAndRefusesOthers) {
  const std::size_t live = testing::LiveBlocks();
  void* object = nullptr;
  const GUID other = {9, 9, 9, {9}};
  // An unknown class gives E_FAIL and an unknown interface E_NOINTERFACE; neither leaves a block
  // behind.
  EXPECT_EQ(TimestampQueueCreate(other, nullptr, nullptr, IID_ITimestampQueue, &object), E_FAIL);
  EXPECT_EQ(TimestampQueueCreate(CLSID_TimestampQueue, nullptr, nullptr, other, &object), E_NOINTERFACE);
  EXPECT_EQ(testing::LiveBlocks(), live);
  ASSERT_EQ(TimestampQueueCreate(CLSID_TimestampQueue, nullptr, nullptr, IID_IUnknown, &object), S_OK);
  auto* unknown = static_cast<IUnknownPart*>(object);
  void* queue = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_ITimestampQueue, &queue), S_OK);
  // Creation and QueryInterface each hold a reference, so the first Release leaves one and the
  // second frees the object.
  EXPECT_EQ(static_cast<ITimestampQueue*>(queue)->Release(), 1);
  EXPECT_EQ(unknown->Release(), 0);
  EXPECT_EQ(testing::LiveBlocks(), live);
  testing::FailAllocationsAfter(0);
  // Running out of memory during creation is reported as E_FAIL, unlike Push, which returns
  // E_OUTOFMEMORY.
  EXPECT_EQ(TimestampQueueCreate(CLSID_TimestampQueue, nullptr, nullptr, IID_ITimestampQueue, &object), E_FAIL);
  testing::AllowAllocations();
}

}  // namespace
}  // namespace zkaudec
