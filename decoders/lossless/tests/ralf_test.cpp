/*
 * Checks the RealAudio Lossless decoder from its bit-level readers up to whole frames and its
 * queries. Most frame tests follow one path: RallOpaque builds the stream header, Rall opens a
 * decoder on it with the synthetic tables, FrameWriter codes samples that Signal made, and the
 * decoded output must equal the Interleave of those samples. Writer and decoder have to share one
 * table set, because a frame written with the synthetic codes means nothing under other tables.
 * Tests that concern only opening, queries or the absence of tables pass null tables or go through
 * the library's own entry points.
 */
#include <gtest/gtest.h>
#include <zkaudec/lossless.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "decoders/lossless/ralf/ralf.h"
#include "decoders/lossless/ralf/state.h"
#include "decoders/lossless/tests/ralf_synthetic.h"
#include "tests/support/bit_writer.h"
#include "tests/support/test_heap.h"

namespace zkaudec {
namespace {

using Bytes = std::vector<uint8_t>;
using lossless::BitStream;
using ralf::testing::ChannelPlan;
using ralf::testing::FrameWriter;
using ralf::testing::Synthetic;
using zkaudec::testing::BitWriter;

// The defaults form a header that opens, so a test names only the field it changes and a refusal
// can be laid to that field. The frame limit of 16384 bytes is 4096 samples x 2 channels x 2
// bytes.
struct OpaqueFields {
  uint32_t major = 1, minor = 3, channels = 2, bits = 16, rate = 44100, maxFrameBytes = 16384;
  const char* tag = "LSD:";
  // Bytes kept of the 24 that are built; a smaller size cuts the header short.
  uint32_t size = 24;
};

// Lays the fields out most significant bit first: tag at byte 0, versions at 4 and 5, channels at
// 8, bits at 10, rate at 12, frame bytes at 16 and an unused word at 20. The final resize cuts the
// end off, so a size of 20 still holds the frame bytes and 19 loses their last byte.
Bytes RallOpaque(const OpaqueFields& f) {
  BitWriter w;
  for (int i = 0; i < 4; ++i) w.Put(uint8_t(f.tag[i]), 8);
  w.Put(f.major, 8).Put(f.minor, 8).Put(0, 16).Put(f.channels, 16).Put(f.bits, 16).Put(f.rate, 32);
  w.Put(f.maxFrameBytes, 32).Put(0, 32);
  Bytes bytes = w.bytes;
  bytes.resize(f.size);
  return bytes;
}

// An open decoder, with the synthetic tables unless told otherwise.
struct Rall {
  void* handle = nullptr;
  Result opened;
  uint32_t used = 0, written = 0, flags = 0;
  // Room for the longest frame: 4096 stereo samples of 16 bits.
  Bytes out = Bytes(16384);

  // The channel count here goes into the config and is separate from the one inside the opaque
  // header; the two may differ, as they do for mono streams opened with the default of 2. The
  // result is kept, not checked, so that tests of refusals can use this type too.
  explicit Rall(const Bytes& opaque, const RallCodeTables* tables = &Synthetic().tables, uint32_t channels = 2,
                uint32_t rate = 44100) {
    const RallDecConfig config{28, opaque.data(), uint32_t(opaque.size()), channels, {}, rate};
    const CodecOpenDefaults defaults{};
    opened = RallDecOpenWith(tables, &handle, &defaults, &config, nullptr, 0);
  }
  // Allows 4096 samples per channel, the longest block, for mono as well as stereo.
  explicit Rall(uint32_t channels = 2) : Rall(RallOpaque({.channels = channels, .maxFrameBytes = 8192 * channels})) {}
  ~Rall() {
    // The handle stays null when opening failed, and then there is nothing to close.
    if (handle != nullptr) kRallDecOps.close(handle);
  }
  // Overwrites used, written and flags on each call, so a test must look at them before it decodes
  // again. outSize may be lowered to provoke a refusal but must not exceed the size of out.
  Result Decode(const Bytes& in, uint32_t outSize = 16384) {
    return kRallDecOps.decode(handle, nullptr, in.data(), uint32_t(in.size()), &used, out.data(), outSize, &written, 0,
                              &flags);
  }
  std::vector<int16_t> Pcm() const {
    std::vector<int16_t> pcm(written / 2);
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (written != 0) std::memcpy(pcm.data(), out.data(), written);
    return pcm;
  }
};

// A test signal: a tone with a little noise, at a loudness that needs the whole 16 bits now and then.
std::vector<int16_t> Signal(uint32_t length, uint32_t seed, double amplitude = 20000) {
  std::vector<int16_t> pcm(length);
  // Unsigned arithmetic wraps by definition, so a seed gives the same noise on every run.
  uint32_t noise = seed * 747796405u + 1;
  for (uint32_t i = 0; i < length; ++i) {
    noise = noise * 1664525u + 1013904223u;
    // The top 10 bits give noise of -512..511. A larger seed gives a higher tone, so the channels
    // of a frame differ when their seeds do.
    const double v = amplitude * std::sin(0.01 * (seed + 1) * i) + double(int32_t(noise >> 22) - 512);
    // The clamp comes before the cast because converting a double outside the range of int16_t is
    // undefined. At the default amplitude the peak is near 20512 and the clamp does nothing.
    pcm[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
  }
  return pcm;
}

// An empty right channel means mono; otherwise it must be at least as long as the left.
std::vector<int16_t> Interleave(const std::vector<int16_t>& left, const std::vector<int16_t>& right) {
  std::vector<int16_t> pcm;
  for (std::size_t i = 0; i < left.size(); ++i) {
    pcm.push_back(left[i]);
    if (!right.empty()) pcm.push_back(right[i]);
  }
  return pcm;
}

// A second-order predictor (2 x[i-1] - x[i-2]) at precision f, padded to `length` taps with small ones.
ChannelPlan FilterPlan(uint32_t f, uint32_t length, uint32_t codingMode, int32_t bias = 0) {
  // Packs precision and length into one number, the reverse of the split in
  // FrameWriter::RallChannel. For f = 2 and length 8 this is 2 + 128 + 7 = 137, and there 135 / 64
  // = 2 and 135 % 64 + 1 = 8. Length must be 1..64, or it would spill into the next precision.
  ChannelPlan plan{2 + 64 * f + (length - 1), bias, codingMode, {}};
  // The fixed-point 1.0, since predictions are shifted down by f + 3. With f = 2 it is 32, and
  // eight taps become 64, -32, 1, -1, 0, 1, -1, 0.
  const int32_t one = 1 << (f + 3);
  for (uint32_t j = 0; j < length; ++j)
    plan.coefficients.push_back(j == 0 ? 2 * one : j == 1 ? -one : int32_t(j % 3) - 1);
  return plan;
}

// The frame bytes are judged as samples per channel, bytes / (2 x channels), with 64 and 4096 as
// the limits: 16388 / 4 = 4097 is one too many, 255 / 4 = 63 one too few, and 128 / 2 = 64 in mono
// just passes.
TEST(RallOpaque, RefusesAllButTheVersionAndRangesItKnows) {
  struct Case {
    OpaqueFields fields;
    Result result;
  } cases[] = {
      {{}, 0},
      {{.maxFrameBytes = 16388}, E_FAIL},  // 4097 frames
      {{.maxFrameBytes = 255}, E_FAIL},    // 63
      {{.channels = 1, .maxFrameBytes = 128}, 0},
      {{.minor = 2}, E_FAIL},
      {{.major = 2}, E_FAIL},
      {{.channels = 3}, E_FAIL},
      {{.channels = 0}, E_FAIL},
      {{.bits = 24}, E_FAIL},
      {{.rate = 7999}, E_FAIL},
      {{.rate = 96001}, E_FAIL},
      {{.tag = "LSD;"}, E_FAIL},
      {{.maxFrameBytes = 0x20000800}, E_FAIL},  // would wrap to 256 frames in 32 bits
      {{.size = 20}, 0},                        // the last word is never used
      {{.size = 19}, E_FAIL},                   // the frame bytes are cut off: never read beyond the data
  };
  for (const Case& c : cases) {
    const Rall rall(RallOpaque(c.fields));
    EXPECT_EQ(rall.opened, c.result) << c.fields.maxFrameBytes << " " << c.fields.size;
  }
}

TEST(RallOpen, ChecksPointersAndFreesWhatItTookOnFailure) {
  const Bytes opaque = RallOpaque({});
  const CodecOpenDefaults defaults{};
  void* handle = nullptr;
  RallDecConfig config{28, opaque.data(), uint32_t(opaque.size()), 2, {}, 44100};
  EXPECT_EQ(kRallDecOps.open(nullptr, &defaults, &config, nullptr, 0), E_POINTER);
  EXPECT_EQ(kRallDecOps.open(&handle, nullptr, &config, nullptr, 0), E_POINTER);
  EXPECT_EQ(kRallDecOps.open(&handle, &defaults, nullptr, nullptr, 0), E_POINTER);
  config.opaqueBytes = 0;
  EXPECT_EQ(kRallDecOps.open(&handle, &defaults, &config, nullptr, 0), E_INVALIDARG);
  // A null pointer with a non-zero size is refused like the zero size with a good pointer above.
  config = {28, nullptr, 24, 2, {}, 44100};
  EXPECT_EQ(kRallDecOps.open(&handle, &defaults, &config, nullptr, 0), E_INVALIDARG);

  config = {28, opaque.data(), uint32_t(opaque.size()), 2, {}, 44100};
  // The count before the failing calls is the mark that both later counts must return to.
  const std::size_t live = testing::LiveBlocks();
  testing::FailAllocationsAfter(0);
  EXPECT_EQ(kRallDecOps.open(&handle, &defaults, &config, nullptr, 0), E_OUTOFMEMORY);
  // Must come before the next open, which would otherwise run out of memory and never reach the
  // version check.
  testing::AllowAllocations();
  EXPECT_EQ(testing::LiveBlocks(), live);
  const Bytes refused = RallOpaque({.minor = 2});
  config.opaqueData = refused.data();
  EXPECT_EQ(kRallDecOps.open(&handle, &defaults, &config, nullptr, 0), E_FAIL);
  EXPECT_EQ(testing::LiveBlocks(), live);
  // The handle began as null and every call on it failed, so none may have stored a value.
  EXPECT_EQ(handle, nullptr);
}

// An escape code is z zeros and then value + 1 in z + 1 bits. 00100 has two zeros and then 100,
// which is 4, so the value is 3; 0x1FF in 17 bits is eight zeros and nine ones, 511, so the value
// is 510.
TEST(RallBits, EscapeCodes) {
  struct Case {
    uint32_t bits, length, value;
  } cases[] = {{0b1, 1, 0}, {0b010, 3, 1}, {0b011, 3, 2}, {0b00100, 5, 3}, {0x1FF, 17, 510}};
  for (const Case& c : cases) {
    BitWriter w;
    // The extra 1 is a marker: reading it next shows that the code took neither too few bits nor
    // too many.
    w.Put(c.bits, c.length).Put(1, 1);
    BitStream reader(w.bytes.data(), uint32_t(w.bytes.size()));
    EXPECT_EQ(RallReadEscape(reader), c.value);
    EXPECT_EQ(reader.ReadBit(), 1u) << "exactly the code is taken";
  }
  // The largest that fits 32 bits, and one past it.
  BitWriter w;
  // 31 zeros and 32 ones give 0xFFFFFFFF - 1. The second code has 32 zeros, so its number would
  // need 33 bits.
  w.Put(0, 31).Put(0xFFFFFFFF, 32).Put(0, 32).Put(1, 1);
  BitStream reader(w.bytes.data(), uint32_t(w.bytes.size()));
  EXPECT_EQ(RallReadEscape(reader), 0xFFFFFFFEu);
  EXPECT_FALSE(reader.Overrun());
  // The return value is ignored: the failure is reported through the reader's overrun state.
  RallReadEscape(reader);
  EXPECT_TRUE(reader.Overrun());
}

// The reverse of FrameWriter::SplitValue: t - r, moved outward by an escape only when t is 0 or
// 2r, then shifted up by the extra bits with the low bits added. For t = 254 and r = 127 it is 127
// + 3 = 130. For t = 0, r = 6 and extra = 2, the escape 1 adds nothing and -24 + 3 = -21.
TEST(RallBits, ExtendedValues) {
  struct Case {
    uint32_t t, r, extra;
    uint32_t follow, followBits;  // an escape and then the extra bits
    int32_t value;
  } cases[] = {
      {127, 127, 4, 0b0101, 4, 5},              // a bias of 0 with 4 low bits
      {254, 127, 0, 0b00100, 5, 130},           // the top symbol adds the escape value
      {0, 127, 0, 0b011, 3, -129},              // the bottom one subtracts it
      {0, 6, 2, 0b1'11, 3, -21},                // (-6 << 2) | 3
      {5, 10, 3, 0b000, 3, -40},                // (5 - 10) << 3
      {20, 10, 10, 0b1'0000000001, 11, 10241},  // (10 << 10) | 1
  };
  for (const Case& c : cases) {
    BitWriter w;
    w.Put(c.follow, c.followBits);
    BitStream reader(w.bytes.data(), uint32_t(w.bytes.size()));
    EXPECT_EQ(RallExtend(reader, c.t, c.r, c.extra), c.value) << c.t << " " << c.r;
    // The bit count shows that a symbol between the two ends reads no escape.
    EXPECT_EQ(reader.BitsUsed(), c.followBits);
  }
}

TEST(RallBits, ExtraBitsOfLongCodingModes) {
  // Each ten modes from 15 on add one bit: mode 62 gives (62 / 5 - 3) / 2 = 4. Past 9 the formula
  // no longer holds, and a mode with remainder 2 modulo 5 has 10 bits, the others 9. So 132 gives
  // 10 and 135 gives 9.
  const uint32_t modes[][2] = {{15, 0}, {24, 0}, {25, 1}, {62, 4}, {114, 9}, {132, 10}, {135, 9}, {137, 10}, {139, 9}};
  for (const auto& m : modes) EXPECT_EQ(RallLongPairExtraBits(m[0]), m[1]) << m[0];
}

// The context is the bit length of the coefficient shifted down by the precision, held to 5 and
// given its sign. The shift rounds towards minus infinity, so -9 at precision 3 is -2, two bits,
// context -2, while 7 becomes 0. INT32_MIN is here because its magnitude does not fit an int32_t.
TEST(RallBits, RallFilterContext) {
  const int32_t cases[][3] = {{0, 0, 0},          {1, 0, 1},   {3, 0, 2},   {15, 0, 4},  {16, 0, 5},
                              {1 << 30, 0, 5},    {-1, 0, -1}, {-2, 0, -2}, {-3, 0, -2}, {-16, 0, -5},
                              {INT32_MIN, 0, -5}, {7, 3, 0},   {8, 3, 1},   {-1, 3, -1}, {-9, 3, -2}};
  for (const auto& c : cases) EXPECT_EQ(RallFilterContext(c[0], uint32_t(c[1])), c[2]) << c[0] << " " << c[1];
}

// The block-size code, through the table form: 2 bits of look-up, then a tree.
TEST(RallBits, BlockSizeCodeAndTableWalk) {
  constexpr uint32_t kCount = 7;
  // A look-up entry is symbol << 4 | length - 1, so 81 is symbol 5 in 2 bits. Values from kCount
  // up name a node: 117 >> 4 is 7, node 0. A node's two children lie at 4 + 2 x node + bit. The
  // code 1110 goes from 117 to entry 5 (8, node 1) and entry 6, symbol 3, which is 64 << 3 = 512
  // samples.
  const uint16_t table[18] = {96, 96, 81, 117,
                              // node 0 ("11"): 4 or node 1; node 1: 3 or node 2; node 2: 2 or node 3; node 3: 0 or 1
                              4 << 4, 8 << 4, 3 << 4, 9 << 4, 2 << 4, 10 << 4, 0 << 4, 1 << 4};
  const struct {
    uint32_t bits, length, symbol;
  } codes[] = {{0b0, 1, 6},     {0b10, 2, 5},     {0b110, 3, 4},   {0b1110, 4, 3},
               {0b11110, 5, 2}, {0b111110, 6, 0}, {0b111111, 6, 1}};
  for (const auto& c : codes) {
    BitWriter w;
    w.Put(c.bits, c.length);
    BitStream walk(w.bytes.data(), uint32_t(w.bytes.size()));
    EXPECT_EQ(RallVlcDecode(walk, table, {kCount, 2}), c.symbol);
    EXPECT_EQ(walk.BitsUsed(), c.length);
    BitStream direct(w.bytes.data(), uint32_t(w.bytes.size()));
    EXPECT_EQ(RallReadBlockSize(direct), 64u << c.symbol);
    EXPECT_EQ(direct.BitsUsed(), c.length);
  }
}

// A code shorter than the look-up's width in the last bits of the data: the bits past the end read as 0.
TEST(RallBits, ShortCodeAtTheVeryEnd) {
  // Index 5 is context 0, as contexts -5..5 are stored with 5 added.
  const ralf::testing::SyntheticCode& code = Synthetic().sets[0].coefficients[0][5];
  for (uint32_t symbol = 0; symbol < kRallCoefficientShape.symbols; ++symbol) {
    const auto word = code.words[symbol];
    if (word.length >= kRallCoefficientShape.lookupBits) continue;
    BitWriter w;
    // Zeros in front push the code against the end of the only byte, so that a look-up of full
    // width has to reach past the data.
    w.Put(0, 8 - word.length).Put(word.bits, word.length);
    BitStream reader(w.bytes.data(), 1);
    reader.Skip(8 - word.length);
    EXPECT_EQ(RallVlcDecode(reader, code.entries.data(), kRallCoefficientShape), symbol);
    // Looking past the end is allowed; only taking bits from there counts as an overrun.
    EXPECT_FALSE(reader.Overrun());
  }
}

TEST(RallBits, TreeThatLeadsNowhereStopsTheFrame) {
  // Node 0's children name node 0 again: the walk gives up instead of spinning.
  const uint16_t loop[18] = {96, 96, 81, 117, 7 << 4, 7 << 4};
  // The bits 11 select entry 117, node 0, and each further 1 selects a child of 7 << 4, which is
  // node 7 - 7 = 0 again.
  const Bytes ones(8, 0xFF);
  BitStream reader(ones.data(), uint32_t(ones.size()));
  RallVlcDecode(reader, loop, {7, 2});
  EXPECT_TRUE(reader.Overrun());
}

// The prediction filter against the same sums in double precision.
TEST(RallPredict, MatchesRoundedSumsAndClamps) {
  std::vector<int32_t> samples = {100, -7, 3, 0, 250, -1000, 5, 0, 0, 1};
  const std::vector<int32_t> coefficients = {13, -5, 2};
  const uint32_t shift = 4;
  // Copied before the call, because RallPredict turns residuals into samples in place.
  std::vector<double> expected(samples.begin(), samples.end());
  for (std::size_t i = 1; i < expected.size(); ++i) {
    // Uses samples already restored, and fewer taps while the history is short; sample 0 has none
    // and stays as it is. For sample 1, 13 x 100 / 16 = 81.25 rounds to 81, and -7 + 81 = 74.
    double acc = 0;
    for (std::size_t j = 0; j < std::min<std::size_t>(3, i); ++j) acc += coefficients[j] * expected[i - 1 - j];
    const double d = acc / 16;
    // Halves round away from zero on both sides: -0.5 gives -1, where adding a half and shifting
    // would give 0.
    expected[i] += d >= 0 ? std::floor(d + 0.5) : std::ceil(d - 0.5);
  }
  RallPredict(samples.data(), uint32_t(samples.size()), 16, 3, coefficients.data(), shift);
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i], expected[i]) << i;

  // A prediction beyond the width's range is held at its edge: 17 bits here.
  std::vector<int32_t> loud = {100000, 0, 0};
  const int32_t big[] = {64};
  RallPredict(loud.data(), 3, 17, 1, big, 3);
  EXPECT_EQ(loud[1], 131071);
  EXPECT_EQ(loud[2], 131071);
}

// Frames whose channels are silence plus a bias: the stereo modes on known values.
TEST(RallStereo, ModesOnKnownValues) {
  // Mode 2 carries left and left - right, mode 3 right and left - right, mode 4 the halved sum and
  // the difference. In mode 4 the bit lost in halving is the lowest bit of the difference: for a =
  // 3 and b = 1 the sum is 2 x 3 + 1 = 7, so left is 4 and right 3.
  struct Case {
    uint32_t mode;
    int32_t a, b;
    int16_t left, right;
  } cases[] = {{1, 100, 40, 100, 40}, {2, 100, 40, 100, 60}, {3, 100, 40, 140, 100},
               {4, 3, 1, 4, 3},       {4, -3, 2, -2, -4},    {4, -3, -1, -3, -2}};
  for (const Case& c : cases) {
    Rall rall;
    FrameWriter writer;
    const std::vector<int16_t> none(64);
    const ChannelPlan first{0, c.a, 0, {}}, second{0, c.b, 0, {}};
    // The writer's mixing is not used: silent channels carry only their biases.
    BitWriter& w = writer.Bits();
    w = BitWriter();
    writer.BlockLength(64);
    w.Put(c.mode - 1, 2);
    // The same choice of code sets as in FrameWriter::Frame. The differences use set 2, whose
    // values are one bit wider.
    const uint32_t sets[5][2] = {{0, 0}, {0, 0}, {0, 2}, {0, 2}, {1, 2}};
    writer.RallChannel(sets[c.mode][0], first, std::vector<int32_t>(64, c.a));
    writer.RallChannel(sets[c.mode][1], second, std::vector<int32_t>(64, c.b));
    w.Align();
    ASSERT_EQ(rall.Decode(w.bytes), 0) << c.mode;
    const std::vector<int16_t> pcm = rall.Pcm();
    ASSERT_EQ(pcm.size(), 128u);
    EXPECT_EQ(pcm[0], c.left) << c.mode;
    EXPECT_EQ(pcm[1], c.right) << c.mode;
    // The last sample as well, to show that the bias fills the whole block.
    EXPECT_EQ(pcm[127], c.right) << c.mode;
  }
}

// p = 2: one coefficient at precision 0, sent as t with 12 added; a 0 gives a coefficient of 12.
TEST(RallChannel, FirstCoefficientCarriesTheOffset) {
  Rall rall(1);
  FrameWriter writer;
  const auto& set = Synthetic().sets[0];
  BitWriter& w = writer.Bits();
  w = BitWriter();
  writer.BlockLength(64);
  writer.Symbol(set.filterParameters, 2);
  writer.Value(set.bias, 0, 127, 4);
  writer.Value(set.coefficients[0][5], 0, 21, 0);
  writer.Symbol(set.codingMode, 3);
  // A pair's symbol is first x 13 + second, each with 6 added, so 6 x 13 + 6 stands for two zeros.
  writer.Symbol(set.shortPairs[3], (4 + 6) * 13 + 6);  // residuals 4 and 0, then zeros
  // 31 more pairs complete the 64 samples of the block.
  for (int i = 1; i < 32; ++i) writer.Symbol(set.shortPairs[3], 6 * 13 + 6);
  w.Align();
  ASSERT_EQ(rall.Decode(w.bytes), 0);
  const std::vector<int16_t> pcm = rall.Pcm();
  EXPECT_EQ(pcm[0], 4);
  EXPECT_EQ(pcm[1], 6);  // (12 x 4 + 4) >> 3
  EXPECT_EQ(pcm[2], 9);  // (12 x 6 + 4) >> 3
}

// Every stereo mode, every coding mode, each kind of channel and every block length, written and read back.
TEST(RallRoundTrip, EveryModeIsExact) {
  const uint32_t lengths[] = {64, 128, 256, 512, 1024, 2048, 4096};
  // Runs on over both channel counts, 0..279, so the stereo pass pairs lengths and kinds
  // differently from the mono pass.
  uint32_t frame = 0;
  for (uint32_t channels : {1u, 2u}) {
    // One decoder takes all 140 frames in turn, so anything wrongly kept from one frame would
    // spoil a later one of another length or kind.
    Rall rall(channels);
    ASSERT_EQ(rall.opened, 0);
    FrameWriter writer;
    for (uint32_t codingMode = 0; codingMode < 140; ++codingMode, ++frame) {
      const uint32_t length = lengths[frame % 7];
      const uint32_t stereoMode = channels == 1 ? 0 : 1 + frame % 4;
      const std::vector<int16_t> left = Signal(length, frame);
      const std::vector<int16_t> right = channels == 1 ? std::vector<int16_t>() : Signal(length, frame + 7, 9000);
      // The kinds take turns: residuals alone, a filter of each precision and many lengths, plain samples.
      const auto plan = [&](uint32_t turn, int32_t bias) {
        switch (turn % 4) {
          case 0:
            return ChannelPlan{1, bias, codingMode, {}};
          case 3:
            // Plain samples have no bias and no coding mode.
            return ChannelPlan{642, 0, 0, {}};
          default:
            // The turns that get here run through all ten precisions, with lengths from 1 to 64.
            return FilterPlan(turn % 10, 1 + (turn * 37) % 64, codingMode, bias);
        }
      };
      // The kinds change every four frames, so that each stereo mode meets each kind.
      const ChannelPlan first = plan(frame / 4, int32_t(frame) - 70), second = plan(frame / 4 + 2, 3 - int32_t(frame));
      const Bytes bytes = writer.Frame(stereoMode, left, right, first, second);
      ASSERT_EQ(rall.Decode(bytes), 0) << frame;
      EXPECT_EQ(rall.used, bytes.size()) << frame;
      ASSERT_EQ(rall.Pcm(), Interleave(left, right)) << "frame " << frame << " mode " << stereoMode;
    }
  }
}

// A silent channel reads its bias and nothing after it; full-scale samples come through every stereo mode.
TEST(RallRoundTrip, SilenceAndFullScale) {
  Rall rall;
  FrameWriter writer;
  std::vector<int16_t> edge(256);
  // Against -5 the difference reaches 32772, which a 16-bit sample could not hold.
  for (std::size_t i = 0; i < edge.size(); ++i) edge[i] = i % 2 ? 32767 : -32768;
  const std::vector<int16_t> flat(256, -5);
  for (uint32_t mode = 1; mode <= 4; ++mode) {
    // Filter parameter 2 + 576 + 63 = 641 is the last with coefficients and 139 the last coding
    // mode. Mode 14 covers only -5..5 without an escape, so a difference of 32772 is sent as an
    // escape of 32766.
    const Bytes bytes = writer.Frame(mode, edge, flat, FilterPlan(9, 64, 139), ChannelPlan{1, 0, 14, {}});
    ASSERT_EQ(rall.Decode(bytes), 0) << mode;
    EXPECT_EQ(rall.Pcm(), Interleave(edge, flat)) << mode;
  }
  const Bytes silent = writer.Frame(1, flat, flat, ChannelPlan{0, -5, 0, {}}, ChannelPlan{0, -5, 0, {}});
  ASSERT_EQ(rall.Decode(silent), 0);
  EXPECT_EQ(rall.Pcm(), Interleave(flat, flat));
  EXPECT_EQ(rall.used, silent.size());
}

TEST(RallDecode, ShortOutputIsRefusedWithNothingUsed) {
  Rall rall;
  FrameWriter writer;
  const std::vector<int16_t> left = Signal(4096, 1), right = Signal(4096, 2);
  const Bytes bytes = writer.Frame(2, left, right, ChannelPlan{1, 0, 20, {}}, ChannelPlan{1, 0, 30, {}});
  // One byte less than the 4096 x 2 x 2 that the frame needs. Nothing is used, so the caller can
  // offer the same input again with more room.
  EXPECT_EQ(rall.Decode(bytes, 16383), CodecErrOutputTooSmall);
  EXPECT_EQ(rall.used, 0u);
  EXPECT_EQ(rall.written, 0u);
  ASSERT_EQ(rall.Decode(bytes, 16384), 0);
  EXPECT_EQ(rall.written, 16384u);
  EXPECT_EQ(rall.Pcm(), Interleave(left, right));
}

TEST(RallDecode, FrameCutShortFailsAndTheNextDecodes) {
  Rall rall;
  FrameWriter writer;
  const std::vector<int16_t> left = Signal(512, 3), right = Signal(512, 4);
  const Bytes bytes = writer.Frame(4, left, right, FilterPlan(2, 8, 70), ChannelPlan{1, 0, 5, {}});
  // The last cut drops a single byte, which still holds bits of the final code, as the frame is
  // padded only to the next byte.
  for (std::size_t cut : {std::size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
    const Bytes part(bytes.begin(), bytes.begin() + long(cut));
    EXPECT_EQ(rall.Decode(part), CodecErrBadData) << cut;
    EXPECT_EQ(rall.written, 0u);
    // Unlike a short output buffer, bad data is used up whole, so a caller moves on rather than
    // offering it again.
    EXPECT_EQ(rall.used, cut);
  }
  ASSERT_EQ(rall.Decode(bytes), 0);
  EXPECT_EQ(rall.Pcm(), Interleave(left, right));
  // A call with no input is no failure: nothing is held, and it asks for input.
  EXPECT_EQ(kRallDecOps.decode(rall.handle, nullptr, bytes.data(), 0, &rall.used, rall.out.data(), 16384, &rall.written,
                               0, &rall.flags),
            CodecErrNeedInput);
}

TEST(RallDecode, WithoutTablesAnswersUnsupported) {
  Rall rall(RallOpaque({}), nullptr);
  ASSERT_EQ(rall.opened, 0);
  EXPECT_EQ(rall.Decode({0x00, 0x00}), CodecErrUnsupported);
  EXPECT_EQ(rall.used, 0u);
  EXPECT_EQ(rall.written, 0u);
}

// The library as built: the public interface opens a stream and answers, and decoding needs the tables.
TEST(RallDecode, LibraryWithoutItsTables) {
  // With tables built in, the decode below would not answer unsupported.
  if (kRallCodeTables != nullptr) GTEST_SKIP() << "the library has its tables";
  const DecoderApi* api = nullptr;
  ASSERT_EQ(GetDllInterface(&IID_RallDecoder, &api), S_OK);
  const Bytes opaque = RallOpaque({});
  const RallDecConfig config{28, opaque.data(), uint32_t(opaque.size()), 2, {}, 44100};
  DecoderHandle* instance = nullptr;
  ASSERT_EQ(api->DecoderCreate(&instance, nullptr, &config, nullptr, 0), S_OK);
  StreamDescription d{};
  EXPECT_EQ(api->DecoderGetParam(instance, CodecParamStreamDescription, &d, sizeof d, nullptr), S_OK);
  EXPECT_EQ(d.channels, 2u);
  const Bytes frame = FrameWriter().Frame(1, Signal(64, 1), Signal(64, 2), ChannelPlan{}, ChannelPlan{});
  Bytes out(16384);
  // Non-zero at the start, so the zeros checked below must have been written by the call.
  uint32_t used = 9, written = 9, flags = 9;
  EXPECT_EQ(api->DecoderDecode(instance, nullptr, frame.data(), uint32_t(frame.size()), &used, out.data(),
                               uint32_t(out.size()), &written, 0, &flags),
            CodecErrUnsupported);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(api->DecoderRelease(instance), S_OK);
}

TEST(RallQueries, DescriptionCountsTheChannelsWritten) {
  for (uint32_t channels : {1u, 2u}) {
    // The header's channel count varies while the config keeps 2: the first comes back as
    // channels, the second as codedChannels. Queries need no tables.
    Rall rall(RallOpaque({.channels = channels, .rate = 22050, .maxFrameBytes = 2048}), nullptr, 2, 22050);
    StreamDescription d{};
    // A mark to show that the query leaves the caller's size field alone.
    d.size = 77;
    uint32_t outSize = 0;
    ASSERT_EQ(kRallDecOps.getParam(rall.handle, CodecParamStreamDescription, &d, sizeof d, &outSize), 0);
    EXPECT_EQ(outSize, 304u);
    EXPECT_EQ(d.size, 77u);
    EXPECT_EQ(d.channels, channels);
    EXPECT_EQ(d.codedChannels, 2u);
    EXPECT_EQ(d.sampleRate, 22050u);
    // Stays at the largest frame although the header allows only 2048 bytes.
    EXPECT_EQ(d.outputFrameBytesMax, 16384u);
    EXPECT_STREQ(d.codecName, "Real Lossless");
    EXPECT_STREQ(d.formatText, "2@22.050000KHz");
    EXPECT_EQ(kRallDecOps.getParam(rall.handle, CodecParamStreamDescription, &d, 303, &outSize), E_INVALIDARG);
    EXPECT_EQ(kRallDecOps.getParam(nullptr, CodecParamStreamDescription, &d, 304, &outSize), E_POINTER);
  }
  BufferRequirements requirements{5, 0, 0, 0, 0};
  // These two parameters are answered without a handle, whereas the stream description needs one.
  ASSERT_EQ(kRallDecOps.getParam(nullptr, CodecParamBufferRequirements, &requirements, 20, nullptr), 0);
  EXPECT_EQ(requirements.size, 5u);
  EXPECT_EQ(requirements.inputBytes, 1024u);
  EXPECT_EQ(requirements.outputBytes, 16384u);
  EXPECT_EQ(requirements.flags, 1u);
  char16_t list[4] = {};
  uint32_t outSize = 0;
  ASSERT_EQ(kRallDecOps.getParam(nullptr, CodecParamExtensions, list, sizeof list, &outSize), 0);
  EXPECT_EQ(std::u16string(list), u".rm");
  // Counts bytes, not characters: three characters and the terminator at 2 bytes each.
  EXPECT_EQ(outSize, 8u);
  EXPECT_EQ(kRallDecOps.getParam(nullptr, 9, list, sizeof list, &outSize), CodecErrParamNotFound);
}

TEST(RallQueries, ProbeScoresByNameAlone) {
  Rall rall(RallOpaque({}), nullptr);
  // The data says nothing about the format, so any score comes from the name. Modes 0 to 2 are
  // given one, mode 3 does without, mode 1 with a null name is an error and mode 4 is refused.
  const uint8_t data[4] = {};
  struct Case {
    uint32_t mode;
    const char16_t* name;
    Result result;
    uint32_t score;
  } cases[] = {{0, u".rm", 0, 0x7FFF}, {1, u".rm", 0, 0x7FFF},     {2, u".mp3", 0, 0},
               {3, nullptr, 0, 0},     {1, nullptr, E_POINTER, 0}, {4, u".rm", E_INVALIDARG, 0}};
  for (const Case& c : cases) {
    StreamDescription d{};
    d.formatText[0] = 'x';
    // Starts non-zero, so the cases that fail also show that the score is cleared.
    uint32_t score = 9;
    EXPECT_EQ(kRallDecOps.probe(rall.handle, data, 4, c.mode, c.name, 0, &score, &d), c.result) << c.mode;
    EXPECT_EQ(score, c.score) << c.mode;
    EXPECT_STREQ(d.codecName, c.score != 0 ? "Real Lossless" : "");
  }
}

}  // namespace
}  // namespace zkaudec
