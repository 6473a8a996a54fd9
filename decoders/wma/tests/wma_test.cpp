#include "decoders/wma/wma.h"
#include "decoders/wma/downmix.h"
#include "decoders/wma/lossless.h"
#include "decoders/wma/packet.h"
#include "decoders/wma/state.h"
#include "decoders/wma/tests/bit_writer.h"
#include "decoders/wma/tests/decoder_harness.h"
#include "tests/support/test_heap.h"

#include <zkaudec/wma.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

namespace zkaudec::wma {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::AllowAllocations;
using testing::FailAllocationsAfter;
using testing::LiveBlocks;

// The made stereo case: 32 kHz, 16-bit, packets of 9001 bytes.
WmaDecFormat StereoFormat() {
  WmaDecFormat f = {};
  f.size = 64;
  f.formatTag = 0x163;
  f.channels = 2;
  f.sampleRate = 32000;
  f.bytesPerSecond = 128000;
  f.blockAlign = 9001;
  f.bitsPerSample = 16;
  f.outputKind = 1;
  f.channelMask = 3;
  f.encodeOptions = 0x1A1;
  return f;
}

Bytes ReadStream() {
  std::ifstream file(ZKAUDEC_TEST_DATA "/wma/lossless-stereo.bin", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

const CodecOpenDefaults kDefaults = {};

struct Decoder : test::DecoderHarness<Bytes> {
  explicit Decoder(const WmaDecFormat& format) { open = kWmaDecOps.open(&handle, &kDefaults, &format, nullptr, 0); }
};

Bytes DecodeAll(const Bytes& stream, uint32_t packet, uint32_t first = 0, uint32_t skip = ~0u) {
  Decoder d(StereoFormat());
  Bytes pcm;
  for (uint32_t k = first; (k + 1) * packet <= stream.size(); ++k) {
    if (k != skip) d.Packet(stream.data() + k * packet, packet, &pcm);
  }
  return pcm;
}

using test::BitWriter;

// Decodes a hand-built frame directly through the engine.
Result DecodeFrame(Decoder& d, const BitWriter& w, uint32_t* written, Bytes* pcm = nullptr) {
  WmaDecState& s = d.state();
  s.frameReader = BitReader{};
  BitReaderInit(s.frameReader, w.bytes.data(), uint32_t(w.bytes.size()));
  s.frameReader.bitsLeft = int32_t(w.bits);
  Bytes out(s.outputChannels * s.frameLength * 2);
  const Result result = WmaDecLosslessDecodeFrame(s, out.data(), written);
  if (pcm != nullptr) *pcm = out;
  return result;
}

TEST(WmaOpen, RefusesWhatItCannotDecode) {
  struct Row {
    const char* what;
    uint16_t tag, channels, bits, options;
    uint32_t rate;
    Result expected;
  };
  const Row rows[] = {
      {"lossless", 0x163, 2, 16, 0, 44100, S_OK},
      {"lossless by option bit 0", 0x162, 2, 24, 1, 44100, S_OK},
      {"unknown tag", 0x164, 2, 16, 0, 44100, CodecErrBadData},
      {"standard with three channels", 0x161, 3, 16, 0, 44100, CodecErrBadData},
      {"minimum block below 128", 0x162, 2, 16, 4 | (4 << 3), 48000, CodecErrBadData},
      {"standard engine: no code tables", 0x161, 2, 16, 0, 44100, CodecErrUnsupported},
      {"9 Professional: no code tables", 0x162, 2, 16, 0, 44100, CodecErrUnsupported},
      {"nine channels overrun the matrices", 0x163, 9, 16, 0, 44100, CodecErrUnsupported},
      {"20-bit samples have no output scaling", 0x163, 2, 20, 0, 44100, CodecErrUnsupported},
      {"zero channels", 0x163, 0, 16, 0, 44100, E_INVALIDARG},
  };
  for (const Row& row : rows) {
    WmaDecFormat f = StereoFormat();
    f.formatTag = row.tag;
    f.channels = row.channels;
    f.bitsPerSample = row.bits;
    f.encodeOptions = row.options;
    f.sampleRate = row.rate;
    f.channelMask = 0;
    const size_t blocks = LiveBlocks();
    {
      Decoder d(f);
      EXPECT_EQ(d.open, row.expected) << row.what;
    }
    EXPECT_EQ(LiveBlocks(), blocks) << row.what;
  }
}

TEST(WmaOpen, RefusesAnOffsetFieldWiderThan32Bits) {
  // A standard superframe stream whose bytes per second would make a frame of 2^27 bytes and more.
  WmaDecFormat f = StereoFormat();
  f.formatTag = 0x161;
  f.channels = 1;
  f.sampleRate = 8000;
  f.encodeOptions = 2;
  f.channelMask = 0;
  // 2^32 - 1 bytes a second: frames of 2.7e8 bytes; 2^28: 1.7e7 bytes, a 29-bit field, which opens as far as
  // the missing tables.
  for (auto [rate, expected] : {std::pair{0xFFFFFFFFu, CodecErrBadData}, std::pair{1u << 28, CodecErrUnsupported}}) {
    f.bytesPerSecond = rate;
    Decoder d(f);
    EXPECT_EQ(d.open, expected) << rate;
  }
}

TEST(WmaOpen, EveryAllocationFailureIsReported) {
  for (int successes = 0; successes < 16; ++successes) {
    FailAllocationsAfter(successes);
    Decoder d(StereoFormat());
    AllowAllocations();
    if (d.open == S_OK) return;
    EXPECT_EQ(d.open, E_OUTOFMEMORY);
  }
  ADD_FAILURE() << "Open never succeeded";
}

TEST(WmaOpen, DescribesTheLosslessEngine) {
  WmaDecFormat f = StereoFormat();
  f.formatTag = 0x162;
  Decoder d(f);
  ASSERT_EQ(d.open, S_OK);
  StreamDescription sd = {};
  uint32_t size = 0;
  ASSERT_EQ(kWmaDecOps.getParam(d.handle, CodecParamStreamDescription, &sd, sizeof sd, &size), S_OK);
  EXPECT_STREQ(sd.profileText, "WMA9 Lossless");
  EXPECT_STREQ(sd.formatText, "2@32.000000KHz");
  EXPECT_EQ(sd.outputFrameBytes, 2u * 2048 * 2);
  EXPECT_EQ(kWmaDecOps.getParam(d.handle, CodecParamFormat, &f, sizeof f, &size), CodecErrParamNotFound);
}

TEST(WmaDownmix, GainsFollowTheSpeakerCircle) {
  struct Row {
    uint32_t inMask, inChannels, outMask, outChannels;
    std::vector<int16_t> firstRow;
  };
  const Row rows[] = {
      {4, 1, 3, 2, {16383}},
      {3, 2, 4, 1, {8192, 8192}},
      {0x3F, 6, 3, 2, {4825, 0, 3410, 1489, 4125, 2532}},
      {3, 2, 0, 2, {16383, 0}},  // a host mask of 0 is no layout: the identity
  };
  for (const Row& row : rows) {
    WmaDecMixMatrix m;
    WmaDecDownmixMatrix(row.inMask, row.inChannels, row.outMask, row.outChannels, m);
    for (size_t c = 0; c < row.firstRow.size(); ++c) EXPECT_EQ(m[0][c], row.firstRow[c]) << row.inMask << " " << c;
  }
  WmaDecMixMatrix m;
  WmaDecDownmixMatrix(4, 1, 3, 2, m);
  EXPECT_EQ(m[1][0], 16383);
}

TEST(WmaDownmix, MixAddSaturatesAndSkipsTheTrims) {
  const int32_t samples[4] = {30000, 30000, -1000, 77};
  int16_t out[8] = {5000, 0, 5000, 0, 5000, 0, 5000, 0};
  WmaDecMixAdd(out, samples, 4, 0x4000, 2, 0, 1, 1);
  EXPECT_EQ(out[0], 32767);  // sample 1
  EXPECT_EQ(out[2], 4000);   // sample 2
  EXPECT_EQ(out[4], 5000);   // untouched: only two samples between the trims
  WmaDecMixAdd(out + 1, samples, 4, 8192, 2, 1, 0, 0);
  EXPECT_EQ(out[1], (15000 * 8192) >> 14);
  EXPECT_EQ(out[7], (38 * 8192) >> 14);
}

TEST(WmaLossless, ResidualCodes) {
  // u = 0, 1, 2, 3 with k = 1 (average 0, shift 0): q ones, a zero, then one bit.
  BitWriter w;
  for (uint32_t u : {0u, 1u, 2u, 3u}) {
    w.Put((1u << (u >> 1)) - 1, u >> 1);  // q ones
    w.Put(0, 1);
    w.Put(u & 1, 1);
  }
  BitReader r;
  BitReaderInit(r, w.bytes.data(), uint32_t(w.bytes.size()));
  for (int32_t expected : {0, -1, 1, -2}) {
    uint32_t average = 4;  // BitLength((4 + 1) >> 1) = 1: one bit
    EXPECT_EQ(WmaDecRiceSample(r, average, 0), expected);
  }
  // 32 ones take the next bit, whatever it is, then a width and an extension of the count.
  for (uint32_t after : {0u, 1u}) {
    BitWriter e;
    e.Put(0xFFFFFFFF, 32);
    e.Put(after, 1);
    e.Put(2, 5);  // width 3
    e.Put(5, 3);  // q = 37
    e.Put(0, 1);  // k = 1
    e.Put(0, 32);
    BitReader er;
    BitReaderInit(er, e.bytes.data(), uint32_t(e.bytes.size()));
    uint32_t average = 4;
    EXPECT_EQ(WmaDecRiceSample(er, average, 0), 37);  // u = 74
    EXPECT_EQ(BitReaderBitsUsed(er), 32u + 1 + 5 + 3 + 1);
  }
}

TEST(WmaLossless, ResidualRunsMatchSingleCodes) {
  // Random bits with runs of ones (escapes), cut at many lengths: a run reads what one code at a time reads.
  std::mt19937 random(3);
  std::vector<uint8_t> data(600);
  for (uint8_t& byte : data) byte = random() % 5 == 0 ? 0xFF : uint8_t(random());
  for (uint32_t size : {1u, 4u, 5u, 9u, 64u, 301u, 600u}) {
    for (auto [shift, at] : {std::pair{0u, 1u}, {3u, 1u}, {5u, 1u}, {7u, 1u}, {5u, 0u}, {5u, 2u}, {5u, 3u}}) {
      // From each place in an aligned word, with the last 3 bits of the last byte outside the data, which ends
      // where its block does.
      const uint32_t bytes = std::max(size > at ? size - at : 0, 1u);
      const std::vector<uint8_t> block(data.begin(), data.begin() + at + bytes);
      BitReader one, run;
      BitReaderInit(one, block.data() + at, bytes);
      BitReaderInit(run, block.data() + at, bytes);
      one.bitsLeft = run.bitsLeft = std::max(one.bitsLeft - 3, 0);
      uint32_t averageOne = 300, averageRun = 300;
      std::vector<int32_t> expected, got(2000, 0);
      while (expected.size() < got.size() && one.bitsLeft >= 0) {
        expected.push_back(WmaDecRiceSample(one, averageOne, shift));
      }
      if (one.bitsLeft < 0) expected.pop_back();  // that one ran past the end
      WmaDecRiceSamples(run, got.data(), uint32_t(got.size()), averageRun, shift);
      got.resize(expected.size());
      EXPECT_EQ(got, expected) << size << " " << shift;
      EXPECT_EQ(run.bitsLeft, one.bitsLeft) << size << " " << shift;
      if (one.bitsLeft >= 0) {
        EXPECT_EQ(averageRun, averageOne);
      }
    }
  }
}

// The adaptive filter as plainly written: histories shifted one place per sample, newest first.
struct PlainLms {
  uint32_t n, shift;
  std::vector<int32_t> coefficient, history, update;
  PlainLms(uint32_t order, uint32_t s) : n(order), shift(s), coefficient(order), history(order), update(order) {}
  int32_t Step(int32_t x, int32_t speed, int32_t limit) {
    int64_t sum = (1 << shift) / 2;
    for (uint32_t k = 0; k < n; ++k) sum += int64_t(int16_t(coefficient[k])) * history[k];
    const int32_t y = x + (int32_t(uint32_t(sum)) >> shift);
    for (uint32_t k = 0; k < n; ++k)
      coefficient[k] = int16_t(coefficient[k] + (x > 0 ? update[k] : x < 0 ? -update[k] : 0));
    for (uint32_t k = n; k-- > 1;) history[k] = history[k - 1], update[k] = update[k - 1];
    update[0] = y > 0 ? speed : y < 0 ? -speed : 0;
    update[n / 16] >>= 2;
    update[n / 8] >>= 1;
    history[0] = std::clamp(y, -limit - 1, limit);
    return y;
  }
};

TEST(WmaLossless, AdaptiveFilterMatchesThePlainForm) {
  std::mt19937 random(7);
  for (uint32_t order : {8u, 16u, 24u, 64u, 256u}) {
    // Coefficients from zero, and from anywhere in their range, so that they and the sums wrap; the filter keeps
    // them in the low halves of words, whose high halves may hold anything.
    for (auto [wide, anywhere] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
      WmaDecLms filter = {};
      filter.order = order;
      filter.shift = 10;
      filter.position = order;
      PlainLms plain(order, 10);
      for (uint32_t k = 0; anywhere && k < order; ++k) {
        plain.coefficient[k] = int16_t(random());
        filter.coefficient[k] = int32_t(uint32_t(random()) << 16 | uint16_t(plain.coefficient[k]));
        if (k == 0) plain.coefficient[0] = -1, filter.coefficient[0] = INT32_MAX;  // any move up wraps the word
      }
      const int32_t limit = wide ? 8388607 : 32767;
      std::vector<int32_t> samples(3 * order + 5);
      for (int32_t& x : samples) x = int32_t(random() % 2001) - 1000;
      std::vector<int32_t> expected = samples;
      for (size_t j = 0; j < samples.size(); ++j) expected[j] = plain.Step(samples[j], j < order ? 16 : 8, limit);
      WmaDecLmsFilter(filter, samples.data(), order, 16, wide);
      WmaDecLmsFilter(filter, samples.data() + order, uint32_t(samples.size()) - order, 8, wide);
      EXPECT_EQ(samples, expected) << order << " " << wide;
    }
  }
  // Outputs beyond 24 bits enter the history clipped.
  WmaDecLms filter = {};
  filter.order = 16;
  filter.shift = 12;
  filter.position = 16;
  PlainLms plain(16, 12);
  std::vector<int32_t> samples(200);
  for (int32_t& x : samples) x = int32_t(random() % 20000001) - 10000000;
  std::vector<int32_t> expected = samples;
  for (int32_t& x : expected) x = plain.Step(x, 8, 8388607);
  WmaDecLmsFilter(filter, samples.data(), uint32_t(samples.size()), 8, true);
  EXPECT_EQ(samples, expected);
}

// Entering a run of doubled update speed doubles the filter's last `order` update values, leaving it halves them
// (toward zero); the speed of the new values follows the run.
TEST(WmaLossless, UpdateSpeedChangesScaleTheUpdateValues) {
  std::mt19937 random(9);
  for (uint32_t order : {8u, 16u, 32u}) {
    for (bool wide : {false, true}) {
      WmaDecLms filter = {};
      filter.order = order;
      filter.shift = 10;
      filter.position = order;
      PlainLms plain(order, 10);
      const int32_t limit = wide ? 8388607 : 32767;
      std::vector<int32_t> samples(8 * order);
      for (int32_t& x : samples) x = int32_t(random() % 2001) - 1000;
      std::vector<int32_t> expected = samples;
      // Runs at speeds 8, 16, 8: the middle one from the middle of the first window roll.
      const uint32_t runs[] = {3 * order + 3, 2 * order + 1, 3 * order - 4};
      uint32_t at = 0;
      for (int run = 0; run < 3; ++run) {
        const int32_t speed = run == 1 ? 16 : 8;
        if (run > 0) {
          WmaDecLmsScaleUpdates(filter, filter.position, wide, run == 1);
          for (int32_t& u : plain.update) u = run == 1 ? u * 2 : u / 2;
        }
        for (uint32_t j = at; j < at + runs[run]; ++j) expected[j] = plain.Step(expected[j], speed, limit);
        WmaDecLmsFilter(filter, samples.data() + at, runs[run], speed, wide);
        at += runs[run];
      }
      EXPECT_EQ(samples, expected) << order << " " << wide;
    }
  }
}

// A mono frame at 16 kHz (512 samples): no tiling, trims, one raw subframe of zeros.
BitWriter RawFrame(uint32_t lead, uint32_t trail) {
  BitWriter w;
  w.Put(1, 1);  // trims
  w.Put(1, 1), w.Put(lead, 10);
  w.Put(1, 1), w.Put(trail, 10);
  w.Put(0, 1);  // no new parameters
  w.Put(1, 1);  // raw
  w.Put(0, 1);  // no zero-bit shift
  for (int k = 0; k < 512; ++k) w.Put(0, 16);
  w.Put(0, 1);  // no more frames
  return w;
}

WmaDecFormat MonoFormat(uint16_t options) {
  WmaDecFormat f = StereoFormat();
  f.channels = 1;
  f.channelMask = 4;
  f.sampleRate = 16000;
  f.blockAlign = 1200;
  f.encodeOptions = options;
  return f;
}

WmaDecFormat TwoChannelFormat(uint16_t options) {
  WmaDecFormat f = MonoFormat(options);
  f.channels = 2;
  f.channelMask = 3;
  return f;
}

TEST(WmaLossless, TrimsMayNotExceedTheFrame) {
  Decoder d(MonoFormat(0));
  ASSERT_EQ(d.open, S_OK);
  uint32_t written = 99;
  EXPECT_EQ(DecodeFrame(d, RawFrame(500, 12), &written), S_OK);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(DecodeFrame(d, RawFrame(3, 5), &written), S_OK);
  EXPECT_EQ(written, (512u - 8) * 2);
  EXPECT_EQ(DecodeFrame(d, RawFrame(500, 13), &written), CodecErrBadData);
}

// A frame refused for an order beyond its array must not leave that order to the frames that keep the set.
TEST(WmaLossless, ARefusedParameterSetKeepsTheOrdersInForce) {
  const struct { uint32_t crossOn, crossOrderCode, filterOrderCode; } cases[] = {{1, 4, 0}, {0, 0, 127}};
  for (const auto& c : cases) {
    Decoder d(MonoFormat(0));
    ASSERT_EQ(d.open, S_OK);
    BitWriter w;
    w.Put(0, 1);  // no trims
    w.Put(1, 1);  // new parameters
    w.Put(0, 1), w.Put(0, 1), w.Put(0, 1), w.Put(c.crossOn, 1);
    if (c.crossOn) w.Put(c.crossOrderCode, 4), w.Put(0, 4), w.Put(0, 1);
    w.Put(0, 1);  // no coefficients sent
    w.Put(0, 3);  // one filter
    w.Put(c.filterOrderCode, 7);
    w.Put(0, 4);
    for (int k = 0; k < 64; ++k) w.Put(0, 8);
    uint32_t written = 0;
    EXPECT_EQ(DecodeFrame(d, w, &written), CodecErrBadData);
    const WmaDecLosslessEngine& e = *d.state().lossless;
    EXPECT_LE(e.crossOrder, kMaxCrossOrder);
    EXPECT_LE(e.channel[0].filter[0].order, kMaxLmsOrder);
  }
}

TEST(WmaLossless, TilingStaysInsideEachChannelsFrame) {
  // Two channels, up to four subframes of 128: channel 0 takes 128, channel 1 128, then channel 0 alone 512.
  WmaDecFormat f = TwoChannelFormat(2 << 3);
  {
    Decoder d(f);
    ASSERT_EQ(d.open, S_OK);
    BitWriter w;
    w.Put(0, 1);               // layouts differ
    w.Put(2, 2), w.Put(0, 2);  // channel 0 alone, 128
    w.Put(0, 2);               // channel 1 alone, 128
    w.Put(2, 2), w.Put(3, 2);  // channel 0 alone, 512: ends at 640
    w.Put(0, 32);
    uint32_t written = 0;
    EXPECT_EQ(DecodeFrame(d, w, &written), CodecErrBadData);
  }
  // 32 subframes of 128 in two channels of 4096 samples each: the 33rd tile is refused.
  f.sampleRate = 64000;
  f.encodeOptions = 5 << 3;
  Decoder d(f);
  ASSERT_EQ(d.open, S_OK);
  BitWriter w;
  w.Put(0, 1);
  for (int k = 0; k < 17; ++k) {
    w.Put(2, 2), w.Put(0, 5);  // channel 0 alone, 128
    w.Put(0, 5);               // then channel 1, 128
  }
  w.Put(0, 32);
  uint32_t written = 0;
  EXPECT_EQ(DecodeFrame(d, w, &written), CodecErrBadData);
}

// Raw subframes: values of (bits - zero-bit shift) bits, shifted back up; a 24-bit stream's output is the sample
// shifted right by 8 and cut to 16 bits, without saturation.
TEST(WmaLossless, RawValuesTakeTheZeroBitShiftAndTwentyFourBitsDropEight) {
  for (const uint16_t bits : {16, 24}) {
    WmaDecFormat f = MonoFormat(0);
    f.bitsPerSample = bits;
    Decoder d(f);
    ASSERT_EQ(d.open, S_OK);
    constexpr uint32_t kShift = 3;
    const uint32_t width = bits - kShift;
    std::mt19937 random(bits);
    BitWriter w;
    w.Put(0, 1);  // no trims
    w.Put(0, 1);  // no new parameters
    w.Put(1, 1);  // raw
    w.Put(1, 1), w.Put(kShift, 5);
    std::vector<int32_t> values(512);
    for (int32_t& v : values) {
      v = int32_t(random() % (1u << width)) - int32_t(1u << (width - 1));
      w.Put(uint32_t(v) & ((1u << width) - 1), width);
    }
    w.Put(0, 1);  // no more frames
    Bytes out;
    uint32_t written = 0;
    ASSERT_EQ(DecodeFrame(d, w, &written, &out), S_OK) << bits;
    ASSERT_EQ(written, 512u * 2);
    for (uint32_t k = 0; k < 512; ++k) {
      const int32_t sample = values[k] * (1 << kShift);
      const auto expected = int16_t(bits == 24 ? sample >> 8 : sample);
      ASSERT_EQ(int16_t(out[2 * k] | out[2 * k + 1] << 8), expected) << bits << " " << k;
    }
  }
}

// The level multiplier (an 8-bit value + 1) scales every predicted sample. With no coefficients sent, a residual of
// 1000 and then zeros passes the adaptive filter unchanged.
TEST(WmaLossless, TheLevelMultiplierScalesThePrediction) {
  Decoder d(MonoFormat(0));
  ASSERT_EQ(d.open, S_OK);
  BitWriter w;
  w.Put(0, 1);               // no trims
  w.Put(1, 1);               // new parameters
  w.Put(0, 4), w.Put(0, 1);  // no other stages, no filter coefficients sent
  w.Put(0, 3 + 7 + 4);       // one filter of order 8, shift 0
  w.Put(0, 3), w.Put(6, 8);  // averaging shift 0, level multiplier 7
  w.Put(0, 1), w.Put(1, 1);  // not raw, the channel coded
  w.Put(0, 1);               // no zero-bit shift
  w.Put(0, 1);               // no transient
  w.Put(0, 16), w.Put(1000, 16);
  for (int k = 1; k < 512; ++k) w.Put(0, 1);
  w.Put(0, 1);  // no more frames
  Bytes out;
  uint32_t written = 0;
  ASSERT_EQ(DecodeFrame(d, w, &written, &out), S_OK);
  std::vector<int16_t> got(512), want(512, 0);
  std::memcpy(got.data(), out.data(), 1024);
  want[0] = 7000;
  EXPECT_EQ(got, want);
}

// Only channel 0 is coded, with the two-channel step on: both outputs must carry channel 0's signal.
TEST(WmaLossless, TheTwoChannelStepRebuildsChannelOneFromZero) {
  Decoder d(TwoChannelFormat(0));
  ASSERT_EQ(d.open, S_OK);
  BitWriter w;
  w.Put(0, 1);                                      // no trims
  w.Put(1, 1);                                      // new parameters
  w.Put(0b0010, 4);                                 // the two-channel step only
  w.Put(0, 1);                                      // no filter coefficients sent
  for (int c = 0; c < 2; ++c) w.Put(0, 3 + 7 + 4);  // one filter of order 8, shift 0
  w.Put(0, 3), w.Put(0, 8);                         // averaging shift 0, level multiplier 1
  w.Put(0, 1);                                      // not raw
  w.Put(1, 1), w.Put(0, 1);                         // channel 0 coded, channel 1 not
  w.Put(0, 1);                                      // no zero-bit shift
  w.Put(0, 1);                                      // no transient
  w.Put(0, 16);                                     // running average 0: every further code is one 0 bit
  w.Put(1000, 17);                                  // the first sample
  for (int k = 1; k < 512; ++k) w.Put(0, 1);
  w.Put(0, 1);  // no more frames
  Bytes out;
  uint32_t written = 0;
  ASSERT_EQ(DecodeFrame(d, w, &written, &out), S_OK);
  ASSERT_EQ(written, 2u * 512 * 2);
  int16_t first[2];
  std::memcpy(first, out.data(), sizeof first);
  EXPECT_EQ(first[0], 1000);
  EXPECT_EQ(first[1], 1000);
}

// A mono frame whose one adaptive filter (order 8, shift 4) has its coefficients sent: 3 of them at precision 2
// (4-bit values 2, 1, -1, scaled to 8, 4, -4), and with the extended predictors (option bit 8) a second stage of
// order 2, shift 3 and coefficients 5, -3. The residual is 1000 and then zeros, so the filter rings with the sent
// coefficients (a zero residual adapts nothing); the second stage then integrates the first three samples (s0,
// s0 + s1, s0 + 2 s1 + s2) and takes (5 h0 - 3 h1) >> 3 off each later one.
TEST(WmaLossless, SentFilterCoefficientsAndTheSecondStage) {
  for (const bool stage : {false, true}) {
    Decoder d(MonoFormat(0x100));
    ASSERT_EQ(d.open, S_OK);
    BitWriter w;
    w.Put(0, 1);                            // no trims
    w.Put(1, 1);                            // new parameters
    w.Put(0, 4);                            // no prefilter, inter-channel coding or filter across channels
    w.Put(1, 1);                            // filter coefficients sent
    w.Put(0, 3), w.Put(0, 7), w.Put(4, 4);  // one filter of order 8, shift 4
    w.Put(2, 3), w.Put(2, 3);               // 3 coefficients at precision 2
    for (int32_t c : {2, 1, -1}) w.Put(uint32_t(c) & 15, 4);
    w.Put(0, 3), w.Put(0, 8);  // averaging shift 0, level multiplier 1
    w.Put(0, 1), w.Put(1, 1);  // not raw, the channel coded
    w.Put(stage, 1);
    if (stage) {
      w.Put(1, 5), w.Put(3, 4), w.Put(2, 3);  // order 2, shift 3, precision 2: 6-bit coefficients
      w.Put(5, 6), w.Put(uint32_t(-3) & 63, 6);
    }
    w.Put(0, 1);                    // no zero-bit shift
    w.Put(0, 1);                    // no transient
    w.Put(0, 16), w.Put(1000, 16);  // running average 0, the first residual
    for (int k = 1; k < 512; ++k) w.Put(0, 1);
    w.Put(0, 1);  // no more frames
    Bytes out;
    uint32_t written = 0;
    ASSERT_EQ(DecodeFrame(d, w, &written, &out), S_OK) << stage;
    ASSERT_EQ(written, 512u * 2);

    PlainLms plain(8, 4);
    plain.coefficient[0] = 8, plain.coefficient[1] = 4, plain.coefficient[2] = -4;
    std::vector<int32_t> want(512);
    for (int k = 0; k < 512; ++k) want[k] = plain.Step(k == 0 ? 1000 : 0, 16, 32767);  // new parameters: speed 16
    if (stage) {
      const int32_t s0 = want[0], s1 = want[1], s2 = want[2];
      want[1] = s0 + s1;
      want[2] = s0 + 2 * s1 + s2;
      int32_t h0 = want[2], h1 = want[1];
      for (int k = 3; k < 512; ++k) {
        want[k] -= (5 * h0 - 3 * h1) >> 3;
        h1 = h0, h0 = want[k];
      }
    }
    std::vector<int32_t> got(512);
    for (int k = 0; k < 512; ++k) got[k] = int16_t(out[2 * k] | out[2 * k + 1] << 8);
    EXPECT_EQ(got, want) << stage;
    EXPECT_NE(want[3], 0);
  }
}

// Residual codes as the format gives them: u = 2r (r >= 0) or -2r - 1, q = u >> k ones, a zero and the k low bits
// of u, with k = BitLength((A + 2^s) >> (s + 1)) and the running average A += u - (A >> s).
uint32_t RiceParameter(uint32_t average, uint32_t s) {
  const uint32_t mean = (average + (1u << s)) >> (s + 1);
  return mean <= 1 ? 0 : uint32_t(std::bit_width(mean - 1));
}

void PutResidual(BitWriter& w, int32_t r, uint32_t& average, uint32_t s) {
  const uint32_t u = r >= 0 ? 2 * uint32_t(r) : 2 * uint32_t(-r) - 1;
  const uint32_t k = RiceParameter(average, s);
  for (uint32_t q = u >> k; q > 0; --q) w.Put(1, 1);
  w.Put(0, 1), w.Put(u & ((1u << k) - 1), k);
  average += u - (average >> s);
}

// Four mono frames through one adaptive filter (order 8 or 24, shift 12), whose update speed is doubled for a run from
// each subframe's start: with L = 512 and K the run carried over (L after new parameters), L / 2 past a transient
// at t (the longer of that and K when t < K, else K + L / 2), K without one; past L the rest is carried. Entering
// the run doubles the update values, leaving it halves them. Frame by frame: new parameters and t = 400 (a run of
// 656: 512 and 144 carried), no transient (144), t = 100 after no carry (256), new parameters and t = 100 (512).
TEST(WmaLossless, DoubledUpdateSpeedRunsFollowTheTransients) {
  // Order 24 leaves the ring away from its start at the subframes' ends, where the update values that a change of
  // speed scales are those of the window, not the first of the array.
  for (const uint32_t order : {8u, 24u}) {
    Decoder d(MonoFormat(0x100));
    ASSERT_EQ(d.open, S_OK);
    const struct {
      bool newParameters;
      int transient;
      uint32_t fast;
    } frames[] = {{true, 400, 512}, {false, -1, 144}, {false, 100, 256}, {true, 100, 512}};
    constexpr uint32_t kAveraging = 2;
    std::mt19937 random(3);
    PlainLms plain(order, 12);
    uint32_t average = 0;
    for (const auto& f : frames) {
      BitWriter w;
      w.Put(0, 1);  // no trims
      w.Put(f.newParameters, 1);
      if (f.newParameters) {
        w.Put(0, 4), w.Put(0, 1);                            // no other stages, no coefficients sent
        w.Put(0, 3), w.Put(order / 8 - 1, 7), w.Put(12, 4);  // one filter, shift 12
        w.Put(kAveraging, 3), w.Put(0, 8);                   // averaging shift, level multiplier 1
        plain = PlainLms(order, 12);
        average = 0;
      }
      w.Put(0, 1), w.Put(1, 1), w.Put(0, 1), w.Put(0, 1);  // not raw, coded, no second stage, no zero-bit shift
      w.Put(f.transient >= 0, 1);
      if (f.transient >= 0) w.Put(uint32_t(f.transient), 9);
      std::vector<int32_t> residual(512);
      uint32_t k = 0;
      if (f.newParameters) {
        residual[0] = int32_t(random() % 61) - 30;
        w.Put(0, 16), w.Put(uint32_t(residual[k++]) & 0xFFFF, 16);  // average 0, a raw first value
      }
      for (; k < 512; ++k) {
        // Small enough for fewer than 32 ones, which would take the escape.
        const int32_t limit = std::min(30, 15 << RiceParameter(average, kAveraging));
        residual[k] = int32_t(random() % uint32_t(2 * limit + 1)) - limit;
        PutResidual(w, residual[k], average, kAveraging);
      }
      w.Put(0, 1);  // no more frames
      Bytes out;
      uint32_t written = 0;
      ASSERT_EQ(DecodeFrame(d, w, &written, &out), S_OK) << f.transient;

      std::vector<int32_t> want(512), got(512);
      for (int32_t& u : plain.update) u *= 2;
      for (uint32_t j = 0; j < 512; ++j) {
        if (j == f.fast)
          for (int32_t& u : plain.update) u /= 2;
        want[j] = plain.Step(residual[j], j < f.fast ? 16 : 8, 32767);
      }
      if (f.fast == 512)
        for (int32_t& u : plain.update) u /= 2;
      for (int j = 0; j < 512; ++j) got[j] = int16_t(out[2 * j] | out[2 * j + 1] << 8);
      EXPECT_EQ(got, want) << order << " " << f.newParameters << " " << f.transient;
    }
  }
}

class WmaStream : public ::testing::Test {
 protected:
  void SetUp() override {
    stream_ = ReadStream();
    ASSERT_GE(stream_.size(), 8u * kPacket);
    whole_ = DecodeAll(stream_, kPacket);
    ASSERT_FALSE(whole_.empty());
  }
  static constexpr uint32_t kPacket = 9001;
  Bytes stream_, whole_;
};

TEST_F(WmaStream, DrainingHandsOutTheLastPacketsFrames) {
  // Without its last packet, the stream's end is drained: what comes out is the start of the whole decode.
  const uint32_t packets = uint32_t(stream_.size() / kPacket);
  Decoder d(StereoFormat());
  Bytes pcm;
  for (uint32_t k = 0; k + 1 < packets; ++k) d.Packet(stream_.data() + k * kPacket, kPacket, &pcm);
  const size_t undrained = pcm.size();
  d.Drain(&pcm);
  EXPECT_GT(pcm.size(), undrained);
  ASSERT_LE(pcm.size(), whole_.size());
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), whole_.begin()));
  EXPECT_EQ(d.Decode(nullptr, 0, nullptr).result, CodecErrNeedInput);
}

TEST_F(WmaStream, DrainingBetweenPacketsLosesNothing) {
  Decoder d(StereoFormat());
  Bytes pcm;
  for (uint32_t k = 0; (k + 1) * kPacket <= stream_.size(); ++k) {
    d.Packet(stream_.data() + k * kPacket, kPacket, &pcm);
    d.Drain(&pcm);
  }
  EXPECT_EQ(pcm, whole_);
}

TEST_F(WmaStream, ALostPacketIsSkippedAndDecodingGoesOn) {
  const Bytes lost = DecodeAll(stream_, kPacket, 0, 3);
  EXPECT_LT(lost.size(), whole_.size());
  EXPECT_GT(lost.size(), whole_.size() / 2);
  // What comes before the gap is intact.
  EXPECT_TRUE(std::equal(lost.begin(), lost.begin() + lost.size() / 4, whole_.begin()));
}

TEST_F(WmaStream, ACorruptFrameIsReportedAndTheNextOnesDecode) {
  Bytes damaged = stream_;
  for (uint32_t k = 100; k < kPacket; ++k) damaged[3 * kPacket + k] = 0xFF;
  Decoder d(StereoFormat());
  Bytes pcm;
  int lost = 0;
  for (uint32_t k = 0; (k + 1) * kPacket <= damaged.size(); ++k)
    lost += d.Packet(damaged.data() + k * kPacket, kPacket, &pcm);
  EXPECT_GE(lost, 1);
  EXPECT_GT(pcm.size(), whole_.size() / 2);
}

TEST_F(WmaStream, ResetStartsAgainAtTheNextRestart) {
  // After a reset, packets from k on decode as they would in a new decoder started at k.
  const uint32_t k = 4;
  Decoder d(StereoFormat());
  Bytes ignored;
  for (uint32_t j = 0; j < k; ++j) d.Packet(stream_.data() + j * kPacket, kPacket, &ignored);
  ASSERT_EQ(kWmaDecOps.reset(d.handle, 0), S_OK);
  Bytes after;
  for (uint32_t j = k; (j + 1) * kPacket <= stream_.size(); ++j)
    d.Packet(stream_.data() + j * kPacket, kPacket, &after);
  EXPECT_EQ(after, DecodeAll(stream_, kPacket, k));
}

TEST(WmaPacket, AnOffsetBeyondThePacketStoresNothing) {
  // 16-byte packets: a 4-bit sequence, restart and reset bits, an 8-bit offset of 255 (past the packet's 128 bits).
  WmaDecFormat f = MonoFormat(0);
  f.blockAlign = 16;
  Decoder d(f);
  ASSERT_EQ(d.open, S_OK);
  Bytes packet(16, 0xAA);
  packet[0] = 0x0B;  // sequence 0, restart 1, reset 1
  packet[1] = 0xFF;  // offset 255 (its top two bits end the first byte)
  packet[0] |= 0x03;
  const auto c = d.Decode(packet.data(), 16, nullptr);
  EXPECT_EQ(c.result, S_OK);
  EXPECT_EQ(c.used, 16u);
  EXPECT_EQ(d.state().frame.bits, 0u);
  EXPECT_EQ(d.Decode(nullptr, 0, nullptr).result, CodecErrNeedInput);
}

TEST(WmaPacket, AppendKeepsEveryBit) {
  const uint8_t source[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  WmaDecFrameBuffer frame = {MakeArrayOnHeap<uint8_t>(8), 8, 0};
  BitReader r;
  BitReaderInit(r, source, 4);
  BitReaderSkip(r, 3);
  ASSERT_TRUE(WmaDecFrameBufferAppend(r, 5, frame));   // 11110
  ASSERT_TRUE(WmaDecFrameBufferAppend(r, 13, frame));  // 1010 1101 1011 1
  EXPECT_EQ(frame.bits, 18u);
  EXPECT_EQ(frame.storage[0], 0xF5);
  EXPECT_EQ(frame.storage[1], 0x6D);
  EXPECT_EQ(frame.storage[2] >> 6, 3);
  EXPECT_FALSE(WmaDecFrameBufferAppend(r, 47, frame));
  EXPECT_EQ(frame.bits, 18u);
}

TEST(WmaOps, SetParamFoldsDownAndRefusesAnOversizedLayout) {
  Decoder d(StereoFormat());
  ASSERT_EQ(d.open, S_OK);
  WmaDecFormat f = StereoFormat();
  f.channels = 1;
  f.channelMask = 4;
  ASSERT_EQ(kWmaDecOps.setParam(d.handle, CodecParamFormat, &f, sizeof f), S_OK);
  EXPECT_EQ(d.state().outputChannels, 1u);
  EXPECT_TRUE(d.state().mixing);
  EXPECT_EQ(d.state().matrix[0][0], 8192);
  f.channels = 12;
  EXPECT_EQ(kWmaDecOps.setParam(d.handle, CodecParamFormat, &f, sizeof f), E_INVALIDARG);
  EXPECT_EQ(kWmaDecOps.setParam(d.handle, 1, &f, sizeof f), CodecErrUnsupported);
  EXPECT_EQ(kWmaDecOps.setParam(d.handle, CodecParamFormat, &f, 60), E_INVALIDARG);
}

}  // namespace
}  // namespace zkaudec::wma
