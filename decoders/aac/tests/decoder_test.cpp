// The frame driver and the output stage through the decoder's operations: output sizes, channel capacity,
// six-channel output, concealment flags and dynamic range control, with hand-built ADTS frames.
#include "decoders/aac/tests/api_helpers.h"
#include "decoders/aac/tests/frame_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace zkaudec::aac::testing {
namespace {

constexpr int kN = 1024;

std::vector<uint8_t> Stream(const std::vector<std::vector<uint8_t>>& blocks, int channelConfig) {
  std::vector<uint8_t> stream;
  for (const auto& block : blocks) {
    const auto frame = AdtsFrame(block, channelConfig);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

std::vector<uint8_t> MonoTone(int peak) {
  BitWriter w;
  PutSce(w, 0, 4, Tone(16, 5, peak));
  PutEnd(w);
  return w.bytes;
}

std::vector<uint8_t> StereoTone(int left, int right) {
  BitWriter w;
  PutCpe(w, 0, 4, Tone(16, 5, left), Tone(16, 9, right));
  PutEnd(w);
  return w.bytes;
}

int Peak(const std::vector<int16_t>& pcm, int channels, int channel, int from = 0) {
  int peak = 0;
  for (size_t i = size_t(from) * channels + channel; i < pcm.size(); i += channels)
    peak = std::max(peak, std::abs(int(pcm[i])));
  return peak;
}

TEST(AacOutput, TooSmallABufferIsRefusedBeforeAnythingAdvances) {
  const auto stream = Stream({StereoTone(40, 20), StereoTone(40, 20), StereoTone(40, 20)}, 2);
  Opened reference, tested;
  Open(reference, StereoOutput(), stream);
  Open(tested, StereoOutput(), stream);
  const auto want = DecodeStream(reference.handle, stream);
  const Decoded refused = DecodeOnce(tested.handle, stream.data(), uint32_t(stream.size()), 4 * kN - 1);
  EXPECT_EQ(refused.result, CodecErrOutputTooSmall);
  EXPECT_EQ(refused.used, 0u);
  EXPECT_EQ(refused.written, 0u);
  std::vector<int16_t> got;
  size_t at = 0;
  while (at < stream.size()) {
    const Decoded d = DecodeOnce(tested.handle, stream.data() + at, uint32_t(stream.size() - at), 4 * kN);
    ASSERT_EQ(d.result, 0);
    got.insert(got.end(), d.pcm.begin(), d.pcm.end());
    at += d.used;
  }
  EXPECT_TRUE(got == want);
}

TEST(AacOutput, AThreeChannelStreamKeepsItsCentreInAStereoDownMix) {
  BitWriter w;
  PutSce(w, 0, 4, Tone(16, 5, 40));                                   // centre
  PutCpe(w, 0, 4, std::vector<int>(16, 0), std::vector<int>(16, 0));  // silent left and right
  PutEnd(w);
  const auto stream = Stream({w.bytes, w.bytes, w.bytes}, 3);
  Opened three, mono;
  Open(three, StereoOutput(), stream);
  ASSERT_EQ(three.result, 0);
  const auto mixed = DecodeStream(three.handle, stream);
  const auto monoStream = Stream({MonoTone(40), MonoTone(40), MonoTone(40)}, 1);
  Open(mono, Config(), monoStream);
  const auto centre = DecodeStream(mono.handle, monoStream);
  ASSERT_EQ(mixed.size(), 2 * centre.size());
  ASSERT_GT(Peak(centre, 1, 0), 1000);
  // L' = L + C x 23170 / 65536 on both sides.
  for (size_t j = 0; j < centre.size(); ++j) {
    const int expected = (centre[j] * 23170) >> 16;
    ASSERT_NEAR(mixed[2 * j], expected, 1) << j;
    ASSERT_NEAR(mixed[2 * j + 1], expected, 1) << j;
  }
}

TEST(AacOutput, CentreLevelsOfADataStreamElementSetTheDownMix) {
  BitWriter w;
  PutSce(w, 0, 4, Tone(16, 5, 40));
  w.Put(4, 3);  // DSE with the first channel element's tag
  w.Put(0, 4);
  w.Put(0, 1);
  w.Put(4, 8);
  for (uint32_t byte : {0xBCu, 0x00u, 0x10u, 0xC0u}) w.Put(byte, 8);  // centre level on, -6 dB
  PutCpe(w, 0, 4, std::vector<int>(16, 0), std::vector<int>(16, 0));
  PutEnd(w);
  const auto stream = Stream({w.bytes, w.bytes, w.bytes}, 3);
  Opened three, mono;
  Open(three, StereoOutput(), stream);
  const auto mixed = DecodeStream(three.handle, stream);
  const auto monoStream = Stream({MonoTone(40), MonoTone(40), MonoTone(40)}, 1);
  Open(mono, Config(), monoStream);
  const auto centre = DecodeStream(mono.handle, monoStream);
  ASSERT_EQ(mixed.size(), 2 * centre.size());
  // The levels come one frame late, with the audio: the first frame is silent anyway.
  for (size_t j = 0; j < centre.size(); ++j) ASSERT_NEAR(mixed[2 * j], (centre[j] * 16384) >> 16, 1) << j;
}

TEST(AacOutput, TwoSingleChannelsAreDualMono) {
  BitWriter w;
  PutSce(w, 0, 4, Tone(16, 5, 40));
  PutSce(w, 1, 4, Tone(16, 9, 20));
  PutEnd(w);
  const auto stream = Stream({w.bytes, w.bytes}, 2);
  Opened d;
  Open(d, StereoOutput(), stream);
  const Decoded first = DecodeOnce(d.handle, stream.data(), uint32_t(stream.size()));
  EXPECT_EQ(first.flags, uint32_t(CodecFlagFormatChanged));
  const Decoded second = DecodeOnce(d.handle, stream.data() + first.used, uint32_t(stream.size() - first.used));
  EXPECT_EQ(second.flags, 0u);
  AacDecStreamDescription description{};
  uint32_t outSize = 0;
  ASSERT_EQ(kAacDecOps.getParam(d.handle, CodecParamStreamDescription, &description, 332, &outSize), 0);
  EXPECT_EQ(description.dualMono, 1u);
}

TEST(AacOutput, SixChannelOutputPutsAStereoStreamInItsPlace) {
  const auto stream = Stream({StereoTone(40, 20), StereoTone(40, 20), StereoTone(40, 20)}, 2);
  Config six;
  six.record.outputChannels = 2;
  Opened stereo, wide;
  Open(stereo, StereoOutput(), stream);
  Open(wide, six, stream);
  const auto two = DecodeStream(stereo.handle, stream);
  const auto all = DecodeStream(wide.handle, stream);
  ASSERT_EQ(all.size(), 3 * two.size());
  ASSERT_GT(Peak(two, 2, 0), 1000);
  ASSERT_GT(Peak(two, 2, 1), 500);
  for (size_t j = 0; j < two.size() / 2; ++j) {
    ASSERT_EQ(all[6 * j + 1], two[2 * j]) << j;
    ASSERT_EQ(all[6 * j + 2], two[2 * j + 1]) << j;
    for (int c : {0, 3, 4, 5}) ASSERT_EQ(all[6 * j + c], 0) << j;
  }
}

TEST(AacOutput, AMonoDownMixWritesNoMoreThanItsFrame) {
  const auto stream = Stream({StereoTone(40, 20), StereoTone(40, 20), StereoTone(40, 20)}, 2);
  Opened stereo, mono;
  Open(stereo, StereoOutput(), stream);
  Open(mono, Config(), stream);
  const auto two = DecodeStream(stereo.handle, stream);
  size_t at = 0;
  for (int frame = 0; frame < 3; ++frame) {
    // A buffer of exactly one mono frame: the stereo pair of the down-mix must not pass through it.
    const Decoded d = DecodeOnce(mono.handle, stream.data() + at, uint32_t(stream.size() - at), 2 * kN);
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(d.written, 2u * kN);
    for (int j = 0; j < kN; ++j) {
      const int l = two[size_t(frame) * 2 * kN + 2 * j], r = two[size_t(frame) * 2 * kN + 2 * j + 1];
      ASSERT_EQ(d.pcm[j], ((l * 23170 >> 1) + (r * 23170 >> 1)) >> 15) << j;
    }
    at += d.used;
  }
}

TEST(AacOutput, TwoChannelModeThreeGivesTheMeanOnBoth) {
  const auto stream = Stream({StereoTone(40, 20), StereoTone(40, 20), StereoTone(40, 20)}, 2);
  Config mean = StereoOutput();
  mean.record.twoChannelMode = 3;
  Opened plain, averaged;
  Open(plain, StereoOutput(), stream);
  Open(averaged, mean, stream);
  const auto two = DecodeStream(plain.handle, stream);
  const auto both = DecodeStream(averaged.handle, stream);
  ASSERT_EQ(both.size(), two.size());
  for (size_t j = 0; j < two.size(); j += 2) {
    const int expected = (two[j] >> 1) + (two[j + 1] >> 1);
    ASSERT_EQ(both[j], expected);
    ASSERT_EQ(both[j + 1], expected);
  }
}

TEST(AacConcealment, ASingleBadFrameIsNotFlaggedASecondIs) {
  const std::vector<uint8_t> bad = {0xE0};  // END alone: a block without channels
  struct Row {
    std::vector<bool> good;
    std::vector<bool> flagged;
  };
  const Row rows[] = {
      {{true, true, false, true, true}, {false, false, false, false, false}},
      {{true, true, false, false, true}, {false, false, false, true, false}},
  };
  for (const Row& row : rows) {
    std::vector<std::vector<uint8_t>> blocks;
    for (bool good : row.good) blocks.push_back(good ? MonoTone(30) : bad);
    const auto stream = Stream(blocks, 1);
    Opened d;
    Open(d, Config(), stream);
    ASSERT_EQ(d.result, 0);
    size_t at = 0;
    for (size_t i = 0; i < row.good.size(); ++i) {
      const Decoded out = DecodeOnce(d.handle, stream.data() + at, uint32_t(stream.size() - at));
      ASSERT_EQ(out.result, 0) << i;
      EXPECT_EQ(out.written, 2u * kN) << i;
      EXPECT_EQ((out.flags & CodecFlagConcealed) != 0, row.flagged[i]) << i;
      at += out.used;
    }
  }
}

// A block that opens with a program config element of no channels (no speaker layout can be chosen for it), then
// the tone: the block is bad and is concealed like any other.
std::vector<uint8_t> ToneAfterEmptyProgramConfig(int peak) {
  BitWriter w;
  w.Put(5, 3);   // PCE
  w.Put(0, 4);   // tag
  w.Put(1, 2);   // LC
  w.Put(4, 4);   // 44.1 kHz
  w.Put(0, 24);  // no front, side, back, LFE, data or coupling elements
  w.Put(0, 3);   // no mixdowns
  w.Align();
  w.Put(0, 8);  // no comment
  PutSce(w, 0, 4, Tone(16, 5, peak));
  PutEnd(w);
  return w.bytes;
}

TEST(AacConcealment, AProgramConfigWithoutALayoutIsConcealed) {
  const auto stream = Stream({MonoTone(30), MonoTone(30), ToneAfterEmptyProgramConfig(30), MonoTone(30)}, 1);
  Opened d;
  Open(d, Config(), stream);
  ASSERT_EQ(d.result, 0);
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const Decoded out = DecodeOnce(d.handle, stream.data() + at, uint32_t(stream.size() - at));
    ASSERT_EQ(out.result, 0) << i;
    EXPECT_EQ(out.written, 2u * kN) << i;
    // The pending good frame goes out in place of the bad one.
    if (i >= 1) {
      EXPECT_GT(Peak(out.pcm, 1, 0), 500) << i;
    }
    at += out.used;
  }
  EXPECT_EQ(at, stream.size());
}

TEST(AacConcealment, TheFirstFrameIsSilentAndAGoodFrameComesOneLate) {
  const auto stream = Stream({MonoTone(30), MonoTone(30)}, 1);
  Opened d;
  Open(d, Config(), stream);
  const auto pcm = DecodeStream(d.handle, stream);
  ASSERT_EQ(pcm.size(), 2u * kN);
  EXPECT_EQ(Peak({pcm.begin(), pcm.begin() + kN}, 1, 0), 0);
  EXPECT_GT(Peak({pcm.begin() + kN, pcm.end()}, 1, 0), 500);
}

std::vector<uint8_t> ToneWithDrc(int peak, int sign, int control) {
  BitWriter w;
  PutSce(w, 0, 4, Tone(16, 5, peak));
  w.Put(6, 3);   // FIL
  w.Put(2, 4);   // two bytes
  w.Put(11, 4);  // dynamic range
  w.Put(0, 1);   // no PCE tag
  w.Put(0, 1);   // no excluded channels
  w.Put(0, 1);   // one band
  w.Put(0, 1);   // no reference level
  w.Put(static_cast<uint32_t>(sign), 1);
  w.Put(static_cast<uint32_t>(control), 7);
  PutEnd(w);
  return w.bytes;
}

// The stream decoded as it stands and with its dynamic range control applied.
std::pair<std::vector<int16_t>, std::vector<int16_t>> DecodeWithAndWithoutDrc(const std::vector<uint8_t>& stream) {
  Config on;
  on.record.dynamicRange = 1;
  Opened plain, controlled;
  Open(plain, Config(), stream);
  Open(controlled, on, stream);
  return {DecodeStream(plain.handle, stream), DecodeStream(controlled.handle, stream)};
}

TEST(AacDynamicRange, ACutOfTwentyFourQuartersHalvesTheSignal) {
  const auto stream = Stream({ToneWithDrc(20, 1, 24), ToneWithDrc(20, 1, 24), ToneWithDrc(20, 1, 24)}, 1);
  const auto [full, cut] = DecodeWithAndWithoutDrc(stream);
  ASSERT_EQ(full.size(), cut.size());
  ASSERT_GT(Peak(full, 1, 0), 2000);
  for (size_t i = 0; i < full.size(); ++i) {
    const int half = full[i] / 2;
    ASSERT_NEAR(cut[i], half, 2) << i;
  }
}

TEST(AacDynamicRange, AFramesGainsGoWithThatFrame) {
  // A cut in the first frame only: the frame that carries it is halved as it leaves, a frame late, and the frame
  // after it is not.
  const auto stream = Stream({ToneWithDrc(20, 1, 24), ToneWithDrc(20, 0, 0), ToneWithDrc(20, 0, 0)}, 1);
  const auto [full, cut] = DecodeWithAndWithoutDrc(stream);
  ASSERT_EQ(full.size(), 3u * kN);
  ASSERT_EQ(cut.size(), full.size());
  ASSERT_GT(Peak({full.begin() + kN, full.begin() + 2 * kN}, 1, 0), 2000);
  for (int i = kN; i < 2 * kN; ++i) {
    const int half = full[i] / 2;
    ASSERT_NEAR(cut[i], half, 2) << i;
  }
}

TEST(AacDynamicRange, AStreamWithoutControlDataIsUnchanged) {
  const auto stream = Stream({MonoTone(60), MonoTone(60), MonoTone(60)}, 1);
  const auto [full, cut] = DecodeWithAndWithoutDrc(stream);
  EXPECT_TRUE(full == cut);
}

TEST(AacParams, DescribeTheStream) {
  const auto stream = Stream({StereoTone(40, 20), StereoTone(40, 20)}, 2);
  Opened d;
  Open(d, StereoOutput(), stream);
  DecodeStream(d.handle, stream);
  AacDecStreamDescription description{};
  uint32_t outSize = 0;
  EXPECT_EQ(kAacDecOps.getParam(d.handle, CodecParamStreamDescription, &description, 331, &outSize), E_INVALIDARG);
  ASSERT_EQ(kAacDecOps.getParam(d.handle, CodecParamStreamDescription, &description, 332, &outSize), 0);
  EXPECT_EQ(outSize, 332u);
  EXPECT_EQ(description.common.sampleRate, 44100u);
  EXPECT_EQ(description.common.channels, 2u);
  EXPECT_EQ(description.common.codedChannels, 2u);
  EXPECT_STREQ(description.common.codecName, "AAC");
  EXPECT_STREQ(description.common.formatText, "2@44.100000KHz");
  EXPECT_STREQ(description.common.profileText, "LC");
  EXPECT_EQ(description.streamKind, 2u);
  EXPECT_EQ(description.headerBytes, 7u);
  BufferRequirements needs{};
  needs.size = 77;
  ASSERT_EQ(kAacDecOps.getParam(nullptr, CodecParamBufferRequirements, &needs, 20, &outSize), 0);
  EXPECT_EQ(needs.size, 77u);
  EXPECT_EQ(needs.inputBytes, 2048u);
  EXPECT_EQ(needs.outputBytes, 8192u);
  uint8_t words[8];
  EXPECT_EQ(kAacDecOps.getParam(d.handle, CodecParamStatus2, words, 8, &outSize), 0);
  EXPECT_EQ(kAacDecOps.getParam(d.handle, 9, words, 8, &outSize), CodecErrParamNotFound);
  const std::vector<uint8_t> none;
  Config bad;
  bad.record.outputChannels = 3;
  Opened refused;
  Open(refused, bad, stream);
  EXPECT_EQ(refused.result, CodecErrUnsupported);
  // A drain into a buffer too small for the held frame keeps the frame and the flags.
  uint32_t used = 0, written = 0, flags = 77;
  uint8_t out[16];
  EXPECT_EQ(kAacDecOps.decode(d.handle, nullptr, stream.data(), 0, &used, out, 16, &written, 0, &flags),
            CodecErrOutputTooSmall);
  EXPECT_EQ(flags, 77u);
  EXPECT_EQ(written, 0u);
}

// One call: result, bytes written and the samples (at most one mono frame).
struct Call {
  int32_t result;
  uint32_t written, flags;
  std::vector<int16_t> pcm;
};
Call Drain(void* handle, uint32_t flags = 0) {
  Call call{0, 0, flags, std::vector<int16_t>(kN)};
  uint32_t used = 99;
  const uint8_t none = 0;
  call.result = kAacDecOps.decode(handle, nullptr, &none, 0, &used, reinterpret_cast<uint8_t*>(call.pcm.data()), 2 * kN,
                                  &call.written, 0, &call.flags);
  EXPECT_EQ(used, 0u);
  call.pcm.resize(call.written / 2);
  return call;
}

// The drain: a call without input after the last frame gives out the frame that the delay line holds.
TEST(AacDrain, AnEmptyCallAfterTheLastFrameGivesItsSamples) {
  const int first = 20, last = 30;
  const auto stream = Stream({MonoTone(first), MonoTone(last)}, 1);
  Opened d;
  Open(d, Config(), stream);
  const Call early = Drain(d.handle, 77);
  EXPECT_EQ(early.result, CodecErrNeedInput);  // nothing is held before the first frame
  EXPECT_EQ(early.flags, 77u);
  ASSERT_EQ(DecodeStream(d.handle, stream).size(), 2u * kN);
  const Call drained = Drain(d.handle);
  ASSERT_EQ(drained.result, 0);
  ASSERT_EQ(drained.written, 2u * kN);
  // The last frame's first half overlapped with the first frame's second half, in double precision: a single
  // line 5 of the value 8 x peak^(4/3) x 2^((170 - 100)/4), through the inverse transform, the sine window and
  // the factor 8 of the spectral format.
  auto imdct = [](int peak, int i) {
    const double x = 8 * std::pow(peak, 4.0 / 3) * std::pow(2.0, 70 / 4.0);
    return x / kN * std::cos(M_PI / kN * (i + 0.5 + kN / 2.0) * 5.5);
  };
  double worst = 0;
  for (int n = 0; n < kN; ++n) {
    const double rise = std::sin(M_PI * (n + 0.5) / (2 * kN)), fall = std::cos(M_PI * (n + 0.5) / (2 * kN));
    const double expected = (imdct(last, n) * rise + imdct(first, kN + n) * fall) / 8;
    worst = std::max(worst, std::fabs(drained.pcm[size_t(n)] - expected));
  }
  EXPECT_LT(worst, 2.0);
  const Call after = Drain(d.handle, 77);
  EXPECT_EQ(after.result, CodecErrNeedInput);  // drained: nothing more
  EXPECT_EQ(after.written, 0u);
  EXPECT_EQ(after.flags, 77u);
}

// A stream that goes on after a drain loses and repeats nothing: its frames pass without the delay.
TEST(AacDrain, FramesAfterADrainFollowWithoutAGap) {
  const auto a = Stream({MonoTone(20)}, 1), b = Stream({MonoTone(30)}, 1),
             both = Stream({MonoTone(20), MonoTone(30)}, 1);
  Opened plain, interrupted;
  Open(plain, Config(), both);
  Open(interrupted, Config(), a);
  std::vector<int16_t> expected = DecodeStream(plain.handle, both), got = DecodeStream(interrupted.handle, a);
  const Call end = Drain(plain.handle);
  expected.insert(expected.end(), end.pcm.begin(), end.pcm.end());
  for (const Call& call : {Drain(interrupted.handle), Call{0, 0, 0, DecodeStream(interrupted.handle, b)}})
    got.insert(got.end(), call.pcm.begin(), call.pcm.end());
  EXPECT_EQ(Drain(interrupted.handle).result, CodecErrNeedInput);
  ASSERT_EQ(got.size(), 3u * kN);
  EXPECT_TRUE(got == expected);
}

}  // namespace
}  // namespace zkaudec::aac::testing
