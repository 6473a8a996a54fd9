/*
 * Checks MS ADPCM decoding at two levels: single codes through MsAdpcmDecDecodeCode on a hand-set
 * channel, and whole blocks through a decoder opened from a configuration record. Expected samples
 * come from worked arithmetic or, for stereo, from a small reference decoder that runs over the
 * same nibbles. The remaining tests pin error codes, the replacement of the configuration on an
 * open decoder, and the answers to parameter queries and probes.
 */
#include "decoders/pcm_adpcm/msadpcm/block.h"
#include "decoders/pcm_adpcm/tests/adpcm_test_support.h"

#include <zkaudec/msadpcm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zkaudec::testing {
namespace {

// The leading 20 is the record's own size in bytes, which AnswersItsQueries reads back; the last
// field is the 4 bits of a code.
MsAdpcmDecConfig Config(uint32_t channels, uint32_t blockAlign) { return {20, 22050, channels, blockAlign, 4}; }

// A mono block: predictor index, delta, sample 1, sample 2, then the data bytes.
Bytes MonoBlock(uint8_t predictor, int16_t delta, int16_t sample1, int16_t sample2, const Bytes& data) {
  Bytes block = {predictor};
  // Each value goes low byte first, so the header is 1 + 3 x 2 = 7 bytes long.
  for (int16_t value : {delta, sample1, sample2}) block.insert(block.end(), {uint8_t(value), uint8_t(value >> 8)});
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

TEST(MsAdpcmBlocks, AdaptsTheStep) {
  // Predictor 0 (coefficients 256 and 0 in the format's scale): the prediction is sample 1.
  MsAdpcmDecChannel channel = {64, 16, 1000, 0};
  // Code 8 is -8 as a signed nibble, so the step of 16 takes 8 x 16 = 128 from the prediction.
  EXPECT_EQ(MsAdpcmDecDecodeCode(channel, 0x8), 1000 - 128);
  EXPECT_EQ(channel.delta, 48);  // (768 x 16) >> 8
  EXPECT_EQ(channel.sample2, 1000);
  channel = {64, 16, 1000, 0};
  EXPECT_EQ(MsAdpcmDecDecodeCode(channel, 0x0), 1000);
  EXPECT_EQ(channel.delta, 16);  // (230 x 16) >> 8 is 14, raised to 16
  // The adapted step is cut to 16 bits before the floor: 71953 becomes 6417, and 47968 a negative step.
  channel = {64, 30000, 32000, 0};
  // 32000 + 7 x 30000 is far above the 16-bit range, so the sample saturates, while the step
  // wraps: (614 x 30000) >> 8 = 71953, less 65536, is 6417.
  EXPECT_EQ(MsAdpcmDecDecodeCode(channel, 0x7), 32767);
  EXPECT_EQ(channel.delta, 6417);
  channel = {64, 20000, 0, 0};
  EXPECT_EQ(MsAdpcmDecDecodeCode(channel, 0x7), 32767);
  EXPECT_EQ(channel.delta, 16);
}

TEST(MsAdpcmDecoder, DecodesAMonoBlock) {
  const MsAdpcmDecConfig config = Config(1, 256);
  OpenDecoder decoder(IID_MsAdpcmDecoder, &config);
  // The 249 data bytes hold 498 codes; with the two header samples that makes 500 samples, which
  // fill the 1000 bytes of output exactly.
  const Decoded decoded = decoder.Decode(MonoBlock(1, 20, 300, 200, Bytes(249, 0x1F)), 1000);
  ASSERT_EQ(decoded.result, S_OK);
  EXPECT_EQ(decoded.used, 256u);
  EXPECT_EQ(decoded.written, 1000u);
  const auto samples = decoded.Samples();
  // The header stores sample 1 first, but sample 2 is the older one and is played first.
  EXPECT_EQ(samples[0], 200);
  EXPECT_EQ(samples[1], 300);
  // Predictor 1 (512, -256): 2 x 300 - 200 = 400, plus the delta 20 for the high nibble 1; the delta becomes
  // (230 x 20) >> 8 = 17 and the low nibble, -1, subtracts it from 2 x 420 - 300.
  EXPECT_EQ(samples[2], 420);
  EXPECT_EQ(samples[3], (2 * 420 - 300) - 17);
}

// Every standard predictor in both channels of a stereo block, against the format's own definition: coefficients
// in 1/256 and the adaptation table by the unsigned code, both from the format's description.
TEST(MsAdpcmDecoder, DecodesStereoBlocksWithEachPredictor) {
  static constexpr int kCoefficient1[7] = {256, 512, 0, 192, 240, 460, 392};
  static constexpr int kCoefficient2[7] = {0, -256, 0, 64, 0, -208, -232};
  static constexpr int kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                          768, 614, 512, 409, 307, 230, 230, 230};
  // Reference state for one channel, in plain int so that only the explicit clamp and the int16_t
  // cast narrow a value.
  struct Channel {
    int predictor, delta, sample1, sample2;
    int Decode(unsigned code) {
      // The shift rounds down, where a division by 256 would round toward zero. With predictor 6
      // and samples -5000 and 2500 the sum is -2540000, which gives -9922 and not -9921.
      const int prediction = (sample1 * kCoefficient1[predictor] + sample2 * kCoefficient2[predictor]) >> 8;
      const int signedCode = code & 8 ? int(code) - 16 : int(code);
      const int sample = std::clamp(prediction + delta * signedCode, -32768, 32767);
      // The history shifts before the new sample is stored; in the other order both entries would
      // hold the new sample.
      sample2 = sample1;
      sample1 = sample;
      // The step adapts only after the sample has used it, and the cut to 16 bits comes before the
      // floor of 16.
      delta = std::max(int(int16_t((kAdaptation[code] * delta) >> 8)), 16);
      return sample;
    }
  };
  const MsAdpcmDecConfig config = Config(2, 14 + 40);
  OpenDecoder decoder(IID_MsAdpcmDecoder, &config);
  for (int predictor = 0; predictor < 7; ++predictor) {
    // Pairing predictor p with 6 - p takes each channel through all seven, and the two differ
    // except at 3, so swapped channels would show.
    Channel left = {predictor, 40, 1200, -700}, right = {6 - predictor, 300, -5000, 2500};
    Bytes block = {uint8_t(left.predictor), uint8_t(right.predictor)};
    // Stereo headers interleave field by field, left before right, after the two predictor bytes:
    // 2 + 6 x 2 = 14 bytes.
    for (int value : {left.delta, right.delta, left.sample1, right.sample1, left.sample2, right.sample2})
      block.insert(block.end(), {uint8_t(value), uint8_t(value >> 8)});
    std::vector<int16_t> expected = {int16_t(left.sample2), int16_t(right.sample2), int16_t(left.sample1),
                                     int16_t(right.sample1)};
    for (int i = 0; i < 40; ++i) {
      const uint8_t byte = uint8_t(i * 71 + predictor * 13 + 5);
      block.push_back(byte);
      // The high nibble belongs to the left channel and the low one to the right, so each byte
      // yields one stereo frame.
      expected.push_back(int16_t(left.Decode(byte >> 4)));
      expected.push_back(int16_t(right.Decode(byte & 15)));
    }
    const Decoded decoded = decoder.Decode(block, 4096);
    ASSERT_EQ(decoded.result, S_OK);
    EXPECT_EQ(decoded.Samples(), expected) << "predictor " << predictor;
  }
}

TEST(MsAdpcmDecoder, UsesTheLastPredictorForIndicesBeyondIt) {
  const MsAdpcmDecConfig config = Config(1, 64);
  OpenDecoder decoder(IID_MsAdpcmDecoder, &config);
  Bytes data(57);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 41 + 3);
  const auto six = decoder.Decode(MonoBlock(6, 100, -1200, 900, data), 4096).Samples();
  EXPECT_EQ(decoder.Decode(MonoBlock(9, 100, -1200, 900, data), 4096).Samples(), six);
  // Shows that the data tells predictors apart; without this, the equality above could hold for
  // any index.
  EXPECT_NE(decoder.Decode(MonoBlock(5, 100, -1200, 900, data), 4096).Samples(), six);
}

TEST(MsAdpcmDecoder, RefusesBlocksWithoutDataAndHugeOnes) {
  // Seven bytes are just the mono header, so the record opens but a block has no codes to decode.
  const MsAdpcmDecConfig headerOnly = Config(1, 7);
  OpenDecoder decoder(IID_MsAdpcmDecoder, &headerOnly);
  ASSERT_EQ(decoder.openResult(), S_OK);
  EXPECT_EQ(decoder.Decode(Bytes(7, 0), 4).result, CodecErrBadData);
  EXPECT_EQ(decoder.Decode(Bytes(6, 0), 4).result, CodecErrNeedInput);
  // The same block with one byte less room than its two header samples need reports the output
  // size, so that check comes before the one for missing data.
  EXPECT_EQ(decoder.Decode(Bytes(7, 0), 3).result, CodecErrOutputTooSmall);

  for (const MsAdpcmDecConfig& bad : {Config(1, 1u << 28), Config(0, 256), Config(3, 256)}) {
    OpenDecoder refused(IID_MsAdpcmDecoder, &bad);
    EXPECT_EQ(refused.openResult(), E_INVALIDARG);
    // An open decoder refuses the same records, and the decoder is used again below.
    EXPECT_EQ(decoder.Set(bad), E_INVALIDARG);
  }
  const MsAdpcmDecConfig noRate = {20, 0, 1, 256, 4};
  OpenDecoder refused(IID_MsAdpcmDecoder, &noRate);
  EXPECT_EQ(refused.openResult(), E_INVALIDARG);

  // A good record applies, and the next block decodes.
  ASSERT_EQ(decoder.Set(Config(2, 14 + 10)), S_OK);
  // The predictor bytes are 0x21, or 33, so this block also relies on indices past 6 being
  // accepted.
  const Decoded stereo = decoder.Decode(Bytes(24, 0x21), 4096);
  EXPECT_EQ(stereo.result, S_OK);
  EXPECT_EQ(stereo.written, 2u * 2 * (10 + 2));
}

TEST(MsAdpcmDecoder, AnswersItsQueries) {
  const DecoderApi* api = nullptr;
  ASSERT_EQ(GetDllInterface(&IID_MsAdpcmDecoder, &api), S_OK);
  BufferRequirements requirements{};
  // With no instance the answer is a default; 20 is the room offered, and the pointer for the
  // returned size may be null.
  ASSERT_EQ(api->DecoderGetParam(nullptr, CodecParamBufferRequirements, &requirements, 20, nullptr), S_OK);
  EXPECT_EQ(requirements.size, 20u);
  EXPECT_EQ(requirements.inputBytes, 1024u);
  // A mono block of 1024 bytes gives 2 + 2 x 1017 = 2036 samples, or 4072 bytes.
  EXPECT_EQ(requirements.outputBytes, 4072u);
  EXPECT_EQ(requirements.auxBytes, 1024u);

  const MsAdpcmDecConfig config = Config(2, 2048);
  OpenDecoder decoder(IID_MsAdpcmDecoder, &config);
  ASSERT_EQ(decoder.Get(CodecParamBufferRequirements, requirements), S_OK);
  EXPECT_EQ(requirements.inputBytes, 2048u);
  // In stereo, 2048 - 14 = 2034 data bytes give 2034 + 2 frames of 4 bytes.
  EXPECT_EQ(requirements.outputBytes, 8144u);
  MsAdpcmDecConfig record{};
  ASSERT_EQ(decoder.Get(CodecParamFormat, record), S_OK);
  EXPECT_EQ(record.size, 20u);
  EXPECT_EQ(record.blockAlign, 2048u);
  StreamDescription description{};
  ASSERT_EQ(decoder.Get(CodecParamStreamDescription, description), S_OK);
  EXPECT_EQ(description.size, 304u);
  EXPECT_EQ(description.bitRate, 4u * 2 * 22050);
  EXPECT_STREQ(description.codecName, "MSADPCM");
  EXPECT_STREQ(description.formatText, "2@22.050000KHz");

  uint32_t score = 0;
  const uint8_t data[4] = {};
  // Filling the record first proves that the probe itself writes the size and the empty name.
  std::memset(&description, 0x33, sizeof description);
  ASSERT_EQ(api->DecoderProbe(decoder.instance(), data, 4, 0, u".wav", 0, &score, &description), S_OK);
  EXPECT_EQ(score, ProbeScoreExtension);
  EXPECT_EQ(description.size, 304u);
  EXPECT_EQ(description.codecName[0], 0);
  EXPECT_EQ(api->DecoderProbe(decoder.instance(), data, 4, 0, nullptr, 0, &score, &description), E_POINTER);
}

}  // namespace
}  // namespace zkaudec::testing
