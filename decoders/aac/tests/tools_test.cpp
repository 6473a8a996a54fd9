// The spectral tools and parsers that no stream case reaches, against hand-built data and double-precision
// mathematics: codeword reordering, reversible scale factors, LTP's transform, the down-mix, and the guards.
#include "decoders/aac/tools.h"
#include "common/codec.h"
#include "decoders/aac/drc.h"
#include "decoders/aac/filterbank.h"
#include "decoders/aac/hcr.h"
#include "decoders/aac/ics.h"
#include "decoders/aac/output.h"
#include "decoders/aac/tests/frame_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace zkaudec::aac::testing {
namespace {

struct TestChannel {
  std::unique_ptr<AacDecChannel> channel = std::make_unique<AacDecChannel>();
  std::vector<int32_t> spectrum = std::vector<int32_t>(kMaxFrameLength, 0);
  TestChannel() {
    *channel = {};
    channel->spectrum = spectrum.data();
    channel->windowStride = 128;
    channel->ics.numWindowGroups = 1;
    channel->ics.windowGroupLength[0] = 1;
  }
  AacDecChannel& operator*() { return *channel; }
  AacDecChannel* operator->() { return channel.get(); }
};

AacDecBandTables Bands44() {
  AacDecBandTables bands;
  EXPECT_EQ(AacDecSetBandTables(bands, 1024, 4), 0);
  return bands;
}

AacDecReader ReaderOver(const std::vector<uint8_t>& bytes) {
  AacDecReader r;
  AacDecReaderInit(r, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return r;
}

// One quantised value rescaled at a scale factor, through a channel of one band.
int32_t Rescaled(int32_t q, int sf) {
  TestChannel ch;
  const AacDecBandTables bands = Bands44();
  ch->ics.maxSfb = 1;
  ch->side.codebooks[0] = 1;
  ch->side.bandValues[0] = static_cast<int16_t>(sf);
  ch->spectrum[0] = q;
  EXPECT_EQ(AacDecInverseQuantizeChannel(*ch, bands), 0);
  return ch->spectrum[0];
}

TEST(AacRescale, GivesEightTimesTheStandardValue) {
  EXPECT_EQ(Rescaled(1, 100), 8);
  EXPECT_EQ(Rescaled(-1, 100), -8);
  EXPECT_EQ(Rescaled(8, 100), 128);
  for (int q : {3, 100, 1025, 5000, 8191}) {
    for (int sf : {90, 101, 102, 103, 140}) {
      const double exact = 8 * std::pow(q, 4.0 / 3) * std::pow(2.0, (sf - 100) / 4.0);
      EXPECT_NEAR(Rescaled(q, sf), exact, exact * 0.002 + 1) << q << " at " << sf;
    }
  }
}

TEST(AacRescale, LargeScaleFactorsSaturate) {
  for (int sf : {232, 233, 240, 255}) {
    EXPECT_EQ(Rescaled(8191, sf), INT32_MAX) << sf;
    EXPECT_EQ(Rescaled(-8191, sf), -INT32_MAX) << sf;
  }
  EXPECT_GT(Rescaled(1, 255), 0);
}

TEST(AacRescale, AMagnitudeOf8192FailsTheElement) {
  TestChannel ch;
  const AacDecBandTables bands = Bands44();
  ch->ics.maxSfb = 2;
  ch->side.codebooks[0] = ch->side.codebooks[1] = kEscBook;
  ch->side.bandValues[0] = ch->side.bandValues[1] = 100;
  ch->filterBankKind = 1;
  ch.spectrum[6] = 8192;
  EXPECT_EQ(AacDecInverseQuantizeChannel(*ch, bands), CodecErrBadData);
  ch.spectrum[6] = 8191;
  EXPECT_EQ(AacDecInverseQuantizeChannel(*ch, bands), 0);
}

TEST(AacSpectrum, AnEscapeWithMoreThanEightLeadingOnesFailsTheElement) {
  for (int ones : {8, 9}) {
    BitWriter w;
    const HuffmanCode code = kSpectrumCodes11[16 * 17 + 0];
    w.Put(code.code, code.length);
    w.Put(0, 1);  // sign
    for (int i = 0; i < ones; ++i) w.Put(1, 1);
    w.Put(0, 1);
    w.Put(0, ones + 4);
    for (int i = 0; i < 8; ++i) w.Put(0, 4);  // the other pairs of the band: (0, 0)
    TestChannel ch;
    const AacDecBandTables bands = Bands44();
    ch->ics.maxSfb = 1;
    ch->side.codebooks[0] = kEscBook;
    AacDecElementContext context{};
    context.bands = &bands;
    AacDecReader r = ReaderOver(w.bytes);
    const int32_t result = AacDecParseSpectralData(r, *ch, context);
    if (ones == 8) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(ch.spectrum[0], 1 << 12);
    } else {
      EXPECT_EQ(result, CodecErrBadData);
    }
  }
}

TEST(AacNoise, ZeroEnergyLeavesTheBandSilent) {
  // The seed whose successor is 0: seed * 1664525 + 1013904223 = 0 modulo 2^32.
  uint32_t inverse = 1;
  for (int i = 0; i < 5; ++i) inverse *= 2 - 1664525u * inverse;
  uint32_t seed = (0u - 1013904223u) * inverse;
  int32_t value = 12345;
  AacDecPnsGenerate(&value, 1, seed, 60);
  EXPECT_EQ(seed, 0u);
  EXPECT_EQ(value, 0);
}

TEST(AacNoise, HasUnitEnergyScaledByTheBandValue) {
  uint32_t seed = 1;
  std::vector<int32_t> v(64);
  for (int energy : {60, 64, 40}) {
    AacDecPnsGenerate(v.data(), 64, seed, energy);
    double sum = 0;
    for (int32_t x : v) sum += double(x) * x;
    const double expected = 64.0 * std::pow(2.0, energy / 2.0) * 64 / 64;  // (8 x 2^(e/4))^2 / 64 per line
    EXPECT_NEAR(std::sqrt(sum), 8 * std::pow(2.0, energy / 4.0), 8 * std::pow(2.0, energy / 4.0) * 0.02)
        << energy << " " << expected;
  }
}

// A channel pair with common window whose first channel has noise in band 0 and whose second has intensity there.
struct Pair {
  TestChannel left, right;
  AacDecChannel* channels[2];
  uint8_t marks[kBandSlots] = {};
  uint32_t seed = 7, slots[kBandSlots] = {};
  AacDecBandTables bands = Bands44();
  AacDecElementContext context{};
  Pair() {
    channels[0] = &*left, channels[1] = &*right;
    for (AacDecChannel* c : channels) {
      c->ics.maxSfb = 1;
      c->side.commonWindow = 1;
      c->filterBankKind = 1;
    }
    context.bands = &bands;
    context.frameLength = 1024;
    context.sharedMarks = marks;
    context.seed = &seed;
    context.seedSlots = slots;
  }
};

TEST(AacStereo, IntensityCopiesTheLeftChannelAfterItsNoise) {
  Pair p;
  p.left->side.codebooks[0] = kNoiseBook;
  p.left->side.bandValues[0] = 70;
  p.left->pns.noiseBand[0] = 1;
  p.left->pns.present = 1;
  p.right->side.codebooks[0] = kIntensity;
  p.right->side.bandValues[0] = 0;
  ASSERT_EQ(AacDecApplyElementTools(p.channels, 2, p.context), 0);
  bool any = false;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(p.right.spectrum[k], p.left.spectrum[k]) << k;
    any = any || p.left.spectrum[k] != 0;
  }
  EXPECT_TRUE(any);
}

TEST(AacStereo, IntensityShiftsSaturate) {
  Pair p;
  p.left->side.codebooks[0] = kEscBook;
  p.left->side.bandValues[0] = 100;
  p.left.spectrum[0] = 8191;  // rescaled to about 2^20
  p.right->side.codebooks[0] = kIntensity;
  p.right->side.bandValues[0] = -60;  // 2^15 louder than the left channel
  ASSERT_EQ(AacDecApplyElementTools(p.channels, 2, p.context), 0);
  EXPECT_EQ(p.right.spectrum[0], INT32_MAX);
  p.right->side.bandValues[0] = 4;  // half
  p.left.spectrum[0] = 8191;
  p.right.spectrum[0] = 0;
  ASSERT_EQ(AacDecApplyElementTools(p.channels, 2, p.context), 0);
  EXPECT_EQ(p.right.spectrum[0], p.left.spectrum[0] >> 1);
}

TEST(AacPrediction, ResetGroupsZeroAndThirtyOneFailTheElement) {
  const AacDecBandTables bands = Bands44();
  for (uint32_t group : {0u, 1u, 30u, 31u}) {
    BitWriter w;
    w.Put(0, 4);  // reserved, ONLY_LONG, sine
    w.Put(2, 6);  // max_sfb
    w.Put(1, 1);  // predictor data present
    w.Put(1, 1);  // reset
    w.Put(group, 5);
    w.Put(0, 2);  // prediction_used of both bands
    AacDecReader r = ReaderOver(w.bytes);
    AacDecIcsInfo ics{};
    const int32_t result = AacDecParseIcsInfo(r, ics, bands, kToolMain);
    EXPECT_EQ(result, group == 0 || group == 31 ? CodecErrBadData : 0) << group;
  }
}

TEST(AacLtp, ALagBeyondTheHistoryFailsTheElement) {
  AacDecBandTables bands;
  ASSERT_EQ(AacDecSetBandTables(bands, 480, 4), 0);
  TestChannel ch;
  std::vector<int16_t> history(4 * 480, 100);
  std::vector<int32_t> scratch(6 * 480);
  ch->ltpHistory = history.data();
  ch->ics.maxSfb = 10;
  ch->ics.ltpDataPresent = 1;
  ch->ics.ltpLagUpdate = 1;
  ch->ics.ltpLongUsed[0] = 1;
  ch->ics.ltpLag = 961;
  EXPECT_EQ(AacDecLtpPredict(*ch, bands, 480, 0, scratch.data()), CodecErrBadData);
  ch->ics.ltpLag = 960;
  EXPECT_EQ(AacDecLtpPredict(*ch, bands, 480, 0, scratch.data()), 0);
}

TEST(AacLtp, PredictsTheWindowedHistoryThroughTheForwardTransform) {
  constexpr int n = 512;
  AacDecBandTables bands;
  ASSERT_EQ(AacDecSetBandTables(bands, n, 5), 0);
  TestChannel ch;
  std::vector<int16_t> history(4 * n);
  for (int i = 0; i < 4 * n; ++i) history[i] = int16_t(8000 * std::sin(0.07 * i));
  std::vector<int32_t> scratch(6 * n);
  ch->ltpHistory = history.data();
  ch->ics.maxSfb = 20;
  ch->ics.ltpDataPresent = 1;
  ch->ics.ltpLagUpdate = 1;
  ch->ics.ltpLag = 300;
  ch->ics.ltpCoef = 7;
  for (int b = 0; b < 20; ++b) ch->ics.ltpLongUsed[b] = 1;
  ASSERT_EQ(AacDecLtpPredict(*ch, bands, n, 0, scratch.data()), 0);
  // 8 times 2 sum of coefficient x window x history x cos, the standard's forward transform of the prediction.
  const double coefficient = 22438 / 16384.0;
  for (int k : {5, 11, 40}) {
    double sum = 0;
    for (int i = 0; i < 2 * n; ++i) {
      const double w = std::sin(M_PI * (i + 0.5) / (2 * n));
      sum += coefficient * w * history[2 * n - 300 + i] * std::cos(M_PI / n * (i + 0.5 + n / 2.0) * (k + 0.5));
    }
    EXPECT_NEAR(ch.spectrum[k], 16 * sum, std::fabs(16 * sum) * 0.01 + 2000) << k;
  }
}

TEST(AacFilterBank, TransformsMatchTheirDefinitions) {
  for (int n : {1024, 960, 512, 480, 128, 120}) {
    std::vector<int32_t> spectrum(n, 0), out(2 * n), scratch(3 * n);
    spectrum[7] = 8 << 16;
    AacDecImdct(spectrum.data(), out.data(), n, scratch.data());
    double worst = 0;
    for (int i = 0; i < 2 * n; ++i) {
      const double exact = double(spectrum[7]) / n * std::cos(M_PI / n * (i + 0.5 + n / 2.0) * 7.5);
      worst = std::max(worst, std::fabs(out[i] - exact));
    }
    EXPECT_LT(worst, 8 * 0.02 * 65536 / n + 4) << n;
  }
}

TEST(AacFilterBank, AZeroSpectrumOutputsThePreviousOverlap) {
  std::vector<int32_t> overlap(1024), spectrum(1024, 0), work(2048), scratch(3 * 1024);
  std::vector<int16_t> pcm(1024);
  overlap[0] = 8 * 1000, overlap[1] = 8 * 32767 + 4, overlap[2] = -8 * 32768 - 100;
  AacDecFilterBankChannel state{overlap.data(), 0};
  AacDecFilterBank(state, spectrum.data(), kOnlyLong, 0, pcm.data(), 1024, false, work.data(), scratch.data(), nullptr);
  EXPECT_EQ(pcm[0], 1000);
  EXPECT_EQ(pcm[1], 32767);
  EXPECT_EQ(pcm[2], -32768);
}

// Writes codewords into segments the way the reordering reads them: priority codewords from the segment starts,
// the rest set by set, alternately from the ends and the starts.
std::vector<uint8_t> ReorderBits(const std::vector<std::string>& codewords, int segments, int width) {
  std::vector<char> bits(size_t(segments) * width, '0');
  std::vector<int> left(segments), right(segments), room(segments, width);
  for (int s = 0; s < segments; ++s) left[s] = s * width, right[s] = s * width + width - 1;
  std::vector<size_t> done(codewords.size(), 0);
  auto put = [&](size_t c, int s, bool backwards) {
    while (done[c] < codewords[c].size() && room[s] > 0) {
      bits[size_t(backwards ? right[s]-- : left[s]++)] = codewords[c][done[c]++];
      --room[s];
    }
  };
  for (int s = 0; s < segments && s < int(codewords.size()); ++s) put(size_t(s), s, false);
  bool backwards = true;
  for (size_t base = size_t(segments); base < codewords.size(); base += size_t(segments), backwards = !backwards) {
    const int count = int(std::min(codewords.size() - base, size_t(segments)));
    for (int trial = 0; trial < segments; ++trial)
      for (int s = 0; s < segments; ++s) {
        const int c = ((s - trial) % segments + segments) % segments;
        if (c < count) put(base + size_t(c), s, backwards);
      }
  }
  BitWriter w;
  for (char b : bits) w.Put(b == '1', 1);
  return w.bytes;
}

std::string Bits(const HuffmanCode& code, const std::string& signs = "") {
  std::string s;
  for (int i = code.length - 1; i >= 0; --i) s += (code.code >> i & 1) ? '1' : '0';
  return s + signs;
}

TEST(AacReordering, DecodesMoreThanFourteenSets) {
  // Thirty codewords of codebook 9 over two 17-bit segments: fifteen sets; the last codeword is (0, -1).
  std::vector<std::string> codewords(30, Bits(kSpectrumCodes9[0]));
  codewords[29] = Bits(kSpectrumCodes9[1], "1");
  const auto data = ReorderBits(codewords, 2, 17);
  TestChannel ch;
  const AacDecBandTables bands = Bands44();
  ch->ics.maxSfb = 14;
  ch->side.sectionCount = 1;
  ch->side.sectionLines[0] = 60;
  ch->side.sectionBooks[0] = 9;
  ch->side.reorderedLength = 34;
  ch->side.longestCodeword = 17;
  auto state = std::make_unique<AacDecHcrState>();
  AacDecReader r = ReaderOver(data);
  ASSERT_EQ(AacDecHcrDecode(*state, *ch, bands, r, 0), 0);
  for (int k = 0; k < 60; ++k) EXPECT_EQ(ch.spectrum[k], k == 59 ? -1 : 0) << k;
  EXPECT_EQ(r.position, 34u);
}

TEST(AacReordering, RefusesUnusableSectionsAndLengths) {
  struct Row {
    const char* what;
    uint8_t book;
    uint16_t length;
    uint8_t longest;
    int32_t expected;
  };
  const Row rows[] = {
      {"a valid section", 1, 22, 11, 0},
      {"the reserved codebook", 12, 22, 11, CodecErrBadData},
      {"data shorter than the longest codeword", 1, 10, 11, CodecErrBadData},
      {"no reordered data", 1, 0, 11, 0},
  };
  for (const Row& row : rows) {
    const std::vector<std::string> codewords = {Bits(kSpectrumCodes1[40]), Bits(kSpectrumCodes1[41])};
    const auto data = ReorderBits(codewords, 2, 11);
    TestChannel ch;
    const AacDecBandTables bands = Bands44();
    ch->ics.maxSfb = 2;
    ch->side.sectionCount = 1;
    ch->side.sectionLines[0] = 8;
    ch->side.sectionBooks[0] = row.book;
    ch->side.reorderedLength = row.length;
    ch->side.longestCodeword = row.longest;
    auto state = std::make_unique<AacDecHcrState>();
    AacDecReader r = ReaderOver(data);
    EXPECT_EQ(AacDecHcrDecode(*state, *ch, bands, r, 0), row.expected) << row.what;
    if (row.expected == 0 && row.length) {
      // Codeword 41 of codebook 1 is (0, 0, 0, 1).
      for (int k = 0; k < 8; ++k) EXPECT_EQ(ch.spectrum[k], k == 7 ? 1 : 0) << row.what << " " << k;
    }
  }
}

TEST(AacRvlc, DecodesEveryCodeAndItsEscapes) {
  for (const RvlcCode& code : kRvlcCodes) {
    BitWriter w, e;
    w.Put(code.code, code.length);
    e.Put(kRvlcEscapeCodes[3].code, kRvlcEscapeCodes[3].length);
    AacDecReader r = ReaderOver(w.bytes), escapes = ReaderOver(e.bytes);
    const int32_t value = AacDecRvlcSymbol(r, escapes, true);
    if (code.value == 99) {
      EXPECT_EQ(value, 99);
    } else if (code.value == 7 || code.value == -7) {
      EXPECT_EQ(value, code.value + (code.value > 0 ? 1 : -1) * kRvlcEscapeCodes[3].value);
    } else {
      EXPECT_EQ(value, code.value);
    }
  }
}

TEST(AacRvlc, ReadsScaleFactorsAndRefusesLengthsThatCannotHold) {
  const RvlcCode* plusTwo = nullptr;
  for (const RvlcCode& c : kRvlcCodes) {
    if (c.value == 2) plusTwo = &c;
  }
  ASSERT_NE(plusTwo, nullptr);
  struct Row {
    const char* what;
    bool noise;
    uint32_t sfLength;
    int32_t header, decode;
  };
  const Row rows[] = {
      {"one band", false, plusTwo->length, 0, 0},
      {"a noise band in a length below 9", true, 5, CodecErrBadData, 0},
      {"a length beyond the frame", false, 400, 0, CodecErrBadData},
  };
  for (const Row& row : rows) {
    BitWriter w;
    w.Put(0, 1);
    w.Put(100, 8);
    w.Put(row.sfLength, 9);
    if (row.noise) w.Put(0, 9);
    w.Put(0, 1);  // no escapes
    if (row.noise) w.Put(0, 9);
    w.Put(plusTwo->code, plusTwo->length);
    TestChannel ch;
    ch->ics.maxSfb = 1;
    ch->side.globalGain = 100;
    ch->side.codebooks[0] = row.noise ? kNoiseBook : 1;
    AacDecReader r = ReaderOver(w.bytes);
    ASSERT_EQ(AacDecRvlcReadHeader(r, *ch), row.header) << row.what;
    if (row.header) continue;
    ASSERT_EQ(AacDecRvlcDecode(r, *ch), row.decode) << row.what;
    if (row.decode == 0) {
      EXPECT_EQ(ch->side.bandValues[0], 102);
    }
  }
}

TEST(AacDynamicRange, ABoostSaturatesAndACutHalves) {
  AacDecDrcState state;
  AacDecDrcCreate(state, 1024);
  state.dataPresent = 1;
  std::vector<int32_t> spectrum(1024, 1 << 28);
  AacDecDrcApply(state, spectrum.data(), 0);  // the default payload: no change
  EXPECT_EQ(spectrum[0], 1 << 28);
  state.payloadCount = 1;
  state.payload = {};
  state.payload.numBands = 1;
  state.payload.control[0] = 127;  // d = 127 quarter steps up
  AacDecDrcAssign(state, 1);
  AacDecDrcApply(state, spectrum.data(), 0);
  EXPECT_EQ(spectrum[5], INT32_MAX);
  state.payload.sign[0] = 1;
  state.payload.control[0] = 24;
  std::fill(spectrum.begin(), spectrum.end(), 1000);
  AacDecDrcApply(state, spectrum.data(), 0);
  EXPECT_EQ(spectrum[9], 500);
}

struct Mix {
  std::vector<std::vector<int16_t>> blocks;
  std::vector<const int16_t*> pointers;
  explicit Mix(std::initializer_list<int16_t> values) {
    for (int16_t v : values) blocks.push_back(std::vector<int16_t>(4, v));
    for (auto& b : blocks) pointers.push_back(b.data());
  }
};

TEST(AacDownMix, FollowsTheLayout) {
  struct Row {
    const char* what;
    uint32_t mask;
    Mix mix;
    int outputs;
    std::vector<int16_t> expected;
  };
  // 5.0 without levels: L' = L + (C g - Ls h - Rs h) / 2^16, R' = R + (C g + Ls h + Rs h) / 2^16.
  const int16_t c = 8000, l = 4000, r = -2000, ls = 1000, rs = 3000;
  const int lExpected = l + ((c / 8 * 23170) - (ls / 8 * 23170) - (rs / 8 * 23170)) / 8192;
  const int rExpected = r + ((c / 8 * 23170) + (ls / 8 * 23170) + (rs / 8 * 23170)) / 8192;
  Row rows[] = {
      {"5.0 to stereo", 0x187, Mix{c, l, r, ls, rs}, 2, {int16_t(lExpected), int16_t(rExpected)}},
      {"an unknown layout gives its front pair", 0x1F, Mix{c, l, r, ls, rs}, 2, {l, r}},
      {"3/0 to mono",
       0x7,
       Mix{c, l, r},
       1,
       {int16_t((((l + c * 23170 / 65536) * 23170 >> 1) + ((r + c * 23170 / 65536) * 23170 >> 1)) >> 15)}},
  };
  for (Row& row : rows) {
    AacDecOutputStage stage;
    AacDecOutputReset(stage);
    stage.outputChannels = static_cast<uint16_t>(row.outputs);
    stage.countSet = 1;
    std::vector<int16_t> out(4 * 6, 0), pair(2 * 4);
    AacDecOutputConvert(stage, row.mix.pointers.data(), int(row.mix.pointers.size()), 4, row.mask,
                        reinterpret_cast<uint8_t*>(out.data()), pair.data());
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < row.outputs; ++k) EXPECT_NEAR(out[row.outputs * j + k], row.expected[k], 2) << row.what;
  }
}

}  // namespace
}  // namespace zkaudec::aac::testing
