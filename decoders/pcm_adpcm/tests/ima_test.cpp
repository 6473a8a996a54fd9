#include "decoders/pcm_adpcm/ima_step/step_decoder.h"
#include "decoders/pcm_adpcm/tests/adpcm_test_support.h"

#include <zkaudec/ima.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zkaudec::testing {
namespace {

// The IMA definition of a 4-bit code's difference, term by term.
int32_t ImaDifference4(int32_t step, unsigned code) {
  int32_t difference = step >> 3;
  if (code & 4) difference += step;
  if (code & 2) difference += step >> 1;
  if (code & 1) difference += step >> 2;
  return code & 8 ? -difference : difference;
}

// The IMA definition of a 3-bit code's difference.
int32_t ImaDifference3(int32_t step, unsigned code) {
  int32_t difference = step >> 2;
  if (code & 2) difference += step;
  if (code & 1) difference += step >> 1;
  return code & 4 ? -difference : difference;
}

TEST(StepAdpcm, DifferencesAreImasForEveryStep) {
  for (int32_t step : kStepAdpcmSteps) {
    for (unsigned code = 0; code < 16; ++code)
      ASSERT_EQ(StepAdpcmDifference(4, step, code), ImaDifference4(step, code));
    for (unsigned code = 0; code < 8; ++code) ASSERT_EQ(StepAdpcmDifference(3, step, code), ImaDifference3(step, code));
  }
}

TEST(StepAdpcm, DecodesSaturatesAndMovesTheIndex) {
  StepAdpcmChannel channel = {0, 0};
  EXPECT_EQ(StepAdpcmDecode(channel, kStepAdpcm4, 0x7), 11);  // 0 + 7 + 3 + 1
  EXPECT_EQ(channel.index, 8);
  channel = {-32760, kStepIndexMax};
  EXPECT_EQ(StepAdpcmDecode(channel, kStepAdpcm4, 0xF), -32768);
  EXPECT_EQ(channel.index, kStepIndexMax);
  channel = {32000, 0};
  EXPECT_EQ(StepAdpcmDecode(channel, kStepAdpcm4, 0x0), 32000);  // 7 >> 3 is 0
  EXPECT_EQ(channel.index, 0);
  constexpr auto table2 = MakeStepAdpcmTable<2>({-1, 2});
  channel = {0, 0};
  EXPECT_EQ(StepAdpcmDecode(channel, table2, 0x1), 10);  // 7 + 3
  EXPECT_EQ(channel.index, 2);
}

// A block: per channel a 4-byte header (sample, step index, a byte not read), then the data bytes.
Bytes Block(std::initializer_list<std::pair<int16_t, uint8_t>> headers, const Bytes& data) {
  Bytes block;
  for (const auto& [sample, index] : headers) {
    block.insert(block.end(), {uint8_t(sample), uint8_t(uint16_t(sample) >> 8), index, 0xEE});
  }
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

ImaDecConfig Config(uint32_t channels, uint32_t blockAlign, uint32_t bits, uint32_t outputChannels,
                    uint32_t samplesPerBlock = 0) {
  return {28, channels, 8000, blockAlign, bits, outputChannels, samplesPerBlock};
}

TEST(ImaDecoder, RefusesBlocksThatCannotHoldTheirHeadersOrSizes) {
  for (const ImaDecConfig& config : {Config(1, 3, 4, 1), Config(2, 7, 4, 2), Config(1, 1u << 28, 3, 2),
                                     Config(1, 256, 0, 1), Config(1, 256, 4, 0), Config(1, 0, 4, 1)}) {
    OpenDecoder decoder(IID_ImaDecoder, &config);
    EXPECT_EQ(decoder.openResult(), E_INVALIDARG) << config.channels << " " << config.blockAlign;
  }
  const ImaDecConfig smallest = Config(1, 4, 4, 1);
  OpenDecoder decoder(IID_ImaDecoder, &smallest);
  ASSERT_EQ(decoder.openResult(), S_OK);
  const Decoded decoded = decoder.Decode(Block({{1234, 0}}, {}), 2);
  EXPECT_EQ(decoded.result, S_OK);
  EXPECT_EQ(decoded.Samples(), std::vector<int16_t>{1234});
}

// The output covers every code the block's size promises; what its whole words cannot hold is zero.
TEST(ImaDecoder, ZeroesWhatTheBlockCannotHold) {
  struct Row {
    uint32_t channels, blockAlign, bits, outputChannels, reported, decoded;
  };
  const Row rows[] = {
      {1, 10, 4, 1, 13, 9},   // 6 data bytes: 12 codes promised, one whole word of 8
      {1, 10, 4, 2, 26, 18},  // the same spread to stereo
      {2, 16, 3, 2, 23, 22},  // 8 data bytes: 21 codes promised, 10 a channel
      {1, 11, 3, 1, 19, 11},  // 7 data bytes: 18 codes promised, one word of 10
  };
  for (const Row& row : rows) {
    const ImaDecConfig config = Config(row.channels, row.blockAlign, row.bits, row.outputChannels);
    OpenDecoder decoder(IID_ImaDecoder, &config);
    Bytes block = row.channels == 1 ? Block({{100, 20}}, {}) : Block({{100, 20}, {-100, 20}}, {});
    block.resize(row.blockAlign, 0x99);
    const Decoded decoded = decoder.Decode(block, 4096);
    ASSERT_EQ(decoded.result, S_OK);
    const auto samples = decoded.Samples();
    ASSERT_EQ(samples.size(), row.reported) << row.blockAlign;
    EXPECT_TRUE(std::none_of(samples.begin(), samples.begin() + row.decoded, [](int16_t s) { return s == 0; }));
    EXPECT_TRUE(std::all_of(samples.begin() + row.decoded, samples.end(), [](int16_t s) { return s == 0; }));
    StreamDescription description{};
    ASSERT_EQ(decoder.Get(CodecParamStreamDescription, description), S_OK);
    EXPECT_EQ(description.outputFrameBytes, decoded.written);
  }
}

// Mono to stereo spreads every decoded sample, whatever the configuration says a block holds.
TEST(ImaDecoder, SpreadsEverySampleToStereo) {
  const ImaDecConfig mono = Config(1, 256, 4, 1), spread = Config(1, 256, 4, 2, 10);
  Bytes block = Block({{-5000, 40}}, {});
  for (int i = 0; block.size() < 256; ++i) block.push_back(uint8_t(i * 73 + 5));
  OpenDecoder plain(IID_ImaDecoder, &mono), doubled(IID_ImaDecoder, &spread);
  const auto once = plain.Decode(block, 4096).Samples();
  const auto twice = doubled.Decode(block, 4096).Samples();
  ASSERT_EQ(once.size(), 505u);
  ASSERT_EQ(twice.size(), 1010u);
  for (size_t i = 0; i < once.size(); ++i) {
    ASSERT_EQ(twice[2 * i], once[i]) << i;
    ASSERT_EQ(twice[2 * i + 1], once[i]) << i;
  }
}

// Four-bit codes: the low nibble of each byte before the high one, each channel through its own words. Code 7 from
// step index 0 (step 7) adds 7 + 3 + 1 and moves to index 8 (step 16); each code 0 then adds step >> 3 and steps
// the index down: 16, 14, 13, 12, 11, 10, 9 add 2, 1, 1, 1, 1, 1, 1.
TEST(ImaDecoder, FourBitCodesTakeTheLowNibbleFirst) {
  const ImaDecConfig mono = Config(1, 8, 4, 1), stereo = Config(2, 16, 4, 2);
  OpenDecoder one(IID_ImaDecoder, &mono), two(IID_ImaDecoder, &stereo);
  EXPECT_EQ(one.Decode(Block({{0, 0}}, {0x07, 0, 0, 0}), 4096).Samples(),
            (std::vector<int16_t>{0, 11, 13, 14, 15, 16, 17, 18, 19}));
  // The right channel's word has the code in its high nibble: a code 0 at step 7 (adding nothing) comes first.
  EXPECT_EQ(two.Decode(Block({{0, 0}, {100, 0}}, {0x07, 0, 0, 0, 0x70, 0, 0, 0}), 4096).Samples(),
            (std::vector<int16_t>{0, 100, 11, 100, 13, 111, 14, 113, 15, 114, 16, 115, 17, 116, 18, 117, 19, 118}));
}

// Three-bit codes run LSB first through each channel's own words (which alternate in stereo), straddling their
// edges. Blocks of 7 and 8 words a channel take whole runs of three words and the one or two words after them; the
// expectation decodes the stream bit by bit with IMA's 3-bit differences and index steps -1, -1, 1, 2.
TEST(ImaDecoder, ThreeBitCodesRunAcrossTheWordsOfTheirChannel) {
  for (const uint32_t channels : {1u, 2u}) {
    const uint32_t words = channels == 1 ? 7 : 8, blockAlign = channels * (4 + 4 * words);
    Bytes block = channels == 1 ? Block({{-300, 30}}, {}) : Block({{-300, 30}, {2000, 55}}, {});
    for (uint32_t i = 0; block.size() < blockAlign; ++i) block.push_back(uint8_t(i * 89 + 17 + (i >> 3)));
    const ImaDecConfig config = Config(channels, blockAlign, 3, channels);
    OpenDecoder decoder(IID_ImaDecoder, &config);
    const auto samples = decoder.Decode(block, 4096).Samples();
    const uint32_t codes = words * 32 / 3;
    ASSERT_EQ(samples.size(), channels * (codes + 1));
    for (uint32_t c = 0; c < channels; ++c) {
      int32_t predictor = int16_t(block[4 * c] | block[4 * c + 1] << 8), index = block[4 * c + 2];
      EXPECT_EQ(samples[c], predictor);
      for (uint32_t k = 0; k < codes; ++k) {
        unsigned code = 0;
        for (uint32_t b = 0; b < 3; ++b) {
          const uint32_t bit = 3 * k + b, byte = 4 * channels + 4 * (channels * (bit / 32) + c) + bit % 32 / 8;
          code |= (block[byte] >> (bit % 8) & 1u) << b;
        }
        predictor = std::clamp(predictor + ImaDifference3(kStepAdpcmSteps[index], code), -32768, 32767);
        index = std::clamp(index + (code & 2 ? int(code & 1) + 1 : -1), 0, 88);
        ASSERT_EQ(samples[channels * (k + 1) + c], predictor) << channels << " " << c << " " << k;
      }
    }
  }
}

TEST(ImaDecoder, ReportsTheChannelsItWrites) {
  struct Row {
    uint32_t channels, outputChannels, reported;
  };
  for (const Row& row : {Row{2, 1, 2}, Row{1, 2, 2}, Row{1, 1, 1}, Row{1, 7, 2}, Row{5, 1, 2}}) {
    const ImaDecConfig config = Config(row.channels, 256, 4, row.outputChannels);
    OpenDecoder decoder(IID_ImaDecoder, &config);
    StreamDescription description{};
    ASSERT_EQ(decoder.Get(CodecParamStreamDescription, description), S_OK);
    EXPECT_EQ(description.channels, row.reported);
    EXPECT_EQ(description.codedChannels, row.channels == 1 ? 1u : 2u);
    EXPECT_EQ(description.outputFrameBytes, 2 * row.reported * (row.channels == 1 ? 505u : 249u));
    EXPECT_STREQ(description.codecName, "IMA ADPCM");
  }
}

TEST(ImaDecoder, SilencesABlockWithABadStepIndexAndGoesOn) {
  const ImaDecConfig config = Config(2, 16, 4, 2);
  OpenDecoder decoder(IID_ImaDecoder, &config);
  const Bytes bad = Block({{100, 20}, {100, 89}}, Bytes(8, 0x12));
  const Decoded silenced = decoder.Decode(bad, 100);
  EXPECT_EQ(silenced.result, S_OK);
  EXPECT_EQ(silenced.used, 16u);
  EXPECT_EQ(silenced.written, 36u);
  EXPECT_EQ(silenced.output, Bytes(100, 0));
  const Decoded next = decoder.Decode(Block({{100, 20}, {100, 21}}, Bytes(8, 0x12)), 100);
  EXPECT_EQ(next.Samples()[0], 100);
}

TEST(ImaDecoder, AsksForAWholeBlockAndRoomForIt) {
  const ImaDecConfig config = Config(1, 256, 4, 1);
  OpenDecoder decoder(IID_ImaDecoder, &config);
  EXPECT_EQ(decoder.Decode(Bytes(255, 0), 4096).result, CodecErrNeedInput);
  EXPECT_EQ(decoder.Decode(Bytes(), 4096).result, CodecErrNeedInput);
  const Decoded tooSmall = decoder.Decode(Bytes(256, 0), 1009);
  EXPECT_EQ(tooSmall.result, CodecErrOutputTooSmall);
  EXPECT_EQ(tooSmall.used, 0u);
  EXPECT_EQ(tooSmall.flags, 0u);
  EXPECT_EQ(decoder.Decode(Bytes(300, 0), 1010).used, 256u);
}

// The advertised output holds any block of the advertised input, however it is coded.
TEST(ImaDecoder, AdvertisedSizesFitEachOther) {
  BufferRequirements requirements{};
  uint32_t size = 0;
  const DecoderApi* api = nullptr;
  ASSERT_EQ(GetDllInterface(&IID_ImaDecoder, &api), S_OK);
  ASSERT_EQ(api->DecoderGetParam(nullptr, CodecParamBufferRequirements, &requirements, sizeof requirements, &size),
            S_OK);
  for (uint32_t channels : {1u, 2u}) {
    for (uint32_t bits : {3u, 4u}) {
      const ImaDecConfig config = Config(channels, requirements.inputBytes, bits, 2);
      OpenDecoder decoder(IID_ImaDecoder, &config);
      EXPECT_EQ(decoder.Decode(Bytes(requirements.inputBytes, 0), requirements.outputBytes).result, S_OK)
          << channels << " channels, " << bits << " bits";
    }
  }
}

TEST(ImaDecoder, ProbesByName) {
  const ImaDecConfig config = Config(1, 256, 4, 1);
  OpenDecoder decoder(IID_ImaDecoder, &config);
  const uint8_t data[4] = {};
  uint32_t score = 0;
  StreamDescription description{};
  description.formatText[0] = 'x';
  ASSERT_EQ(decoder.api().DecoderProbe(decoder.instance(), data, 4, 1, u".wav", 0, &score, &description), S_OK);
  EXPECT_EQ(score, ProbeScoreExtension);
  EXPECT_STREQ(description.codecName, "IMA ADPCM");
  EXPECT_EQ(description.formatText[0], 0);
  EXPECT_EQ(decoder.api().DecoderProbe(decoder.instance(), data, 4, 0, nullptr, 0, &score, &description), S_OK);
  EXPECT_EQ(score, 0u);
  EXPECT_EQ(decoder.api().DecoderProbe(decoder.instance(), data, 4, 1, nullptr, 0, &score, &description), E_POINTER);
}

}  // namespace
}  // namespace zkaudec::testing
