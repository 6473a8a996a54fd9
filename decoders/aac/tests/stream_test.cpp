// Transports, headers and set-up: the same frames in every stream kind, several blocks in one ADTS frame, long
// LATM payloads, configuration changes and the codec data that Open refuses.
#include "decoders/aac/config.h"
#include "decoders/aac/tests/api_helpers.h"
#include "decoders/aac/tests/frame_builder.h"
#include "tests/support/cases.h"
#include "tests/support/test_heap.h"

#include <gtest/gtest.h>

#include <string>

namespace zkaudec::aac::testing {
namespace {

using zkaudec::testing::DecodeCase;
using zkaudec::testing::DecoderByName;
using zkaudec::testing::StreamCase;

// ADTS comes first in the list, so its output fills the reference and the other four are compared
// with it. The ADTS pass compares the output with its own copy and cannot fail there.
TEST(AacTransports, TheFiveTransportsOfOneStreamGiveIdenticalOutput) {
  const DecoderApi* api = DecoderByName("aac");
  ASSERT_NE(api, nullptr);
  std::vector<uint8_t> reference;
  for (const char* name : {"transport_adts", "transport_adif", "transport_raw", "transport_latm", "transport_loas"}) {
    std::string error;
    const auto c = StreamCase::Load(std::string(ZKAUDEC_TEST_DATA) + "/aac/" + name + ".case", &error);
    ASSERT_TRUE(c) << error;
    const auto outcome = DecodeCase(*api, *c);
    ASSERT_EQ(outcome.failure, "") << name;
    // A frame of silence first, and the thirtieth frame from the drain at the end.
    ASSERT_EQ(outcome.pcm.size(), 31u * 1024 * 2 * 2) << name;
    if (reference.empty()) reference = outcome.pcm;
    // Comparing inside EXPECT_TRUE makes a mismatch report the transport's name rather than print
    // both buffers, each 31 x 1024 x 2 x 2 = 126976 bytes long.
    EXPECT_TRUE(outcome.pcm == reference) << name << " differs from ADTS";
  }
}

// A mono raw data block: one tone SCE, an optional data stream element of `fill` bytes, END.
std::vector<uint8_t> ToneBlock(int peak, int fill = 0) {
  BitWriter w;
  PutSce(w, 0, 4, Tone(16, 5, peak));
  if (fill) {
    w.Put(4, 3);  // DSE
    w.Put(1, 4);
    w.Put(0, 1);
    w.Put(255, 8);
    w.Put(static_cast<uint32_t>(fill - 255), 8);
    for (int i = 0; i < fill; ++i) w.Put(0x55, 8);
  }
  PutEnd(w);
  return w.bytes;
}

// The third argument of AdtsFrame is 3 for four blocks, since the ADTS header field holds the
// number of blocks less one. The blocks differ in peak and lie back to back, so each call has to
// find the end of its own block.
TEST(AacAdts, FourBlocksOfOneFrameTakeFourCalls) {
  std::vector<uint8_t> payload;
  std::vector<size_t> blockBytes;
  for (int b = 0; b < 4; ++b) {
    const auto block = ToneBlock(3 + b);
    blockBytes.push_back(block.size());
    payload.insert(payload.end(), block.begin(), block.end());
  }
  const auto frame = AdtsFrame(payload, 1, 3);
  Opened d;
  Open(d, Config(), frame);
  ASSERT_EQ(d.result, 0);
  size_t at = 0;
  for (int b = 0; b < 4; ++b) {
    // Each call gets the rest of the frame from where the last one stopped. From the second call
    // on the input starts inside the frame with no header, so the handle has to remember that
    // blocks are still due.
    const Decoded out = DecodeOnce(d.handle, frame.data() + at, static_cast<uint32_t>(frame.size() - at));
    ASSERT_EQ(out.result, 0) << b;
    // The 7 header bytes are charged to the first call only; with them the four calls add up to
    // exactly the frame's size.
    EXPECT_EQ(out.used, blockBytes[b] + (b == 0 ? 7 : 0)) << b;
    // One mono block is 1024 samples of 2 bytes.
    EXPECT_EQ(out.written, 2048u);
    at += out.used;
  }
  EXPECT_EQ(at, frame.size());
}

TEST(AacAdts, TheFrameLimitHoldsPerBlockForThePayload) {
  // Four mono blocks of about 300 bytes: more than 6144 bits in all, well below it in each.
  std::vector<uint8_t> payload;
  for (int b = 0; b < 4; ++b) {
    const auto block = ToneBlock(5, 290);
    payload.insert(payload.end(), block.begin(), block.end());
  }
  // This guards the test's own premise: with a payload of 6144 bits or less, a limit applied to
  // the whole frame would pass as well.
  ASSERT_GT(payload.size() * 8, 6144u);
  const auto frame = AdtsFrame(payload, 1, 3);
  Opened d;
  Open(d, Config(), frame);
  ASSERT_EQ(d.result, 0);
  int calls = 0;
  DecodeStream(d.handle, frame, &calls);
  EXPECT_EQ(calls, 4);
}

TEST(AacAdts, AFrameOfMoreThanItsChannelsMayCarryIsSkipped) {
  const auto frame = AdtsFrame(ToneBlock(5, 800), 1);
  ASSERT_GT(frame.size() * 8, 6144u);
  Opened d;
  Open(d, Config(), frame);
  // The oversized frame is the entire input, so once it is passed over nothing is left to open on,
  // and the refusal already shows at Open.
  EXPECT_EQ(d.result, CodecErrBadData);
}

TEST(AacAdts, AFrameAtAnotherRateThanTheOpeningOneIsRefused) {
  const auto opening = AdtsFrame(ToneBlock(5), 1, 0, 4);  // 44.1 kHz
  Opened d;
  Open(d, Config(), opening);
  ASSERT_EQ(d.result, 0);
  const auto other = AdtsFrame(ToneBlock(5), 1, 0, 3);  // 48 kHz
  const Decoded out = DecodeOnce(d.handle, other.data(), static_cast<uint32_t>(other.size()));
  EXPECT_EQ(out.result, CodecErrBadData);
  // Only the header is consumed, because the rate is known from it before any of the block is
  // read.
  EXPECT_EQ(out.used, 7u);
  EXPECT_EQ(out.written, 0u);
  // The refusal leaves the handle usable: a frame at the opening rate still decodes on it.
  EXPECT_EQ(DecodeOnce(d.handle, opening.data(), static_cast<uint32_t>(opening.size())).result, 0);
}

// A LOAS element: sync, length, a StreamMuxConfig of AAC LC mono 44.1 kHz (object type `type`), one payload.
std::vector<uint8_t> LoasElement(const std::vector<uint8_t>& payload, int type = 2, bool newConfig = true) {
  BitWriter w;
  w.Put(newConfig ? 0 : 1, 1);  // useSameStreamMux
  if (newConfig) {
    w.Put(0, 1);  // audioMuxVersion
    w.Put(1, 1);  // allStreamsSameTimeFraming
    // numSubFrames, numProgram and numLayer are each coded less one, so the zeros mean one
    // payload, one program and one layer.
    w.Put(0, 6);
    w.Put(0, 4);
    w.Put(0, 3);
    if (type == kAotErAacEld) {
      w.Put(31, 5);  // the escape, then 39 - 32
      w.Put(7, 6);
    } else {
      w.Put(static_cast<uint32_t>(type), 5);
    }
    // Sampling frequency index 4 is 44.1 kHz; the channel configuration 1 that follows is mono.
    w.Put(4, 4);
    w.Put(1, 4);
    if (type == kAotErAacEld) {
      w.Put(0, 5);  // ELDSpecificConfig: frameLengthFlag, the three resilience flags, ldSbrPresentFlag
      w.Put(0, 4);  // no extensions
      w.Put(0, 2);  // epConfig
    } else {
      // The three zero flags select 1024-line frames, no core coder and no extension.
      w.Put(0, 3);  // GASpecificConfig
    }
    // Type 0 means that the payload's length is sent in bytes ahead of it, which is what the loop
    // below writes.
    w.Put(0, 3);  // frameLengthType
    w.Put(0xFF, 8);
    w.Put(0, 1);  // otherDataPresent
    w.Put(0, 1);  // crcCheckPresent
  }
  size_t left = payload.size();
  // The length is a run of 255s closed by one byte below 255, and the reader adds them up. A
  // multiple of 255 still needs its closing byte: 510 is sent as 255, 255, 0.
  for (; left >= 255; left -= 255) w.Put(255, 8);
  w.Put(static_cast<uint32_t>(left), 8);
  // The payload does not start on a byte boundary, so it goes through the bit writer. The fields
  // before the length take 45 bits with an LC configuration, which puts the payload five bits into
  // a byte; without a configuration it is one bit in.
  for (uint8_t b : payload) w.Put(b, 8);
  // The LOAS length counts whole bytes, so the element is padded before its size is taken.
  w.Align();
  BitWriter loas;
  // Sync and length make 24 bits, so the element's bytes follow on a byte boundary. The 13-bit
  // length limits an element to 8191 bytes.
  loas.Put(0x2B7, 11);
  loas.Put(static_cast<uint32_t>(w.bytes.size()), 13);
  loas.Append(w.bytes);
  return loas.bytes;
}

TEST(AacLatm, APayloadOfMoreThan1536BytesIsTakenWhole) {
  std::vector<uint8_t> stream = LoasElement(ToneBlock(7, 2000));
  const auto second = LoasElement(ToneBlock(7, 2000), 2, false);
  const size_t first = stream.size();
  stream.insert(stream.end(), second.begin(), second.end());
  Opened d;
  Open(d, Config(), stream);
  ASSERT_EQ(d.result, 0);
  const Decoded one = DecodeOnce(d.handle, stream.data(), static_cast<uint32_t>(stream.size()));
  EXPECT_EQ(one.result, 0);
  // The input holds both elements, and the call has to stop at the end of the first.
  EXPECT_EQ(one.used, first);
  // The flag is checked apart from the result, so that a frame made up by concealment does not
  // count as a payload taken.
  EXPECT_EQ(one.flags & CodecFlagConcealed, 0u);
  const Decoded two = DecodeOnce(d.handle, stream.data() + first, static_cast<uint32_t>(stream.size() - first));
  EXPECT_EQ(two.result, 0);
  EXPECT_EQ(two.used, stream.size() - first);
}

TEST(AacLatm, AnInBandConfigurationOfAnotherObjectTypeIsRefused) {
  std::vector<uint8_t> stream = LoasElement(ToneBlock(7));
  const size_t first = stream.size();
  const auto main = LoasElement(ToneBlock(7), 1);
  stream.insert(stream.end(), main.begin(), main.end());
  Opened d;
  Open(d, Config(), stream);
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(DecodeOnce(d.handle, stream.data(), static_cast<uint32_t>(first)).result, 0);
  const Decoded changed = DecodeOnce(d.handle, stream.data() + first, static_cast<uint32_t>(stream.size() - first));
  EXPECT_EQ(changed.result, CodecErrBadData);
  // The refused element is consumed whole, so a caller that advances by the bytes used gets past
  // it.
  EXPECT_EQ(changed.used, stream.size() - first);
}

// ELD has no windows in this build: it is refused at creation, and a probe of it answers the same.
TEST(AacEld, IsRefusedAtOpenAndByTheProbe) {
  const auto eld = LoasElement(ToneBlock(7), kAotErAacEld);
  Opened refused;
  Open(refused, Config(), eld);
  EXPECT_EQ(refused.result, CodecErrUnsupported);
  // The probe takes an open handle, and an ELD stream cannot provide one, so an LC stream does.
  const auto lc = LoasElement(ToneBlock(7));
  Opened d;
  Open(d, Config(), lc);
  ASSERT_EQ(d.result, 0);
  // The score starts at a value other than 0, so the 0 expected below shows that the refusing
  // probe wrote it.
  uint32_t score = 77;
  StreamDescription description{};
  EXPECT_EQ(kAacDecOps.probe(d.handle, eld.data(), uint32_t(eld.size()), 0, nullptr, 0, &score, &description),
            CodecErrUnsupported);
  EXPECT_EQ(score, 0u);
  EXPECT_EQ(kAacDecOps.probe(d.handle, lc.data(), uint32_t(lc.size()), 0, nullptr, 0, &score, &description), 0);
  EXPECT_GE(score, 0x10000u);
}

TEST(AacOpen, RefusesWhatItCannotDecode) {
  struct Row {
    const char* what;
    std::vector<uint8_t> asc;
    // These go to blockCount and blockSizes[0]. In the row with 11 blocks the first size fits the
    // two bytes of codec data, so the count alone causes the refusal. The last two rows bracket
    // the size limit: 3 is refused and 2, the full length, is accepted.
    uint32_t blocks, size0;
    Result expected;
  };
  const Row rows[] = {
      {"LC stereo", {0x12, 0x10}, 0, 0, 0},
      {"AAC LTP (type 4)", {0x22, 0x10}, 0, 0, CodecErrUnsupported},
      {"ER AAC ELD (type 39): its windows are not held", {0xF8, 0xE4, 0x20, 0x00}, 0, 0, CodecErrUnsupported},
      {"channel configuration 8", {0x12, 0x40}, 0, 0, CodecErrBadData},
      {"word 7 above 10", {0x12, 0x10}, 11, 2, E_INVALIDARG},
      {"a block beyond the codec data", {0x12, 0x10}, 1, 3, E_INVALIDARG},
      {"blocks inside the codec data", {0x12, 0x10}, 1, 2, 0},
  };
  for (const Row& row : rows) {
    // A fresh configuration for each row keeps the block fields of one row out of the next. The
    // record points into row.asc, which outlives the Open call.
    Config c = StereoOutput();
    c.record.configBytes = static_cast<uint32_t>(row.asc.size());
    c.record.audioSpecificConfig = row.asc.data();
    c.record.blockCount = row.blocks;
    c.record.blockSizes[0] = row.size0;
    Opened d;
    Open(d, c, row.asc);
    EXPECT_EQ(d.result, row.expected) << row.what;
    // A handle exists exactly when Open succeeds, so a refused open leaves nothing to close.
    EXPECT_EQ(d.handle != nullptr, row.expected == 0) << row.what;
  }
}

TEST(AacProbe, DoesNotDisturbARunningDecode) {
  std::string error;
  const auto c = StreamCase::Load(std::string(ZKAUDEC_TEST_DATA) + "/aac/transport_adts.case", &error);
  ASSERT_TRUE(c) << error;
  const std::vector<uint8_t>& stream = c->input;
  auto run = [&](bool probe) {
    Opened d;
    Open(d, StereoOutput(), stream);
    std::vector<int16_t> pcm;
    size_t at = 0;
    for (int call = 0; at < stream.size(); ++call) {
      // The probe comes in the middle of the stream, when the decoder already carries state from
      // earlier frames, so any change to that state would alter the output that follows.
      if (probe && call == 10) {
        const auto other = AdtsFrame(ToneBlock(3), 1, 0, 3);
        uint32_t score = 0;
        StreamDescription description{};
        EXPECT_EQ(kAacDecOps.probe(d.handle, other.data(), static_cast<uint32_t>(other.size()), 0, nullptr, 0, &score,
                                   &description),
                  0);
        EXPECT_GE(score, ProbeScoreContent);
        EXPECT_EQ(description.sampleRate, 48000u);
      }
      const Decoded out = DecodeOnce(d.handle, stream.data() + at, static_cast<uint32_t>(stream.size() - at));
      if (out.result != 0) break;
      pcm.insert(pcm.end(), out.pcm.begin(), out.pcm.end());
      at += out.used;
    }
    return pcm;
  };
  const auto plain = run(false);
  // An error ends the loop early in both runs and could leave them equal but short, so the length
  // is checked too. It is 30 frames and not the 31 of the transport test because this loop does
  // not drain the decoder.
  EXPECT_EQ(plain.size(), 30u * 2048);
  EXPECT_TRUE(run(true) == plain);
}

// Three ADTS frames of one payload.
std::vector<uint8_t> ThreeFrames(const std::vector<uint8_t>& payload, int channelConfig) {
  std::vector<uint8_t> three;
  for (int i = 0; i < 3; ++i) {
    const auto frame = AdtsFrame(payload, channelConfig);
    three.insert(three.end(), frame.begin(), frame.end());
  }
  return three;
}

TEST(AacProbe, ScoresConsecutiveAdtsFrames) {
  const auto three = ThreeFrames(ToneBlock(3), 1);
  Opened d;
  Open(d, Config(), three);
  ASSERT_EQ(d.result, 0);
  uint32_t score = 0;
  StreamDescription description{};
  ASSERT_EQ(kAacDecOps.probe(d.handle, three.data(), static_cast<uint32_t>(three.size()), 2, u".adts", 0, &score,
                             &description),
            0);
  // 0x7FFF lies within 0xFFFF and adds nothing to it, so the score is 0x3FFFF, with the three
  // frames counted above bit 16.
  EXPECT_EQ(score, 0xFFFFu | 3u << 16 | 0x7FFFu);
  EXPECT_EQ(description.size, 0u);  // a 304-byte record gets no tail
  AacDecStreamDescription full{};
  // The size tells the probe how much room the record has; with the full size set it also fills
  // the AAC fields behind the common part.
  full.common.size = sizeof full;
  ASSERT_EQ(kAacDecOps.probe(d.handle, three.data(), static_cast<uint32_t>(three.size()), 0, nullptr, 0, &score,
                             &full.common),
            0);
  EXPECT_EQ(full.streamKind, 2u);
  EXPECT_EQ(full.coreRate, 44100u);
  EXPECT_EQ(full.headerBytes, 7u);
  // Three bytes are less than an ADTS header, so no frame can be counted and the score rests on
  // the name.
  EXPECT_EQ(kAacDecOps.probe(d.handle, three.data(), 3, 1, u".adts", 0, &score, &description), 0);
  EXPECT_EQ(score, 0x7FFFu);
}

TEST(AacProbe, ScoresAdtsFramesThatCarryAProgramConfig) {
  // Channel configuration 0: each frame's payload opens with a program config element of one front channel.
  BitWriter pce;
  pce.Put(5, 3);  // PCE
  pce.Put(0, 4);
  // Object type 1 is LC in this two-bit field, and the index 4 after it is 44.1 kHz.
  pce.Put(1, 2);
  pce.Put(4, 4);
  pce.Put(1, 4);  // one front element
  pce.Put(0, 20);
  pce.Put(0, 3);
  pce.Put(0, 5);  // an SCE with tag 0
  // The comment length comes after the alignment; its byte of 0 means no comment, and the tone
  // block starts on the next byte.
  pce.Align();
  pce.Put(0, 8);
  std::vector<uint8_t> payload = pce.bytes;
  const auto block = ToneBlock(3);
  payload.insert(payload.end(), block.begin(), block.end());
  const auto three = ThreeFrames(payload, 0);
  Opened d;
  Open(d, Config(), three);
  ASSERT_EQ(d.result, 0);
  uint32_t score = 0;
  StreamDescription description{};
  ASSERT_EQ(kAacDecOps.probe(d.handle, three.data(), static_cast<uint32_t>(three.size()), 0, nullptr, 0, &score,
                             &description),
            0);
  EXPECT_EQ(score, 0xFFFFu | 3u << 16);
  // Channel configuration 0 gives no channel count in the header, so the count has to come from
  // the payload.
  EXPECT_EQ(description.codedChannels, 1u);
}

}  // namespace
}  // namespace zkaudec::aac::testing

namespace zkaudec::aac::testing {
namespace {

TEST(AacDecode, SbrStateThatCannotBeAllocatedConsumesNothing) {
  std::string error;
  const auto c = StreamCase::Load(std::string(ZKAUDEC_TEST_DATA) + "/aac/he_complex.case", &error);
  ASSERT_TRUE(c) << error;
  const auto record = c->Config(c->setup.data());
  static const CodecOpenDefaults kDefaults{{32, 256, 0, 0, 1, 0, 0, 0}};
  void* handle = nullptr;
  ASSERT_EQ(
      kAacDecOps.open(&handle, &kDefaults, record.data(), c->setup.data(), static_cast<uint32_t>(c->setup.size())), 0);
  const auto& in = c->input;
  // The first frame carries SBR data: its state is made then.
  zkaudec::testing::FailAllocationsAfter(0);
  const Decoded refused = DecodeOnce(handle, in.data(), static_cast<uint32_t>(in.size()));
  // Allocations work again before the checks, because a failing expectation builds its message on
  // the heap.
  zkaudec::testing::AllowAllocations();
  EXPECT_EQ(refused.result, E_OUTOFMEMORY);
  EXPECT_EQ(refused.used, 0u);
  EXPECT_EQ(refused.written, 0u);
  // Since nothing was consumed, the same input goes to the same handle again, and now the state
  // can be made.
  const Decoded next = DecodeOnce(handle, in.data(), static_cast<uint32_t>(in.size()));
  EXPECT_EQ(next.result, 0);
  EXPECT_GT(next.used, 0u);
  // SBR doubles the 1024 samples of a frame to 2048, here for two channels of 2 bytes each.
  EXPECT_EQ(next.written, 2048u * 2 * 2);
  kAacDecOps.close(handle);
}

TEST(AacOpen, EveryFailedAllocationLeavesNothingBehind) {
  const std::vector<uint8_t> asc = {0x12, 0x10};
  Config c = StereoOutput();
  c.record.configBytes = 2;
  c.record.audioSpecificConfig = asc.data();
  c.record.dynamicRange = 1;
  const size_t before = zkaudec::testing::LiveBlocks();
  // Each round lets one more allocation through before the failure, so every allocation that Open
  // makes gets its turn to fail. The round in which Open succeeds ends the loop.
  for (int successes = 0;; ++successes) {
    zkaudec::testing::FailAllocationsAfter(successes);
    Opened d;
    Open(d, c, asc);
    zkaudec::testing::AllowAllocations();
    if (d.result == 0) break;
    EXPECT_TRUE(d.result == E_OUTOFMEMORY || d.result == E_FAIL) << successes;
    // The count is taken while d is still in scope, so Open itself must have released what it
    // took.
    EXPECT_EQ(zkaudec::testing::LiveBlocks(), before) << successes;
    // This bound ends the loop if Open never succeeds.
    ASSERT_LT(successes, 50);
  }
  // The break has taken d out of scope, so this count covers the release of the successful open.
  EXPECT_EQ(zkaudec::testing::LiveBlocks(), before);
}

}  // namespace
}  // namespace zkaudec::aac::testing
