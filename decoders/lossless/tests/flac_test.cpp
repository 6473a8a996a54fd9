#include <gtest/gtest.h>
#include <zkaudec/lossless.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "decoders/lossless/flac/flac.h"
#include "decoders/lossless/flac/state.h"
#include "tests/support/bit_writer.h"
#include "tests/support/test_heap.h"

namespace zkaudec {
namespace {

using Bytes = std::vector<uint8_t>;
using zkaudec::testing::BitWriter;

constexpr uint32_t kRate = 44100;

// "fLaC" and a STREAMINFO block for 16-bit audio at 44.1 kHz with fixed blocks of `blockSize`.
BitWriter StreamStart(bool last, uint32_t channels = 2, uint32_t blockSize = 16, uint32_t minBlock = 16,
                      uint32_t bits = 16) {
  BitWriter w;
  w.Put(0x664C6143, 32).Put(last, 1).Put(0, 7).Put(34, 24);
  w.Put(minBlock, 16).Put(blockSize, 16).Put(0, 24).Put(0, 24).Put(kRate, 20).Put(channels - 1, 3).Put(bits - 1, 5);
  w.Put(1234, 36).Put(0, 64).Put(0, 64);
  return w;
}

// A frame header with a 16-bit block size field and 16-bit samples; the caller adds the subframes.
BitWriter FrameHeader(uint32_t blockSize, uint32_t assignment, bool goodCrc = true, uint32_t sampleSizeCode = 4) {
  BitWriter w;
  w.Put(0x3FFE, 14).Put(0, 1).Put(0, 1).Put(7, 4).Put(9, 4).Put(assignment, 4).Put(sampleSizeCode, 3).Put(0, 1);
  w.Put(0, 8).Put(blockSize - 1, 16);
  const Bytes& b = w.bytes;
  w.Put(FlacCrc8(b) ^ (goodCrc ? 0 : 1), 8);
  return w;
}

// Closes a frame: zero padding and the CRC-16.
Bytes FinishFrame(BitWriter w, bool goodCrc = true) {
  w.Align();
  const uint16_t crc = FlacCrc16(w.bytes) ^ (goodCrc ? 0 : 1);
  w.Put(crc, 16);
  return w.bytes;
}

// A VERBATIM subframe of 16-bit samples.
void Verbatim(BitWriter& w, const std::vector<int32_t>& samples, uint32_t width = 16) {
  w.Put(0, 1).Put(1, 6).Put(0, 1);
  for (int32_t s : samples) w.Put(s, width);
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<int16_t> Pcm(const Bytes& out, uint32_t written) {
  std::vector<int16_t> pcm(written / 2);
  if (written != 0) std::memcpy(pcm.data(), out.data(), written);
  return pcm;
}

// An open decoder and the words of its last Decode call.
struct Flac {
  void* handle = nullptr;
  uint32_t used = 0, written = 0, flags = 0;
  Bytes out = Bytes(1 << 16);

  explicit Flac(const Bytes& setup, uint32_t headerless = 0, bool withConfig = true) {
    const CodecOpenDefaults defaults{};
    const FlacConfig config{8, headerless};
    EXPECT_EQ(kFlacDecOps.open(&handle, &defaults, withConfig ? &config : nullptr, setup.data(), setup.size()), 0);
  }
  ~Flac() {
    if (handle != nullptr) kFlacDecOps.close(handle);
  }
  Result Decode(const Bytes& in, uint32_t outSize = 1 << 16) {
    return kFlacDecOps.decode(handle, nullptr, in.data(), in.size(), &used, out.data(), outSize, &written, 0, &flags);
  }
};

TEST(FlacChecksums, MatchTheFormatsCheckValues) {
  const Bytes abc = {'a', 'b', 'c'};
  const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(FlacCrc8(abc), 0x5F);
  EXPECT_EQ(FlacCrc16(abc), 0xCADB);
  EXPECT_EQ(FlacCrc8(digits), 0xF4);
  EXPECT_EQ(FlacCrc16(digits), 0xFEE8);
  // Every length, against the polynomial x^16 + x^15 + x^2 + 1 taken a bit at a time.
  std::mt19937 random(3);
  Bytes data(40);
  for (uint8_t& byte : data) byte = uint8_t(random());
  for (std::size_t length = 0; length <= data.size(); ++length) {
    uint32_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
      crc ^= uint32_t(data[i]) << 8;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    EXPECT_EQ(FlacCrc16({data.data(), length}), crc) << length;
  }
}

TEST(FlacOpen, RefusesBadStreamInfoAndTreatsAMissingRecordAsFlagZero) {
  const CodecOpenDefaults defaults{};
  void* handle = nullptr;
  struct Refused {
    Bytes setup;
    Result result;
  } cases[] = {
      {StreamStart(true, 2, 16, 8).bytes, CodecErrBadData},  // minimum block size 8
      {StreamStart(true, 3).bytes, CodecErrBadData},         // three channels
      {Bytes{'f', 'L', 'a', 'C'}, CodecErrBadData},
  };
  for (const Refused& c : cases) {
    EXPECT_EQ(kFlacDecOps.open(&handle, &defaults, nullptr, c.setup.data(), c.setup.size()), c.result);
  }
  // Without a configuration record the stream starts again at its marker.
  const Bytes setup = StreamStart(true).bytes;
  Flac flac(setup, 0, false);
  EXPECT_EQ(flac.Decode(setup), 0);
  EXPECT_EQ(flac.used, 42u);
  EXPECT_EQ(flac.written, 0u);
}

// A call with no input holds nothing back and is no damage, in either mode: it asks for input, and the stream
// then starts as it would have.
TEST(FlacDecode, AnEmptyCallAsksForInputInEitherMode) {
  const Bytes setup = StreamStart(true).bytes;
  for (uint32_t headerless : {0u, 1u}) {
    Flac flac(setup, headerless);
    const uint8_t none = 0;
    EXPECT_EQ(kFlacDecOps.decode(flac.handle, nullptr, &none, 0, &flac.used, flac.out.data(), uint32_t(flac.out.size()),
                                 &flac.written, 0, &flac.flags),
              CodecErrNeedInput)
        << headerless;
    EXPECT_EQ(flac.used, 0u);
    EXPECT_EQ(flac.written, 0u);
  }
  Flac flac(setup);
  const uint8_t none = 0;
  kFlacDecOps.decode(flac.handle, nullptr, &none, 0, &flac.used, flac.out.data(), 4096, &flac.written, 0, &flac.flags);
  EXPECT_EQ(flac.Decode(setup), 0);
  EXPECT_EQ(flac.used, 42u);
}

TEST(FlacMetadata, SkipsALongBlockAcrossCallsAndSwitchesToFramesAtItsEnd) {
  BitWriter w = StreamStart(false);
  w.Put(1, 1).Put(1, 7).Put(5000, 24);  // a last PADDING block
  Bytes stream = w.bytes;
  stream.resize(stream.size() + 5000);
  BitWriter frame = FrameHeader(2, 1);
  Verbatim(frame, {100, -100});
  Verbatim(frame, {7, 8});
  stream = Cat(stream, FinishFrame(frame));

  Flac flac(StreamStart(true).bytes);
  const uint32_t cuts[] = {1000, 3000, 5046};  // the last cut ends exactly with the padding
  uint32_t at = 0;
  for (uint32_t cut : cuts) {
    ASSERT_EQ(flac.Decode(Bytes(stream.begin() + at, stream.begin() + cut)), 0);
    EXPECT_EQ(flac.used, cut - at);
    EXPECT_EQ(flac.written, 0u);
    at = cut;
  }
  ASSERT_EQ(flac.Decode(Bytes(stream.begin() + at, stream.end())), 0);
  EXPECT_EQ(Pcm(flac.out, flac.written), (std::vector<int16_t>{100, 7, -100, 8}));
}

TEST(FlacMetadata, ReportsMoreThanTwoChannelsAsUnsupported) {
  Flac flac(StreamStart(true).bytes);
  EXPECT_EQ(flac.Decode(StreamStart(true, 6).bytes), CodecErrUnsupported);
}

// Decodes one hand-made frame of a stereo stream opened at its first frame.
std::vector<int16_t> DecodeOne(const Bytes& frame, uint32_t channels = 2, Result expected = 0) {
  Flac flac(StreamStart(true, channels).bytes, 1);
  EXPECT_EQ(flac.Decode(frame), expected);
  return Pcm(flac.out, flac.written);
}

TEST(FlacSubframes, DecodeEveryKind) {
  BitWriter w = FrameHeader(6, 1);
  // CONSTANT -5 on the left.
  w.Put(0, 1).Put(0, 6).Put(0, 1).Put(-5, 16);
  // FIXED order 2 on the right: warm-up 0, 0 and residual 1, 1, 0, 0 in one Rice partition (parameter 0).
  w.Put(0, 1).Put(10, 6).Put(0, 1).Put(0, 16).Put(0, 16);
  w.Put(0, 2).Put(0, 4).Put(0, 4);
  for (uint32_t folded : {2, 2, 0, 0}) w.Put(1, folded + 1);  // unary codes of the folded values
  EXPECT_EQ(DecodeOne(FinishFrame(w)), (std::vector<int16_t>{-5, 0, -5, 0, -5, 1, -5, 3, -5, 5, -5, 7}));

  // LPC order 1 (coefficient 1, shift 0) over an escaped partition of width 0, and VERBATIM with 2 wasted bits.
  BitWriter lpc = FrameHeader(3, 1);
  lpc.Put(0, 1).Put(32, 6).Put(0, 1).Put(9, 16).Put(1, 4).Put(0, 5).Put(1, 2);
  lpc.Put(0, 2).Put(0, 4).Put(15, 4).Put(0, 5);
  lpc.Put(0, 1).Put(1, 6).Put(1, 1).Put(0, 1).Put(1, 1);  // wasted-bits flag, then k = 2
  for (int32_t s : {1, -1, 3}) lpc.Put(s, 14);
  EXPECT_EQ(DecodeOne(FinishFrame(lpc)), (std::vector<int16_t>{9, 4, 9, -4, 9, 12}));
}

// Rice partitions of every reach, coded by the format's rule (the value folded, its quotient in unary, then the
// parameter's low bits): small parameters whose codes fit a word, long quotients, and parameters past 24 bits.
TEST(FlacSubframes, RicePartitionsOfEveryParameter) {
  std::mt19937 random(9);
  const uint32_t kParameters[] = {0, 1, 4, 9, 14, 20, 25, 30};
  constexpr uint32_t kPerPartition = 512;
  BitWriter w = FrameHeader(8 * kPerPartition, 1);
  w.Put(0, 1).Put(8, 6).Put(0, 1);  // FIXED order 0: the samples are the residual
  w.Put(1, 2).Put(3, 4);            // 5-bit parameters, 8 partitions
  std::vector<int16_t> expected;
  for (uint32_t rice : kParameters) {
    w.Put(rice, 5);
    for (uint32_t i = 0; i < kPerPartition; ++i) {
      // Mostly of the parameter's size, now and then far beyond it.
      const int32_t reach = i % 37 == 0 ? 32767 : std::min(32767, int32_t(3) << std::min(rice, 13u));
      const int32_t v = int32_t(random() % uint32_t(2 * reach + 1)) - reach;
      const uint32_t folded = v >= 0 ? 2 * uint32_t(v) : 2 * uint32_t(-v) - 1;
      const uint32_t quotient = folded >> rice;
      for (uint32_t z = 0; z < quotient; ++z) w.Put(0, 1);
      w.Put(1, 1).Put(folded & ((uint64_t{1} << rice) - 1), int(rice));
      expected.push_back(int16_t(v));
      expected.push_back(0);
    }
  }
  w.Put(0, 1).Put(0, 6).Put(0, 1).Put(0, 16);  // CONSTANT 0 on the right
  EXPECT_EQ(DecodeOne(FinishFrame(w)), expected);
}

// Linear prediction of orders past 8, whose first samples and the rest are restored apart, in 32-bit sums and
// (24-bit samples, 12-bit coefficients) in 64-bit ones: each sample is its residual plus the floor of the
// coefficients' sum over the samples before it, shifted, worked here in 64 bits.
TEST(FlacSubframes, RestoreHighOrderPrediction) {
  constexpr uint32_t kBlock = 40, kShift = 2, kRice = 3;
  struct Case {
    uint32_t order, sizeCode, width, precision;
  } cases[] = {{9, 4, 16, 4}, {10, 4, 16, 4}, {13, 4, 16, 4}, {32, 4, 16, 4}, {8, 6, 24, 12}, {21, 6, 24, 12}};
  for (const Case& c : cases) {
    std::vector<int32_t> coefs(c.order, 0);
    coefs[0] = 3;            // newest sample
    coefs[c.order - 1] = 1;  // oldest: (3 s[n-1] + s[n-order]) / 4
    std::mt19937 random(c.order);
    const int64_t reach = int64_t(1) << (c.width - 2);
    std::vector<int64_t> s(kBlock);
    BitWriter w = FrameHeader(kBlock, 1, true, c.sizeCode);
    w.Put(0, 1).Put(32 + c.order - 1, 6).Put(0, 1);
    for (uint32_t n = 0; n < c.order; ++n) {
      s[n] = int64_t(random() % uint32_t(2 * reach + 1)) - reach;
      w.Put(uint32_t(s[n]), int(c.width));
    }
    w.Put(c.precision - 1, 4).Put(kShift, 5);
    for (int32_t coef : coefs) w.Put(uint32_t(coef), int(c.precision));
    w.Put(0, 2).Put(0, 4).Put(kRice, 4);  // one partition, 4-bit parameter
    for (uint32_t n = c.order; n < kBlock; ++n) {
      const int32_t residual = int32_t(random() % 41) - 20;
      int64_t sum = 0;
      for (uint32_t j = 0; j < c.order; ++j) sum += coefs[j] * s[n - 1 - j];
      s[n] = residual + static_cast<int64_t>(std::floor(double(sum) / (1 << kShift)));
      const uint32_t folded = residual >= 0 ? 2 * uint32_t(residual) : 2 * uint32_t(-residual) - 1;
      for (uint32_t z = 0; z < (folded >> kRice); ++z) w.Put(0, 1);
      w.Put(1, 1).Put(folded & ((1u << kRice) - 1), kRice);
    }
    w.Put(0, 1).Put(0, 6).Put(0, 1).Put(0, int(c.width));  // CONSTANT 0 on the right
    std::vector<int16_t> expected;
    for (int64_t v : s) expected.insert(expected.end(), {int16_t(v >> (c.width - 16)), 0});
    EXPECT_EQ(DecodeOne(FinishFrame(w)), expected) << c.order << " " << c.width;
  }
}

// An LPC subframe that codes the given 16-bit samples exactly: each residual is the sample less the floor of the
// coefficients' sum over the samples before it, shifted, worked in 64 bits; the residual is cut into
// 2^partitionOrder partitions, the first of them short by the order, each with its own Rice parameter (4-bit
// fields) or escaped (15) to raw fields as wide as its largest residual needs.
struct LpcCase {
  uint32_t block, order, precision, shift, partitionOrder;
  std::vector<uint32_t> parameters;  // one a partition
  int32_t coefLow, coefHigh;         // the coefficients' range
  int32_t sampleLow, sampleHigh;     // the samples' range
};

Bytes LpcFrame(const LpcCase& c, std::vector<int16_t>& expected) {
  std::mt19937 random(c.block * 131 + c.order);
  const auto between = [&random](int32_t low, int32_t high) {
    return low + int32_t(random() % uint32_t(int64_t(high) - low + 1));
  };
  std::vector<int32_t> coefs(c.order), s(c.block);
  for (int32_t& coef : coefs) coef = between(c.coefLow, c.coefHigh);
  for (int32_t& v : s) v = between(c.sampleLow, c.sampleHigh);
  std::vector<int64_t> residual(c.block);
  for (uint32_t n = c.order; n < c.block; ++n) {
    int64_t sum = 0;
    for (uint32_t j = 0; j < c.order; ++j) sum += int64_t(coefs[j]) * s[n - 1 - j];
    residual[n] = s[n] - static_cast<int64_t>(std::floor(double(sum) / double(int64_t(1) << c.shift)));
  }
  BitWriter w = FrameHeader(c.block, 1);
  w.Put(0, 1).Put(32 + c.order - 1, 6).Put(0, 1);
  for (uint32_t n = 0; n < c.order; ++n) w.Put(uint32_t(s[n]) & 0xFFFF, 16);
  w.Put(c.precision - 1, 4).Put(c.shift, 5);
  for (int32_t coef : coefs) w.Put(uint32_t(coef) & ((1u << c.precision) - 1), int(c.precision));
  w.Put(0, 2).Put(c.partitionOrder, 4);
  const uint32_t per = c.block >> c.partitionOrder;
  for (uint32_t p = 0; p < (1u << c.partitionOrder); ++p) {
    const uint32_t first = p == 0 ? c.order : p * per, last = (p + 1) * per;
    const uint32_t rice = c.parameters[p];
    w.Put(rice, 4);
    if (rice == 15) {
      int width = 1;
      for (uint32_t n = first; n < last; ++n)
        while (residual[n] < -(int64_t(1) << (width - 1)) || residual[n] >= (int64_t(1) << (width - 1))) ++width;
      w.Put(uint32_t(width), 5);
      for (uint32_t n = first; n < last; ++n) w.Put(uint64_t(residual[n]) & ((uint64_t(1) << width) - 1), width);
      continue;
    }
    for (uint32_t n = first; n < last; ++n) {
      const uint64_t folded = residual[n] >= 0 ? 2 * uint64_t(residual[n]) : 2 * uint64_t(-residual[n]) - 1;
      for (uint64_t z = 0; z < (folded >> rice); ++z) w.Put(0, 1);
      w.Put(1, 1).Put(folded & ((uint64_t(1) << rice) - 1), int(rice));
    }
  }
  w.Put(0, 1).Put(0, 6).Put(0, 1).Put(0, 16);  // CONSTANT 0 on the right
  expected.clear();
  for (int32_t v : s) expected.insert(expected.end(), {int16_t(v), 0});
  return FinishFrame(w);
}

// Partitions after a predictor's warm-up, escaped partitions among Rice ones, block sizes that are not a power of
// two, orders from 1 to 32, and sums that need more than 32 bits: 16-bit samples near either end and 15-bit
// coefficients near the lowest at orders 5 and 7 (16 + 15 + 2 bits = 33) sum beyond 2^31.
TEST(FlacSubframes, LpcResidualsOverPartitionsAndWideSums) {
  const LpcCase cases[] = {
      {37, 1, 12, 10, 0, {14}, -2048, 2047, -30000, 30000},
      {48, 3, 8, 7, 2, {13, 15, 9, 14}, -128, 127, -20000, 20000},
      {64, 7, 10, 11, 3, {15, 14, 12, 15, 2, 14, 13, 14}, -512, 511, -8000, 8000},
      {96, 12, 6, 8, 1, {14, 15}, -32, 31, -12000, 12000},
      {160, 32, 5, 8, 2, {14, 13, 15, 14}, -16, 15, -10000, 10000},
      {24, 7, 15, 18, 1, {15, 14}, -16384, -16000, -32768, -32000},
      {30, 5, 15, 18, 0, {15}, -16384, -16300, 32600, 32767},
      {40, 2, 14, 20, 0, {14}, -8192, 8191, -30000, 30000},  // a shift past 16 on 32-bit sums
      {10, 9, 8, 6, 0, {6}, -128, 127, -2000, 2000},         // a block shorter than the first group of taps
  };
  for (const LpcCase& c : cases) {
    std::vector<int16_t> expected;
    const Bytes frame = LpcFrame(c, expected);
    EXPECT_EQ(DecodeOne(frame), expected) << c.block << " order " << c.order;
  }
}

// A FIXED predictor of order p leaves the p-th difference of the samples as its residual, so the residual written
// here is that difference, taken by repeated subtraction. A first partition exactly as long as the order holds no
// residual at all and is still a valid partition.
TEST(FlacSubframes, FixedPredictorsUndoTheirDifferences) {
  constexpr uint32_t kRice = 14;
  struct Case {
    uint32_t order, block, partitionOrder;
  } cases[] = {{0, 20, 0}, {1, 20, 1}, {2, 20, 2}, {3, 24, 3}, {4, 40, 2}, {2, 4, 1}, {4, 32, 3}};
  for (const Case& c : cases) {
    std::mt19937 random(c.order * 7 + c.block);
    std::vector<int64_t> s(c.block);
    for (int64_t& v : s) v = int64_t(random() % 20001) - 10000;
    std::vector<int64_t> difference = s;
    for (uint32_t k = 0; k < c.order; ++k) {
      for (uint32_t n = c.block - 1; n > k; --n) difference[n] -= difference[n - 1];
    }
    BitWriter w = FrameHeader(c.block, 1);
    w.Put(0, 1).Put(8 + c.order, 6).Put(0, 1);
    for (uint32_t n = 0; n < c.order; ++n) w.Put(uint64_t(s[n]), 16);
    w.Put(0, 2).Put(c.partitionOrder, 4);
    const uint32_t per = c.block >> c.partitionOrder;
    for (uint32_t n = 0; n < c.block; ++n) {
      if (n % per == 0) w.Put(kRice, 4);
      if (n < c.order) continue;
      const uint64_t folded = difference[n] >= 0 ? 2 * uint64_t(difference[n]) : 2 * uint64_t(-difference[n]) - 1;
      for (uint64_t z = 0; z < (folded >> kRice); ++z) w.Put(0, 1);
      w.Put(1, 1).Put(folded & ((1u << kRice) - 1), kRice);
    }
    w.Put(0, 1).Put(0, 6).Put(0, 1).Put(0, 16);  // CONSTANT 0 on the right
    std::vector<int16_t> expected;
    for (int64_t v : s) expected.insert(expected.end(), {int16_t(v), 0});
    EXPECT_EQ(DecodeOne(FinishFrame(w)), expected) << "order " << c.order << " block " << c.block;
  }
}

// Wasted bits as many as the sample is wide: the count stops at the width without reading a terminating 1, the
// subframe's fields are zero bits wide, and the next subframe follows at once.
TEST(FlacSubframes, WastedBitsAsWideAsTheSample) {
  BitWriter w = FrameHeader(2, 1);
  w.Put(0, 1).Put(1, 6).Put(1, 1).Put(0, 15);  // VERBATIM, wasted-bits flag and 15 zeros: k = 16
  Verbatim(w, {5, -6});
  EXPECT_EQ(DecodeOne(FinishFrame(w)), (std::vector<int16_t>{0, 5, 0, -6}));
}

// Samples keep their top 16 bits: 24-bit ones shift right by 8 (arithmetically), 8-bit ones left by 8.
TEST(FlacSubframes, WidenOrNarrowSamplesTo16Bits) {
  struct Case {
    uint32_t code, width;
    int32_t left, right;
    int16_t outLeft, outRight;
  } cases[] = {{1, 8, -3, 100, -768, 25600}, {6, 24, -300, 0x7FFFFF, -2, 32767}};
  for (const Case& c : cases) {
    BitWriter w = FrameHeader(1, 1, true, c.code);
    w.Put(0, 1).Put(1, 6).Put(0, 1).Put(c.left, int(c.width));  // VERBATIM
    w.Put(0, 1).Put(1, 6).Put(0, 1).Put(c.right, int(c.width));
    EXPECT_EQ(DecodeOne(FinishFrame(w)), (std::vector<int16_t>{c.outLeft, c.outRight})) << c.width;
  }
}

TEST(FlacSubframes, UndoStereoDecorrelation) {
  struct Case {
    uint32_t assignment;
    std::vector<int16_t> pcm;
  } cases[] = {
      {8, {3, 4}},   // left, side: right = 3 - -1
      {9, {2, -1}},  // side, right: left = 3 + -1
      {10, {3, 4}},  // mid 3, side -1: m = 7, left (7 - 1) / 2 = 3, right (7 + 1) / 2 = 4
  };
  for (const Case& c : cases) {
    BitWriter w = FrameHeader(1, c.assignment);
    Verbatim(w, {3}, c.assignment == 9 ? 17 : 16);
    Verbatim(w, {-1}, c.assignment == 9 ? 16 : 17);
    EXPECT_EQ(DecodeOne(FinishFrame(w)), c.pcm) << c.assignment;
  }
  // Mid/side at other widths: left and right are halved and then scaled to 16 bits.
  struct Wide {
    uint32_t code, width;
    int32_t mid, side;
    std::vector<int16_t> pcm;
  } wide[] = {
      {1, 8, 3, -1, {3 << 8, 4 << 8}},     // left 3, right 4, widened by 8
      {6, 24, 0x12345, -257, {290, 291}},  // left (149131 - 257) / 2 = 74437, right 74694, each / 256 rounded down
  };
  for (const Wide& c : wide) {
    BitWriter w = FrameHeader(1, 10, true, c.code);
    Verbatim(w, {c.mid}, c.width);
    Verbatim(w, {c.side}, c.width + 1);
    EXPECT_EQ(DecodeOne(FinishFrame(w)), c.pcm) << c.width;
  }
  // A mono frame gives each sample twice.
  BitWriter mono = FrameHeader(2, 0);
  Verbatim(mono, {11, -12});
  EXPECT_EQ(DecodeOne(FinishFrame(mono), 1), (std::vector<int16_t>{11, 11, -12, -12}));
}

TEST(FlacSubframes, RefuseOrdersAndPartitionsThatDoNotFitTheBlock) {
  // FIXED order 4 in a block of 2: its warm-up would run past the block.
  BitWriter order = FrameHeader(2, 1);
  order.Put(0, 1).Put(12, 6).Put(0, 1).Put(0, 64);
  EXPECT_TRUE(DecodeOne(FinishFrame(order), 2, CodecErrBadData).empty());
  // Partition order 2 over a block of 6 leaves two samples unwritten.
  BitWriter partitions = FrameHeader(6, 1);
  partitions.Put(0, 1).Put(8, 6).Put(0, 1).Put(0, 2).Put(2, 4);
  for (int i = 0; i < 4; ++i) partitions.Put(0, 4).Put(1, 1);
  EXPECT_TRUE(DecodeOne(FinishFrame(partitions), 2, CodecErrBadData).empty());
}

TEST(FlacFrames, RefuseMoreThanTwoChannelsWithTheBytesOfTheHeaderUsed) {
  BitWriter w = FrameHeader(1, 5);
  Flac flac(StreamStart(true).bytes, 1);
  EXPECT_EQ(flac.Decode(FinishFrame(w)), CodecErrUnsupported);
  EXPECT_EQ(flac.used, 4u);
}

TEST(FlacFrames, ResynchroniseAfterBadChecksums) {
  BitWriter good = FrameHeader(2, 1);
  Verbatim(good, {1, 2});
  Verbatim(good, {3, 4});
  BitWriter badFrame = good;
  // A false sync code that claims one channel fails its CRC-8 and must not change the channel count.
  BitWriter falseSync = FrameHeader(4, 0, false);
  BitWriter side = FrameHeader(1, 8);
  Verbatim(side, {5});
  Verbatim(side, {1}, 17);
  const Bytes stream =
      Cat(Cat(Cat(FinishFrame(badFrame, false), falseSync.bytes), FinishFrame(side)), FinishFrame(good));

  Flac flac(StreamStart(true).bytes, 1);
  std::vector<Result> results;
  std::vector<int16_t> pcm;
  for (uint32_t at = 0; at < stream.size(); at += flac.used) {
    results.push_back(flac.Decode(Bytes(stream.begin() + at, stream.end())));
    const std::vector<int16_t> frame = Pcm(flac.out, flac.written);
    pcm.insert(pcm.end(), frame.begin(), frame.end());
    if (flac.used == 0) break;
  }
  EXPECT_EQ(results, (std::vector<Result>{CodecErrBadData, CodecErrBadData, 0, 0}));
  EXPECT_EQ(pcm, (std::vector<int16_t>{5, 4, 1, 3, 2, 4}));
}

TEST(FlacFrames, AskForMoreInputOrOutputWithoutTakingTheFrame) {
  BitWriter w = FrameHeader(4, 1);
  Verbatim(w, {1, 2, 3, 4});
  Verbatim(w, {5, 6, 7, 8});
  const Bytes frame = FinishFrame(w);
  Flac flac(StreamStart(true).bytes, 1);
  EXPECT_EQ(flac.Decode(frame, 15), CodecErrOutputTooSmall);
  EXPECT_EQ(flac.used, 0u);
  testing::FailAllocationsAfter(0);
  EXPECT_EQ(flac.Decode(frame), E_OUTOFMEMORY);
  testing::AllowAllocations();
  EXPECT_EQ(flac.used, 0u);
  EXPECT_EQ(flac.Decode(Bytes(frame.begin(), frame.end() - 3)), CodecErrNeedInput);
  EXPECT_EQ(flac.used, 0u);
  EXPECT_EQ(flac.Decode(Bytes(frame.begin(), frame.begin() + 5)), CodecErrNeedInput);  // cut inside the header
  EXPECT_EQ(flac.used, 0u);
  EXPECT_EQ(flac.Decode(frame), 0);
  EXPECT_EQ(flac.used, frame.size());
  EXPECT_EQ(flac.written, 16u);
  // A stereo stream at the rate of its STREAMINFO is as first reported: no format change.
  EXPECT_EQ(flac.flags, 0u);
}

// The output is always stereo, first reported with two coded channels: a mono stream's first frame reports its
// one channel, and later frames nothing.
TEST(FlacFrames, AMonoStreamReportsItsFormatOnce) {
  BitWriter w = FrameHeader(2, 0);
  Verbatim(w, {11, -12});
  const Bytes frame = FinishFrame(w);
  Flac flac(StreamStart(true, 1).bytes, 1);
  ASSERT_EQ(flac.Decode(frame), 0);
  EXPECT_EQ(flac.flags, uint32_t{CodecFlagFormatChanged});
  ASSERT_EQ(flac.Decode(frame), 0);
  EXPECT_EQ(flac.flags, 0u);
  EXPECT_EQ(Pcm(flac.out, flac.written), (std::vector<int16_t>{11, 11, -12, -12}));
  FlacStreamDescription d{};
  uint32_t size = 0;
  ASSERT_EQ(kFlacDecOps.getParam(flac.handle, CodecParamStreamDescription, &d, sizeof d, &size), 0);
  EXPECT_EQ(d.base.channels, 2u);
  EXPECT_EQ(d.base.codedChannels, 1u);
}

// The frame header's codes for the block size and the rate, with the fields that follow it, and coded frame numbers
// of one to eight bytes: each frame is two CONSTANT subframes of the block size that its header gives.
TEST(FlacFrames, HeadersCodeBlockSizeRateAndNumber) {
  struct Case {
    uint32_t blockCode, blockField, blockFieldBits, block;
    uint32_t rateCode, rateField, rateFieldBits, rate;
    Bytes number;
    Result result;
  } cases[] = {
      {1, 0, 0, 192, 1, 0, 0, 88200, {0x00}, 0},
      {2, 0, 0, 576, 4, 0, 0, 8000, {0x7F}, 0},
      {5, 0, 0, 4608, 6, 0, 0, 22050, {0xC3, 0x85}, 0},
      {6, 99, 8, 100, 11, 0, 0, 96000, {0xE0, 0x80, 0xBF}, 0},
      {7, 4999, 16, 5000, 12, 11, 8, 11000, {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 0},
      {8, 0, 0, 256, 13, 44056, 16, 44056, {0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 0},
      {13, 0, 0, 8192, 14, 2205, 16, 22050, {0}, 0},
      {9, 0, 0, 512, 0, 0, 0, kRate, {0}, 0},                     // rate code 0 keeps the stream's rate
      {9, 0, 0, 512, 3, 0, 0, 0, {0xC3, 0x05}, CodecErrBadData},  // a continuation byte not of the form 10xxxxxx
      {9, 0, 0, 512, 3, 0, 0, 0, {0xE0, 0x80, 0xC0}, CodecErrBadData},
  };
  for (const Case& c : cases) {
    BitWriter w;
    w.Put(0x3FFE, 14).Put(0, 2).Put(c.blockCode, 4).Put(c.rateCode, 4).Put(1, 4).Put(4, 3).Put(0, 1);
    for (uint8_t byte : c.number) w.Put(byte, 8);
    w.Put(c.blockField, c.blockFieldBits).Put(c.rateField, c.rateFieldBits);
    const Bytes header = w.bytes;
    w.Put(FlacCrc8(header), 8);
    w.Put(0, 1).Put(0, 6).Put(0, 1).Put(-3, 16);  // CONSTANT -3 and 4
    w.Put(0, 1).Put(0, 6).Put(0, 1).Put(4, 16);
    Flac flac(StreamStart(true).bytes, 1);
    ASSERT_EQ(flac.Decode(FinishFrame(w)), c.result) << c.blockCode << " " << c.rateCode;
    if (c.result != 0) continue;
    ASSERT_EQ(flac.written, c.block * 4) << c.blockCode;
    const std::vector<int16_t> pcm = Pcm(flac.out, flac.written);
    EXPECT_EQ(pcm.back(), 4);
    EXPECT_EQ(pcm[pcm.size() - 2], -3);
    FlacStreamDescription d{};
    uint32_t size = 0;
    ASSERT_EQ(kFlacDecOps.getParam(flac.handle, CodecParamStreamDescription, &d, sizeof d, &size), 0);
    EXPECT_EQ(d.base.sampleRate, c.rate) << c.rateCode;
  }
}

// A stream that gains a channel at the same block size needs a second channel buffer all the same.
TEST(FlacFrames, AStreamThatGainsAChannelDecodesBoth) {
  BitWriter mono = FrameHeader(2, 0);
  Verbatim(mono, {11, -12});
  BitWriter stereo = FrameHeader(2, 1);
  Verbatim(stereo, {1, 2});
  Verbatim(stereo, {3, 4});
  Flac flac(StreamStart(true, 1).bytes, 1);
  ASSERT_EQ(flac.Decode(FinishFrame(mono)), 0);
  ASSERT_EQ(flac.Decode(FinishFrame(stereo)), 0);
  EXPECT_EQ(flac.flags, uint32_t{CodecFlagFormatChanged});
  EXPECT_EQ(Pcm(flac.out, flac.written), (std::vector<int16_t>{1, 3, 2, 4}));
}

TEST(FlacProbe, ScoresTheStreamAndKeepsTheSeekTableByTime) {
  BitWriter w = StreamStart(false, 2, 4096, 4096);
  const uint64_t samples[] = {0, 4096, uint64_t{4096} * 2000000, ~uint64_t{0}};
  w.Put(1, 1).Put(3, 7).Put(18 * 4, 24);
  for (uint32_t i = 0; i < 4; ++i) w.Put(samples[i], 64).Put(1000 * i, 64).Put(4096, 16);
  const Bytes stream = w.bytes;

  Flac flac(StreamStart(true).bytes);
  FlacStreamDescription d{};
  uint32_t score = 0;
  auto* description = reinterpret_cast<StreamDescription*>(&d);
  EXPECT_EQ(kFlacDecOps.probe(flac.handle, stream.data(), 39, 0, nullptr, 0, &score, description), CodecErrNeedInput);
  ASSERT_EQ(kFlacDecOps.probe(flac.handle, stream.data(), stream.size(), 0, u".flac", 0, &score, description), 0);
  EXPECT_EQ(score, 0x17FFFu);
  EXPECT_STREQ(d.base.formatText, "2@44.100000KHz");
  ASSERT_EQ(d.seekPointCount, 3u);  // the placeholder is left out
  const uint32_t metadata = stream.size();
  EXPECT_EQ(d.seekTable[1].timeMs, 4096u * 1000 / kRate);
  EXPECT_EQ(d.seekTable[1].byteOffset, 1000 + metadata);
  EXPECT_EQ(d.seekTable[2].timeMs, uint32_t(uint64_t{4096} * 2000000 * 1000 / kRate));
  EXPECT_EQ(d.seekTable[2].byteOffset, 2000 + metadata);

  // The table stays with the handle and is reported with the description.
  FlacStreamDescription again{};
  uint32_t size = 0;
  EXPECT_EQ(kFlacDecOps.getParam(flac.handle, CodecParamStreamDescription, &again, sizeof again - 1, &size),
            E_INVALIDARG);
  ASSERT_EQ(kFlacDecOps.getParam(flac.handle, CodecParamStreamDescription, &again, sizeof again, &size), 0);
  EXPECT_EQ(size, sizeof again);
  EXPECT_EQ(again.seekTable, d.seekTable);
  EXPECT_EQ(again.totalSamplesLow, 1234u & 15);
  EXPECT_EQ(kFlacDecOps.getParam(flac.handle, CodecParamFormat, &again, sizeof again, &size), CodecErrParamNotFound);
}

}  // namespace
}  // namespace zkaudec
