// The decoder through its operations on whole streams: damage, junk, seeks, small buffers and settings.
#include "decoders/mpa/frame.h"
#include "decoders/mpa/tests/helpers.h"
#include "tests/support/bit_writer.h"
#include "tests/support/test_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace zkaudec::mpa::testing {
namespace {

constexpr uint32_t kStereo24kFrame = 576 * 2 * 2;  // bytes of output of one MPEG-2 layer III stereo frame

TEST(MpaStream, FailedOpenLeavesNothing) {
  const size_t before = zkaudec::testing::LiveBlocks();
  for (int successes = 0; successes < 2; ++successes) {
    zkaudec::testing::FailAllocationsAfter(successes);
    Decoder decoder;
    zkaudec::testing::AllowAllocations();
    EXPECT_EQ(decoder.result(), E_OUTOFMEMORY) << successes;
    EXPECT_EQ(zkaudec::testing::LiveBlocks(), before);
  }
}

// Concealment's history is allocated at the first frame; when that fails the frame waits for the next call.
TEST(MpaStream, ConcealmentAllocationFailureKeepsTheFrame) {
  const Bytes data = ReadData("l2_32k_mono_delayed.bin");
  Decoder decoder(Config(1));
  zkaudec::testing::FailAllocationsAfter(0);
  const auto failed = decoder.Decode(data);
  zkaudec::testing::AllowAllocations();
  EXPECT_EQ(failed.result, E_OUTOFMEMORY);
  EXPECT_EQ(failed.used, 0u);
  const auto next = decoder.Decode(data);
  EXPECT_EQ(next.result, 0);
  EXPECT_EQ(next.written, 2304u);
}

// An output at an odd address gets the bytes of an even one, from every layer and through the concealment.
TEST(MpaStream, DecodesAlikeToAnOddAddress) {
  for (const char* name : {"l1_32k_joint.bin", "l2_24k_joint.bin", "l3_24k_tools.bin"}) {
    for (uint32_t conceal : {0u, 1u}) {
      const Bytes stream = ReadData(name);
      Decoder even(Config(conceal)), odd(Config(conceal));
      Bytes oddOutput(Decoder::kOutBytes + 1);
      for (size_t at = 0; at < stream.size();) {
        const auto want = even.Decode(stream.data() + at, uint32_t(stream.size() - at));
        const auto got =
            odd.Decode(stream.data() + at, uint32_t(stream.size() - at), Decoder::kOutBytes, oddOutput.data() + 1);
        ASSERT_EQ(got.result, want.result) << name << " at " << at;
        ASSERT_EQ(got.written, want.written) << name << " at " << at;
        ASSERT_EQ(std::memcmp(oddOutput.data() + 1, even.samples(), want.written), 0) << name << " at " << at;
        if (want.used == 0) break;
        at += want.used;
      }
    }
  }
}

// With concealment on the output runs a frame late: the first call writes silence, and an empty call after the
// last frame hands that frame out, so that the whole stream equals its decode without concealment. A too small
// output keeps the frame for the next empty call; after it, an empty call has nothing more.
TEST(MpaStream, EmptyCallHandsOutTheDelayedLastFrame) {
  for (const char* name : {"l1_32k_joint.bin", "l3_44k_joint.bin", "l3_8k_mono_doubled.bin"}) {
    const Bytes data = ReadData(name);
    const MpaDecConfig plainConfig = Config(0, 0, 1), delayedConfig = Config(1, 0, 1);
    Decoder plain(plainConfig), delayed(delayedConfig);
    EXPECT_EQ(delayed.Decode(data.data(), 0).result, CodecErrNeedInput) << name;  // nothing held yet
    Pcm direct, late;
    plain.DecodeAll(data, direct);
    delayed.DecodeAll(data, late);
    EXPECT_EQ(plain.Decode(data.data(), 0).result, CodecErrNeedInput) << name;  // no delay line
    ASSERT_EQ(late.size(), direct.size()) << name;
    ASSERT_GT(direct.size(), 0u) << name;

    EXPECT_EQ(delayed.Decode(data.data(), 0, 100).result, CodecErrOutputTooSmall) << name;
    const auto drained = delayed.Decode(data.data(), 0);
    ASSERT_EQ(drained.result, 0) << name;
    EXPECT_EQ(drained.used, 0u) << name;
    EXPECT_EQ(drained.flags, 0u) << name;
    const size_t frame = drained.written / 2;
    ASSERT_GT(frame, 0u) << name;
    delayed.Append(drained, late);
    EXPECT_TRUE(std::all_of(late.begin(), late.begin() + long(frame), [](int16_t x) { return x == 0; })) << name;
    EXPECT_TRUE(std::equal(direct.begin(), direct.end(), late.begin() + long(frame))) << name;

    const auto again = delayed.Decode(data.data(), 0);
    EXPECT_EQ(again.result, CodecErrNeedInput) << name;
    EXPECT_EQ(again.written, 0u) << name;
  }
}

TEST(MpaStream, OutputTooSmallConsumesNothing) {
  const Bytes data = ReadData("l3_8k_mono_doubled.bin");
  Decoder decoder(Config(0, 0, 1));
  const auto small = decoder.Decode(data.data(), uint32_t(data.size()), 576 * 2 * 2 - 1);
  EXPECT_EQ(small.result, CodecErrOutputTooSmall);
  EXPECT_EQ(small.used, 0u);
  EXPECT_EQ(small.written, 0u);
  // The frame is still there for the next call, which decodes it as a fresh decoder would.
  Pcm pcm;
  const auto full = decoder.Decode(data);
  ASSERT_EQ(full.result, 0);
  EXPECT_EQ(full.written, 576u * 2 * 2);
  decoder.Append(full, pcm);
  EXPECT_LE(LargestDifference(pcm, ReadPcm("l3_8k_mono_doubled.pcm")), 1);
}

TEST(MpaStream, ShortInputUsesNothing) {
  const Bytes data = ReadData("l2_48k_dab.bin");
  Decoder decoder;
  for (uint32_t size : {0u, 3u, 4u, 100u}) {
    const auto c = decoder.Decode(data.data(), size);
    EXPECT_EQ(c.result, CodecErrNeedInput) << size;
    EXPECT_EQ(c.used, 0u) << size;
  }
}

TEST(MpaStream, InputWithoutFrameIsDropped) {
  Bytes junk(700, 0x55);
  // Free format (bit-rate index 0) is never decoded either.
  const uint8_t freeFormat[4] = {0xFF, 0xFD, 0x04, 0x00};
  std::copy(freeFormat, freeFormat + 4, junk.begin() + 100);
  Decoder decoder;
  const auto c = decoder.Decode(junk);
  EXPECT_EQ(c.result, CodecErrBadData);
  EXPECT_EQ(c.used, junk.size());
}

TEST(MpaStream, JunkBeforeTheFirstFrameIsSkipped) {
  const Bytes clean = ReadData("l3_24k_tools.bin");
  Bytes data(1500, 0x55);
  data.insert(data.end(), clean.begin(), clean.end());
  Decoder decoder;
  const auto first = decoder.Decode(data);
  ASSERT_EQ(first.result, 0);
  EXPECT_EQ(first.used, 1500 + FrameStarts(clean)[1]);
  Pcm pcm;
  decoder.Append(first, pcm);
  decoder.DecodeAll(data, pcm, nullptr, nullptr, first.used);
  EXPECT_LE(LargestDifference(pcm, ReadPcm("l3_24k_tools.pcm")), 1);
}

// Junk between frames and a frame whose CRC fails: the decoder finds every frame again, conceals the one after
// the failed check, says so in the flags of the calls whose output concealment shaped, and then plays as a
// clean decode does.
TEST(MpaStream, DamageAndJunkAreConcealedAndFlagged) {
  const Bytes clean = ReadData("l3_24k_tools.bin");
  const std::vector<size_t> starts = FrameStarts(clean);
  ASSERT_EQ(starts.size(), 12u);
  Bytes damaged(clean.begin(), clean.begin() + starts[2]);
  damaged.insert(damaged.end(), 90, 0x3C);
  damaged.insert(damaged.end(), clean.begin() + starts[2], clean.end());
  damaged[90 + starts[3] + 8] ^= 0x10;  // side information of frame 3: its CRC no longer matches

  MpaDecConfig config = Config(1);
  config.fadeMs = config.recoveryMs = 0;  // one frame each
  Decoder reference(config), decoder(config);
  Pcm expected, pcm;
  reference.DecodeAll(clean, expected);

  std::vector<uint32_t> flags;
  std::vector<Result> results;
  for (size_t at = 0; at < damaged.size();) {
    const auto c = decoder.Decode(damaged, at);
    if (c.result == CodecErrNeedInput) break;
    flags.push_back(c.flags);
    results.push_back(c.result);
    decoder.Append(c, pcm);
    at += c.used;
  }
  ASSERT_EQ(results.size(), 12u);
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], i == 4 ? CodecErrBadData : 0) << i;
  EXPECT_EQ(pcm.size(), expected.size());
  EXPECT_TRUE(flags[4] & CodecFlagConcealed);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(flags[i] & CodecFlagConcealed, 0u) << i;
  for (size_t i = 8; i < flags.size(); ++i) EXPECT_EQ(flags[i], 0u) << i;
  // From frame 8 on the output is the clean decode's again.
  const size_t from = 8 * kStereo24kFrame / 2;
  EXPECT_EQ(LargestDifference(pcm, expected, from), 0);
}

TEST(MpaStream, ResetAfterSeekPlaysNothingStale) {
  const Bytes data = ReadData("l3_8k_mono_doubled.bin");  // its frames begin in the reservoir
  const std::vector<size_t> starts = FrameStarts(data);
  const Bytes head(data.begin(), data.begin() + starts[6]);
  const Bytes silent = SilentFrame(data[1], data[2], data[3]);
  Bytes silentTwice = silent;
  silentTwice.insert(silentTwice.end(), silent.begin(), silent.end());
  auto quiet = [](const Decoder& d, const Decoder::Call& c) {
    return std::all_of(d.samples(), d.samples() + c.written / 2, [](int16_t s) { return s == 0; });
  };
  Pcm pcm;
  // Without a reset, a frame of silence still plays the tail of the frames before it.
  Decoder continuing;
  continuing.DecodeAll(head, pcm);
  const auto tail = continuing.Decode(silentTwice);
  ASSERT_EQ(tail.result, 0);
  EXPECT_FALSE(quiet(continuing, tail));

  Decoder decoder;
  decoder.DecodeAll(head, pcm);
  ASSERT_EQ(decoder.Reset(), 0);
  const auto after = decoder.Decode(silentTwice);
  ASSERT_EQ(after.result, 0);
  EXPECT_TRUE(quiet(decoder, after));
  // A frame whose main data begins 191 bytes back, in bytes from before the seek, is not decoded from them.
  Decoder seeking;
  seeking.DecodeAll(head, pcm);
  seeking.Reset();
  ASSERT_EQ(data[starts[7] + 4], 191);
  const auto dependent = seeking.Decode(data, starts[7]);
  EXPECT_EQ(dependent.result, CodecErrBadData);
  EXPECT_TRUE(quiet(seeking, dependent));
}

TEST(MpaStream, ResetAcceptsAStreamOfAnotherRate) {
  const Bytes first = ReadData("l3_24k_tools.bin"), second = ReadData("l3_8k_mono_doubled.bin");
  for (bool reset : {false, true}) {
    Decoder decoder;
    Pcm pcm;
    decoder.DecodeAll(first, pcm);
    if (reset) decoder.Reset();
    const auto c = decoder.Decode(second);
    EXPECT_EQ(c.result, reset ? 0 : CodecErrBadData) << reset;
    if (reset) {
      EXPECT_TRUE(c.flags & CodecFlagFormatChanged);
    }
  }
}

// A granule whose part2_3 length runs past the main data that the frame and the reservoir hold fails the frame;
// nothing past the data is read, and the next frame decodes.
TEST(MpaStream, Part23LengthIsBoundByTheData) {
  const Bytes silent = SilentFrame(0xFB, 0x90, 0xC0);  // MPEG-1 layer III, 44.1 kHz, 128 kbit/s, one channel
  Bytes data = silent;
  for (int bit = 18; bit < 30; ++bit) data[4 + bit / 8] |= uint8_t(0x80 >> (bit % 8));  // granule 0: 4,095
  data.insert(data.end(), silent.begin(), silent.end());
  data.insert(data.end(), silent.begin(), silent.end());
  Decoder decoder;
  const auto bad = decoder.Decode(data);
  EXPECT_EQ(bad.result, CodecErrBadData);
  EXPECT_EQ(bad.used, silent.size());
  EXPECT_EQ(bad.written, 2304u);
  EXPECT_TRUE(std::all_of(decoder.samples(), decoder.samples() + 1152, [](int16_t x) { return x == 0; }));
  EXPECT_EQ(decoder.Decode(data, bad.used).result, 0);
}

TEST(MpaStream, MonoToStereoWritesTwoEqualChannels) {
  const Bytes data = ReadData("l2_32k_mono_delayed.bin");
  Decoder mono, doubled(Config(0, 0, 1));
  const auto one = mono.Decode(data), two = doubled.Decode(data);
  ASSERT_EQ(one.result, 0);
  ASSERT_EQ(two.result, 0);
  EXPECT_EQ(one.written, 2304u);
  EXPECT_EQ(two.written, 4608u);
  for (uint32_t i = 0; i < one.written / 2; ++i) {
    EXPECT_EQ(doubled.samples()[2 * i], mono.samples()[i]);
    EXPECT_EQ(doubled.samples()[2 * i + 1], mono.samples()[i]);
  }
}

TEST(MpaStream, DabChecksRefuseOtherRates) {
  const Bytes frame = SilentFrame(0xFD, 0x80, 0x00);  // MPEG-1 layer II, 44.1 kHz, 128 kbit/s
  ASSERT_FALSE(frame.empty());
  Bytes data;
  for (int i = 0; i < 3; ++i) data.insert(data.end(), frame.begin(), frame.end());
  Decoder plain, dab(Config(0, 1));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(plain.Decode(data, i * frame.size()).result, 0);
    EXPECT_EQ(dab.Decode(data, i * frame.size()).result, CodecErrBadData);
  }
}

// A layer I or II frame whose CRC word does not match is still decoded as it stands and reported in the check
// status; under concealment the frame after it is replaced.
TEST(MpaStream, CrcMismatchIsReportedAndArmsConcealment) {
  for (const char* name : {"l1_32k_joint.bin", "l2_48k_dab.bin"}) {
    const Bytes clean = ReadData(name);
    Bytes data = clean;
    const std::vector<size_t> starts = FrameStarts(data);
    ASSERT_EQ(data[starts[2] + 1] & 1, 0) << name;  // the frames carry a CRC
    data[starts[2] + 4] ^= 0x5A;
    Decoder reference, decoder, concealing(Config(1));
    Pcm expected, pcm;
    reference.DecodeAll(clean, expected);
    for (size_t i = 0; i < starts.size(); ++i) {
      const auto c = decoder.Decode(data, starts[i]);
      EXPECT_EQ(c.result, 0) << name << " " << i;
      decoder.Append(c, pcm);
      MpaDecCheckStatus status{};
      ASSERT_EQ(decoder.GetParam(CodecParamStatus, &status, sizeof status), 0);
      EXPECT_EQ(status.crc, i == 2 ? 1u : 3u) << name << " " << i;  // present; passed but in frame 2
    }
    EXPECT_EQ(pcm, expected) << name;
    int failures = 0;
    concealing.DecodeAll(data, pcm, nullptr, &failures);
    EXPECT_EQ(failures, 1) << name;  // frame 3
  }
}

// A run of frames that concealment replaces fades out and then mutes: those calls carry the fading flag as well
// as the concealed one, until good frames bring the sound back. DAB checks fail every 44.1 kHz frame; turning them
// off through the settings (which also reach the concealment) lets the frames decode again.
TEST(MpaStream, MutedConcealmentRaisesTheFadingFlag) {
  const Bytes frame = SilentFrame(0xFD, 0x80, 0x00);  // MPEG-1 layer II, 44.1 kHz, 128 kbit/s
  MpaDecConfig config = Config(1, 1);
  config.fadeMs = config.recoveryMs = 0;  // one frame each
  Decoder decoder(config);
  const uint32_t concealed = CodecFlagConcealed, fading = CodecFlagFading;
  const uint32_t expected[] = {concealed, concealed | fading, concealed | fading, concealed, concealed, 0};
  for (int call = 0; call < 6; ++call) {
    if (call == 3) {
      config.dabChecks = 0;
      ASSERT_EQ(kMpaDecOps.setParam(decoder.handle(), CodecParamFormat, &config, sizeof config), 0);
    }
    const auto c = decoder.Decode(frame);
    EXPECT_EQ(c.result, call < 3 ? CodecErrBadData : 0) << call;
    EXPECT_EQ(c.flags, expected[call]) << call;
    MpaDecConcealStatus status{};
    ASSERT_EQ(decoder.GetParam(CodecParamStatus2, &status, sizeof status), 0);
    EXPECT_EQ(status.state, call == 0 ? 2 : call < 3 ? 4 : call == 3 ? 16 : 0) << call;
  }
}

// Each DAB frame carries at its end the CRCs of the next frame's scale factors, group by group, below an F-PAD
// whose type must be 0 or 2. A CRC byte that does not match fails the next frame; behind an F-PAD of another type
// the bytes are not read, and nothing is compared.
TEST(MpaStream, DabScaleFactorCrcsCatchDamage) {
  const Bytes clean = ReadData("l2_48k_dab.bin");
  const std::vector<size_t> starts = FrameStarts(clean);
  const size_t end = starts[3];  // frame 2's end
  Bytes damaged = clean;
  damaged[end - 3] ^= 0x01;  // the CRC byte of group 0, the first before the two F-PAD bytes
  Bytes unread = damaged;
  unread[end - 2] = uint8_t((unread[end - 2] & 0x3F) | 0x40);  // F-PAD type 1
  struct Case {
    const Bytes& data;
    Result third;
    uint32_t groups, matched;  // in frame 3: the groups compared, and which of them matched
  };
  const Case cases[] = {{clean, 0, 4, 15}, {damaged, CodecErrBadData, 4, 14}, {unread, 0, 0, 0}};
  for (const Case& c : cases) {
    Decoder decoder(Config(0, 1));
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(decoder.Decode(c.data, starts[i]).result, i == 3 ? c.third : 0) << i;
    }
    MpaDecCheckStatus status{};
    ASSERT_EQ(decoder.GetParam(CodecParamStatus, &status, sizeof status), 0);
    EXPECT_EQ((status.dab >> 1) & 7, c.groups);
    if (c.groups != 0) {
      EXPECT_EQ(status.dab >> 4, c.matched);
    }
    EXPECT_EQ(decoder.Decode(c.data, starts[4]).result, 0);
  }
}

// A header CRC that fails under concealment stops the scale-factor checks only until a good frame comes.
TEST(MpaStream, DabChecksResumeAfterACrcError) {
  Bytes data = ReadData("l2_48k_dab.bin");
  const std::vector<size_t> starts = FrameStarts(data);
  data[starts[3] + 4] ^= 0xFF;  // frame 3's CRC word
  Decoder decoder(Config(1, 1));
  Pcm pcm;
  int failures = 0;
  decoder.DecodeAll(data, pcm, nullptr, &failures);
  EXPECT_EQ(failures, 1);  // frame 4, replaced by concealment
  MpaDecCheckStatus status{};
  ASSERT_EQ(decoder.GetParam(CodecParamStatus, &status, sizeof status), 0);
  EXPECT_EQ(status.crc, 3u);               // the last frame had a CRC, and it matched
  EXPECT_EQ((status.dab >> 1) & 7, 4u);    // four groups compared in the last frame
  EXPECT_EQ((status.dab >> 4) & 15, 15u);  // all of them matched
}

// A layer III frame that concealment replaces still leaves its main data for the frames after it.
TEST(MpaStream, SkippedFrameKeepsItsMainData) {
  const Bytes data = ReadData("l3_8k_mono_doubled.bin");
  const std::vector<size_t> starts = FrameStarts(data);
  auto fresh = [] {
    auto* s = new MpaDecState{};
    s->config = Config(1);
    s->crcOk = true;
    s->dab.groupFlag = true;
    MpaDecResetSynthesis(s->synthesis);
    return s;
  };
  MpaDecState* clean = fresh();
  MpaDecState* skipping = fresh();
  std::vector<uint8_t> out(Decoder::kOutBytes);
  for (size_t i = 0; i < 6; ++i) {
    for (MpaDecState* s : {clean, skipping}) {
      uint32_t skip = 0, written = 0;
      const uint8_t* frame = data.data() + starts[i];
      ASSERT_EQ(MpaDecFindFrame(*s, frame, uint32_t(data.size() - starts[i]), skip), 0);
      if (s == skipping && i == 4) s->pendingError = true;
      const Result r =
          MpaDecDecodeFrame(*s, frame, MpaDecFrameSizeAt(frame), out.data(), uint32_t(out.size()), written);
      EXPECT_EQ(r, s == skipping && i == 4 ? CodecErrBadData : 0);
    }
  }
  ASSERT_EQ(skipping->reservoir.count, clean->reservoir.count);
  EXPECT_EQ(std::memcmp(skipping->reservoir.bytes, clean->reservoir.bytes, clean->reservoir.count), 0);
  for (MpaDecState* s : {clean, skipping}) {
    MpaDecConcealFree(s->conceal);
    delete s;
  }
}

// A layer III frame of MPEG-1 mono at 32 kbit/s, 48 kHz (96 bytes, 75 of main data) whose granules read no bits:
// `begin` is its main_data_begin; `badSide` gives granule 0 window switching with block type 0, which fails the
// side information. The main data's bytes, never read, count on from `first`.
Bytes ReservoirFrame(uint32_t begin, bool badSide, uint8_t first) {
  zkaudec::testing::BitWriter w;
  w.Put(0xFFFB14C0, 32);
  w.Put(begin, 9);
  w.Put(0, 9);  // private bits, scfsi
  for (int gr = 0; gr < 2; ++gr) {
    w.Put(0, 33);  // part2_3 length, big values, global gain, scale-factor compression
    w.Put(badSide && gr == 0, 1);
    w.Put(0, 25);
  }
  Bytes frame = w.bytes;
  for (int i = 0; frame.size() < 96; ++i) frame.push_back(uint8_t(first + i));
  return frame;
}

// What the reservoir keeps for the frames after one, seen through their results: a frame that reads nothing keeps
// what it began with and its own 75 bytes, up to 511 bytes (the furthest main_data_begin reaches); a frame whose
// main_data_begin lies beyond the reservoir keeps the old bytes and its own; a frame whose side information fails
// keeps only its own. The bytes kept at the cap are the newest.
TEST(MpaStream, TheReservoirKeepsWhatLaterFramesMayReachBackTo) {
  struct Row {
    const char* what;
    std::vector<uint32_t> begins;
    int badSide;  // the frame with failing side information, or -1
    std::vector<Result> results;
  };
  const Row rows[] = {
      {"growing to the cap of 511", {0, 75, 150, 225, 300, 375, 450, 511}, -1, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"begin one byte beyond the data", {0, 76, 150}, -1, {0, CodecErrBadData, 0}},
      {"failed side information", {0, 0, 150}, 1, {0, CodecErrBadData, CodecErrBadData}},
      {"after failed side information", {0, 0, 75}, 1, {0, CodecErrBadData, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes data, mainData;
    for (size_t i = 0; i < row.begins.size(); ++i) {
      const Bytes frame = ReservoirFrame(row.begins[i], int(i) == row.badSide, uint8_t(75 * i));
      data.insert(data.end(), frame.begin(), frame.end());
      mainData.insert(mainData.end(), frame.begin() + 21, frame.end());
    }
    auto s = std::make_unique<MpaDecState>();
    s->config = Config(0);
    s->crcOk = true;
    MpaDecResetSynthesis(s->synthesis);
    std::vector<uint8_t> out(Decoder::kOutBytes);
    for (size_t i = 0, at = 0; at < data.size(); ++i, at += 96) {
      uint32_t skip = 0, written = 0;
      ASSERT_EQ(MpaDecFindFrame(*s, data.data() + at, uint32_t(data.size() - at), skip), 0) << i;
      EXPECT_EQ(MpaDecDecodeFrame(*s, data.data() + at, 96, out.data(), uint32_t(out.size()), written), row.results[i])
          << i;
    }
    if (row.begins.back() == 511) {
      ASSERT_EQ(s->reservoir.count, 511u);
      EXPECT_TRUE(std::equal(mainData.end() - 511, mainData.end(), s->reservoir.bytes));
    }
  }
}

}  // namespace
}  // namespace zkaudec::mpa::testing
