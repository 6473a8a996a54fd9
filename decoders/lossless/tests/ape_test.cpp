#include <gtest/gtest.h>
#include <zkaudec/lossless.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "decoders/lossless/ape/ape.h"
#include "decoders/lossless/ape/divide.h"
#include "decoders/lossless/ape/state.h"
#include "tests/support/test_heap.h"

namespace zkaudec {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Extra(uint16_t version, uint16_t level) {
  return {uint8_t(version), uint8_t(version >> 8), uint8_t(level), uint8_t(level >> 8), 0, 0};
}

struct Ape {
  Bytes extra;
  ApeConfig config;
  void* handle = nullptr;
  Result opened;
  uint32_t used = 0, written = 0, flags = 0;
  Bytes out = Bytes(4096);

  Ape(uint32_t channels, uint16_t version, uint16_t level)
      : extra(Extra(version, level)), config{24, channels, 22050, 16, 6, extra.data()} {
    const CodecOpenDefaults defaults{};
    opened = kApeDecOps.open(&handle, &defaults, &config, nullptr, 0);
  }
  ~Ape() {
    if (handle != nullptr) kApeDecOps.close(handle);
  }
  Result Decode(const uint8_t* in, uint32_t size, uint32_t outSize = 4096) {
    return kApeDecOps.decode(handle, nullptr, in, size, &used, out.data(), outSize, &written, 0, &flags);
  }
};

// The packets of the mono case in the project's data: 12000, 1500 and 10050 blocks.
struct MonoStream {
  Bytes data;
  std::vector<uint32_t> sizes = {13824, 24, 13772};
  MonoStream() {
    std::ifstream file(ZKAUDEC_TEST_DATA "/ape/mono-v3990-level3000.bin", std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(file), {});
  }
};

// Decodes one packet as a host does: the rest of it in each call until the frame is out.
std::vector<Result> DecodePacket(Ape& ape, const uint8_t* packet, uint32_t size, uint32_t* blocks = nullptr) {
  std::vector<Result> results;
  uint32_t at = 0;
  for (int calls = 0; calls < 100; ++calls) {
    const Result r = ape.Decode(packet + at, size - at);
    if (r == CodecErrNeedInput && at == size) break;
    results.push_back(r);
    at += ape.used;
    if (blocks != nullptr) *blocks += ape.written / 2;
    if (r != 0) break;
  }
  return results;
}

TEST(ApeOpen, RefusesWhatItCannotDecode) {
  struct Case {
    uint32_t channels;
    uint16_t version;
    uint16_t level;
    Result result;
  } cases[] = {
      {2, 3949, 2000, CodecErrUnsupported},  // older predictors
      {0, 3990, 2000, CodecErrUnsupported}, {3, 3990, 2000, CodecErrUnsupported},
      {2, 3990, 0, CodecErrBadData},  // no filter row for it
      {2, 3990, 2500, CodecErrBadData},     {2, 3990, 6000, CodecErrBadData},
  };
  for (const Case& c : cases) EXPECT_EQ(Ape(c.channels, c.version, c.level).opened, c.result) << c.version;
  for (uint16_t level : {1000, 2000, 3000, 4000, 5000}) EXPECT_EQ(Ape(2, 3950, level).opened, 0) << level;
  // Extra data that the host also passes as codec data may not be shorter than the record says.
  const Bytes extra = Extra(3990, 2000);
  const ApeConfig config{24, 2, 44100, 16, 6, extra.data()};
  const CodecOpenDefaults defaults{};
  void* handle = nullptr;
  EXPECT_EQ(kApeDecOps.open(&handle, &defaults, &config, extra.data(), 5), CodecErrUnsupported);
  testing::FailAllocationsAfter(1);
  EXPECT_EQ(Ape(2, 3990, 5000).opened, E_OUTOFMEMORY);
  testing::AllowAllocations();
}

TEST(ApeFrames, HandOutAFrameIn1024BlockCallsAndTakeTheWholePacket) {
  MonoStream stream;
  Ape ape(1, 3990, 3000);
  uint32_t blocks = 0;
  const std::vector<Result> results = DecodePacket(ape, stream.data.data(), stream.sizes[0], &blocks);
  EXPECT_EQ(results.size(), 12u);  // ceil(12000 / 1024)
  EXPECT_EQ(blocks, 12000u);
  EXPECT_EQ(std::count(results.begin(), results.end(), 0), 12);
}

TEST(ApeFrames, RefuseShortPrefixesBadSkipsAndSmallOutputs) {
  MonoStream stream;
  Ape ape(1, 3990, 3000);
  EXPECT_EQ(ape.Decode(stream.data.data(), 23), CodecErrNeedInput);
  EXPECT_EQ(ape.used, 0u);
  EXPECT_EQ(ape.Decode(stream.data.data(), 24, 4095), CodecErrOutputTooSmall);
  Bytes badSkip(stream.data.begin(), stream.data.begin() + 64);
  badSkip[4] = 4;
  EXPECT_EQ(ape.Decode(badSkip.data(), badSkip.size()), CodecErrBadData);
  EXPECT_EQ(ape.used, 24u);
  Bytes empty(24, 0);  // a block count of 0
  EXPECT_EQ(ape.Decode(empty.data(), empty.size()), 0);
  EXPECT_EQ(ape.used, 24u);
  EXPECT_EQ(ape.written, 0u);
}

TEST(ApeFrames, TakeAFewMissingBytesAtAFramesEndAsZero) {
  MonoStream stream;
  const uint32_t size = stream.sizes[0];
  for (uint32_t cut : {1u, 4u}) {
    Ape ape(1, 3990, 3000);
    const std::vector<Result> results = DecodePacket(ape, stream.data.data(), size - cut);
    EXPECT_EQ(results, std::vector<Result>(12, 0)) << cut;
  }
  // More than that is damage, and the next frame decodes.
  Ape ape(1, 3990, 3000);
  EXPECT_EQ(DecodePacket(ape, stream.data.data(), size - 64).back(), CodecErrBadData);
  const uint8_t* second = stream.data.data() + size;
  EXPECT_EQ(DecodePacket(ape, second, stream.sizes[1]), std::vector<Result>(2, 0));
}

// A host that has no more of the packet calls with empty input: the frame's blocks still come out, decoded from
// what the decoder took, and the next packet decodes as it would have.
TEST(ApeFrames, EmptyCallsWithinAFrameGiveOutTheRest) {
  MonoStream stream;
  Ape ape(1, 3990, 3000);
  ASSERT_EQ(ape.Decode(stream.data.data(), stream.sizes[0]), 0);
  uint32_t blocks = ape.written / 2, calls = 1;
  const uint8_t none = 0;
  for (; calls < 20; ++calls) {
    const Result r = ape.Decode(&none, 0);
    if (r == CodecErrNeedInput) break;
    ASSERT_EQ(r, 0) << calls;
    EXPECT_EQ(ape.used, 0u);
    blocks += ape.written / 2;
  }
  EXPECT_EQ(calls, 12u);
  EXPECT_EQ(blocks, 12000u);
  const uint8_t* second = stream.data.data() + stream.sizes[0];
  Ape fresh(1, 3990, 3000);
  uint32_t freshBlocks = 0, afterBlocks = 0;
  EXPECT_EQ(DecodePacket(fresh, second, stream.sizes[1], &freshBlocks), std::vector<Result>(2, 0));
  EXPECT_EQ(DecodePacket(ape, second, stream.sizes[1], &afterBlocks), std::vector<Result>(2, 0));
  EXPECT_EQ(ape.out, fresh.out);
  EXPECT_EQ(afterBlocks, 1500u);
}

TEST(ApeFrames, ResetAbandonsTheFrame) {
  MonoStream stream;
  Ape ape(1, 3990, 3000);
  ASSERT_EQ(ape.Decode(stream.data.data(), stream.sizes[0]), 0);
  ASSERT_EQ(kApeDecOps.reset(ape.handle, 0), 0);
  const uint8_t* second = stream.data.data() + stream.sizes[0];
  uint32_t blocks = 0;
  EXPECT_EQ(DecodePacket(ape, second, stream.sizes[1], &blocks), std::vector<Result>(2, 0));
  EXPECT_EQ(blocks, 1500u);
}

TEST(ApeQueries, AnswerTheFormatAndNeverScore) {
  Ape ape(2, 3990, 2000);
  uint32_t words[6] = {};
  uint32_t size = 0;
  EXPECT_EQ(kApeDecOps.getParam(ape.handle, CodecParamFormat, words, 23, &size), E_INVALIDARG);
  ASSERT_EQ(kApeDecOps.getParam(ape.handle, CodecParamFormat, words, sizeof words, &size), 0);
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(words[2], 22050u);
  EXPECT_EQ(words[3], 16u);
  StreamDescription d{};
  ASSERT_EQ(kApeDecOps.getParam(ape.handle, CodecParamStreamDescription, &d, sizeof d, &size), 0);
  EXPECT_STREQ(d.codecName, "APE");
  EXPECT_STREQ(d.formatText, "2@22.050000KHz");
  uint32_t score = 1;
  EXPECT_EQ(kApeDecOps.probe(ape.handle, ape.extra.data(), 6, 0, u".ape", 0, &score, &d), 0);
  EXPECT_EQ(score, 0u);
}

// A 16-tap filter of level 2000 on a channel of its own.
struct Filter {
  ApeDecState state;
  explicit Filter(uint32_t version) {
    state.format.version = version;
    state.filters = ApeFiltersOfLevel(2000);
    EXPECT_EQ(ApeAllocateFilters(state), 0);
    ApeResetFilters(state);
  }
  ApeNnFilter& nn() { return state.nn[0][0]; }
};

// Both divisions, checked against the processor's.
void ExpectExactQuotient(uint32_t n, uint32_t d) {
  ASSERT_EQ(ApeDivide(n, d), n / d) << n << " / " << d;
  uint32_t rest = 0;
  ASSERT_EQ(ApeDivideWithRest(n, d, rest), n / d) << n << " / " << d;
  ASSERT_EQ(rest, n % d) << n << " / " << d;
}

// The range decoder divides by reciprocals: the quotient must be the exact one for every divisor, above all
// at the ends of each power of two, where the reciprocal's seed and its rounding are worst, and on both sides
// of a quotient of 2^16, from which the quotient is estimated twice.
TEST(ApeDivide, GivesTheExactQuotient) {
  std::mt19937 random(7);
  for (int shift = 0; shift < 32; ++shift) {
    const uint32_t power = 1u << shift;
    for (uint32_t d :
         {power, power + 1, power - 1, power + power / 2, power | static_cast<uint32_t>(random() >> (31 - shift))}) {
      if (d == 0) continue;
      for (uint32_t n : {0u, 1u, d - 1, d, d + 1, 2 * d - 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu,
                         static_cast<uint32_t>(random())}) {
        ExpectExactQuotient(n, d);
      }
      if (d < 0x10000) {
        for (uint32_t n : {0xFFFFu * d, 0xFFFFu * d + d - 1, 0x10000u * d}) ExpectExactQuotient(n, d);
      }
    }
  }
  for (int i = 0; i < 200000; ++i) {
    const uint32_t n = static_cast<uint32_t>(random());
    const uint32_t d = std::max(static_cast<uint32_t>(random() >> (random() % 32)), 1u);
    ExpectExactQuotient(n, d);
    // Quotients of up to 16 bits, as the range decoder's are.
    const uint32_t divisor = std::max(static_cast<uint32_t>(random() >> (8 + random() % 24)), 128u);
    const uint64_t limit = std::min(uint64_t{divisor} << 16, uint64_t{1} << 32);
    ExpectExactQuotient(static_cast<uint32_t>(random() % limit), divisor);
  }
}

TEST(ApeNnFilter, SaturatesItsWindowButNotItsOutput) {
  Filter filter(3990);
  int32_t values[2] = {40000, 0};
  ApeNnFilters(filter.state, values, 0, 2);
  EXPECT_EQ(values[0], 40000);  // nothing to predict from yet
  const ApeNnFilter& f = filter.nn();
  EXPECT_EQ(f.input[f.at - 2], 32767);
  // With a running average of 0 the first output adapts by the largest step, against its sign.
  EXPECT_EQ(f.adapt[f.at - 2], -32 >> 1);  // halved once, as the newest entry but one
  EXPECT_EQ(f.runningAverage, 40000 / 16 - 40000 / 16 / 16);
  for (uint32_t k = 0; k < f.order; ++k) EXPECT_EQ(f.coefs[k], 0);  // a 0 value leaves them
}

TEST(ApeNnFilter, OlderVersionsAdaptByFixedSteps) {
  Filter filter(3979);
  int32_t values[1] = {-5};
  ApeNnFilters(filter.state, values, 0, 1);
  const ApeNnFilter& f = filter.nn();
  EXPECT_EQ(f.adapt[f.at - 1], 4);
  EXPECT_EQ(f.runningAverage, 0);
}

TEST(ApePredictor, StartsFromNothing) {
  ApeDecState state;
  ApeResetPredictors(state);
  int32_t values[2] = {5, 5};
  ApePredictMono(state.predictor[0], values, 2);
  EXPECT_EQ(values[0], 5);
  // The history holds 5 and its difference 5: 5 + (360 x 5 + 317 x 5) >> 10 = 8, smoothed: 8 + (5 x 31) >> 5.
  EXPECT_EQ(values[1], 12);
}

}  // namespace
}  // namespace zkaudec
