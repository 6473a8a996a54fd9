#include <gtest/gtest.h>
#include <zkaudec/lossless.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/invariant.h"
#include "decoders/lossless/alac/alac.h"
#include "decoders/lossless/alac/state.h"
#include "tests/support/bit_writer.h"

namespace zkaudec {
namespace {

using Bytes = std::vector<uint8_t>;
using zkaudec::testing::BitWriter;

struct CookieFields {
  uint32_t frameLength = 4;
  uint32_t bitDepth = 16;
  uint32_t kb = 14;
  uint32_t channels = 2;
  uint32_t atom = 0x616C6163;
};

Bytes AlacCookie(const CookieFields& f) {
  BitWriter w;
  w.Put(36, 32).Put(f.atom, 32).Put(0, 32).Put(f.frameLength, 32).Put(0, 8).Put(f.bitDepth, 8);
  w.Put(40, 8).Put(10, 8).Put(f.kb, 8).Put(f.channels, 8).Put(255, 16).Put(0, 32).Put(0, 32).Put(44100, 32);
  return w.bytes;
}

// A verbatim element of `channels` channels (tag 0 or 1), a partial frame of `samples` given channel by channel.
void Verbatim(BitWriter& w, const std::vector<std::vector<int32_t>>& samples, uint32_t depth = 16) {
  w.Put(samples.size() == 2 ? 1 : 0, 3).Put(0, 4).Put(0, 12).Put(1, 1).Put(0, 2).Put(1, 1);
  w.Put(samples[0].size(), 32);
  for (std::size_t s = 0; s < samples[0].size(); ++s) {
    for (const auto& channel : samples) w.Put(channel[s], depth);
  }
}

Bytes End(BitWriter w) {
  w.Put(7, 3).Align();
  return w.bytes;
}

struct Alac {
  void* handle = nullptr;
  Result opened;
  uint32_t used = 0, written = 0, flags = 0;
  Bytes out = Bytes(1 << 16);

  explicit Alac(const Bytes& cookie, uint32_t stereoOutput = 0) {
    const AlacConfig config{8, stereoOutput};
    const CodecOpenDefaults defaults{};
    opened = kAlacDecOps.open(&handle, &defaults, &config, cookie.data(), cookie.size());
  }
  ~Alac() {
    if (handle != nullptr) kAlacDecOps.close(handle);
  }
  Result Decode(const Bytes& in, uint32_t outSize = 1 << 16) {
    return kAlacDecOps.decode(handle, nullptr, in.data(), in.size(), &used, out.data(), outSize, &written, 0, &flags);
  }
  std::vector<int16_t> Pcm() const {
    std::vector<int16_t> pcm(written / 2);
    if (written != 0) std::memcpy(pcm.data(), out.data(), written);
    return pcm;
  }
};

TEST(AlacCookie, RefusesWhatCannotBeDecoded) {
  struct Case {
    CookieFields fields;
    Result result;
  } cases[] = {
      {{.frameLength = 0}, CodecErrBadData},  // nothing to hand out
      {{.channels = 0}, CodecErrBadData},     // and a hand-out that would divide by zero
      {{.frameLength = 0x40000000}, CodecErrBadData},
      // A cookie may not make Open allocate more than streams can use: 2 x 8 x 4 bytes a sample at most 2^16.
      {{.frameLength = 0x10000000, .channels = 8}, CodecErrBadData},
      {{.frameLength = 0x3FFFFFFF, .channels = 8}, CodecErrBadData},
      {{.frameLength = 65537, .channels = 1}, CodecErrBadData},
      {{.frameLength = 65536, .channels = 8}, 0},
      {{.bitDepth = 33}, CodecErrBadData},
      {{.atom = 0x616C6164}, CodecErrBadData},
      {{.channels = 9}, CodecErrUnsupported},
  };
  for (const Case& c : cases) EXPECT_EQ(Alac(AlacCookie(c.fields)).opened, c.result);
  const Bytes cookie = AlacCookie({});
  EXPECT_EQ(Alac(Bytes(cookie.begin(), cookie.end() - 1)).opened, CodecErrNeedInput);
}

TEST(AlacPackets, DecodeVerbatimElementsOfEveryDepth) {
  // 32-bit samples are verbatim only: the coder's width limit does not apply to them.
  struct Case {
    uint32_t depth;
    int32_t sample;
    int16_t pcm;
  } cases[] = {{16, -1234, -1234}, {20, 0x12345, 0x1234}, {24, -0x123456, -0x1235}, {32, 0x12345678, 0x1234}};
  for (const Case& c : cases) {
    Alac alac(AlacCookie({.bitDepth = c.depth, .channels = 1}));
    BitWriter w;
    Verbatim(w, {{c.sample}}, c.depth);
    ASSERT_EQ(alac.Decode(End(w)), 0) << c.depth;
    EXPECT_EQ(alac.Pcm(), std::vector<int16_t>{c.pcm}) << c.depth;
  }
}

// A one-channel compressed element of a partial frame: a predictor header of `mode` with no taps, `bytesShifted`
// bytes of low-order bits per sample, and each residual as an escape (nine ones, then the folded value in the
// element's width). A pbFactor of 4 keeps the mean above the zero-run limit after the first value.
void Compressed(BitWriter& w, const std::vector<int32_t>& residuals, uint32_t width, uint32_t mode = 0,
                uint32_t bytesShifted = 0, const std::vector<uint32_t>& low = {}) {
  w.Put(0, 3).Put(0, 4).Put(0, 12).Put(1, 1).Put(bytesShifted, 2).Put(0, 1);
  w.Put(residuals.size(), 32).Put(0, 8).Put(0, 8);
  w.Put(mode, 4).Put(0, 4).Put(4, 3).Put(0, 5);
  for (uint32_t bits : low) w.Put(bits, 8 * bytesShifted);
  for (int32_t r : residuals) w.Put(0x1FF, 9).Put(r > 0 ? 2 * uint32_t(r) : 2 * uint32_t(-r) - 1, width);
}

// A mode other than 0 integrates the residuals before the (here empty) predictor: out[j] = r[j] + out[j - 1].
TEST(AlacPackets, NonZeroModesIntegrateTheResiduals) {
  const std::vector<int32_t> residuals = {5, -3, 10, 2, -20};
  for (uint32_t mode : {0u, 1u, 3u}) {
    Alac alac(AlacCookie({.frameLength = 8, .channels = 1}));
    BitWriter w;
    Compressed(w, residuals, 16, mode);
    ASSERT_EQ(alac.Decode(End(w)), 0) << mode;
    const std::vector<int16_t> want =
        mode == 0 ? std::vector<int16_t>{5, -3, 10, 2, -20} : std::vector<int16_t>{5, 2, 12, 14, -6};
    EXPECT_EQ(alac.Pcm(), want) << mode;
  }
}

// 24-bit samples with two bytes shifted out: the coded 8 bits, then each sample's own 16 low-order bits, of
// which the output keeps the top 8: (18 << 16 | 0xAB12) >> 8 = 0x12AB, (-3 << 16 | 0x5678) >> 8 = 0xFD56.
TEST(AlacPackets, ShiftedLowBitsReachTheOutput) {
  Alac alac(AlacCookie({.frameLength = 8, .bitDepth = 24, .channels = 1}));
  BitWriter w;
  Compressed(w, {18, -21}, 8, 1, 2, {0xAB12, 0x5678});  // integrated: 18, -3
  ASSERT_EQ(alac.Decode(End(w)), 0);
  EXPECT_EQ(alac.Pcm(), (std::vector<int16_t>{0x12AB, int16_t(0xFD56)}));
}

TEST(AlacPackets, ZeroWhatAPacketDidNotCarry) {
  Alac alac(AlacCookie({}));
  BitWriter full;
  Verbatim(full, {{1, 2, 3}, {4, 5, 6}});
  ASSERT_EQ(alac.Decode(End(full)), 0);
  // A one-channel element of two samples, then a pair of three: the first channel's third sample is not coded.
  BitWriter shortFirst;
  Verbatim(shortFirst, {{7, 8}});
  Verbatim(shortFirst, {{9, 9, 9}, {9, 9, 9}});
  Alac three(AlacCookie({.channels = 3}));
  ASSERT_EQ(three.Decode(End(full)), 0);
  ASSERT_EQ(three.Decode(End(shortFirst)), 0);
  EXPECT_EQ(three.Pcm(), (std::vector<int16_t>{7, 9, 9, 8, 9, 9, 0, 9, 9}));
  // A packet that ends after its first element leaves the second channel silent, also with stereo output on.
  for (uint32_t stereoOutput : {0, 1}) {
    Alac two(AlacCookie({}), stereoOutput);
    ASSERT_EQ(two.Decode(End(full)), 0);
    BitWriter one;
    Verbatim(one, {{10, 11}});
    ASSERT_EQ(two.Decode(End(one)), 0);
    EXPECT_EQ(two.Pcm(), (std::vector<int16_t>{10, 0, 11, 0})) << stereoOutput;
  }
}

TEST(AlacPackets, RefuseBadElementsAsWholePackets) {
  Alac alac(AlacCookie({.channels = 3}));
  BitWriter pairLast;  // a pair in the last channel slot of three channels
  Verbatim(pairLast, {{1}, {1}});
  Verbatim(pairLast, {{1}, {1}});
  const Bytes packet = End(pairLast);
  EXPECT_EQ(alac.Decode(packet), CodecErrBadData);
  EXPECT_EQ(alac.used, packet.size());

  // mixBits above 31 would be an undefined shift; kb of 0 would step the reader back.
  auto compressedHeader = [](uint32_t mixBits) {
    BitWriter w;
    w.Put(1, 3).Put(0, 4).Put(0, 12).Put(0, 1).Put(0, 2).Put(0, 1).Put(mixBits, 8).Put(0, 8);
    w.Put(0, 64);
    return End(w);
  };
  Alac two(AlacCookie({}));
  EXPECT_EQ(two.Decode(compressedHeader(32)), CodecErrBadData);
  Alac noSuffix(AlacCookie({.kb = 0}));
  EXPECT_EQ(noSuffix.Decode(compressedHeader(0)), CodecErrBadData);
  BitWriter cut;
  Verbatim(cut, {{1, 2, 3}, {4, 5, 6}});
  const Bytes cutPacket(cut.bytes.begin(), cut.bytes.end() - 2);
  EXPECT_EQ(two.Decode(cutPacket), CodecErrNeedInput);
  EXPECT_EQ(two.used, cutPacket.size());
}

TEST(AlacHandOut, FillsSmallBuffersOverSeveralCalls) {
  Alac alac(AlacCookie({.frameLength = 4096}));
  BitWriter w;
  std::vector<int32_t> left(4096), right(4096);
  for (int i = 0; i < 4096; ++i) left[i] = i, right[i] = -i;
  Verbatim(w, {left, right});
  const Bytes packet = End(w);
  ASSERT_EQ(alac.Decode(packet, 8192), 0);
  EXPECT_EQ(alac.used, packet.size());
  EXPECT_EQ(alac.written, 8192u);
  ASSERT_EQ(alac.Decode(packet, 8195), 0);  // the second half, taking no input
  EXPECT_EQ(alac.used, 0u);
  EXPECT_EQ(alac.written, 8192u);
  EXPECT_EQ(alac.Pcm()[0], 2048);
  EXPECT_EQ(alac.Pcm()[1], -2048);
  // Too small for a frame: the next packet is taken and nothing is written; its samples wait for a buffer.
  EXPECT_EQ(alac.Decode(packet, 3), 0);
  EXPECT_EQ(alac.used, packet.size());
  EXPECT_EQ(alac.written, 0u);
  ASSERT_EQ(alac.Decode(Bytes{}), 0);  // a call with no input gives out what is held
  EXPECT_EQ(alac.used, 0u);
  EXPECT_EQ(alac.written, 4096u * 4);
  EXPECT_EQ(alac.Pcm()[2], 1);
}

TEST(AlacHandOut, PicksTwoOfManyChannelsForStereoOutput) {
  Alac alac(AlacCookie({.channels = 6}));
  BitWriter w;  // 5.1 as SCE, CPE, CPE, SCE: only the first three coded channels are read
  Verbatim(w, {{1}});
  Verbatim(w, {{2}, {3}});
  w.Put(2, 3);  // a coupling element, which would be refused if it were read
  const Bytes packet = End(w);
  ASSERT_EQ(alac.Decode(packet), CodecErrBadData);
  const AlacConfig on{8, 1};
  ASSERT_EQ(kAlacDecOps.setParam(alac.handle, CodecParamFormat, &on, sizeof on), 0);
  ASSERT_EQ(alac.Decode(packet), 0);
  EXPECT_EQ(alac.Pcm(), (std::vector<int16_t>{2, 3}));
  EXPECT_EQ(kAlacDecOps.setParam(alac.handle, CodecParamFormat, &on, 12), E_INVALIDARG);
  EXPECT_EQ(kAlacDecOps.setParam(alac.handle, CodecParamStreamDescription, &on, sizeof on), CodecErrUnsupported);
}

// With stereo output, every count from three to seven takes coded channels 1 and 2.
TEST(AlacHandOut, PicksChannelsOneAndTwoOfThreeToSeven) {
  for (uint32_t channels : {3u, 7u}) {
    Alac alac(AlacCookie({.channels = channels}), 1);
    BitWriter w;
    Verbatim(w, {{1}});
    Verbatim(w, {{2}, {3}});
    w.Put(2, 3);  // not read
    ASSERT_EQ(alac.Decode(End(w)), 0) << channels;
    EXPECT_EQ(alac.Pcm(), (std::vector<int16_t>{2, 3})) << channels;
  }
}

TEST(AlacHandOut, PicksTheMiddleChannelsOfEight) {
  Alac alac(AlacCookie({.channels = 8}), 1);
  BitWriter w;  // 7.1 as SCE, CPE, CPE, ...: five coded channels are read, and 3 and 4 go out
  Verbatim(w, {{1}});
  Verbatim(w, {{2}, {3}});
  Verbatim(w, {{4}, {5}});
  w.Put(2, 3);  // not read
  ASSERT_EQ(alac.Decode(End(w)), 0);
  EXPECT_EQ(alac.Pcm(), (std::vector<int16_t>{4, 5}));
}

TEST(AlacQueries, DescribeTheStreamInEitherSize) {
  Alac alac(AlacCookie({}));
  AlacStreamDescription d{};
  uint32_t size = 0;
  for (uint32_t room : {306u, 400u}) {
    ASSERT_EQ(kAlacDecOps.getParam(alac.handle, CodecParamStreamDescription, &d, room, &size), 0);
    EXPECT_EQ(size, room >= sizeof d ? sizeof d : sizeof d.base);
  }
  EXPECT_EQ(d.frameLength, 4u);
  EXPECT_STREQ(d.base.formatText, "2@44.100000KHz");
  uint32_t score = 0;
  const Bytes cookie = AlacCookie({});
  ASSERT_EQ(kAlacDecOps.probe(alac.handle, cookie.data(), cookie.size(), 0, u".mov", 0, &score, &d.base), 0);
  EXPECT_EQ(score, 0xFFFFu);
}

// The residual decoder's edge cases, against streams written by hand.
TEST(AlacResidual, EscapesAndZeroRuns) {
  BitWriter w;
  w.Put(0b111111111, 9).Put(0x1FFFF, 17);  // escape: 17 raw bits for a 16-bit pair element
  BitWriter reader = w;
  const Bytes bytes = End(reader);
  lossless::BitStream stream(bytes.data(), bytes.size());
  int32_t out[1] = {};
  AlacDecodeResidual(out, 1, 17, 10, 14, 0, stream);
  EXPECT_EQ(out[0], -65536);  // 131071 is odd: -(131072 / 2)
  EXPECT_EQ(stream.BitsUsed(), 26u);

  // A mean below 128 starts a zero run; one longer than the samples left is cut at the last sample.
  BitWriter run;
  run.Put(0, 1);                       // value 0: a mean of 0 gives k = 1, so the value is its prefix alone
  run.Put(0b111111111, 9).Put(9, 16);  // an escaped run of 9, of which 3 fit
  const Bytes runBytes = End(run);
  lossless::BitStream runStream(runBytes.data(), runBytes.size());
  int32_t samples[5] = {5, 5, 5, 5, 77};  // the last is past the count
  AlacDecodeResidual(samples, 4, 16, 0, 14, 0, runStream);
  EXPECT_EQ(samples[0], 0);
  EXPECT_EQ(samples[1], 0);
  EXPECT_EQ(samples[3], 0);
  EXPECT_EQ(samples[4], 77);
  EXPECT_EQ(runStream.BitsUsed(), 26u);
}

TEST(AlacPrediction, IntegratesAndStaysWithinTheCount) {
  // 31 coefficients integrate without a filter pass.
  int32_t x[4] = {1, 2, 3, -4};
  int16_t none[1] = {};
  AlacRestorePrediction(x, 4, 16, none, 31, 0);
  EXPECT_EQ(std::vector<int32_t>(x, x + 4), (std::vector<int32_t>{1, 3, 6, 2}));
  // One sample with eight coefficients reads nothing beyond it.
  int32_t one[1] = {7};
  int16_t coefs[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  AlacRestorePrediction(one, 1, 16, coefs, 8, 4);
  EXPECT_EQ(one[0], 7);
  // Warm-up sums wrap within the channel's width.
  int32_t wrap[2] = {0x7FFF, 1};
  AlacRestorePrediction(wrap, 2, 16, coefs, 1, 0);
  EXPECT_EQ(wrap[1], -0x8000);
}

// The residual coding as the format gives it, written the other way round: each value from the decoder's mean and
// zero-run state, a run length wherever the mean falls below 128.
struct ResidualCoder {
  uint32_t chanBits, mb, kb, pbEff;

  static uint32_t FloorLog2(uint32_t v) {
    uint32_t n = 0;
    while (v > 1) v >>= 1, ++n;
    return n;
  }
  static void Put(BitWriter& w, uint32_t n, uint32_t k, uint32_t escapeBits) {
    Invariant(k >= 1);  // the coder's k is at least the log of 3
    const uint32_t step = (1u << k) - 1;
    const uint32_t pre = n / step, rest = n % step;
    if (pre >= 9) {
      w.Put(0x1FF, 9).Put(n, int(escapeBits));
      return;
    }
    for (uint32_t i = 0; i < pre; ++i) w.Put(1, 1);
    w.Put(0, 1);
    if (k == 1) return;
    if (rest == 0) {
      w.Put(0, int(k) - 1);
    } else {
      w.Put(rest + 1, int(k));
    }
  }
  Bytes Encode(const std::vector<int32_t>& samples) const {
    BitWriter w;
    Write(w, samples);
    return End(w);
  }
  void Write(BitWriter& w, const std::vector<int32_t>& samples) const {
    uint32_t mean = mb, zero = 0;
    for (std::size_t s = 0; s < samples.size(); ++s) {
      const int32_t t = samples[s];
      const uint32_t d = t > 0 ? 2 * uint32_t(t) : uint32_t(-2 * int64_t(t) - (t < 0 ? 1 : 0));
      Put(w, d - zero, std::min(FloorLog2((mean >> 9) + 3), kb), chanBits);
      mean = mean + pbEff * d - ((pbEff * mean) >> 9);
      if (d > 65535) mean = 65535;
      zero = 0;
      if (mean < 128 && s + 1 < samples.size()) {
        uint32_t run = 0;
        while (s + 1 + run < samples.size() && samples[s + 1 + run] == 0) ++run;
        const uint32_t k = std::min(7 + ((mean + 16) >> 6) - FloorLog2(mean), kb);
        Put(w, run, k, 16);
        s += run;
        zero = 1;
        mean = 0;
      }
    }
  }
};

// A compressed pair of a partial frame: no taps, the residuals coded by the format's rules with the cookie's pb of
// 40 and a pbFactor of 4 (40 / 4 x 4 = 40 a step), and each sample's low-order bits when bytes are shifted out.
// The pair is mixed the way an encoder would: v = left - right and u = right + ((mixRes x v) >> mixBits), so the
// output must give back left and right, scaled to 16 bits with their own low bits.
TEST(AlacPackets, CompressedPairsUnmixAndScaleEachDepth) {
  struct Case {
    uint32_t depth, bytesShifted, mixRes;
    int32_t reach;  // of left and right
  } cases[] = {{16, 0, 3, 16000}, {20, 0, 0, 400000}, {20, 0, 5, 200000}, {24, 2, 3, 60}, {24, 0, 2, 4000000}};
  constexpr uint32_t kMixBits = 2, kCount = 5;
  for (const Case& c : cases) {
    std::mt19937 random(c.depth + c.mixRes);
    const auto between = [&random](int32_t reach) { return int32_t(random() % uint32_t(2 * reach + 1)) - reach; };
    std::vector<int32_t> u(kCount), v(kCount);
    std::vector<uint32_t> lowLeft(kCount), lowRight(kCount);
    std::vector<int16_t> expected;
    const uint32_t shift = 8 * c.bytesShifted;
    const auto scale = [&c, shift](int32_t x, uint32_t low) {
      const int64_t full = int64_t(x) * (int64_t(1) << shift) + low;
      return int16_t(full >> (c.depth - 16));
    };
    for (uint32_t s = 0; s < kCount; ++s) {
      const int32_t left = between(c.reach), right = between(c.reach);
      v[s] = c.mixRes == 0 ? right : left - right;
      u[s] = c.mixRes == 0 ? left : right + ((int32_t(c.mixRes) * v[s]) >> kMixBits);
      lowLeft[s] = shift == 0 ? 0 : random() & ((1u << shift) - 1);
      lowRight[s] = shift == 0 ? 0 : random() & ((1u << shift) - 1);
      expected.push_back(scale(left, lowLeft[s]));
      expected.push_back(scale(right, lowRight[s]));
    }
    const ResidualCoder coder{c.depth - shift + 1, 10, 14, 40};
    BitWriter w;
    w.Put(1, 3).Put(0, 4).Put(0, 12).Put(1, 1).Put(c.bytesShifted, 2).Put(0, 1);
    w.Put(kCount, 32).Put(kMixBits, 8).Put(c.mixRes, 8);
    for (int channel = 0; channel < 2; ++channel) w.Put(0, 4).Put(0, 4).Put(4, 3).Put(0, 5);
    for (uint32_t s = 0; s < kCount && shift != 0; ++s) w.Put(lowLeft[s], int(shift)).Put(lowRight[s], int(shift));
    coder.Write(w, u);
    coder.Write(w, v);
    Alac alac(AlacCookie({.frameLength = 8, .bitDepth = c.depth}));
    ASSERT_EQ(alac.Decode(End(w)), 0) << c.depth;
    EXPECT_EQ(alac.Pcm(), expected) << c.depth << " bits, mixRes " << c.mixRes;
  }
}

// Residuals of every size, with zero runs after quiet stretches, come back as coded.
TEST(AlacResidual, DecodesWhatTheFormatsRulesCode) {
  std::mt19937 random(11);
  for (const ResidualCoder coder : {ResidualCoder{16, 10, 14, 40}, ResidualCoder{24, 40, 10, 12 * 10}}) {
    std::vector<int32_t> samples;
    for (int i = 0; i < 3000; ++i) {
      const uint32_t kind = random() % 16;
      if (kind < 3) {
        for (int z = int(random() % 40); z > 0; --z) samples.push_back(0);
        samples.push_back(1 + int32_t(random() % 3));  // what follows a run is not 0
      } else {
        const int32_t scale = kind < 12 ? 64 : kind < 15 ? 4096 : (1 << (coder.chanBits - 2));
        const int32_t t = int32_t(random() % uint32_t(2 * scale)) - scale;
        samples.push_back(t == 0 ? 1 : t);
      }
    }
    const Bytes bytes = coder.Encode(samples);
    lossless::BitStream stream(bytes.data(), uint32_t(bytes.size()));
    std::vector<int32_t> out(samples.size(), 12345);
    AlacDecodeResidual(out.data(), uint32_t(out.size()), coder.chanBits, coder.mb, coder.kb, coder.pbEff, stream);
    EXPECT_FALSE(stream.Overrun());
    EXPECT_EQ(out, samples) << coder.chanBits;
  }
}

// Short runs that sit on the coder's boundaries: a mean of exactly 127 after a run (a run follows), a run
// parameter that the cookie's kb of 4 cuts from 7, and a value of exactly 65535 (d = 65535 keeps the mean's
// formula; only a larger one sets the mean to 65535).
TEST(AlacResidual, MeansAtTheirLimits) {
  struct Case {
    ResidualCoder coder;
    std::vector<int32_t> samples;
  } cases[] = {
      {{16, 0, 4, 127}, {0, 0, 0, -1, 0, 0, 7, 2, 0, 0, 0, -1, 0, 3}},
      {{16, 10, 14, 40}, {100, -32768, 5, 300, -32768, 32767, 12, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const Bytes bytes = c.coder.Encode(c.samples);
    lossless::BitStream stream(bytes.data(), uint32_t(bytes.size()));
    std::vector<int32_t> out(c.samples.size(), 12345);
    AlacDecodeResidual(out.data(), uint32_t(out.size()), c.coder.chanBits, c.coder.mb, c.coder.kb, c.coder.pbEff,
                       stream);
    EXPECT_FALSE(stream.Overrun());
    EXPECT_EQ(out, c.samples) << c.coder.kb;
  }
}

// The adaptive predictor as the format gives it, step by step in 64-bit arithmetic cut to 32 bits.
std::vector<int32_t> PredictLikeTheFormat(std::vector<int32_t> r, uint32_t w, std::vector<int16_t> a, uint32_t d) {
  const auto wrap = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
  const auto ext = [w](int64_t v) { return int32_t(uint32_t(uint64_t(v)) << (32 - w)) >> (32 - w); };
  const auto sign = [](int32_t v) { return (v > 0) - (v < 0); };
  const uint32_t p = uint32_t(a.size());
  const int64_t half = d == 0 ? 0 : int64_t{1} << (d - 1);
  std::vector<int32_t> out(r.size());
  out[0] = r[0];
  for (uint32_t j = 1; j < r.size(); ++j) {
    if (j <= p) {
      out[j] = ext(int64_t{r[j]} + out[j - 1]);
      continue;
    }
    const int32_t top = out[j - p - 1];
    int32_t sum = 0;
    for (uint32_t k = 0; k < p; ++k) sum = wrap(sum + int64_t{a[k]} * wrap(int64_t{out[j - 1 - k]} - top));
    out[j] = ext(int64_t{r[j]} + top + (wrap(int64_t{sum} + half) >> d));
    int32_t e = r[j];
    for (uint32_t i = 0; i < p && e != 0; ++i) {
      const uint32_t k = p - 1 - i;
      const int32_t diff = wrap(int64_t{top} - out[j - 1 - k]);
      const int32_t g = sign(diff) * sign(e);
      a[k] = int16_t(a[k] - g);
      const int32_t step = wrap(int64_t{p - k} * (wrap(int64_t{g} * diff) >> d));
      const bool positive = e > 0;
      e = wrap(int64_t{e} - step);
      if (positive ? e <= 0 : e >= 0) break;
    }
  }
  return out;
}

TEST(AlacPrediction, FollowsTheFormatsPredictorForEveryTapCount) {
  std::mt19937 random(5);
  for (uint32_t p : {1u, 2u, 3u, 4u, 5u, 8u, 12u}) {
    for (uint32_t w : {16u, 24u}) {
      std::vector<int32_t> residuals(600);
      for (int32_t& r : residuals) r = int32_t(random() % 4001) - 2000;
      std::vector<int16_t> coefs(p);
      for (int16_t& c : coefs) c = int16_t(int32_t(random() % 1201) - 300);
      const uint32_t denShift = 9;
      const std::vector<int32_t> expected = PredictLikeTheFormat(residuals, w, coefs, denShift);
      std::vector<int32_t> x = residuals;
      AlacRestorePrediction(x.data(), uint32_t(x.size()), w, coefs.data(), p, denShift);
      EXPECT_EQ(x, expected) << p << " taps, " << w << " bits";
    }
  }
}

// A 24-bit three-channel packet with two bytes shifted out of each sample, a one-channel element with two
// signed 16-bit taps and then a pair: each channel takes its own low-order bits (the pair's are coded channels 1
// and 2), and the output keeps ((x << 16) | low) >> 8.
TEST(AlacPackets, ThreeChannelsWithTapsAndShiftedBytes) {
  constexpr uint32_t kCount = 6, kShift = 16, kDenShift = 9;
  std::mt19937 random(21);
  std::vector<int32_t> residuals(kCount);
  for (int32_t& r : residuals) r = int32_t(random() % 61) - 30;
  const std::vector<int16_t> taps = {-300, 700};
  const std::vector<int32_t> single = PredictLikeTheFormat(residuals, 8, taps, kDenShift);
  std::vector<int32_t> pair[2] = {std::vector<int32_t>(kCount), std::vector<int32_t>(kCount)};
  for (auto& channel : pair) {
    for (int32_t& x : channel) x = int32_t(random() % 201) - 100;
  }
  std::vector<uint32_t> low[3];
  for (auto& channel : low) {
    for (uint32_t s = 0; s < kCount; ++s) channel.push_back(random() & 0xFFFF);
  }

  BitWriter w;
  w.Put(0, 3).Put(0, 4).Put(0, 12).Put(1, 1).Put(2, 2).Put(0, 1).Put(kCount, 32).Put(0, 8).Put(0, 8);
  w.Put(0, 4).Put(kDenShift, 4).Put(4, 3).Put(2, 5).Put(uint16_t(taps[0]), 16).Put(uint16_t(taps[1]), 16);
  for (uint32_t s = 0; s < kCount; ++s) w.Put(low[0][s], kShift);
  ResidualCoder{8, 10, 14, 40}.Write(w, residuals);
  w.Put(1, 3).Put(0, 4).Put(0, 12).Put(1, 1).Put(2, 2).Put(0, 1).Put(kCount, 32).Put(0, 8).Put(0, 8);
  for (int channel = 0; channel < 2; ++channel) w.Put(0, 4).Put(0, 4).Put(4, 3).Put(0, 5);
  for (uint32_t s = 0; s < kCount; ++s) w.Put(low[1][s], kShift).Put(low[2][s], kShift);
  for (const auto& channel : pair) ResidualCoder{9, 10, 14, 40}.Write(w, channel);

  Alac alac(AlacCookie({.frameLength = 8, .bitDepth = 24, .channels = 3}));
  ASSERT_EQ(alac.Decode(End(w)), 0);
  const auto out = [](int32_t x, uint32_t bits) { return int16_t((int64_t(x) * 65536 + bits) >> 8); };
  std::vector<int16_t> expected;
  for (uint32_t s = 0; s < kCount; ++s) {
    expected.insert(expected.end(),
                    {out(single[s], low[0][s]), out(pair[0][s], low[1][s]), out(pair[1][s], low[2][s])});
  }
  EXPECT_EQ(alac.Pcm(), expected);
}

// A pair is unmixed by the format's rule: e = u - ((mixRes x v) >> mixBits), left e + v, right e; at 24 bits
// the output keeps the top 16 bits of each.
TEST(AlacConvert, UnmixesAPairByItsWeights) {
  AlacDecState state;
  state.cookie.bitDepth = 16;
  int32_t u[2] = {100, -7}, v[2] = {-40, 9};
  state.channel[0] = u;
  state.channel[1] = v;
  AlacElementHeader header;
  header.sampleCount = 2;
  header.mixBits = 2;
  header.mixRes = 3;
  AlacConvertPair(state, header, 0);
  // 3 x -40 >> 2 = -30: e = 130; 3 x 9 >> 2 = 6: e = -13.
  EXPECT_EQ(u[0], 90);
  EXPECT_EQ(v[0], 130);
  EXPECT_EQ(u[1], -4);
  EXPECT_EQ(v[1], -13);

  // 3 x -0x4000 >> 2 = -0x3000: e = 0x5000 + 0x3000 = 0x8000, left 0x4000 (64), right 0x8000 (128).
  state.cookie.bitDepth = 24;
  int32_t u24[1] = {0x5000}, v24[1] = {-0x4000};
  state.channel[0] = u24;
  state.channel[1] = v24;
  header.sampleCount = 1;
  AlacConvertPair(state, header, 0);
  EXPECT_EQ(u24[0], 0x40);
  EXPECT_EQ(v24[0], 0x80);
}

// Codes that the decoder's window cannot take whole: a prefix of 8 and a 16-bit suffix (25 bits, against the 24
// the window holds at the start), the same prefix with a suffix whose top 15 bits are 0 (so 15 suffix bits), and
// a short suffix that ends with the data. A value d is folded back as (d + 1) / 2, negative when d is odd.
TEST(AlacResidual, CodesLongerThanTheWindowOrEndingWithTheData) {
  constexpr uint32_t kLargeMean = 65533 * 512;  // k = floor(log2(mean / 512 + 3)) = 16
  struct Case {
    uint32_t mean, kb, suffix, suffixBits, prefix;
    bool padded;
    uint32_t d, bitsUsed;
  };
  const Case cases[] = {
      {kLargeMean, 16, 0x1234, 16, 8, true, 8 * 65535 + 0x1234 - 1, 25},
      {kLargeMean, 16, 0, 15, 8, true, 8 * 65535, 24},
      {kLargeMean, 16, 1, 16, 8, true, 8 * 65535, 24},  // the last bit is the next code's
      {kLargeMean, 16, 0xFFFF, 16, 0, true, 0xFFFF - 1, 17},
      {29 * 512, 14, 0, 4, 3, false, 3 * 31, 8},  // k = 5: "1110" and four zero bits, the whole of one byte
  };
  for (const Case& c : cases) {
    BitWriter w;
    for (uint32_t i = 0; i < c.prefix; ++i) w.Put(1, 1);
    w.Put(0, 1).Put(c.suffix, int(c.suffixBits));
    // Padded, the data reaches well beyond the code, so that the window holds its usual 24 bits.
    const Bytes bytes = c.padded ? BitWriter(w).Put(0, 64).bytes : w.bytes;
    lossless::BitStream stream(bytes.data(), uint32_t(bytes.size()));
    int32_t out[1] = {};
    AlacDecodeResidual(out, 1, 24, c.mean, c.kb, 0, stream);
    const int32_t magnitude = int32_t((c.d + 1) / 2);
    EXPECT_EQ(out[0], c.d % 2 ? -magnitude : magnitude) << c.d;
    EXPECT_FALSE(stream.Overrun()) << c.d;
    EXPECT_EQ(stream.BitsUsed(), c.bitsUsed) << c.d;
  }
  // An escape whose plain bits run past the data leaves the reader overrun.
  const Bytes cut = {0xFF, 0x80};
  lossless::BitStream stream(cut.data(), uint32_t(cut.size()));
  int32_t out[1] = {};
  AlacDecodeResidual(out, 1, 16, 10, 14, 0, stream);
  EXPECT_TRUE(stream.Overrun());
}

// Data and fill elements before an element are passed over: a data element's count of 255 goes on in the next
// byte and its bytes may start at the next byte boundary, a fill element's count of 15 goes on as 15 + next - 1.
TEST(AlacPackets, DataAndFillElementsArePassedOver) {
  for (const bool align : {false, true}) {
    BitWriter w;
    w.Put(6, 3).Put(15, 4).Put(4, 8);  // 18 bytes
    for (int i = 0; i < 18; ++i) w.Put(0x5A, 8);
    w.Put(4, 3).Put(0, 4).Put(align, 1).Put(255, 8).Put(3, 8);  // 258 bytes, from bit 183 or 184
    if (align) w.Align();
    for (int i = 0; i < 258; ++i) w.Put(0xA5, 8);
    Verbatim(w, {{1234, -5}});
    Alac alac(AlacCookie({.channels = 1}));
    ASSERT_EQ(alac.Decode(End(w)), 0) << align;
    EXPECT_EQ(alac.Pcm(), (std::vector<int16_t>{1234, -5})) << align;
  }
}

// A partial frame may announce fewer samples than the cookie's frame length, never more: the channels hold no more.
TEST(AlacPackets, PartialFrameLongerThanTheFrameIsBadData) {
  for (const uint32_t samples : {4u, 5u}) {
    Alac alac(AlacCookie({.frameLength = 4, .channels = 1}));
    BitWriter w;
    Verbatim(w, {std::vector<int32_t>(samples, 7)});
    EXPECT_EQ(alac.Decode(End(w)), samples <= 4 ? 0 : CodecErrBadData) << samples;
  }
}

}  // namespace
}  // namespace zkaudec
