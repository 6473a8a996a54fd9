#include <gtest/gtest.h>
#include <zkaudec/lossless.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>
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

// An output of exactly three running averages is not beyond three: it takes the middle step. With the
// coefficients still 0 each output is its value; 40000 then 0 leave an average of 2500 - 2500 / 16 = 2344.
TEST(ApeNnFilter, AnOutputOfThreeAveragesTakesTheMiddleStep) {
  Filter filter(3990);
  int32_t values[3] = {40000, 0, 3 * 2344};
  ApeNnFilters(filter.state, values, 0, 3);
  const ApeNnFilter& f = filter.nn();
  EXPECT_EQ(values[2], 3 * 2344);
  EXPECT_EQ(f.adapt[f.at - 1], -16);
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

uint32_t U32(int64_t v) { return uint32_t(uint64_t(v)); }
int32_t Wrap(int64_t v) { return int32_t(U32(v)); }
int32_t SignOf(int32_t v) { return (v > 0) - (v < 0); }

// One NN filter as the format gives it: windows of the last `order` outputs and adaptation values, oldest first.
struct NnFilterModel {
  uint32_t order, shift;
  bool newAdaptation;
  std::vector<int16_t> coefs = std::vector<int16_t>(order), input = coefs, adapt = coefs;
  int32_t average = 0;

  int32_t Run(int32_t x) {
    int32_t dot = 0;
    for (uint32_t k = 0; k < order; ++k) dot = Wrap(dot + int64_t{coefs[k]} * input[k]);
    for (uint32_t k = 0; k < order; ++k) coefs[k] = int16_t(coefs[k] - SignOf(x) * adapt[k]);
    const int32_t out = Wrap(int64_t{x} + (Wrap(int64_t{dot} + (1 << (shift - 1))) >> shift));
    input.erase(input.begin());
    input.push_back(int16_t(std::clamp(out, -32768, 32767)));
    adapt.erase(adapt.begin());
    const int64_t a = std::abs(int64_t{out}), r = average;
    if (newAdaptation) {
      const int16_t magnitude = a > 3 * r ? 32 : 3 * a > 4 * r ? 16 : 8;
      adapt.push_back(out == 0 ? 0 : out < 0 ? magnitude : int16_t(-magnitude));
      for (uint32_t back : {1u, 2u, 8u}) adapt[order - 1 - back] = int16_t(adapt[order - 1 - back] >> 1);
      average = int32_t(a >= r ? r + ((a - r) >> 4) : r - ((r - a) >> 4));
    } else {
      adapt.push_back(out == 0 ? 0 : out < 0 ? 4 : -4);
      for (uint32_t back : {4u, 8u}) adapt[order - 1 - back] = int16_t(adapt[order - 1 - back] >> 1);
    }
    return out;
  }
};

// Values of the sizes a frame carries: mostly small, now and then loud, a few zeros.
std::vector<int32_t> Values(uint32_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int32_t> values(count);
  for (int32_t& v : values) {
    const uint32_t kind = random() % 8;
    v = kind == 0 ? 0 : int32_t(random() % (kind < 6 ? 2001 : 80001)) - (kind < 6 ? 1000 : 40000);
  }
  return values;
}

// Across two rolls of the windows, in both adaptations: the newer from version 3980.
TEST(ApeNnFilter, FollowsTheFormatsFilter) {
  for (uint32_t version : {3979u, 3980u, 3990u}) {
    Filter filter(version);
    NnFilterModel model{16, 11, version >= 3980};
    std::vector<int32_t> values = Values(1300, version);
    std::vector<int32_t> expected(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) expected[i] = model.Run(values[i]);
    ApeNnFilters(filter.state, values.data(), 0, 700);
    ApeNnFilters(filter.state, values.data() + 700, 0, 600);
    EXPECT_EQ(values, expected) << version;
  }
}

// The filters of each level in the order they run, (order, shift): each filter takes the one before's outputs.
TEST(ApeNnFilter, LevelsChainTheirFilters) {
  struct Level {
    uint32_t level;
    std::vector<std::pair<uint32_t, uint32_t>> filters;
  };
  const Level levels[] = {{3000, {{64, 11}}}, {4000, {{32, 10}, {256, 13}}}, {5000, {{16, 11}, {256, 13}, {1280, 15}}}};
  for (const Level& level : levels) {
    ApeDecState state;
    state.format.version = 3990;
    state.filters = ApeFiltersOfLevel(level.level);
    ASSERT_EQ(ApeAllocateFilters(state), 0);
    ApeResetFilters(state);
    std::vector<int32_t> values = Values(3000, level.level), expected = values;
    for (const auto& [order, shift] : level.filters) {
      NnFilterModel model{order, shift, true};
      for (int32_t& v : expected) v = model.Run(v);
    }
    ApeNnFilters(state, values.data(), 0, 1700);
    ApeNnFilters(state, values.data() + 1700, 0, 1300);
    EXPECT_EQ(values, expected) << level.level;
  }
}

// The adaptive predictors as the format gives them.
struct PredictorModel {
  int32_t lastA = 0, lastOut = 0, lastCross = 0;
  int32_t a[4] = {360, 317, -109, 98}, b[5] = {};
  int32_t predA[4] = {}, predB[5] = {};

  static void Push(int32_t* history, int n, int32_t newest) {
    for (int k = n - 1; k > 1; --k) history[k] = history[k - 1];
    history[1] = Wrap(int64_t{newest} - history[0]);
    history[0] = newest;
  }
  int32_t Step(int32_t x, const int32_t* cross) {
    Push(predA, 4, lastA);
    int32_t p = 0, q = 0;
    for (int k = 0; k < 4; ++k) p = Wrap(p + int64_t{a[k]} * predA[k]);
    if (cross != nullptr) {
      Push(predB, 5, Wrap(*cross - int64_t{Wrap(int64_t{lastCross} * 31) >> 5}));
      lastCross = *cross;
      for (int k = 0; k < 5; ++k) q = Wrap(q + int64_t{b[k]} * predB[k]);
    }
    // adapt = -s(pred), and each coefficient moves by -s(x) x adapt.
    for (int k = 0; k < 4; ++k) a[k] = Wrap(a[k] + int64_t{SignOf(x)} * SignOf(predA[k]));
    if (cross != nullptr)
      for (int k = 0; k < 5; ++k) b[k] = Wrap(b[k] + int64_t{SignOf(x)} * SignOf(predB[k]));
    lastA = Wrap(x + int64_t{Wrap(int64_t{p} + (q >> 1)) >> 10});
    lastOut = Wrap(lastA + int64_t{Wrap(int64_t{lastOut} * 31) >> 5});
    return lastOut;
  }
};

TEST(ApePredictor, FollowsTheFormatsPredictors) {
  ApeDecState state;
  ApeResetPredictors(state);
  std::vector<int32_t> mono = Values(2000, 3);
  PredictorModel model;
  std::vector<int32_t> expected(mono.size());
  for (std::size_t i = 0; i < mono.size(); ++i) expected[i] = model.Step(mono[i], nullptr);
  ApePredictMono(state.predictor[0], mono.data(), uint32_t(mono.size()));
  EXPECT_EQ(mono, expected);

  ApeResetPredictors(state);
  std::vector<int32_t> x = Values(2000, 4), y = Values(2000, 5);
  PredictorModel first, second;
  std::vector<int32_t> expectedX(x.size()), expectedY(y.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    expectedX[i] = first.Step(x[i], &second.lastOut);
    expectedY[i] = second.Step(y[i], &expectedX[i]);
  }
  ApePredictStereo(state.predictor[0], state.predictor[1], x.data(), y.data(), uint32_t(x.size()));
  EXPECT_EQ(x, expectedX);
  EXPECT_EQ(y, expectedY);
}

// A range coder that writes what the decoder reads: a 31-bit window on the code, a byte out whenever the range
// falls to 2^23, and the carry of an addition taken back into the bytes already out.
struct RangeWriter {
  Bytes bytes;
  uint64_t low = 0;
  uint32_t range = 1u << 31;

  void Normalise() {
    while (range <= (1u << 23)) {
      Carry();
      bytes.push_back(uint8_t(low >> 23));
      low = (low << 8) & 0x7FFFFFFF;
      range <<= 8;
    }
  }
  void Carry() {
    if (low < (1ull << 31)) return;
    low -= 1ull << 31;
    for (auto b = bytes.rbegin(); b != bytes.rend() && ++*b == 0; ++b) {
    }
  }
  // A share `width` of 2^16 starting at `start`.
  void Share(uint32_t start, uint32_t width) {
    Normalise();
    const uint32_t step = range >> 16;
    low += uint64_t(step) * start;
    range = step * width;
  }
  void Bits(uint32_t value, uint32_t count) {
    Normalise();
    range >>= count;
    low += uint64_t(value) * range;
  }
  // A fraction 1 / divisor of the range.
  void Fraction(uint32_t value, uint32_t divisor) {
    Normalise();
    range /= divisor;
    low += uint64_t(value) * range;
  }
  void WideBits(uint32_t value, uint32_t count) {
    if (count <= 16) return Bits(value, count);
    Bits(value & 0xFFFF, 16);
    Bits(value >> 16, count - 16);
  }
  Bytes Finish() {
    Normalise();
    Carry();
    for (int i = 0; i < 4; ++i, low = (low << 8) & 0x7FFFFFFF) bytes.push_back(uint8_t(low >> 23));
    return bytes;
  }
};

// The coding of values before version 3990: a symbol o of the older table, then t = k - 1 bits, v = o x 2^t plus
// those bits; symbols past the table (21 to 62) coded directly, and 63 an escape with its own 5-bit width. The
// Rice state {k, kSum} follows every value: kSum += (v + 1) / 2 - (kSum + 16) / 32, and k steps down below
// 2^(k + 4), up from 2^(k + 5).
void WriteOldValue(RangeWriter& writer, uint32_t& k, uint32_t& sum, int32_t x) {
  static constexpr uint16_t kCumulative[22] = {0,     14824, 28224, 39348, 47855, 53994, 58171, 60926,
                                               62682, 63786, 64463, 64878, 65126, 65276, 65365, 65419,
                                               65450, 65469, 65480, 65487, 65491, 65493};
  const uint32_t v = x > 0 ? 2 * uint32_t(x) - 1 : 2 * uint32_t(-x);
  const uint32_t t = k > 0 ? k - 1 : 0;
  const uint32_t o = v >> t;
  if (o < 21) {
    writer.Share(kCumulative[o], kCumulative[o + 1] - kCumulative[o]);
    writer.WideBits(v & ((1u << t) - 1), t);
  } else if (o < 63) {
    writer.Share(65472 + o, 1);
    writer.WideBits(v & ((1u << t) - 1), t);
  } else {
    const uint32_t width = std::bit_width(v);
    writer.Share(65472 + 63, 1);
    writer.Bits(width, 5);
    writer.WideBits(v, width);
  }
  sum += (v + 1) / 2 - ((sum + 16) >> 5);
  if (sum < (k > 0 ? 1u << (k + 4) : 0)) {
    --k;
  } else if (sum >= 1u << (k + 5)) {
    ++k;
  }
}

// A mono frame of version 3950 and level 1000 (no NN filters): a first value that brings kSum to exactly 2^15
// (16384 + 16896 - 512, so k rises to 11), a silent run that takes k to 0, then values of every size, each loud
// one after quiet ones coded past the table. The samples are the predictor's outputs.
TEST(ApeFrames, OlderValueCodingFollowsItsRiceState) {
  std::vector<int32_t> values = {16896};  // v = 33791
  values.resize(301, 0);
  for (int32_t v : Values(700, 8)) values.push_back(v);
  for (int i = 0; i < 20; ++i) values.push_back(i % 2 ? 3 : -2);
  values.insert(values.end(), {1 << 20, -(1 << 24), 70000});
  RangeWriter writer;
  uint32_t k = 10, sum = 16384, escapes = 0;
  for (int32_t x : values) {
    escapes += (x > 0 ? 2 * uint32_t(x) - 1 : 2 * uint32_t(-x)) >> (k > 0 ? k - 1 : 0) >= 63;
    WriteOldValue(writer, k, sum, x);
  }
  EXPECT_GT(escapes, 3u);
  Bytes stream = {0, 0, 0, 0, 0};  // a frame CRC without special codes, and the byte the decoder passes over
  for (uint8_t b : writer.Finish()) stream.push_back(b);
  stream.resize((stream.size() + 11) & ~3u, 0);
  Bytes packet(8, 0);
  packet[0] = uint8_t(values.size()), packet[1] = uint8_t(values.size() >> 8);
  for (std::size_t w = 0; w < stream.size(); w += 4)
    for (int b = 3; b >= 0; --b) packet.push_back(stream[w + b]);  // little-endian words read from the top

  Ape ape(1, 3950, 1000);
  ASSERT_EQ(ape.opened, 0);
  PredictorModel model;
  std::vector<int16_t> expected, samples;
  for (int32_t x : values) expected.push_back(int16_t(model.Step(x, nullptr)));
  uint32_t at = 0;
  while (samples.size() < values.size()) {
    ASSERT_EQ(ape.Decode(packet.data() + at, uint32_t(packet.size() - at)), 0) << samples.size();
    at += ape.used;
    for (uint32_t i = 0; i < ape.written / 2; ++i) samples.push_back(int16_t(ape.out[2 * i] | ape.out[2 * i + 1] << 8));
  }
  EXPECT_EQ(samples, expected);
}

// The coding of values from version 3990: v = o x pivot + b, pivot = max(kSum / 32, 1); o a symbol of the newer
// table, coded directly from 21 to 62, and past that an escape (63) with o in two 16-bit halves, the high one first;
// b a fraction 1 / pivot of the range, or for a pivot of 17 bits or more its top 16 bits (b / split of
// pivot / split + 1) and then the rest (b mod split of split), split = 2^(bits of pivot - 16).
void WriteNewValue(RangeWriter& writer, uint32_t& sum, int32_t x) {
  static constexpr uint16_t kCumulative[22] = {0,     19578, 36160, 48417, 56323, 60899, 63265, 64435,
                                               64971, 65232, 65351, 65416, 65447, 65466, 65476, 65482,
                                               65485, 65488, 65490, 65491, 65492, 65493};
  const uint32_t v = x > 0 ? 2 * uint32_t(x) - 1 : 2 * uint32_t(-x);
  const uint32_t pivot = std::max(sum / 32, 1u);
  const uint32_t o = v / pivot, b = v % pivot;
  if (o < 21) {
    writer.Share(kCumulative[o], kCumulative[o + 1] - kCumulative[o]);
  } else if (o < 63) {
    writer.Share(65472 + o, 1);
  } else {
    writer.Share(65472 + 63, 1);
    writer.Bits(o >> 16, 16);
    writer.Bits(o & 0xFFFF, 16);
  }
  if (pivot < 65536) {
    writer.Fraction(b, pivot);
  } else {
    const uint32_t split = 1u << (std::bit_width(pivot) - 16);
    writer.Fraction(b / split, pivot / split + 1);
    writer.Fraction(b % split, split);
  }
  sum += (v + 1) / 2 - ((sum + 16) >> 5);
}

// A frame's packet: the block count, no skip, then the data as little-endian words read from their top byte: a
// frame CRC (with its top bit set when special codes follow), the codes, the byte passed over and the range code.
Bytes FramePacket(uint32_t blocks, RangeWriter& writer, const uint32_t* codes = nullptr) {
  Bytes stream = {codes != nullptr ? uint8_t(0x80) : uint8_t(0), 0, 0, 0};
  if (codes != nullptr)
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(uint8_t(*codes >> shift));
  stream.push_back(0);
  for (uint8_t b : writer.Finish()) stream.push_back(b);
  stream.resize((stream.size() + 11) & ~3u, 0);
  Bytes packet(8, 0);
  for (int i = 0; i < 4; ++i) packet[i] = uint8_t(blocks >> (8 * i));
  for (std::size_t w = 0; w < stream.size(); w += 4)
    for (int b = 3; b >= 0; --b) packet.push_back(stream[w + b]);
  return packet;
}

// Every 16-bit sample of a frame's calls.
std::vector<int16_t> DecodeFrame(Ape& ape, const Bytes& packet, uint32_t samples) {
  std::vector<int16_t> out;
  uint32_t at = 0;
  while (out.size() < samples) {
    const Result r = ape.Decode(packet.data() + at, uint32_t(packet.size() - at));
    EXPECT_EQ(r, 0) << out.size();
    if (r != 0 || ape.written == 0) break;
    at += ape.used;
    for (uint32_t i = 0; i < ape.written / 2; ++i) out.push_back(int16_t(ape.out[2 * i] | ape.out[2 * i + 1] << 8));
  }
  return out;
}

// Decodes `values`, written by `writer`, as one mono frame of version 3990 and expects the predictor model's output
// of them.
void ExpectFrameOfValues(const std::vector<int32_t>& values, RangeWriter& writer) {
  Ape ape(1, 3990, 1000);
  ASSERT_EQ(ape.opened, 0);
  PredictorModel model;
  std::vector<int16_t> expected;
  for (int32_t x : values) expected.push_back(int16_t(model.Step(x, nullptr)));
  EXPECT_EQ(DecodeFrame(ape, FramePacket(uint32_t(values.size()), writer), uint32_t(values.size())), expected);
}

// Loud values that take the pivot past 16 bits, a silent run that brings it back to 1, then values coded past the
// table or escaped, and quiet ones.
std::vector<int32_t> NewCodingValues(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int32_t> values;
  for (int i = 0; i < 400; ++i) values.push_back(int32_t(random() % 400001) - 200000);
  values.resize(values.size() + 400, 0);
  for (int32_t x : {15, -20, 40, -1000, 1 << 22, 3, -2, 0, 1, 70000, -9})
    for (int i = 0; i < 3; ++i) values.push_back(x);
  for (int32_t v : Values(600, seed)) values.push_back(v);
  return values;
}

// A mono frame of version 3990 and level 1000 (no NN filters): the samples are the predictor's outputs.
TEST(ApeFrames, NewerValueCodingFollowsItsPivot) {
  const std::vector<int32_t> values = NewCodingValues(9);
  RangeWriter writer;
  uint32_t sum = 16384, widest = 0;
  for (int32_t x : values) {
    widest = std::max(widest, sum / 32);
    WriteNewValue(writer, sum, x);
  }
  EXPECT_GE(widest, 65536u);  // the two-step pivot was taken
  ExpectFrameOfValues(values, writer);
}

// A range of exactly 2^23 is normalised too. An escape and then a symbol of width 2 leave ranges of 2^15, which
// normalise through 2^23 to 2^31: a value of 400 x 512 + 1 takes the pivot to (16384 + 102401 - 512) / 32 = 3696,
// and the largest fraction of it, 3695, then needs the full 2^31 / 3696 to come back exactly.
TEST(ApeFrames, ARangeOfExactly2To23IsNormalised) {
  const std::vector<int32_t> values = {102401, (17 * 3696 + 3695 + 1) / 2, 1, -1, 0, 5};
  RangeWriter writer;
  uint32_t sum = 16384;
  for (int32_t x : values) WriteNewValue(writer, sum, x);
  ExpectFrameOfValues(values, writer);
}

// A pivot of exactly 65536 is the first to take the two-step fraction (split 2, 32769 then 2): a first value of
// (2^21 - 16384 + 512) x 2 - 1 brings kSum to exactly 2^21. The next, 9 x 65536 + 40001, codes symbol 9 (width
// 119), whose range of 119 x 2^22 makes 32769 parts of it a little more than half as wide as 65536 parts would
// be, so that only the split fraction decodes it.
TEST(ApeFrames, APivotOf65536TakesTheSplitFraction) {
  const std::vector<int32_t> values = {(1 << 21) - 16384 + 512, (9 * 65536 + 40001 + 1) / 2, 1, 4000};
  RangeWriter writer;
  uint32_t sum = 16384;
  WriteNewValue(writer, sum, values[0]);
  ASSERT_EQ(sum, 1u << 21);
  for (std::size_t i = 1; i < values.size(); ++i) WriteNewValue(writer, sum, values[i]);
  ExpectFrameOfValues(values, writer);
}

// The direct codes above the symbol table end at 65535; 65536, which the range leaves room for when its low 16 bits
// reach its step, is impossible and the frame bad data. Values go before it until the range allows it.
TEST(ApeFrames, ADirectCodeBeyond65535IsBadData) {
  RangeWriter writer;
  uint32_t sum = 16384, blocks = 0;
  std::mt19937 random(4);
  for (; blocks < 1000; ++blocks) {
    writer.Normalise();
    if ((writer.range & 0xFFFF) >= (writer.range >> 16)) break;
    WriteNewValue(writer, sum, int32_t(random() % 201) - 100);
  }
  ASSERT_LT(blocks, 1000u);
  writer.Share(65536, 1);
  writer.Fraction(0, std::max(sum / 32, 1u));
  for (int i = 0; i < 8; ++i) WriteNewValue(writer, sum, 1);
  Ape ape(1, 3990, 1000);
  ASSERT_EQ(ape.opened, 0);
  const Bytes packet = FramePacket(blocks + 9, writer);
  EXPECT_EQ(ape.Decode(packet.data(), uint32_t(packet.size())), CodecErrBadData) << blocks;
  EXPECT_EQ(ape.used, packet.size());
}

// A stereo frame: two coded channels (each block the first's value, then the second's) and their decorrelation
// x, y -> y - x / 2 (truncated toward zero), that plus x; or, by its special codes, pseudo-stereo (one coded
// channel on both), or silence when both channels are silent (bits 0 and 1) or pseudo-stereo's one channel is.
TEST(ApeFrames, StereoFramesByTheirSpecialCodes) {
  const std::vector<int32_t> x = NewCodingValues(21), y = NewCodingValues(22);
  const uint32_t blocks = uint32_t(x.size());
  for (uint32_t codes : {0u, 4u, 3u, 5u}) {
    RangeWriter writer;
    uint32_t sums[2] = {16384, 16384};
    for (uint32_t i = 0; i < blocks; ++i) {
      WriteNewValue(writer, sums[0], x[i]);
      if (codes != 4) WriteNewValue(writer, sums[1], y[i]);
    }
    std::vector<int16_t> expected(2 * blocks, 0);
    PredictorModel first, second;
    for (uint32_t i = 0; i < blocks && (codes & 3) == 0; ++i) {
      if (codes == 4) {
        expected[2 * i] = expected[2 * i + 1] = int16_t(first.Step(x[i], nullptr));
        continue;
      }
      const int32_t a = first.Step(x[i], &second.lastOut);
      const int32_t b = second.Step(y[i], &a);
      const int32_t left = Wrap(int64_t{b} - a / 2);
      expected[2 * i] = int16_t(left);
      expected[2 * i + 1] = int16_t(Wrap(int64_t{left} + a));
    }
    Ape ape(2, 3990, 1000);
    ASSERT_EQ(ape.opened, 0);
    const Bytes packet = FramePacket(blocks, writer, codes != 0 ? &codes : nullptr);
    EXPECT_EQ(DecodeFrame(ape, packet, 2 * blocks), expected) << codes;
  }
}

}  // namespace
}  // namespace zkaudec
