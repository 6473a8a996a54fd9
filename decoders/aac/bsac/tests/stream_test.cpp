// Streams written with the synthetic probabilities, decoded to their quantised spectra and side information,
// and on to PCM: mono and stereo, long and short windows, several layers, a layer limit.
#include "decoders/aac/bsac/syntax.h"
#include "decoders/aac/bsac/tests/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace zkaudec::bsac {
namespace {

using testing::BaseSpec;
using testing::ChooseCbands;
using testing::FrameSpec;
using testing::GroupsOf;
using testing::Stream;
using testing::Synthetic;
using testing::WriteFrame;

TEST(BsacArithmetic, EncoderAndDecoderAgreeOnEveryModel) {
  // Random symbols of every model and random bits of random probabilities, coded and read back; the first
  // symbol reads 30 bits.
  std::mt19937 random(7);
  std::vector<std::pair<const BsacDecCumulativeTable*, int>> symbols;
  std::vector<std::pair<int, int>> bits;
  const BsacDecCumulativeTable* models[] = {&kNoiseFlagModel,       &kMsModel,
                                            &kStereoModel,          &kNoiseSameModel,
                                            &kFirstNoiseModel,      &BsacDecCbandModels[0],
                                            &BsacDecCbandModels[7], &BsacDecScfModels[0],
                                            &BsacDecScfModels[5],   &BsacDecScfModels[7]};
  auto target = std::make_unique<testing::FrameTarget>();
  BsacDecFrameHeader header;
  testing::ArEncoder encoder(*target, header);
  std::vector<int> kinds, values, probabilities;
  int cost = 0;
  for (int i = 0; i < 3000; ++i) {
    const bool symbol = random() % 2 == 0;
    kinds.push_back(symbol ? int(random() % std::size(models)) : -1);
    if (symbol) {
      const BsacDecCumulativeTable& m = *models[kinds.back()];
      values.push_back(int(random() % m.symbols));
      header.maxScf[0] = values.back();  // a scale-factor symbol codes maxScf - scf with scf = 0
      encoder.Symbol(m, {BsacDecSymbolKind::kScf, 0, 0});
      probabilities.push_back(0);
    } else {
      values.push_back(int(random() % 2));
      target->q[0][0] = values.back();
      probabilities.push_back(1 + int(random() % 16383));
      encoder.Bit(uint32_t(probabilities.back()), {BsacDecSymbolKind::kBit, 0, 0, 1});
    }
    cost += encoder.Cost();
  }
  std::vector<uint8_t> code;
  ASSERT_TRUE(encoder.Finish(1 << 20, code));
  std::vector<uint8_t> bytes((code.size() + 7) / 8 + 8, 0);
  for (size_t i = 0; i < code.size(); ++i) bytes[i / 8] |= uint8_t(code[i] << (7 - i % 8));
  BsacDecFrameReader reader;
  aac::AacDecReaderInit(reader.bits, bytes.data(), uint32_t(bytes.size()));
  reader.budget = int32_t(bytes.size() * 8);
  BsacDecArState decoder(reader);
  for (size_t i = 0; i < values.size(); ++i) {
    const int got = kinds[i] >= 0 ? decoder.Symbol(*models[kinds[i]], {BsacDecSymbolKind::kScf})
                                  : decoder.Bit(uint32_t(probabilities[i]), {BsacDecSymbolKind::kBit});
    ASSERT_EQ(got, values[i]) << "symbol " << i;
    if (i == 0) {
      EXPECT_EQ(reader.Used(), 30u);
    }
  }
  EXPECT_EQ(int(reader.Used()), 30 + cost - decoder.Cost());
}

// The decoder's registers worked by hand. All zeros: the first decode reads 30 bits (range 2^30); a 0 of
// probability 4096 leaves 2^28, which is below 2^29 and costs 1 bit, and so does a 0 of 8192 from 2^29. All ones:
// a 1 of 8192 leaves 2^29 (no bits); a 1 of 16000 leaves 2^29 - 16000 x 2^15 = 12582912 (6 bits, down to 2^23);
// the noise-same model's symbol 0 then takes [12288, 16384) of 805306368 / 2^14: 201326592 is left (2 bits);
// and the stereo model's symbol 0, [13926, 16384), leaves 120815616 (3 bits).
TEST(BsacArithmetic, DecodesKnownBitsByTheRules) {
  using K = BsacDecSymbolKind;
  for (const uint8_t fill : {uint8_t(0), uint8_t(0xFF)}) {
    const std::vector<uint8_t> bytes(16, fill);
    BsacDecFrameReader reader;
    aac::AacDecReaderInit(reader.bits, bytes.data(), uint32_t(bytes.size()));
    reader.budget = int32_t(bytes.size() * 8);
    BsacDecArState decoder(reader);
    std::vector<int> got, costs;
    if (fill == 0) {
      for (const uint32_t p : {4096u, 8192u}) {
        got.push_back(decoder.Bit(p, {K::kBit}));
        costs.push_back(decoder.Cost());
      }
      EXPECT_EQ(got, (std::vector<int>{0, 0}));
      EXPECT_EQ(costs, (std::vector<int>{1, 1}));
      EXPECT_EQ(reader.Used(), 31u);
      continue;
    }
    for (const uint32_t p : {8192u, 16000u}) {
      got.push_back(decoder.Bit(p, {K::kBit}));
      costs.push_back(decoder.Cost());
    }
    for (const BsacDecCumulativeTable* model : {&kNoiseSameModel, &kStereoModel}) {
      got.push_back(decoder.Symbol(*model, {K::kStereo}));
      costs.push_back(decoder.Cost());
    }
    EXPECT_EQ(got, (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(costs, (std::vector<int>{0, 6, 2, 3}));
    EXPECT_EQ(reader.Used(), 38u);
  }
}

// Decodes a frame's quantised values through the library's parse.
struct Decoded {
  BsacDecFrame state;
  Result result = 0;
  uint32_t frameBytes = 0;
};

std::unique_ptr<Decoded> DecodeQuantisedFrame(const BsacDecStreamParams& stream, const std::vector<uint8_t>& frame,
                                              int layerLimit = kMaxLayers) {
  auto d = std::make_unique<Decoded>();
  d->state.stream = stream;
  d->state.layerLimit = layerLimit;
  d->result = BsacDecDecodeQuantised(d->state, Synthetic(), frame.data(), uint32_t(frame.size()), d->frameBytes);
  return d;
}

// Bits past frame_length read as zeros for up to 32 bits. A frame that ends with its general header gives the
// layers no bits: the first cband_si (model 7) reads 30 zero bits and takes the last symbol, whose share of 8 in
// 2^14 leaves a range of 2^19 and so costs 10 bits, which the second coding band's symbol reads: 40 bits past the
// end, which is bad data; with one byte more the frame is 32 bits short, which decodes.
TEST(BsacFrames, UpTo32BitsPastTheFrameReadAsZeros) {
  const BsacDecStreamParams stream = Stream(1, 48000);
  auto spec = BaseSpec(stream, kOnlyLong, 13, 2, 0);  // 64 coefficients: two base sublayers
  spec->header.cbandType[0] = 0;
  spec->header.baseScfModel[0] = spec->header.enhScfModel[0] = 0;  // scale factors without symbols
  for (const int extra : {0, 1}) {
    testing::BitWriter w;
    testing::WriteHeader(w, stream, *spec);
    w.Align();
    std::vector<uint8_t> frame = w.bytes;
    frame.resize(frame.size() + size_t(extra), 0);
    const auto bytes = uint32_t(frame.size());
    frame[0] = uint8_t(bytes >> 3);
    frame[1] = uint8_t((frame[1] & 0x1F) | (bytes & 7) << 5);
    auto d = DecodeQuantisedFrame(stream, frame);
    EXPECT_EQ(d->result, extra == 0 ? CodecErrBadData : S_OK) << extra;
  }
}

// Random quantised values in every coefficient below each window's spectral top, and scale factors.
void FillRandom(FrameSpec& spec, const BsacDecStreamParams& stream, uint32_t seed, int largest) {
  std::mt19937 random(seed);
  BsacDecFrameHeader& h = spec.header;
  GroupsOf(h, spec.grouping);
  const bool eightShort = h.windowSequence == kEightShort;
  const int16_t* offsets = eightShort ? stream.shortOffsets : stream.longOffsets;
  for (int ch = 0; ch < stream.channels; ++ch) {
    for (int w = 0; w < (eightShort ? kWindows : 1); ++w) {
      for (int k = 0; k < offsets[h.maxSfb]; ++k) {
        const int v = int(random() % uint32_t(2 * largest + 1)) - largest;
        if (eightShort) {
          testing::SetShort(spec.target, h, ch, w, k, v);
        } else {
          spec.target.q[ch][k] = v;
        }
      }
    }
    for (int e = 0; e < h.groups * h.maxSfb; ++e) spec.target.scf[ch][e] = 100 + int(random() % 20);
  }
  ChooseCbands(spec.target, stream, h);
}

struct RoundTrip {
  const char* name;
  int channels, rate, frameLength;
  uint8_t sequence;
  uint32_t grouping;
  int maxSfb, baseBand, topLayer, msMaskPresent, largest;
};

class BsacRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(BsacRoundTrip, QuantisedSpectrumAndSideInformation) {
  const RoundTrip& c = GetParam();
  const BsacDecStreamParams stream = Stream(c.channels, c.rate, c.frameLength);
  auto spec = BaseSpec(stream, c.sequence, c.maxSfb, c.baseBand, c.topLayer);
  spec->grouping = c.grouping;
  spec->header.msMaskPresent = c.msMaskPresent;
  FillRandom(*spec, stream, 11, c.largest);
  BsacDecFrameHeader& h = spec->header;
  // Stereo symbols: ms_mask_present 1 codes 0 or 1; 3 codes 0 to 3, where 2 and 3 make channel 1 an intensity
  // band whose entry is its is_position.
  for (int e = 0; c.channels == 2 && e < h.groups * h.maxSfb; ++e) {
    if (c.msMaskPresent == 1) spec->target.stereo[e] = e % 2;
    if (c.msMaskPresent == 3) {
      spec->target.stereo[e] = e % 4;
      if (e % 4 >= 2) spec->target.scf[1][e] = (e % 7) - 3;
    }
  }
  const std::vector<uint8_t> frame = WriteFrame(stream, *spec);
  auto d = DecodeQuantisedFrame(stream, frame);
  ASSERT_EQ(d->result, S_OK);
  EXPECT_EQ(d->frameBytes, frame.size());
  EXPECT_EQ(d->state.header.maxSfb, c.maxSfb);
  EXPECT_EQ(d->state.header.msAll, c.msMaskPresent == 2);  // every band, whatever the layers say
  EXPECT_EQ(d->state.header.intensityPresent, c.msMaskPresent == 3);
  const bool eightShort = c.sequence == kEightShort;
  for (int ch = 0; ch < c.channels; ++ch) {
    for (int e = 0; e < h.groups * h.maxSfb; ++e) {
      EXPECT_EQ(d->state.info.scf[ch][e], spec->target.scf[ch][e]) << "channel " << ch << " band " << e;
      if (c.msMaskPresent == 3 || c.msMaskPresent == 1) {
        const int s = spec->target.stereo[e];
        EXPECT_EQ(d->state.info.msUsed[e], s == 1);
        EXPECT_EQ(d->state.info.intensity[e], s >= 2 ? s - 1 : 0);
      }
    }
    for (int w = 0; w < (eightShort ? kWindows : 1); ++w) {
      for (int k = 0; k < (eightShort ? kShortLength : kMaxFrameLength); ++k) {
        int expected = spec->target.q[ch][k];
        int got = d->state.spectra.spectrum[ch][k];
        if (eightShort) {
          got = d->state.spectra.shortSpectra[ch][w][k];
          expected = 0;
          for (int g = 0, w0 = 0; g < h.groups; w0 += h.groupLength[g], ++g)
            if (w >= w0 && w < w0 + h.groupLength[g])
              expected = spec->target.q[ch][w0 * kShortLength + (k / 4) * 4 * h.groupLength[g] + 4 * (w - w0) + k % 4];
        }
        ASSERT_EQ(got, expected) << "channel " << ch << " window " << w << " coefficient " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, BsacRoundTrip,
    ::testing::Values(RoundTrip{"MonoLong48k", 1, 48000, 1024, kOnlyLong, 0, 30, 8, 40, 0, 40},
                      RoundTrip{"StereoLongMidSide", 2, 44100, 1024, kOnlyLong, 0, 25, 4, 40, 1, 9},
                      RoundTrip{"StereoLongIntensity", 2, 32000, 1024, kOnlyLong, 0, 30, 6, 40, 3, 5},
                      RoundTrip{"StereoLongAllMidSide", 2, 24000, 1024, kOnlyLong, 0, 20, 3, 20, 2, 3},
                      RoundTrip{"MonoLong960", 1, 16000, 960, kLongStart, 0, 30, 4, 30, 0, 100},
                      RoundTrip{"MonoLongEveryBand", 1, 48000, 1024, kLongStop, 0, 49, 31, 20, 0, 2},
                      RoundTrip{"MonoShortGrouped", 1, 48000, 1024, kEightShort, 0x5B, 12, 6, 63, 0, 6},
                      RoundTrip{"StereoShort", 2, 22050, 1024, kEightShort, 0x00, 10, 5, 63, 1, 4},
                      RoundTrip{"StereoShortOneGroup", 2, 8000, 960, kEightShort, 0x7F, 15, 6, 63, 3, 2}),
    [](const ::testing::TestParamInfo<RoundTrip>& param) { return std::string(param.param.name); });

TEST(BsacLayers, LongGeometry) {
  const BsacDecStreamParams stream = Stream(1, 48000);
  BsacDecFrameHeader h;
  h.maxSfb = 49;
  h.baseBand = 2;  // base top 64: two base sublayers
  h.topLayer = 10;
  BsacDecLayerMap map;
  ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK);
  EXPECT_EQ(map.base, 2);
  const int tops[] = {32, 64, 76, 88, 96, 108, 120, 128, 140};
  for (int layer = 0; layer < int(std::size(tops)); ++layer) EXPECT_EQ(map.top[layer], tops[layer]) << layer;
  // Scale-factor bands follow the coding bands that each layer completes.
  EXPECT_EQ(map.bands[0], 8);   // 32 coefficients: bands 0 to 7 at 48 kHz
  EXPECT_EQ(map.bands[2], 17);  // 76 and 88 lie in the coding band that ends at 96, band 17's start
  EXPECT_EQ(map.bands[4], 17);
  EXPECT_EQ(map.bands[5], 20);

  h.baseBand = 5;  // five base sublayers
  h.topLayer = 63;
  ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK);
  EXPECT_EQ(h.topLayer, 60);
  EXPECT_EQ(map.count, 65);

  h.baseBand = 0;
  EXPECT_EQ(BsacDecMapLayers(stream, h, map), CodecErrBadData);
  h.baseBand = 4;
  h.maxSfb = 0;
  EXPECT_EQ(BsacDecMapLayers(stream, h, map), CodecErrBadData);
}

TEST(BsacLayers, ShortBaseTopsFollowTheRateGrid) {
  struct Case {
    int rate, length, baseBand, baseTop;
  };
  const Case cases[] = {
      {48000, 2, 5, 40},   // 40: a remainder of 8 over 32 gives 32 + 8
      {48000, 3, 4, 52},   // 48: a remainder of 16 gives 32 + 20
      {48000, 3, 3, 40},   // 36: a remainder of 4 gives 32 + 8
      {48000, 1, 11, 40},  // 44: a remainder of 12 still gives 32 + 8
      {8000, 3, 6, 64},    // 72 cut to a multiple of 64
      {8000, 2, 12, 64},   // 96 too
      {16000, 2, 5, 32},   // 40 cut to a multiple of 32
      {24000, 1, 7, 16},   // 28 cut to a multiple of 16
      {96000, 1, 5, 20},   // unchanged
  };
  for (const Case& c : cases) {
    const BsacDecStreamParams stream = Stream(1, c.rate);
    BsacDecFrameHeader h;
    h.windowSequence = kEightShort;
    h.maxSfb = stream.numShort;
    h.baseBand = c.baseBand;
    h.groups = 1;
    h.groupLength[0] = c.length;
    BsacDecLayerMap map;
    ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK) << c.rate;
    EXPECT_EQ(map.baseTop[0], c.baseTop) << c.rate << " Hz, " << c.length << " windows";
  }
  // A group's bands are the short bands times its length: two windows at 48 kHz put band 4 at 2 x 16 = 32, the
  // first layer's top. Eight windows of base band 5 make five base sublayers, and top_layer 63 is lowered to 60.
  const BsacDecStreamParams stream = Stream(1, 48000);
  BsacDecFrameHeader h;
  h.windowSequence = kEightShort;
  h.maxSfb = stream.numShort;
  h.baseBand = 5;
  h.topLayer = 63;
  testing::GroupsOf(h, 0x40);  // windows 0 and 1, then six of one
  BsacDecLayerMap map;
  ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK);
  EXPECT_EQ(map.top[0], 32);
  EXPECT_EQ(map.bands[0], 4);
  h.topLayer = 63;
  testing::GroupsOf(h, 0x7F);
  ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK);
  EXPECT_EQ(map.base, 5);
  EXPECT_EQ(h.topLayer, 60);
}

// After the base top, each enhancement layer adds the rate's step: 32 at 11025 to 16000 Hz, 16 at 22050 to
// 32000 Hz, 64 at other rates (44100 and 48000 go by 8 and 12, above).
TEST(BsacLayers, LongLayerStepsByRate) {
  const std::pair<int, int> steps[] = {{11025, 32}, {16000, 32}, {22050, 16}, {32000, 16}, {8000, 64}, {96000, 64}};
  for (const auto& [rate, step] : steps) {
    const BsacDecStreamParams stream = Stream(1, rate);
    BsacDecFrameHeader h;
    h.maxSfb = stream.numLong;
    h.baseBand = 2;
    h.topLayer = 10;
    BsacDecLayerMap map;
    ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK) << rate;
    ASSERT_EQ(map.base, 2);
    EXPECT_EQ(map.top[2], 64 + step) << rate;
    EXPECT_EQ(map.top[3], 64 + 2 * step) << rate;
  }
}

TEST(BsacLayers, LayerLimitDecodesAPrefixOfTheLayers) {
  const BsacDecStreamParams stream = Stream(2, 44100);
  auto spec = BaseSpec(stream, kOnlyLong, 30, 4, 40);
  spec->header.msMaskPresent = 1;
  FillRandom(*spec, stream, 5, 20);
  const std::vector<uint8_t> frame = WriteFrame(stream, *spec);
  auto expected = std::make_unique<BsacDecSpectra>();
  auto info = std::make_unique<BsacDecBandInfo>();
  for (int limit : {0, 1, 7, 39}) {
    std::vector<uint8_t> code;
    testing::EncodeLayers(stream, *spec, int(frame.size()), testing::LayersStart(stream, *spec), limit, *expected,
                          *info, code);
    auto d = DecodeQuantisedFrame(stream, frame, limit);
    ASSERT_EQ(d->result, S_OK);
    int differ = 0, fromTarget = 0;
    for (int ch = 0; ch < 2; ++ch) {
      for (int i = 0; i < kMaxFrameLength; ++i) {
        differ += d->state.spectra.spectrum[ch][i] != expected->spectrum[ch][i];
        fromTarget += d->state.spectra.spectrum[ch][i] != spec->target.q[ch][i];
      }
    }
    EXPECT_EQ(differ, 0) << "limit " << limit;
    EXPECT_GT(fromTarget, 0) << "limit " << limit << " should leave planes or coefficients out";
    if (limit == 0) {
      // Only the base sublayers: nothing above the base top of 128 coefficients.
      for (int i = 128; i < kMaxFrameLength; ++i) ASSERT_EQ(d->state.spectra.spectrum[0][i], 0) << i;
    }
  }
}

}  // namespace
}  // namespace zkaudec::bsac
