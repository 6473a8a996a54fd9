/*
 * Drives DecoderInstance against a scripted codec, so results, byte counts and flags are chosen by
 * each test and no real decoder runs. The fixture creates a fresh instance per test and offers
 * short helpers to decode, read statistics, tag input positions and look at the captured
 * timestamp. The timestamp queue is the real one, so the tests cover how the two work together.
 * The last test leaves the fixture aside and makes creation fail at each stage, counting heap
 * blocks to show that nothing stays allocated.
 */
#include "frame/decoder_instance.h"

#include "tests/support/test_heap.h"

#include <gtest/gtest.h>

namespace zkaudec {
namespace {

// A decoder that answers each call as the test tells it.
struct Script {
  Result open = S_OK, close = S_OK, decode = S_OK, reset = S_OK;
  uint32_t used = 0, written = 0, flags = 0;
  int closes = 0, resets = 0;
  uint32_t lastControl = 0;
};
// Global because the operations are lambdas without captures, which is what lets them become plain
// function pointers. Each test starts by resetting it.
Script script;
// Only its address matters: it gives open a handle that is not null.
int handleBlock;

const CodecOps kScripted = {
    [](void** handle, const CodecOpenDefaults*, const void*, const uint8_t*, uint32_t) {
      if (Failed(script.open)) return script.open;
      *handle = &handleBlock;
      return S_OK;
    },
    [](void*) {
      ++script.closes;
      return script.close;
    },
    [](void*, uint32_t, void*, uint32_t, uint32_t*) { return CodecErrParamNotFound; },
    [](void*, uint32_t, const void*, uint32_t) { return CodecErrParamNotFound; },
    [](void*, const uint8_t*, uint32_t, uint32_t, const char16_t*, uint32_t, uint32_t*, StreamDescription*) {
      return S_OK;
    },
    [](void*, const void*, const uint8_t*, uint32_t, uint32_t* used, uint8_t*, uint32_t, uint32_t* written,
       uint32_t control, uint32_t* flags) {
      script.lastControl = control;
      *used = script.used, *written = script.written, *flags = script.flags;
      return script.decode;
    },
    [](void*, uint32_t) {
      ++script.resets;
      return script.reset;
    },
};

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script = {};
    ASSERT_EQ(DecoderInstanceCreate(&kScripted, &instance, nullptr, nullptr, nullptr, 0), S_OK);
  }
  void TearDown() override {
    if (instance != nullptr) DecoderInstanceRelease(instance);
  }

  // The null used, written and flags make the instance fall back on its own locals, yet the
  // scripted numbers must still reach the statistics. The 7 is the control value that
  // CountsBytesAndErrors looks for.
  Result Decode(uint32_t used, uint32_t written = 0, uint32_t flags = 0, Result result = S_OK) {
    script.used = used, script.written = written, script.flags = flags, script.decode = result;
    uint8_t byte = 0;
    return instance->Decode(nullptr, &byte, 1, nullptr, &byte, 1, nullptr, 7, nullptr);
  }

  DecoderStatistics Statistics() {
    DecoderStatistics statistics{};
    uint32_t size = 0;
    EXPECT_EQ(instance->GetParam(CodecParamStatistics, &statistics, sizeof statistics, &size), S_OK);
    EXPECT_EQ(size, 48u);
    return statistics;
  }

  // Zero means that nothing is captured, so tags need values other than zero. Consume is 0, so
  // looking does not use the capture up.
  uint32_t Captured() {
    TimestampRecord record{};
    return instance->GetOutputTimestamp(&record, 0, 0) == S_OK ? record.words[0] : 0;
  }

  void Tag(uint32_t offset, uint32_t value) {
    const TimestampRecord record{{value, 0, 0, 0}};
    ASSERT_EQ(instance->SetInputTimestamp(offset, &record), S_OK);
  }

  DecoderInstance* instance = nullptr;
};

TEST_F(InstanceTest, CountsBytesAndErrors) {
  EXPECT_EQ(Decode(10, 40), S_OK);
  EXPECT_EQ(script.lastControl, 7u);
  EXPECT_EQ(Decode(5, 0, 0, CodecErrNeedInput), CodecErrNeedInput);  // counts nothing but the error
  EXPECT_EQ(Decode(3, 12, CodecFlagConcealed), S_OK);
  EXPECT_EQ(Decode(1, 1, CodecFlagFading | CodecFlagFormatChanged), S_OK);
  DecoderStatistics s = Statistics();
  EXPECT_EQ(s.size, 48u);
  // One error comes from the failed call and one from the concealed flag; fading and format
  // changes add none.
  EXPECT_EQ(s.errors, 2u);
  // 10 + 3 + 1 in and 40 + 12 + 1 out; the failed call's 5 bytes are left out although the codec
  // reported them.
  EXPECT_EQ(s.bytesInTotal, 14u);
  EXPECT_EQ(s.bytesOutTotal, 53u);

  EXPECT_EQ(instance->Reset(0), S_OK);
  EXPECT_EQ(script.resets, 1);
  s = Statistics();
  EXPECT_EQ(s.errorsSinceReset, 0u);
  EXPECT_EQ(s.bytesInSinceReset, 0u);
  EXPECT_EQ(s.errors, 2u);
  EXPECT_EQ(s.bytesInTotal, 14u);

  DecoderStatistics small{};
  // One byte short of the 48-byte record is refused outright, with no partial copy.
  EXPECT_EQ(instance->GetParam(CodecParamStatistics, &small, 47, nullptr), E_INVALIDARG);
  EXPECT_EQ(instance->GetParam(CodecParamStatistics, nullptr, 48, nullptr), E_POINTER);
}

TEST_F(InstanceTest, PairsTimestampsWithInputPositions) {
  Tag(0, 'A');
  Tag(10, 'B');
  // Starts at 0 and captures A, then moves to 10, so the next call starts exactly where B is due.
  Decode(10);
  EXPECT_EQ(Captured(), uint32_t('A'));
  Decode(10);
  EXPECT_EQ(Captured(), uint32_t('B'));
  Decode(10);  // nothing due: the capture stays
  TimestampRecord record{};
  EXPECT_EQ(instance->GetOutputTimestamp(&record, 0, 1), S_OK);
  EXPECT_EQ(record.words[0], uint32_t('B'));
  // The call before consumed the capture, so a second read has nothing to return.
  EXPECT_EQ(instance->GetOutputTimestamp(&record, 0, 1), E_FAIL);
}

TEST_F(InstanceTest, ACaptureTakesTheLatestRecordDue) {
  Decode(8);
  Tag(0 - 8u, 'x');  // position 0
  Tag(0 - 3u, 'y');  // position 5
  // Starts at 8 with the records at 0 and 5 both due: the later one is captured and both leave the
  // queue.
  Decode(1);
  EXPECT_EQ(Captured(), uint32_t('y'));
  TimestampRecord record{};
  EXPECT_EQ(instance->GetOutputTimestamp(&record, 1, 0), E_FAIL);  // both are gone from the queue
}

TEST_F(InstanceTest, AFailedDecodeMovesNothing) {
  Tag(0, 'A');
  Decode(10, 0, 0, CodecErrBadData);
  EXPECT_EQ(Captured(), 0u);
  TimestampRecord record{};
  // The position is still 0, so the record tagged there is due and can be read straight from the
  // queue.
  EXPECT_EQ(instance->GetOutputTimestamp(&record, 1, 0), S_OK);  // still queued at position 0
  EXPECT_EQ(record.words[0], uint32_t('A'));
}

TEST_F(InstanceTest, ResetForgetsTimestampsAndPosition) {
  Tag(4, 'A');
  Decode(2);
  EXPECT_EQ(instance->Reset(0), S_OK);
  Decode(4);
  EXPECT_EQ(Captured(), 0u);
  EXPECT_EQ(instance->SetInputTimestamp(0, nullptr), E_POINTER);
}

// Each failure must undo the steps that went before it, and the block count at the end has to
// equal the one at the start.
TEST(DecoderInstanceCreate, FailuresLeaveNothingBehind) {
  script = {};
  const std::size_t live = testing::LiveBlocks();
  DecoderInstance* instance = nullptr;
  EXPECT_EQ(DecoderInstanceCreate(nullptr, &instance, nullptr, nullptr, nullptr, 0), E_POINTER);
  EXPECT_EQ(DecoderInstanceCreate(&kScripted, nullptr, nullptr, nullptr, nullptr, 0), E_POINTER);
  script.open = CodecErrUnsupported;
  EXPECT_EQ(DecoderInstanceCreate(&kScripted, &instance, nullptr, nullptr, nullptr, 0), CodecErrUnsupported);
  script.open = S_OK;
  // The very next allocation fails, which is the instance's own block. The codec is open by then,
  // so exactly one close is expected; the failed open above needed none.
  testing::FailAllocationsAfter(0);
  EXPECT_EQ(DecoderInstanceCreate(&kScripted, &instance, nullptr, nullptr, nullptr, 0), E_OUTOFMEMORY);
  EXPECT_EQ(script.closes, 1);
  // Without a queue the instance still decodes; it keeps no timestamps.
  testing::FailAllocationsAfter(1);
  // One allocation succeeds, the instance's, and the queue's then fails.
  ASSERT_EQ(DecoderInstanceCreate(&kScripted, &instance, nullptr, nullptr, nullptr, 0), S_OK);
  testing::AllowAllocations();
  const TimestampRecord record{{1, 2, 3, 4}};
  EXPECT_EQ(instance->SetInputTimestamp(0, &record), S_OK);
  TimestampRecord out{};
  EXPECT_EQ(instance->GetOutputTimestamp(&out, 1, 0), S_OK);
  // Without a queue the call succeeds but does not touch the record, so the zero from its
  // initializer remains.
  EXPECT_EQ(out.words[0], 0u);
  script.close = E_FAIL;
  // The close's failure is passed on, yet the instance is still destroyed and its memory returned.
  EXPECT_EQ(DecoderInstanceRelease(instance), E_FAIL);
  EXPECT_EQ(testing::LiveBlocks(), live);
}

}  // namespace
}  // namespace zkaudec
