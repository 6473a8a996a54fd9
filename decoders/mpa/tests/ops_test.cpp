// The decoder's queries, settings and probe: the records as a host reads them.
#include "decoders/mpa/tests/helpers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zkaudec::mpa::testing {
namespace {

void PutBig(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A silent frame carrying a Xing header (flags: frames, bytes, table, quality) at `tag`.
Bytes XingFrame(uint8_t b1, uint8_t b2, uint8_t b3, size_t tag, uint32_t frames, uint32_t bytes) {
  Bytes f = SilentFrame(b1, b2, b3);
  std::memcpy(&f[tag], "Xing", 4);
  PutBig(f, tag + 4, 0xF);
  PutBig(f, tag + 8, frames);
  PutBig(f, tag + 12, bytes);
  for (int i = 0; i < 100; ++i) f[tag + 16 + i] = uint8_t(i * 2);
  PutBig(f, tag + 116, 57);
  f.insert(f.end(), 8, 0x55);  // what follows is no header: the tag alone vouches for the frame
  return f;
}

struct Probed {
  Result result;
  uint32_t score;
  MpaDecStreamDescription d;
};
Probed Probe(Decoder& decoder, const Bytes& data, uint32_t mode = 0, const char16_t* name = nullptr) {
  Probed p{};
  p.result =
      kMpaDecOps.probe(decoder.handle(), data.data(), uint32_t(data.size()), mode, name, 0, &p.score, &p.d.common);
  return p;
}

double AverageRate(uint32_t bytes, uint32_t frames, uint32_t samples, uint32_t rate) {
  return double(bytes) * 8 / ((double(frames) + 1) * samples) * rate;
}

TEST(MpaOps, BufferRequirementsAndExtensions) {
  BufferRequirements r{};
  r.size = 77;
  uint32_t outSize = 0;
  EXPECT_EQ(kMpaDecOps.getParam(nullptr, CodecParamBufferRequirements, &r, 19, &outSize), CodecErrOutputTooSmall);
  ASSERT_EQ(kMpaDecOps.getParam(nullptr, CodecParamBufferRequirements, &r, 20, &outSize), 0);
  EXPECT_EQ(r.size, 77u);
  EXPECT_EQ(r.inputBytes, 4096u);
  EXPECT_EQ(r.outputBytes, 4608u);
  EXPECT_EQ(outSize, 20u);

  char16_t list[15] = {};
  EXPECT_EQ(kMpaDecOps.getParam(nullptr, CodecParamExtensions, list, 28, &outSize), CodecErrOutputTooSmall);
  EXPECT_EQ(kMpaDecOps.getParam(nullptr, CodecParamExtensions, list, 30, nullptr), E_POINTER);
  ASSERT_EQ(kMpaDecOps.getParam(nullptr, CodecParamExtensions, list, 30, &outSize), 0);
  EXPECT_EQ(std::u16string(list), u".mp3;.mp2;.mp1");
  EXPECT_EQ(outSize, 30u);
}

TEST(MpaOps, RecordsNeedTheirSizes) {
  Decoder decoder(Config(1));
  uint8_t buffer[444] = {};
  uint32_t outSize = 0;
  EXPECT_EQ(decoder.GetParam(CodecParamFormat, buffer, 27), CodecErrOutputTooSmall);
  EXPECT_EQ(decoder.GetParam(CodecParamStreamDescription, buffer, 444), E_UNEXPECTED);
  EXPECT_EQ(decoder.GetParam(CodecParamStatus, buffer, 19), CodecErrOutputTooSmall);
  EXPECT_EQ(decoder.GetParam(CodecParamStatus2, buffer, 7), E_INVALIDARG);
  EXPECT_EQ(decoder.GetParam(9, buffer, 444), CodecErrParamNotFound);
  // Before the first frame the concealment status is not there yet: nothing is written.
  std::memset(buffer, 0xAA, 8);
  EXPECT_EQ(decoder.GetParam(CodecParamStatus2, buffer, 8, &outSize), 0);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(outSize, 8u);
  MpaDecCheckStatus status{};
  ASSERT_EQ(decoder.GetParam(CodecParamStatus, &status, sizeof status), 0);
  EXPECT_EQ(status.crc, 2u);  // no frame with a CRC yet; the result reads as passed
}

TEST(MpaOps, SettingsNeedTheWholeRecord) {
  Decoder decoder;
  MpaDecConfig config = Config(1, 1, 1);
  config.noisePercent = 7;
  EXPECT_EQ(kMpaDecOps.setParam(decoder.handle(), CodecParamFormat, &config, sizeof config - 1), E_INVALIDARG);
  EXPECT_EQ(kMpaDecOps.setParam(decoder.handle(), CodecParamStreamDescription, &config, sizeof config),
            CodecErrParamNotFound);
  ASSERT_EQ(kMpaDecOps.setParam(decoder.handle(), CodecParamFormat, &config, sizeof config), 0);
  MpaDecConfig read{};
  ASSERT_EQ(decoder.GetParam(CodecParamFormat, &read, sizeof read), 0);
  EXPECT_EQ(read.conceal, 1u);
  EXPECT_EQ(read.monoToStereo, 1u);
  EXPECT_EQ(read.noisePercent, 7u);
}

TEST(MpaOps, DescriptionAfterAFrame) {
  const Bytes data = ReadData("l2_48k_dab.bin");
  Decoder decoder;
  ASSERT_EQ(decoder.Decode(data).result, 0);
  MpaDecStreamDescription d{};
  uint32_t outSize = 0;
  ASSERT_EQ(decoder.GetParam(CodecParamStreamDescription, &d, 443, &outSize), 0);
  EXPECT_EQ(outSize, 304u);
  EXPECT_EQ(d.common.size, 304u);
  EXPECT_EQ(d.mpeg.version, 0u);  // not written
  ASSERT_EQ(decoder.GetParam(CodecParamStreamDescription, &d, 444, &outSize), 0);
  EXPECT_EQ(outSize, 444u);
  EXPECT_EQ(d.common.sampleRate, 48000u);
  EXPECT_EQ(d.common.channels, 2u);
  EXPECT_EQ(d.common.inputFrameBytes, 384u);
  EXPECT_EQ(d.common.outputFrameBytes, 4608u);
  EXPECT_EQ(d.common.bitRate, 128000u);
  EXPECT_EQ(d.mpeg.version, 1u);
  EXPECT_EQ(d.mpeg.layer, 2u);
  EXPECT_EQ(d.mpeg.mode, 1u);
}

// A bit rate that changes after the first frame makes the stream VBR (kind 3): the description keeps the rate
// that it held, and a change of channels raises the format flag.
TEST(MpaOps, BitRateChangesMakeTheStreamVbr) {
  // MPEG-1 layer III at 44.1 kHz: one channel at 128 kbit/s, then at 160, then two channels at 160.
  const Bytes first = SilentFrame(0xFB, 0x90, 0xC0), faster = SilentFrame(0xFB, 0xA0, 0xC0),
              stereo = SilentFrame(0xFB, 0xA0, 0x00);
  Bytes data = first;
  for (const Bytes* frame : {&faster, &faster, &stereo, &stereo}) data.insert(data.end(), frame->begin(), frame->end());
  Decoder decoder;
  MpaDecStreamDescription d{};
  const uint32_t expectedFlags[] = {0, 0, 0, CodecFlagFormatChanged};
  for (size_t at = 0, call = 0; call < 4; ++call) {
    const auto c = decoder.Decode(data, at);
    ASSERT_EQ(c.result, 0) << call;
    EXPECT_EQ(c.flags, expectedFlags[call]) << call;
    at += c.used;
    ASSERT_EQ(decoder.GetParam(CodecParamStreamDescription, &d, sizeof d), 0);
    EXPECT_EQ(d.mpeg.vbrKind, call == 0 ? 0u : 3u) << call;
    EXPECT_EQ(d.common.bitRate, 128000u) << call;
  }
  EXPECT_EQ(d.common.channels, 2u);
}

TEST(MpaOps, ProbeByName) {
  Decoder decoder;
  const Bytes nothing(16, 0);
  Probed p = Probe(decoder, nothing, ProbeModeName, u".mp2");
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.score, ProbeScoreExtension);
  EXPECT_EQ(Probe(decoder, nothing, ProbeModeName, nullptr).result, E_POINTER);
  p = Probe(decoder, nothing, 4, u".mp3");
  EXPECT_EQ(p.result, E_INVALIDARG);
  EXPECT_EQ(p.score, 0u);
  p = Probe(decoder, nothing, 0, u".mp3");  // no frames: the name's score, and more data asked for
  EXPECT_EQ(p.result, CodecErrNeedInput);
  EXPECT_EQ(p.score, ProbeScoreExtension);
}

TEST(MpaOps, ProbeChainWantsThreeFramesAndAFourthHeader) {
  const Bytes data = ReadData("l2_48k_dab.bin");
  const std::vector<size_t> starts = FrameStarts(data);
  Decoder decoder;
  const Bytes enough(data.begin(), data.begin() + starts[3] + 4), short_(enough.begin(), enough.end() - 1);
  const Probed p = Probe(decoder, enough, 0, u".mp3");
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.score, 0x13FFFu | ProbeScoreExtension);
  EXPECT_EQ(p.d.common.sampleRate, 48000u);
  EXPECT_EQ(p.d.common.bitRate, 128000u);
  EXPECT_EQ(p.d.mpeg.layer, 2u);
  EXPECT_EQ(p.d.mpeg.vbrKind, 0u);
  EXPECT_EQ(Probe(decoder, short_).result, CodecErrNeedInput);
}

TEST(MpaOps, ProbeReadsXing) {
  Decoder decoder;
  // MPEG-1 layer III, 44.1 kHz, 128 kbit/s, joint stereo: the tag at byte 36.
  const Probed p = Probe(decoder, XingFrame(0xFB, 0x90, 0x44, 36, 1000, 4180000));
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.score, 0x13FFFu);
  EXPECT_EQ(p.d.mpeg.vbrKind, 2u);
  EXPECT_EQ(p.d.mpeg.vbrHeaderFlags, 1 | 0xF << 2);
  EXPECT_EQ(p.d.mpeg.vbrFrames, 1000u);
  EXPECT_EQ(p.d.mpeg.vbrBytes, 4180000u);
  EXPECT_EQ(p.d.mpeg.vbrQuality, 57);
  EXPECT_EQ(p.d.mpeg.tableOfContents[99], 198);
  EXPECT_EQ(p.d.mpeg.samplesPerFrame, 1152u);
  EXPECT_EQ(p.d.common.bitRate, uint32_t(AverageRate(4180000, 1000, 1152, 44100)));
}

// The average rate uses the stream's true sampling frequency (MPEG-2.5 is a quarter of MPEG-1's) and does not
// wrap when the byte count passes 512 MiB.
TEST(MpaOps, XingAverageRate) {
  struct Row {
    uint8_t b1, b2, b3;
    size_t tag;
    uint32_t frames, bytes, samples, rate;
  };
  const Row rows[] = {
      {0xE3, 0x88, 0x00, 21, 2000, 900000, 576, 8000},        // MPEG-2.5, 8 kHz stereo, 64 kbit/s
      {0xFB, 0x90, 0x00, 36, 20000, 629145600, 1152, 44100},  // 600 MiB
      {0xF3, 0x80, 0xC0, 13, 300, 400000, 576, 22050},        // MPEG-2 single channel
  };
  for (const Row& r : rows) {
    Decoder decoder;
    const Probed p = Probe(decoder, XingFrame(r.b1, r.b2, r.b3, r.tag, r.frames, r.bytes));
    ASSERT_EQ(p.result, 0) << r.rate;
    EXPECT_EQ(p.d.common.bitRate, uint32_t(AverageRate(r.bytes, r.frames, r.samples, r.rate))) << r.rate;
  }
  // Counts of a damaged or forged header: 2^32 - 1 bytes in one frame average 0.66 Tbit/s, past the 32-bit
  // word, which then holds its largest value.
  Decoder decoder;
  const Probed p = Probe(decoder, XingFrame(0xFB, 0x90, 0x00, 36, 1, 0xFFFFFFFF));
  ASSERT_EQ(p.result, 0);
  EXPECT_GT(AverageRate(0xFFFFFFFF, 1, 1152, 44100), 4294967295.0);
  EXPECT_EQ(p.d.common.bitRate, 0xFFFFFFFFu);
}

// VBRI stands at byte 36 whatever the version and mode, and a frame too short for it is not read past its end.
TEST(MpaOps, ProbeReadsVbri) {
  Bytes frame = SilentFrame(0xF3, 0x80, 0xC0);  // MPEG-2 layer III, 22.05 kHz, 64 kbit/s, single channel
  std::memcpy(&frame[36], "VBRI", 4);
  PutBig(frame, 46, 1000000);
  PutBig(frame, 50, 500);
  frame.insert(frame.end(), 8, 0x55);
  Decoder decoder;
  const Probed p = Probe(decoder, frame);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.d.mpeg.vbrKind, 2u);
  EXPECT_EQ(p.d.mpeg.vbrHeaderFlags, 2u);
  EXPECT_EQ(p.d.mpeg.vbrFrames, 500u);
  EXPECT_EQ(p.d.mpeg.vbrQuality, 0);
  EXPECT_EQ(p.d.common.bitRate, uint32_t(AverageRate(1000000, 500, 576, 22050)));
  // A stream whose frame is shorter than the header's counts need: the tag is not read past the frame.
  Bytes tiny = SilentFrame(0xE3, 0x10, 0xC0);  // MPEG-2.5, 11.025 kHz, 8 kbit/s, single channel: 52 bytes
  ASSERT_LT(tiny.size(), 54u);
  std::memcpy(&tiny[36], "VBRI", 4);
  tiny.insert(tiny.end(), 8, 0x55);
  const Probed q = Probe(decoder, tiny);
  EXPECT_EQ(q.result, 0);
  EXPECT_EQ(q.d.mpeg.vbrKind, 0u);
  // The same frame alone, its byte count inside it: the counts would lie past the end of the data (which the
  // address sanitizer build sees), so the tag is not taken.
  tiny.resize(tiny.size() - 8);
  PutBig(tiny, 46, 1000000);
  MpaDecVbrInfo info{};
  EXPECT_FALSE(MpaDecParseVbri(info, tiny.data(), uint32_t(tiny.size())));
}

// The Xing flags say which fields follow the tag, in the order frames, bytes, table, quality; a header without
// both counts is not taken.
TEST(MpaVbr, XingFieldsFollowTheirFlags) {
  struct Row {
    uint32_t flags;
    bool taken;
    int32_t quality;
    uint8_t toc0;
  };
  const Row rows[] = {
      {1 | 2 | 8, true, 1001, 0},  // no table: the quality right after the counts
      {1 | 2 | 4, true, -1, 1},    // a table and no quality
      {1 | 2, true, -1, 0},        // the counts alone
      {1, false, -1, 0},           // no byte count
      {2, false, -1, 0},           // no frame count
  };
  for (const Row& r : rows) {
    Bytes f = SilentFrame(0xFB, 0x90, 0x44);  // MPEG-1 joint stereo: the tag at byte 36
    ASSERT_GT(f.size(), 160u);
    std::memcpy(&f[36], "Xing", 4);
    PutBig(f, 40, r.flags);
    size_t at = 44;
    if (r.flags & 1) PutBig(f, at, 300), at += 4;
    if (r.flags & 2) PutBig(f, at, 120000), at += 4;
    if (r.flags & 4) {
      for (int i = 0; i < 100; ++i) f[at + i] = uint8_t(i + 1);
      at += 100;
    }
    PutBig(f, at, r.flags & 8 ? 1001 : 0x7777);  // a word the flags do not announce is not read
    MpaDecVbrInfo info{};
    EXPECT_EQ(MpaDecParseXing(info, f.data(), uint32_t(f.size())), r.taken) << r.flags;
    if (r.flags & 2) {
      EXPECT_EQ(info.bytes, 120000u) << r.flags;
    }
    if (!r.taken) continue;
    EXPECT_EQ(info.frames, 300u) << r.flags;
    EXPECT_EQ(info.quality, r.quality) << r.flags;
    EXPECT_EQ(info.toc[0], r.toc0) << r.flags;
  }
  // MPEG-1 single channel: the tag at byte 21.
  Bytes mono = SilentFrame(0xFB, 0x90, 0xC4);
  ASSERT_GT(mono.size(), 160u);
  std::memcpy(&mono[21], "Xing", 4);
  PutBig(mono, 25, 3);
  PutBig(mono, 29, 300);
  PutBig(mono, 33, 120000);
  MpaDecVbrInfo info{};
  EXPECT_TRUE(MpaDecParseXing(info, mono.data(), uint32_t(mono.size())));
  EXPECT_EQ(info.frames, 300u);
}

}  // namespace
}  // namespace zkaudec::mpa::testing
