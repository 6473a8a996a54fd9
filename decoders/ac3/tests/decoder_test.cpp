// The decoder through its operations: framing, consumption on failure, settings, queries and probing.
#include "decoders/ac3/tests/test_streams.h"
#include "tests/support/test_heap.h"

#include <zkaudec/zkaudec.h>

#include <algorithm>
#include <cmath>

namespace zkaudec::ac3::testing {
namespace {

constexpr uint32_t kStereoFrame = 2560;  // coupling-48k.ac3
constexpr uint32_t kAhtFrame = 2844;     // eac3-aht-gaq.ec3
constexpr uint32_t kTwoChannelFrame = 3304;
constexpr uint32_t kBlockSamples = 256;

double Rms(const std::vector<int16_t>& pcm, int channels, int channel) {
  double sum = 0;
  size_t count = 0;
  for (size_t i = channel; i < pcm.size(); i += channels, ++count) sum += double(pcm[i]) * pcm[i];
  return count ? std::sqrt(sum / count) : 0;
}

TEST(Ac3Decoder, OpenFailsCleanly) {
  const CodecOpenDefaults defaults = {{32, 256, 0, 0, 1, 0, 0, 0}};
  const Ac3DecConfig config = Config(Ac3DecOutputModeAsCoded, 0, 1);
  for (int successes = 0; successes < 3; ++successes) {
    const std::size_t live = zkaudec::testing::LiveBlocks();
    zkaudec::testing::FailAllocationsAfter(successes);
    void* handle = nullptr;
    const Result result = kAc3DecOps.open(&handle, &defaults, &config, nullptr, 0);
    zkaudec::testing::AllowAllocations();
    EXPECT_EQ(result, E_OUTOFMEMORY) << successes;
    EXPECT_EQ(zkaudec::testing::LiveBlocks(), live);
  }
  void* handle = nullptr;
  EXPECT_EQ(kAc3DecOps.open(&handle, nullptr, &config, nullptr, 0), E_POINTER);
}

TEST(Ac3Decoder, ShortInputAndCutFramesAskForMore) {
  const Bytes stream = LoadStream("coupling-48k.ac3");
  Decoder decoder(Config(Ac3DecOutputModeAsCoded));
  auto call = decoder.Decode(stream.data(), 47);
  EXPECT_EQ(call.result, CodecErrNeedInput);
  EXPECT_EQ(call.used, 0u);
  EXPECT_EQ(call.written, 0u);
  // Garbage before a frame is consumed with it.
  Bytes cut(stream.begin(), stream.begin() + kStereoFrame + 100);
  cut.insert(cut.begin(), {1, 2, 3});
  call = decoder.Decode(cut);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.used, 3 + kStereoFrame);
  EXPECT_EQ(call.written, 6 * 2 * kBlockSamples * 2);
  EXPECT_EQ(call.flags, uint32_t(CodecFlagFormatChanged));
  // A frame cut short leaves the input at its sync word, so that the host can append and call again.
  call = decoder.Decode(cut, call.used);
  EXPECT_EQ(call.result, CodecErrNeedInput);
  EXPECT_EQ(call.used, 0u);
}

TEST(Ac3Decoder, SwappedBytesDecodeAlike) {
  const Bytes stream = LoadStream("coupling-48k.ac3");
  Bytes swapped = stream;
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  Decoder normal(Config(Ac3DecOutputModeAsCoded));
  Decoder other(Config(Ac3DecOutputModeAsCoded));
  EXPECT_EQ(normal.DecodeAll(stream), other.DecodeAll(swapped));
}

TEST(Ac3Decoder, FailedAc3BlocksConsumeTheFrameAndWriteNothing) {
  Bytes stream = LoadStream("coupling-48k.ac3");
  // The first CRC's part of the first frame turned to ones after the frame size: the CRCs hold, the header
  // still parses (as 3/2 with an LFE), the blocks do not.
  const uint32_t words = kStereoFrame / 2;
  const uint32_t first = words / 2 + words / 8;
  std::fill(stream.begin() + 8, stream.begin() + 2 * first, 0xFF);
  FixCrc1(stream.data(), first);
  Decoder decoder(Config(Ac3DecOutputModeAsCoded));
  auto call = decoder.Decode(stream);
  EXPECT_EQ(call.result, CodecErrBadData);
  EXPECT_EQ(call.written, 0u);
  EXPECT_EQ(call.used, kStereoFrame);
  call = decoder.Decode(stream, call.used);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.used, kStereoFrame);
}

TEST(Ac3Decoder, FailedEac3BlocksConsumeTheFrame) {
  Bytes stream = LoadStream("eac3-aht-gaq.ec3");
  SpoilFrameEnd(stream.data(), kAhtFrame, kAhtFrame / 2, 2);
  Decoder decoder(Config(Ac3DecOutputModeAsCoded, 0, 1));
  auto call = decoder.Decode(stream);
  EXPECT_EQ(call.result, CodecErrBadData);
  EXPECT_EQ(call.written, 0u);
  EXPECT_EQ(call.used, kAhtFrame);
  EXPECT_EQ(decoder.Decode(stream, kAhtFrame).result, 0);
}

// The frame of `bytes` bytes at `start` with its flag bit `flag` set (it must be clear) and the bits `fields`
// inserted at bit `at`; the frame's unused last bits before its closing CRC word make room for them, and the CRCs
// are written again: the closing one over the frame from word `crc1Words` (1 for E-AC-3), and for AC-3 crc1 over
// the words before it.
Bytes WithFields(const Bytes& stream, size_t start, size_t bytes, size_t flag, size_t at,
                 const std::vector<uint8_t>& fields, size_t crc1Words = 1) {
  Bytes marked = stream;
  uint8_t* frame = marked.data() + start;
  std::vector<uint8_t> bits(8 * bytes);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = frame[i / 8] >> (7 - i % 8) & 1;
  EXPECT_EQ(bits[flag], 0);
  bits[flag] = 1;
  bits.insert(bits.begin() + ptrdiff_t(at), fields.begin(), fields.end());
  bits.erase(bits.end() - 16 - ptrdiff_t(fields.size()), bits.end() - 16);
  std::fill(frame, frame + bytes, 0);
  for (size_t i = 0; i < bits.size(); ++i) frame[i / 8] |= uint8_t(bits[i] << (7 - i % 8));
  const uint16_t crc = Crc(frame + 2 * crc1Words, bytes - 2 - 2 * crc1Words);
  frame[bytes - 2] = uint8_t(crc >> 8), frame[bytes - 1] = uint8_t(crc);
  if (crc1Words > 1) FixCrc1(frame, crc1Words);
  return marked;
}

void Put(std::vector<uint8_t>& bits, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) bits.push_back(uint8_t(value >> i & 1));
}

constexpr int kAhtChannels = 3;  // L, R, LFE
constexpr size_t kFrameSamples = 6 * kBlockSamples;

// Transient pre-noise processing inside the block loop. Frame 2 of the AHT stream, given a transient at sample 1124
// of its left channel with a processing length of 50, comes out with the 406 samples before the transient
// replaced: between the fades they are the samples 306 earlier. Every other sample stays as it was.
TEST(Ac3Decoder, PreNoiseProcessingReplacesTheSamplesBeforeATransient) {
  constexpr int kPosition = 1124, kLength = 50, kMod = kPosition % 256;
  constexpr int kReplace = kLength + 256 + kMod, kReplaceStart = kPosition - kReplace;
  constexpr int kCaptureStart = kPosition - (kMod + 512) - kMod;
  // In this frame the audio frame header's flag stands at bit 80, and its fields go at bit 138, after the SNR
  // offsets.
  std::vector<uint8_t> fields;
  Put(fields, 1, 1), Put(fields, kPosition / 4, 10), Put(fields, kLength, 8);  // the left channel's transient
  Put(fields, 0, 1);                                                           // none in the right
  const Bytes stream = LoadStream("eac3-aht-gaq.ec3");
  const Bytes marked = WithFields(stream, 2 * kAhtFrame, kAhtFrame, 80, 138, fields);

  Decoder plain(Config(Ac3DecOutputModeAsCoded, 0, 1)), processing(Config(Ac3DecOutputModeAsCoded, 0, 1));
  const std::vector<int16_t> before = plain.DecodeAll(stream), after = processing.DecodeAll(marked);
  ASSERT_EQ(after.size(), before.size());
  auto at = [](int sample, int channel) { return (2 * kFrameSamples + sample) * kAhtChannels + channel; };
  for (int q = 256; q < kReplace - 128; ++q) {
    ASSERT_EQ(after[at(kReplaceStart + q, 0)], before[at(kCaptureStart + q, 0)]) << q;
  }
  size_t changed = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    ++changed;
    ASSERT_TRUE(i >= at(kReplaceStart, 0) && i < at(kPosition, 0) && (i - at(0, 0)) % kAhtChannels == 0) << i;
  }
  EXPECT_GT(changed, size_t(kReplace) / 2);
}

// The dynamic range word of an E-AC-3 block holds for the blocks after it: a gain of 2 sent in block 0 of frame 2
// doubles that frame (all but the first block, which overlaps the frame before it) and leaves the frames before
// it as they were.
TEST(Ac3Decoder, Eac3DynamicRangeHoldsForTheFrame) {
  std::vector<uint8_t> fields;
  Put(fields, 0x20, 8);  // dynrng: 2^1
  const Bytes stream = LoadStream("eac3-aht-gaq.ec3");
  const Bytes marked = WithFields(stream, 2 * kAhtFrame, kAhtFrame, 141, 142, fields);  // block 0's dynrnge
  Decoder plain(Config(Ac3DecOutputModeAsCoded, 0, 1)), scaled(Config(Ac3DecOutputModeAsCoded, 0, 1));
  const std::vector<int16_t> before = plain.DecodeAll(stream), after = scaled.DecodeAll(marked);
  ASSERT_EQ(after.size(), before.size());
  const size_t frame2 = 2 * kFrameSamples * kAhtChannels;
  for (size_t i = 0; i < frame2; ++i) ASSERT_EQ(after[i], before[i]) << i;
  int compared = 0;
  for (size_t i = frame2 + kBlockSamples * kAhtChannels; i < frame2 + kFrameSamples * kAhtChannels; ++i) {
    if (std::abs(before[i]) > 16000 || std::abs(before[i]) < 100) continue;
    ASSERT_NEAR(after[i], 2 * before[i], 2) << i;
    ++compared;
  }
  EXPECT_GT(compared, 1000);
}

TEST(Ac3Decoder, CrcMismatchIsBadData) {
  Bytes stream = LoadStream("coupling-48k.ac3");
  stream[kStereoFrame / 3] ^= 0x10;
  Decoder decoder(Config(Ac3DecOutputModeAsCoded));
  const auto call = decoder.Decode(stream);
  EXPECT_EQ(call.result, CodecErrBadData);
  EXPECT_GT(call.used, 0u);
  EXPECT_LT(call.used, kStereoFrame);
}

TEST(Ac3Decoder, Eac3NeedsItsSwitchAndConsumesRefusedFrames) {
  const Bytes stream = LoadStream("eac3-aht-gaq.ec3");
  Decoder off(Config(Ac3DecOutputModeAsCoded));
  const auto call = off.Decode(stream);
  EXPECT_EQ(call.result, CodecErrUnsupported);
  EXPECT_EQ(call.used, kAhtFrame);
}

TEST(Ac3Decoder, FurtherSubstreamsAreRefusedWhole) {
  Bytes stream = LoadStream("eac3-aht-gaq.ec3");
  stream[2] = uint8_t(stream[2] | 0x08);  // substreamid 1
  Decoder decoder(Config(Ac3DecOutputModeAsCoded, 0, 1));
  const auto call = decoder.Decode(stream);
  EXPECT_EQ(call.result, CodecErrUnsupported);
  EXPECT_EQ(call.used, kAhtFrame);
  EXPECT_EQ(call.written, 0u);
}

TEST(Ac3Decoder, ResetKeepsTheDualMonoChoice) {
  const Bytes stream = LoadStream("dual-mono-44k-swapped.ac3");
  // The second programme alone to one channel. Reset keeps the overlap and the dither, so decoding on after
  // Reset gives what decoding on without it gives.
  Decoder plain(Config(1, Ac3DecDualMonoSecond));
  Decoder reset(Config(1, Ac3DecDualMonoSecond));
  auto first = plain.Decode(stream);
  ASSERT_EQ(first.result, 0);
  ASSERT_EQ(reset.Decode(stream).result, 0);
  ASSERT_EQ(kAc3DecOps.reset(reset.handle(), 0), 0);
  EXPECT_EQ(plain.Decode(stream, first.used).pcm, reset.Decode(stream, first.used).pcm);
}

TEST(Ac3Decoder, DualMonoChoices) {
  const Bytes stream = LoadStream("dual-mono-44k-swapped.ac3");
  Decoder first(Config(1, Ac3DecDualMonoFirst));
  Decoder second(Config(1, Ac3DecDualMonoSecond));
  Decoder stereo(Config(2, Ac3DecDualMonoStereo));
  const auto one = first.DecodeAll(stream);
  const auto two = second.DecodeAll(stream);
  const auto both = stereo.DecodeAll(stream);
  ASSERT_EQ(both.size(), 2 * one.size());
  EXPECT_NE(one, two);
  // Stereo carries the first programme on the left and the second on the right, each at full level.
  std::vector<int16_t> left, right;
  for (size_t i = 0; i < both.size(); i += 2) {
    left.push_back(both[i]);
    right.push_back(both[i + 1]);
  }
  for (size_t i = 0; i < one.size(); ++i) {
    ASSERT_NEAR(left[i], one[i], 1) << i;
    ASSERT_NEAR(right[i], two[i], 1) << i;
  }
}

// In a 1+1 stream each programme has its own dynamic range word: a gain of 2 sent for the second in block 0 of
// frame 2 doubles the rest of that frame on the right and nothing on the left.
TEST(Ac3Decoder, DualMonoProgrammesHaveTheirOwnDynamicRange) {
  Bytes stream = LoadStream("dual-mono-44k-swapped.ac3");
  for (size_t i = 0; i + 1 < stream.size(); i += 2) std::swap(stream[i], stream[i + 1]);
  constexpr size_t kStart = 1670 + 1672, kBytes = 1672;  // frame 2, after one frame of each length
  ASSERT_EQ(stream[kStart], 0x0B);
  std::vector<uint8_t> fields;
  Put(fields, 0x20, 8);  // dynrng2: 2^1
  // Block 0's dynrng2e stands at bit 106; crc1 covers the first 5/8 of the 836 words.
  const Bytes marked = WithFields(stream, kStart, kBytes, 106, 107, fields, 836 / 2 + 836 / 8);
  Decoder plain(Config(2, Ac3DecDualMonoStereo)), scaled(Config(2, Ac3DecDualMonoStereo));
  const std::vector<int16_t> before = plain.DecodeAll(stream), after = scaled.DecodeAll(marked);
  ASSERT_EQ(after.size(), before.size());
  const size_t frame2 = 2 * 6 * kBlockSamples * 2;
  ASSERT_GE(before.size(), frame2 + 6 * kBlockSamples * 2);
  int compared = 0;
  for (size_t i = 0; i < frame2 + 6 * kBlockSamples * 2; ++i) {
    const bool right = i % 2 == 1;
    if (i < frame2 || !right) {
      ASSERT_EQ(after[i], before[i]) << i;
    } else if (i >= frame2 + kBlockSamples * 2 && std::abs(before[i]) <= 16000 && std::abs(before[i]) >= 100) {
      ASSERT_NEAR(after[i], 2 * before[i], 2) << i;
      ++compared;
    }
  }
  EXPECT_GT(compared, 500);
}

TEST(Ac3Decoder, TwoChannelModeOnlyForAStereoOutput) {
  const Bytes stream = LoadStream("eac3-two-channel-mode.ec3");
  const uint32_t frame = kTwoChannelFrame;
  // Mono and 3/2 outputs mix or write every channel they name, in buffers sized for them alone.
  for (uint32_t mode : {1u, 7u}) {
    Decoder decoder(Config(mode, 0, 1, 1));
    const uint32_t channels = mode == 1 ? 1 : 5;
    const uint32_t bytes = 6 * channels * kBlockSamples * 2;
    std::vector<int16_t> pcm;
    for (uint32_t offset = 0; offset + frame <= stream.size(); offset += frame) {
      const auto call = decoder.Decode(stream.data() + offset, frame, std::max(bytes, channels * 3072));
      ASSERT_EQ(call.result, 0);
      ASSERT_EQ(call.written, bytes);
      pcm.insert(pcm.end(), call.pcm.begin(), call.pcm.end());
    }
    for (uint32_t ch = 0; ch < channels; ++ch) EXPECT_GT(Rms(pcm, int(channels), int(ch)), 10.0) << mode << " " << ch;
  }
}

TEST(Ac3Decoder, TwoChannelModeEndsWithTheEac3Frames) {
  const Bytes eac3 = LoadStream("eac3-two-channel-mode.ec3");
  const Bytes ac3 = LoadStream("coupling-48k.ac3");
  Decoder mixed(Config(2, 0, 1, 1));
  ASSERT_EQ(mixed.Decode(eac3).result, 0);
  Decoder reference(Config(2));
  const auto want = reference.DecodeAll(ac3);
  const auto got = mixed.DecodeAll(ac3);
  ASSERT_EQ(got.size(), want.size());
  // The 2/0 frames come out as 2/0: the same but for the dither and the first block's overlap.
  double error = 0, signal = 0;
  for (size_t i = 2 * 2 * kBlockSamples; i < got.size(); ++i) {
    error += std::pow(double(got[i]) - want[i], 2);
    signal += std::pow(double(want[i]), 2);
  }
  EXPECT_LT(error, signal * 1e-4);
}

// An output at an odd address gets the samples of an even one from every writer: the coded channels, a down-mix
// and the E-AC-3 two-channel pair.
TEST(Ac3Decoder, DecodesAlikeToAnOddAddress) {
  const struct {
    const char* stream;
    Ac3DecConfig config;
  } rows[] = {
      {"coupling-48k.ac3", Config(Ac3DecOutputModeAsCoded)},
      {"surround-48k.ac3", Config(Ac3DecOutputModeAsCoded)},
      {"surround-48k.ac3", Config(2)},
      {"eac3-two-channel-mode.ec3", Config(2, 0, 1, 1)},
  };
  for (const auto& row : rows) {
    const Bytes stream = LoadStream(row.stream);
    Decoder even(row.config), odd(row.config);
    const auto want = even.Decode(stream);
    const auto got = odd.Decode(stream.data(), uint32_t(stream.size()), 36864, 1);
    ASSERT_EQ(want.result, 0) << row.stream;
    EXPECT_EQ(got.result, 0) << row.stream;
    EXPECT_EQ(got.used, want.used) << row.stream;
    EXPECT_EQ(got.pcm, want.pcm) << row.stream;
  }
}

TEST(Ac3Decoder, OutputBufferChecks) {
  const Bytes stream = LoadStream("coupling-48k.ac3");
  Decoder decoder(Config(Ac3DecOutputModeAsCoded));
  EXPECT_EQ(decoder.Decode(stream.data(), uint32_t(stream.size()), 6143).result, CodecErrOutputTooSmall);
  Decoder six(Config(Ac3DecOutputModeLfe | 7));
  const auto call = six.Decode(stream.data(), uint32_t(stream.size()), 18431);
  EXPECT_EQ(call.result, CodecErrOutputTooSmall);
  EXPECT_EQ(call.used, 0u);
  EXPECT_EQ(six.Decode(stream.data(), uint32_t(stream.size()), 18432).written, 18432u);
}

TEST(Ac3Decoder, Parameters) {
  Decoder decoder(Config(Ac3DecOutputModeAsCoded));
  StreamDescription description{};
  uint32_t size = 0;
  ASSERT_EQ(kAc3DecOps.getParam(decoder.handle(), CodecParamStreamDescription, &description, sizeof description, &size),
            0);
  // Before any frame: fscod 0, frame-size code 0, acmod 0.
  EXPECT_EQ(description.sampleRate, 48000u);
  EXPECT_EQ(description.inputFrameBytes, 128u);
  EXPECT_EQ(description.bitRate, 32000u);
  EXPECT_EQ(description.codedChannels, 2u);
  EXPECT_STREQ(description.codecName, "AC3");
  EXPECT_STREQ(description.formatText, "2@48.000000KHz");

  Ac3DecConfig config = Config(2);
  EXPECT_EQ(kAc3DecOps.setParam(decoder.handle(), CodecParamFormat, &config, 35), E_INVALIDARG);
  EXPECT_EQ(kAc3DecOps.setParam(decoder.handle(), CodecParamFormat, &config, 37), E_INVALIDARG);
  EXPECT_EQ(kAc3DecOps.setParam(decoder.handle(), CodecParamStatus, &config, 0), 0);
  EXPECT_EQ(kAc3DecOps.setParam(decoder.handle(), 9, &config, 36), CodecErrParamNotFound);
  ASSERT_EQ(kAc3DecOps.setParam(decoder.handle(), CodecParamFormat, &config, 36), 0);
  Ac3DecConfig read{};
  ASSERT_EQ(kAc3DecOps.getParam(decoder.handle(), CodecParamFormat, &read, sizeof read, &size), 0);
  EXPECT_EQ(read.outputMode, 2u);
  EXPECT_EQ(read.size, 0u);  // not written

  BufferRequirements requirements{};
  ASSERT_EQ(kAc3DecOps.getParam(nullptr, CodecParamBufferRequirements, &requirements, 20, &size), 0);
  EXPECT_EQ(requirements.inputBytes, 8192u);
  EXPECT_EQ(requirements.outputBytes, 6144u);
  char16_t list[11];
  EXPECT_EQ(kAc3DecOps.getParam(nullptr, CodecParamExtensions, list, 20, &size), E_INVALIDARG);
  ASSERT_EQ(kAc3DecOps.getParam(nullptr, CodecParamExtensions, list, 22, &size), 0);
  EXPECT_EQ(std::u16string(list), u".ac3;.eac3");
}

TEST(Ac3Decoder, ProbeCountsFrames) {
  const Bytes stream = LoadStream("eac3-spx-3-blocks.ec3");
  Decoder decoder(Config(Ac3DecOutputModeAsCoded));
  uint32_t score = 0;
  StreamDescription description{};
  ASSERT_EQ(
      kAc3DecOps.probe(decoder.handle(), stream.data(), uint32_t(stream.size()), 0, u".eac3", 0, &score, &description),
      0);
  EXPECT_EQ(score, (16u << 16) | 0xFFFF | ProbeScoreExtension);
  EXPECT_EQ(description.sampleRate, 44100u);
  EXPECT_EQ(description.channels, 2u);
  ASSERT_EQ(kAc3DecOps.probe(decoder.handle(), stream.data(), 902, 2, nullptr, 0, &score, &description), 0);
  EXPECT_EQ(score, (1u << 16) | 0x3FFF);
  EXPECT_EQ(kAc3DecOps.probe(decoder.handle(), stream.data(), 2, 1, nullptr, 0, &score, &description), E_POINTER);
  EXPECT_EQ(kAc3DecOps.probe(decoder.handle(), stream.data(), 2, 4, u".ac3", 0, &score, &description), E_INVALIDARG);
  const Bytes zeros(300);
  ASSERT_EQ(kAc3DecOps.probe(decoder.handle(), zeros.data(), 300, 0, nullptr, 0, &score, &description), 0);
  EXPECT_EQ(score, 0u);
}

// Content scores only: the count of consistent frames in the high half, nothing for bytes of another format.
TEST(Ac3Decoder, ProbeClaimsOnlyFramesThatFollowOneAnother) {
  const Bytes stream = LoadStream("coupling-48k.ac3");
  // MPEG audio whose bytes hold a byte-swapped sync word by chance at 164, with a header there that parses.
  const Bytes mpeg = LoadStream("../mpa/l3_32k_tools.bin");
  ASSERT_GT(mpeg.size(), 200u);
  ASSERT_TRUE(mpeg[164] == 0x77 && mpeg[165] == 0x0B);
  Bytes behindChance(mpeg.begin(), mpeg.begin() + 200);
  behindChance.insert(behindChance.end(), stream.begin(), stream.end());
  const uint32_t frames = uint32_t(stream.size() / kStereoFrame);
  const struct {
    const char* what;
    Bytes data;
    uint32_t score;
  } kCases[] = {
      {"MPEG audio", mpeg, 0},
      {"a whole stream", stream, frames << 16 | 0xFFFF},
      {"a stream behind MPEG audio with a chance sync", behindChance, frames << 16 | 0xFFFF},
      {"one frame, the data ending with it", Bytes(stream.begin(), stream.begin() + kStereoFrame), 1u << 16 | 0x3FFF},
      {"two frames and a cut third", Bytes(stream.begin(), stream.begin() + 2 * kStereoFrame + 100), 2u << 16 | 0x7FFF},
  };
  Decoder decoder(Config(Ac3DecOutputModeAsCoded));
  for (const auto& c : kCases) {
    uint32_t score = 1;
    StreamDescription description{};
    ASSERT_EQ(
        kAc3DecOps.probe(decoder.handle(), c.data.data(), uint32_t(c.data.size()), 0, nullptr, 0, &score, &description),
        0)
        << c.what;
    EXPECT_EQ(score, c.score) << c.what;
    if (c.score != 0) {
      EXPECT_EQ(description.sampleRate, 48000u) << c.what;
    }
  }
}

}  // namespace
}  // namespace zkaudec::ac3::testing
