// The layered decoder against answers worked out by hand from the format's rules: the layer starts and, with a
// scripted source of symbols in place of the arithmetic decoder, the order of the symbols, the significance and
// refinement offsets and the quad contexts.
#include "decoders/aac/bsac/layers.h"
#include "decoders/aac/bsac/tests/writer.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace zkaudec::bsac {
namespace {

// 48 kHz mono, long windows, all 49 bands; two base sublayers (base top 64) and two enhancement layers.
BsacDecFrameHeader Header(int baseBand, int topLayer) {
  BsacDecFrameHeader h;
  h.maxSfb = 49;
  h.baseBand = baseBand;
  h.topLayer = topLayer;
  h.siLength[0] = 4;
  h.maxScf[0] = 100;
  return h;
}

// Budgets of 48 kHz frames of 1024: layers 0 to k take floor((16000 + 1000 k) x 1024 / 48000) bits, whole bytes:
// 336, 360, 384, 400. Layer tops 32, 64, 76, 88; the side information of each layer, from its new coding band
// (11 bits for band 0, else 6 for cband_si_type 0) and its new scale-factor bands (4 + 5 bits each; 8, 13, 16 and
// 16 bands): 83, 51, 33, 0.
TEST(BsacLayers, StartsFollowTheBudgetsAndTheSideInformation) {
  const BsacDecStreamParams stream = testing::Stream(1, 48000);
  struct Case {
    int frameBits, first;
    std::array<int, 5> starts;  // layers 0 to 4 (4 and on: the end)
  };
  const Case cases[] = {
      // From the top: 800; layer 3 min(800, 360); layer 2 min(360 - 33, 336) = 327; layer 1 327 - 51 = 276, so
      // 276 - 83 = 193 is free from 40 on: 153 bits shared by the two base sublayers, 77 and 76.
      {800, 40, {40, 40 + 83 + 77, 327, 360, 800}},
      // The base layer starts at 250, 57 bits beyond 193: the top enhancement layer gives them.
      {800, 250, {250, 276 + 57, 327 + 57, 360 + 57, 800}},
      // A frame of 300 bits: every start above it is lowered to it.
      {300, 40, {40, 200, 300, 300, 300}},
  };
  for (const Case& c : cases) {
    BsacDecFrameHeader h = Header(2, 2);
    h.frameBits = uint32_t(c.frameBits);
    BsacDecLayerMap map;
    ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK);
    ASSERT_EQ(map.count, 4);
    EXPECT_EQ(std::vector<int>(map.side, map.side + 4), (std::vector<int>{83, 51, 33, 0}));
    BsacDecLayerStarts(stream, h, map, c.first);
    EXPECT_EQ(std::vector<int>(map.start, map.start + 5), std::vector<int>(c.starts.begin(), c.starts.end()))
        << c.frameBits << " bits from " << c.first;
    EXPECT_EQ(map.start[kMaxLayers], c.starts[4]);
  }
}

// Budgets chosen so that both enhancement layers have room to give: layers 0 to 2 may take 300, 500 or 700 bits
// and the frame 800. Layer 3 starts at min(800, 700) = 700, layer 2 at min(667, 300) = 300 and layer 1 at
// 300 - 51 = 249, which leaves 166 bits below it. A base layer starting at 400 is 234 bits short: the top layer
// gives its 100 (800 - 700) first, raising the starts of layers 1 to 3, and layer 2 the other 134 of its room
// (800 - 33 - 400), raising those of layers 1 and 2. With a top layer of 500 bits, that layer gives all 234.
TEST(BsacLayers, ShortfallIsTakenFromTheTopLayerDown) {
  BsacDecStreamParams stream = testing::Stream(1, 48000);
  struct Case {
    uint32_t topBudget;
    std::array<int, 5> starts;
  };
  // A base layer from 700 is 534 bits short: the top layer gives 100 and layer 2 only the 367 of its room that
  // its side information leaves (800 - 33 - 400); the 67 bits still short are not found.
  const Case cases[] = {{700, {400, 249 + 100 + 134, 300 + 100 + 134, 800, 800}},
                        {500, {400, 249 + 234, 300 + 234, 500 + 234, 800}},
                        {700, {700, 249 + 100 + 367, 300 + 100 + 367, 800, 800}}};
  for (const Case& c : cases) {
    stream.layerBudget[0] = 300;
    stream.layerBudget[1] = c.topBudget;
    stream.layerBudget[2] = 800;
    BsacDecFrameHeader h = Header(2, 2);
    h.frameBits = 800;
    BsacDecLayerMap map;
    ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK);
    BsacDecLayerStarts(stream, h, map, c.starts[0]);
    EXPECT_EQ(std::vector<int>(map.start, map.start + 5), std::vector<int>(c.starts.begin(), c.starts.end()))
        << c.topBudget;
  }
}

// A source that answers from a target spectrum and a coding-band model, costs one bit a symbol, and records what
// was asked. Probability p stands for table entry p - 1, so that each bit's table index shows.
struct Script {
  struct Call {
    BsacDecSymbolKind kind;
    int index, plane, entry, channel = 0;
    bool operator==(const Call&) const = default;
  };
  std::array<int, kMaxFrameLength> q{};
  int cband0 = 0;
  std::vector<Call> calls;

  int Symbol(const BsacDecCumulativeTable&, BsacDecWhat what) {
    calls.push_back({what.kind, what.index, 0, -1, what.channel});
    return what.kind == BsacDecSymbolKind::kCbandSi && what.index == 0 ? cband0 : 0;
  }
  int Bit(uint32_t probability, BsacDecWhat what) {
    if (what.kind == BsacDecSymbolKind::kSign) {
      calls.push_back({what.kind, what.index, 0, -1, what.channel});
      return q[what.index] < 0 ? 1 : 0;
    }
    calls.push_back({what.kind, what.index, what.plane, int(probability) - 1, what.channel});
    return (std::abs(q[what.index]) >> (what.plane - 1)) & 1;
  }
  int Cost() const { return 1; }
};

std::vector<int16_t> IndexProbabilities() {
  std::vector<int16_t> p(kSpecProbEntries);
  for (int i = 0; i < kSpecProbEntries; ++i) p[size_t(i)] = int16_t(i + 1);
  return p;
}

// Coefficient 0 of coding band 0 (cband_si 3: two planes, significance rows at 30 and 45) becomes significant in
// plane 2 as the base layer's allowance ends, before its sign. The next layer's second pass takes the sign alone,
// and the quad's next coefficients are coded in plane 2 with the pattern that the first began: contexts 2, 5 and
// 11 (indices 9, 18 and 28), then context 0 for the next quad. Folding the pattern at the sign's visit would give
// index 56 at coefficient 3, a situation that the context table marks impossible.
TEST(BsacLayers, SymbolsComeInPlaneOrderWithTheirQuadContexts) {
  const BsacDecStreamParams stream = testing::Stream(1, 48000);
  BsacDecFrameHeader h = Header(1, 1);
  BsacDecLayerMap map;
  ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK);
  ASSERT_EQ(map.count, 2);
  ASSERT_EQ(map.top[1], 44);
  // Layer 0: its coding-band model and one bit; layer 1: its coding band's model and six.
  map.start[0] = 0;
  map.start[1] = 2;
  for (int layer = 2; layer <= kMaxLayers; ++layer) map.start[layer] = 2 + 7;
  Script script;
  script.q[0] = 3;
  script.cband0 = 3;
  const std::vector<int16_t> probabilities = IndexProbabilities();
  BsacDecBandInfo info{};
  auto spectra = std::make_unique<BsacDecSpectra>();
  BsacDecLayerWalk<Script> walk(stream, h, info, *spectra, map, probabilities.data(), script);
  ASSERT_EQ(walk.Run(2), S_OK);
  using K = BsacDecSymbolKind;
  const std::vector<Script::Call> expected = {
      {K::kCbandSi, 0, 0, -1},  // layer 0: coding band 0
      {K::kBit, 0, 2, 30},      // plane 2, context 0: a 1, and the allowance is spent
      {K::kCbandSi, 1, 0, -1},  // layer 1: coding band 1 (cband_si 0: no planes)
      {K::kSign, 0, 0, -1},     // the sign that the base layer could not afford
      {K::kBit, 1, 2, 32},      // contexts 2, 5 and 11
      {K::kBit, 2, 2, 35},     {K::kBit, 3, 2, 41}, {K::kBit, 4, 2, 30},  // the next quad: context 0, then 1 (index 8)
      {K::kBit, 5, 2, 31}};
  EXPECT_EQ(script.calls, expected);
  EXPECT_EQ(spectra->spectrum[0][0], 2);  // plane 2 only; plane 1 not reached
  EXPECT_EQ(spectra->remaining[0][0], 1);
}

// What is left of a layer's allowance goes to a second pass over everything decoded so far, down to that layer's
// lowest plane: base sublayers stop at base_snf_thr + 1, enhancement layers go on to plane 1. Layer 0 (two
// bits) codes coefficient 0's coding band (cband_si 3: two planes) and its plane-2 bit; layer 1 codes the next
// coding band (cband_si 0) and has one bit over, which its second pass spends on coefficient 0's sign.
TEST(BsacLayers, LeftoverBitsContinueTheLowerPlanes) {
  const BsacDecStreamParams stream = testing::Stream(1, 48000);
  using K = BsacDecSymbolKind;
  const std::vector<int16_t> probabilities = IndexProbabilities();
  {
    BsacDecFrameHeader h = Header(1, 1);
    BsacDecLayerMap map;
    ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK);
    map.start[0] = 0;
    map.start[1] = 2;
    for (int layer = 2; layer <= kMaxLayers; ++layer) map.start[layer] = 4;  // one bit over in layer 1
    Script script;
    script.q[0] = -3;
    script.cband0 = 3;
    BsacDecBandInfo info{};
    auto spectra = std::make_unique<BsacDecSpectra>();
    BsacDecLayerWalk<Script> walk(stream, h, info, *spectra, map, probabilities.data(), script);
    ASSERT_EQ(walk.Run(2), S_OK);
    const std::vector<Script::Call> expected = {
        {K::kCbandSi, 0, 0, -1}, {K::kBit, 0, 2, 30}, {K::kCbandSi, 1, 0, -1}, {K::kSign, 0, 0, -1}};
    EXPECT_EQ(script.calls, expected);
    EXPECT_EQ(spectra->spectrum[0][0], -2);
  }
  // With base_snf_thr 1 the base sublayer leaves plane 1 to the enhancement layer, whatever its own allowance.
  for (const int layers : {1, 2}) {
    BsacDecFrameHeader h = Header(1, 1);
    h.lowestBasePlane = 2;
    BsacDecLayerMap map;
    ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK);
    map.start[0] = 0;
    map.start[1] = 500;
    for (int layer = 2; layer <= kMaxLayers; ++layer) map.start[layer] = 1000;
    Script script;
    script.q[0] = 3;
    script.cband0 = 3;
    BsacDecBandInfo info{};
    auto spectra = std::make_unique<BsacDecSpectra>();
    BsacDecLayerWalk<Script> walk(stream, h, info, *spectra, map, probabilities.data(), script);
    ASSERT_EQ(walk.Run(layers), S_OK);
    EXPECT_EQ(spectra->spectrum[0][0], layers == 1 ? 2 : 3) << layers;
  }
}

// A coefficient of 63 in a coding band of cband_si 11 (six planes; cband_si_type 9 allows up to 12 in band 0):
// significance at plane 6 from row 932, then refinement bits from the rows for positions 1, 2, 3 and 4 and over
// (947, 948, 951, 958), each at the row plus the bits decoded so far less one, those bits counted up to 16:
// 947 + 0, 948 + 2, 951 + 6, 958 + 14 and, with 31 decoded, 958 + 15.
TEST(BsacLayers, RefinementBitsTakeTheirRowAndTheBitsSoFar) {
  const BsacDecStreamParams stream = testing::Stream(1, 48000);
  BsacDecFrameHeader h = Header(1, 0);
  h.cbandType[0] = 9;
  BsacDecLayerMap map;
  ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK);
  map.start[0] = 0;
  for (int layer = 1; layer <= kMaxLayers; ++layer) map.start[layer] = 2000;
  Script script;
  script.q[0] = 63;
  script.cband0 = 11;
  const std::vector<int16_t> probabilities = IndexProbabilities();
  BsacDecBandInfo info{};
  auto spectra = std::make_unique<BsacDecSpectra>();
  BsacDecLayerWalk<Script> walk(stream, h, info, *spectra, map, probabilities.data(), script);
  ASSERT_EQ(walk.Run(1), S_OK);
  using K = BsacDecSymbolKind;
  std::vector<Script::Call> first;
  for (const Script::Call& call : script.calls)
    if (call.kind != K::kCbandSi && call.index == 0) first.push_back(call);
  const std::vector<Script::Call> expected = {{K::kBit, 0, 6, 932}, {K::kSign, 0, 0, -1}, {K::kBit, 0, 5, 947},
                                              {K::kBit, 0, 4, 950}, {K::kBit, 0, 3, 957}, {K::kBit, 0, 2, 972},
                                              {K::kBit, 0, 1, 973}};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(spectra->spectrum[0][0], 63);
}

// Stereo: the coding-band models channel by channel, then each coefficient of a plane in both channels before the
// next coefficient.
TEST(BsacLayers, ChannelsTakeTurnsWithinEachCoefficient) {
  const BsacDecStreamParams stream = testing::Stream(2, 48000);
  BsacDecFrameHeader h = Header(1, 0);
  h.siLength[1] = 4;
  h.maxScf[1] = 100;
  BsacDecLayerMap map;
  ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK);
  map.start[0] = 0;
  for (int layer = 1; layer <= kMaxLayers; ++layer) map.start[layer] = 6;
  Script script;
  script.cband0 = 3;
  const std::vector<int16_t> probabilities = IndexProbabilities();
  BsacDecBandInfo info{};
  auto spectra = std::make_unique<BsacDecSpectra>();
  BsacDecLayerWalk<Script> walk(stream, h, info, *spectra, map, probabilities.data(), script);
  ASSERT_EQ(walk.Run(1), S_OK);
  using K = BsacDecSymbolKind;
  const std::vector<Script::Call> expected = {{K::kCbandSi, 0, 0, -1, 0}, {K::kCbandSi, 0, 0, -1, 1},
                                              {K::kBit, 0, 2, 30, 0},     {K::kBit, 0, 2, 30, 1},
                                              {K::kBit, 1, 2, 31, 0},     {K::kBit, 1, 2, 31, 1}};
  EXPECT_EQ(script.calls, expected);
}

// A source of side information that answers each symbol by its kind, channel and band, and records the model it
// was asked with by the model's first bound and its symbol count (the format's numbers: cband_si model 7 16376 of
// 23, model 0 16118 of 5; stereo 13926 of 4; noise flag 8192 of 2; noise-same 12288 of 4; first noise energy
// 16352 of 512; scale-factor models 3 to 6: 8039 of 16, 9487 of 16, 2216 of 32, 3114 of 32).
struct SideScript {
  struct Call {
    BsacDecSymbolKind kind;
    int channel, index, firstBound, symbols;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;

  static int Answer(BsacDecSymbolKind kind, int ch, int e) {
    using K = BsacDecSymbolKind;
    switch (kind) {
      case K::kStereo:
        return e % 4;
      case K::kNoiseFlag:
        return ch == 0 ? e % 3 != 1 : e % 3 == 0;
      case K::kNoiseSame:
        return 2;
      case K::kFirstNoise:
        return ch == 0 ? 300 : 280;
      case K::kNoiseEnergy:
        return e + ch;
      case K::kIsPosition:
        return e % 5;
      case K::kScf:
        return e + 2 * ch;
      default:
        return 0;  // cband_si 0: no bit planes
    }
  }
  int Symbol(const BsacDecCumulativeTable& table, BsacDecWhat what) {
    calls.push_back({what.kind, what.channel, what.index, table.bounds[0], table.symbols});
    return Answer(what.kind, what.channel, what.index);
  }
  int Bit(uint32_t, BsacDecWhat) { return 0; }
  int Cost() const { return 1; }
};

// Stereo side information of ms_mask_present 3 with noise substitution from band 2, over a base sublayer and an
// enhancement layer, worked from the format's rules: at each band the stereo symbol (0 none, 1 M/S, 2 and 3
// intensity in and out of phase), the two noise flags, the noise-same flag where both are set in an out-of-phase
// band; then per channel a noise band's energy (the first noise energy, at the channel's first noise band, less a
// scale-factor symbol), channel 1's is_position in an intensity band (s odd: -(s + 1) / 2, else s / 2), or
// max_scalefactor less a symbol; base sublayers take base_scf_model, enhancement layers enh_scf_model.
TEST(BsacLayers, SideInformationFollowsTheStereoAndNoiseRules) {
  const BsacDecStreamParams stream = testing::Stream(2, 48000);
  BsacDecFrameHeader h = Header(1, 1);
  h.maxSfb = 12;
  h.msMaskPresent = 3;
  h.intensityPresent = true;
  h.pnsPresent = true;
  h.pnsStart = 2;
  h.siLength[1] = 4;
  h.maxScf[0] = 120;
  h.maxScf[1] = 110;
  h.baseScfModel[0] = 3, h.baseScfModel[1] = 4;
  h.enhScfModel[0] = 5, h.enhScfModel[1] = 6;
  BsacDecLayerMap map;
  ASSERT_EQ(BsacDecMapLayers(stream, h, map), S_OK);
  ASSERT_EQ(map.count, 2);
  ASSERT_GT(map.bands[1], map.bands[0]);  // the enhancement layer has bands of its own
  map.start[0] = 0;
  for (int layer = 1; layer <= kMaxLayers; ++layer) map.start[layer] = 5000;
  SideScript script;
  const std::vector<int16_t> probabilities = IndexProbabilities();
  BsacDecBandInfo info{};
  auto spectra = std::make_unique<BsacDecSpectra>();
  BsacDecLayerWalk<SideScript> walk(stream, h, info, *spectra, map, probabilities.data(), script);
  ASSERT_EQ(walk.Run(2), S_OK);

  using K = BsacDecSymbolKind;
  const int scfFirst[8] = {1, 1874, 4399, 8039, 9487, 2216, 3114, 15198};
  const int scfSymbols[8] = {2, 4, 8, 16, 16, 32, 32, 64};
  std::vector<SideScript::Call> calls;
  int scf[2][kGroupBands] = {}, ms[kGroupBands] = {}, intensity[kGroupBands] = {}, noise[2][kGroupBands] = {};
  int same[kGroupBands] = {};
  bool first[2] = {true, true};
  for (int layer = 0; layer < 2; ++layer) {
    for (int ch = 0; ch < 2; ++ch) {
      for (int k = map.previousCbands[layer]; k < map.cbands[layer]; ++k)
        calls.push_back({K::kCbandSi, ch, k, k == 0 ? 16376 : 16118, k == 0 ? 23 : 5});
    }
    for (int e = map.previousBands[layer]; e < map.bands[layer]; ++e) {
      calls.push_back({K::kStereo, 0, e, 13926, 4});
      const int stereo = SideScript::Answer(K::kStereo, 0, e);
      ms[e] = stereo == 1;
      intensity[e] = stereo >= 2 ? stereo - 1 : 0;
      if (e >= h.pnsStart) {
        for (int ch = 0; ch < 2; ++ch) {
          calls.push_back({K::kNoiseFlag, ch, e, 8192, 2});
          noise[ch][e] = SideScript::Answer(K::kNoiseFlag, ch, e);
        }
        if (intensity[e] == 2 && noise[0][e] && noise[1][e]) {
          calls.push_back({K::kNoiseSame, 0, e, 12288, 4});
          same[e] = 1;
        }
      }
      for (int ch = 0; ch < 2; ++ch) {
        const int model = layer < map.base ? h.baseScfModel[ch] : h.enhScfModel[ch];
        if (noise[ch][e]) {
          if (first[ch]) calls.push_back({K::kFirstNoise, ch, e, 16352, 512});
          first[ch] = false;
          calls.push_back({K::kNoiseEnergy, ch, e, scfFirst[model], scfSymbols[model]});
          scf[ch][e] = SideScript::Answer(K::kFirstNoise, ch, e) - SideScript::Answer(K::kNoiseEnergy, ch, e);
        } else if (ch == 1 && intensity[e] != 0) {
          calls.push_back({K::kIsPosition, ch, e, scfFirst[model], scfSymbols[model]});
          const int s = SideScript::Answer(K::kIsPosition, ch, e);
          scf[ch][e] = s % 2 != 0 ? -(s + 1) / 2 : s / 2;
        } else {
          calls.push_back({K::kScf, ch, e, scfFirst[model], scfSymbols[model]});
          scf[ch][e] = h.maxScf[ch] - SideScript::Answer(K::kScf, ch, e);
        }
      }
    }
  }
  EXPECT_EQ(script.calls, calls);
  for (int e = 0; e < h.maxSfb; ++e) {
    EXPECT_EQ(info.msUsed[e], ms[e]) << e;
    EXPECT_EQ(info.intensity[e], intensity[e]) << e;
    EXPECT_EQ(info.noiseSame[e], same[e]) << e;
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_EQ(info.noise[ch][e], noise[ch][e]) << ch << " " << e;
      EXPECT_EQ(info.scf[ch][e], scf[ch][e]) << ch << " " << e;
    }
  }
}

}  // namespace
}  // namespace zkaudec::bsac
