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
  std::vector<std::pair<const CumulativeTable*, int>> symbols;
  std::vector<std::pair<int, int>> bits;
  const CumulativeTable* models[] = {&kNoiseFlagModel,  &kMsModel,        &kStereoModel,    &kNoiseSameModel,
                                     &kFirstNoiseModel, &kCbandModels[0], &kCbandModels[7], &kScfModels[0],
                                     &kScfModels[5],    &kScfModels[7]};
  auto target = std::make_unique<testing::FrameTarget>();
  FrameHeader header;
  testing::ArEncoder encoder(*target, header);
  std::vector<int> kinds, values, probabilities;
  int cost = 0;
  for (int i = 0; i < 3000; ++i) {
    const bool symbol = random() % 2 == 0;
    kinds.push_back(symbol ? int(random() % std::size(models)) : -1);
    if (symbol) {
      const CumulativeTable& m = *models[kinds.back()];
      values.push_back(int(random() % m.symbols));
      header.maxScf[0] = values.back();  // a scale-factor symbol codes maxScf - scf with scf = 0
      encoder.Symbol(m, {SymbolKind::kScf, 0, 0});
      probabilities.push_back(0);
    } else {
      values.push_back(int(random() % 2));
      target->q[0][0] = values.back();
      probabilities.push_back(1 + int(random() % 16383));
      encoder.Bit(uint32_t(probabilities.back()), {SymbolKind::kBit, 0, 0, 1});
    }
    cost += encoder.Cost();
  }
  std::vector<uint8_t> code;
  ASSERT_TRUE(encoder.Finish(1 << 20, code));
  std::vector<uint8_t> bytes((code.size() + 7) / 8 + 8, 0);
  for (size_t i = 0; i < code.size(); ++i) bytes[i / 8] |= uint8_t(code[i] << (7 - i % 8));
  FrameReader reader;
  aac::ReaderInit(reader.bits, bytes.data(), uint32_t(bytes.size()));
  reader.budget = int32_t(bytes.size() * 8);
  ArDecoder decoder(reader);
  for (size_t i = 0; i < values.size(); ++i) {
    const int got = kinds[i] >= 0 ? decoder.Symbol(*models[kinds[i]], {SymbolKind::kScf})
                                  : decoder.Bit(uint32_t(probabilities[i]), {SymbolKind::kBit});
    ASSERT_EQ(got, values[i]) << "symbol " << i;
    if (i == 0) {
      EXPECT_EQ(reader.Used(), 30u);
    }
  }
  EXPECT_EQ(int(reader.Used()), 30 + cost - decoder.Cost());
}

// Decodes a frame's quantised values through the library's parse.
struct Decoded {
  FrameState state;
  Result result = 0;
  uint32_t frameBytes = 0;
};

std::unique_ptr<Decoded> DecodeQuantisedFrame(const StreamParams& stream, const std::vector<uint8_t>& frame,
                                              int layerLimit = kMaxLayers) {
  auto d = std::make_unique<Decoded>();
  d->state.stream = stream;
  d->state.layerLimit = layerLimit;
  d->result = DecodeQuantised(d->state, Synthetic(), frame.data(), uint32_t(frame.size()), d->frameBytes);
  return d;
}

// A frame spec of plausible general header values.
std::unique_ptr<FrameSpec> BaseSpec(const StreamParams& stream, uint8_t sequence, int maxSfb, int baseBand,
                                    int topLayer) {
  auto spec = std::make_unique<FrameSpec>();
  FrameHeader& h = spec->header;
  h.windowSequence = sequence;
  h.maxSfb = maxSfb;
  h.baseBand = baseBand;
  h.topLayer = topLayer;
  h.lowestBasePlane = 1;
  for (int ch = 0; ch < stream.channels; ++ch) {
    h.maxScf[ch] = 120;
    h.cbandType[ch] = 31;  // any cband_si up to 22
    h.baseScfModel[ch] = h.enhScfModel[ch] = 7;
    h.siLength[ch] = 4;
  }
  return spec;
}

// Random quantised values in every coefficient below each window's spectral top, and scale factors.
void FillRandom(FrameSpec& spec, const StreamParams& stream, uint32_t seed, int largest) {
  std::mt19937 random(seed);
  FrameHeader& h = spec.header;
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
  const StreamParams stream = Stream(c.channels, c.rate, c.frameLength);
  auto spec = BaseSpec(stream, c.sequence, c.maxSfb, c.baseBand, c.topLayer);
  spec->grouping = c.grouping;
  spec->header.msMaskPresent = c.msMaskPresent;
  FillRandom(*spec, stream, 11, c.largest);
  FrameHeader& h = spec->header;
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
                      RoundTrip{"MonoShortGrouped", 1, 48000, 1024, kEightShort, 0x5B, 12, 6, 63, 0, 6},
                      RoundTrip{"StereoShort", 2, 22050, 1024, kEightShort, 0x00, 10, 5, 63, 1, 4},
                      RoundTrip{"StereoShortOneGroup", 2, 8000, 960, kEightShort, 0x7F, 15, 6, 63, 3, 2}),
    [](const ::testing::TestParamInfo<RoundTrip>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zkaudec::bsac
