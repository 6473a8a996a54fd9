#include "decoders/pcm_adpcm/tests/adpcm_test_support.h"

#include <zkaudec/swfadpcm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zkaudec::testing {
namespace {

SwfAdpcmDecConfig Config(uint32_t rate, uint32_t channels) { return {12, rate, channels}; }

// A packet header per channel: the 16-bit sample and the 6-bit step index.
void Header(MsbWriter& writer, std::initializer_list<int16_t> samples, uint32_t index) {
  for (int16_t sample : samples) {
    writer.Put(uint16_t(sample), 16);
    writer.Put(index, 6);
  }
}

TEST(SwfAdpcmDecoder, RefusesRatesAndChannelCountsItCannotPlay) {
  for (const SwfAdpcmDecConfig& bad : {Config(5512, 1), Config(44100, 0), Config(44100, 3), Config(8000, 2)}) {
    OpenDecoder decoder(IID_SwfAdpcmDecoder, &bad);
    EXPECT_EQ(decoder.openResult(), E_INVALIDARG) << bad.sampleRate << " " << bad.channels;
  }
  const SwfAdpcmDecConfig config = Config(22050, 1);
  OpenDecoder decoder(IID_SwfAdpcmDecoder, &config);
  EXPECT_EQ(decoder.Set(Config(22050, 0)), E_INVALIDARG);
  EXPECT_EQ(decoder.Set(Config(8000, 2)), S_OK);  // the rate is not checked here
  SwfAdpcmDecConfig record{};
  ASSERT_EQ(decoder.Get(CodecParamFormat, record), S_OK);
  EXPECT_EQ(record.sampleRate, 8000u);
  EXPECT_EQ(record.channels, 2u);
}

TEST(SwfAdpcmDecoder, DecodesCodesOfEachSize) {
  struct Row {
    uint32_t bits, code, index;
    int16_t start, sample;
  };
  // From step index 0 (step 7) and 63 (3024, whose five-bit code moves by 3024 + 1512 + 756 + 378 + 189).
  const Row rows[] = {{2, 0b01, 0, 0, 10},
                      {2, 0b11, 0, 0, -10},
                      {3, 0b011, 0, 0, 7 + 3 + 1},
                      {4, 0b0111, 0, 0, 11},
                      {5, 0b11111, 63, -30000, -32768},
                      {5, 0b01111, 63, 30000, 32767},
                      {5, 0b00000, 63, 0, 189}};
  for (const Row& row : rows) {
    const SwfAdpcmDecConfig config = Config(44100, 1);
    OpenDecoder decoder(IID_SwfAdpcmDecoder, &config);
    MsbWriter writer;
    writer.Put(row.bits - 2, 2);
    Header(writer, {row.start}, row.index);
    writer.Put(row.code, int(row.bits));
    const Decoded decoded = decoder.Decode(writer.bytes(), 8192);
    ASSERT_EQ(decoded.result, S_OK);
    ASSERT_GE(decoded.Samples().size(), 2u);
    EXPECT_EQ(decoded.Samples()[1], row.sample) << row.bits << " bits, code " << row.code;

    // In stereo the right channel's code follows the left one's; here it mirrors it, sign bit and start flipped.
    const SwfAdpcmDecConfig stereo = Config(44100, 2);
    OpenDecoder pair(IID_SwfAdpcmDecoder, &stereo);
    MsbWriter both;
    both.Put(row.bits - 2, 2);
    Header(both, {row.start, int16_t(-row.start)}, row.index);
    both.Put(row.code, int(row.bits));
    both.Put(row.code ^ 1u << (row.bits - 1), int(row.bits));
    const auto samples = pair.Decode(both.bytes(), 16384).Samples();
    ASSERT_GE(samples.size(), 4u);
    EXPECT_EQ(samples[2], row.sample) << row.bits << " bits, code " << row.code;
    EXPECT_EQ(samples[3], row.sample == 32767 ? -32768 : std::min(-row.sample, 32767)) << row.bits << " bits";
  }
}

// Each code size's index table: a code of magnitude m from index i leaves the step that a packet starting at index
// i + table[m] (limited to 0 to 88) has. The probe after it, all magnitude bits set, moves the sample by an amount
// that grows with the step, so equal moves mean equal steps.
TEST(SwfAdpcmDecoder, EachCodeMovesTheStepIndexByItsSizesTable) {
  const std::vector<std::vector<int>> tables = {{-1, 2},
                                                {-1, -1, 2, 4},
                                                {-1, -1, -1, -1, 2, 4, 6, 8},
                                                {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16}};
  const SwfAdpcmDecConfig config = Config(44100, 1);
  OpenDecoder decoder(IID_SwfAdpcmDecoder, &config);
  // The move of the sample by the probe code, after the codes `before` from sample 0 at `index`.
  const auto probeMove = [&](uint32_t bits, uint32_t index, std::initializer_list<uint32_t> before) {
    MsbWriter writer;
    writer.Put(bits - 2, 2);
    Header(writer, {0}, index);
    for (uint32_t code : before) writer.Put(code, int(bits));
    writer.Put((1u << (bits - 1)) - 1, int(bits));
    const auto samples = decoder.Decode(writer.bytes(), 8192).Samples();
    return samples.at(before.size() + 1) - samples.at(before.size());
  };
  for (uint32_t bits = 2; bits <= 5; ++bits) {
    const std::vector<int>& table = tables[bits - 2];
    for (uint32_t magnitude = 0; magnitude < table.size(); ++magnitude) {
      for (const int index : {0, 20, 40}) {
        const int next = std::clamp(index + table[magnitude], 0, 88);
        // Positive and negative codes of one magnitude move the index alike.
        const uint32_t negative = magnitude | 1u << (bits - 1);
        EXPECT_EQ(probeMove(bits, index, {magnitude}), probeMove(bits, next, {}))
            << bits << " bits, magnitude " << magnitude << ", index " << index;
        EXPECT_EQ(probeMove(bits, index, {negative}), probeMove(bits, next, {}))
            << bits << " bits, magnitude " << magnitude << ", index " << index;
      }
    }
  }
}

TEST(SwfAdpcmDecoder, TakesShortPacketsWhole) {
  const SwfAdpcmDecConfig config = Config(44100, 2);
  OpenDecoder decoder(IID_SwfAdpcmDecoder, &config);
  const Decoded decoded = decoder.Decode(Bytes(10, 0x5C), 16384);
  EXPECT_EQ(decoded.result, S_OK);
  EXPECT_EQ(decoded.used, 10u);
  EXPECT_EQ(decoded.written, 24u);  // the headers and 5 code pairs of 3 bits in 80 - 46 bits
  EXPECT_EQ(decoder.Decode(Bytes(2, 0), 16384).result, CodecErrNeedInput);
  EXPECT_EQ(decoder.Decode(Bytes(10, 0), 16383).result, CodecErrOutputTooSmall);
}

// The packets after the first carry a header and codes but no code size; each is decoded while the output has
// room, and the whole input counts as used.
TEST(SwfAdpcmDecoder, DecodesEveryPacketThatFits) {
  MsbWriter writer;
  writer.Put(0, 2);  // 2-bit codes
  Header(writer, {100}, 10);
  for (int i = 0; i < 4095; ++i) writer.Put(i % 4, 2);
  Header(writer, {-2000}, 30);
  for (int i = 0; i < 102; ++i) writer.Put(1, 2);  // ending on a byte
  const SwfAdpcmDecConfig config = Config(22050, 1);
  OpenDecoder decoder(IID_SwfAdpcmDecoder, &config);
  const Decoded both = decoder.Decode(writer.bytes(), 16384);
  ASSERT_EQ(both.result, S_OK);
  EXPECT_EQ(both.used, writer.bytes().size());
  ASSERT_EQ(both.written, 2u * (4096 + 103));
  EXPECT_EQ(both.Samples()[0], 100);
  EXPECT_EQ(both.Samples()[4096], -2000);
  EXPECT_GT(both.Samples()[4198], -2000);

  const Decoded first = decoder.Decode(writer.bytes(), 8192 + 1);
  EXPECT_EQ(first.written, 8192u);
  EXPECT_EQ(first.used, writer.bytes().size());
}

TEST(SwfAdpcmDecoder, AsksForAWholePacket) {
  const DecoderApi* api = nullptr;
  ASSERT_EQ(GetDllInterface(&IID_SwfAdpcmDecoder, &api), S_OK);
  BufferRequirements requirements{};
  ASSERT_EQ(api->DecoderGetParam(nullptr, CodecParamBufferRequirements, &requirements, 20, nullptr), S_OK);
  EXPECT_EQ(requirements.inputBytes, (20497u * 2 + 9) >> 3);
  EXPECT_EQ(requirements.outputBytes, 16384u);
  for (uint32_t channels = 1; channels <= 2; ++channels) {
    const SwfAdpcmDecConfig config = Config(11025, channels);
    OpenDecoder decoder(IID_SwfAdpcmDecoder, &config);
    ASSERT_EQ(decoder.Get(CodecParamBufferRequirements, requirements), S_OK);
    EXPECT_EQ(requirements.inputBytes, (20497 * channels + 9) >> 3);
    // A whole packet of 5-bit codes in that many bytes gives all its samples.
    Bytes packet(requirements.inputBytes, 0x96);
    packet[0] = 0xC0 | (packet[0] & 0x3F);
    const Decoded decoded = decoder.Decode(packet, requirements.outputBytes);
    EXPECT_EQ(decoded.written, 8192 * channels);
    StreamDescription description{};
    ASSERT_EQ(decoder.Get(CodecParamStreamDescription, description), S_OK);
    EXPECT_EQ(description.codedBitsPerSample, 5u);
    EXPECT_EQ(description.bitRate, 5 * channels * 11025);
    EXPECT_STREQ(description.codecName, "SWFADPCM");
    EXPECT_STREQ(description.formatText, channels == 1 ? "1@11.025000kHz" : "2@11.025000kHz");
  }
}

}  // namespace
}  // namespace zkaudec::testing
