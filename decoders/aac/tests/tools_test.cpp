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
#include "decoders/aac/tests/test_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace zkaudec::aac::testing {
namespace {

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
  for (const int32_t sign : {1, -1}) {
    ch.spectrum[6] = sign * 8192;
    EXPECT_EQ(AacDecInverseQuantizeChannel(*ch, bands), CodecErrBadData) << sign;
    ch.spectrum[6] = sign * 8191;
    EXPECT_EQ(AacDecInverseQuantizeChannel(*ch, bands), 0) << sign;
  }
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

// Unsigned books send magnitudes, then one sign bit for each non-zero value, first value first (1 is negative).
// Band 0 of a long window at 44.1 kHz has four lines: one quad, or two pairs.
TEST(AacSpectrum, UnsignedBooksTakeOneSignBitAfterTheCodewordForEachNonZeroValue) {
  struct Row {
    uint8_t book;
    std::vector<int> values;
  };
  const Row rows[] = {
      {3, {1, -2, 0, 1}},  {4, {-2, 0, -1, 2}},   {7, {3, -5, 0, 1}},   {8, {-7, 0, 0, -6}},
      {9, {12, -1, 0, 0}}, {10, {-11, 4, 2, -9}}, {11, {-15, 2, 0, 7}},
  };
  for (const Row& row : rows) {
    BitWriter w;
    uint32_t bitsWritten = 0;
    auto put = [&](const HuffmanCode& code, const std::vector<int>& group) {
      w.Put(code.code, code.length);
      bitsWritten += code.length;
      for (int v : group) {
        if (v == 0) continue;
        w.Put(v < 0, 1);
        bitsWritten += 1;
      }
    };
    auto m = [](int v) { return v < 0 ? -v : v; };
    const std::vector<int>& v = row.values;
    if (row.book <= 4) {
      const int index = 27 * m(v[0]) + 9 * m(v[1]) + 3 * m(v[2]) + m(v[3]);
      put((row.book == 3 ? kSpectrumCodes3 : kSpectrumCodes4)[index], v);
    } else {
      const int base = row.book <= 8 ? 8 : row.book <= 10 ? 13 : 17;
      for (int pair = 0; pair < 2; ++pair) {
        const int index = base * m(v[2 * pair]) + m(v[2 * pair + 1]);
        const HuffmanCode code = row.book == 7    ? kSpectrumCodes7[index]
                                 : row.book == 8  ? kSpectrumCodes8[index]
                                 : row.book == 9  ? kSpectrumCodes9[index]
                                 : row.book == 10 ? kSpectrumCodes10[index]
                                                  : kSpectrumCodes11[index];
        put(code, {v[2 * pair], v[2 * pair + 1]});
      }
    }
    w.Put(0x5, 3);  // what follows the band stays unread
    TestChannel ch;
    const AacDecBandTables bands = Bands44();
    ch->ics.maxSfb = 1;
    ch->side.codebooks[0] = row.book;
    AacDecElementContext context{};
    context.bands = &bands;
    AacDecReader r = ReaderOver(w.bytes);
    ASSERT_EQ(AacDecParseSpectralData(r, *ch, context), 0) << int(row.book);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ch.spectrum[k], v[k]) << int(row.book) << " line " << k;
    EXPECT_EQ(r.position, bitsWritten) << int(row.book);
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
  for (int energy : {60, 61, 62, 63, 64, 40}) {  // every fraction of a factor of two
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

// EIGHT_SHORT's ics_info at 44.1 kHz (14 short bands): scale_factor_grouping bit 6 - w joins window w to the group
// before it, the first bit standing for window 1; a max_sfb above the band count fails.
TEST(AacIcsInfo, ShortWindowGroupsAndTheBandLimit) {
  struct Row {
    uint32_t grouping, maxSfb;
    int32_t result;
    std::vector<int> lengths;
  };
  const Row rows[] = {
      {0x60, 14, 0, {3, 1, 1, 1, 1, 1}},  // windows 1 and 2 join window 0
      {0x03, 14, 0, {1, 1, 1, 1, 1, 3}},  // windows 6 and 7 join window 5
      {0x7F, 3, 0, {8}},
      {0x00, 15, CodecErrBadData, {}},
  };
  const AacDecBandTables bands = Bands44();
  for (const Row& row : rows) {
    BitWriter w;
    w.Put(0, 1);  // reserved
    w.Put(2, 2);  // EIGHT_SHORT
    w.Put(0, 1);  // sine
    w.Put(row.maxSfb, 4);
    w.Put(row.grouping, 7);
    AacDecReader r = ReaderOver(w.bytes);
    AacDecIcsInfo ics{};
    ASSERT_EQ(AacDecParseIcsInfo(r, ics, bands, 0), row.result) << row.grouping;
    if (row.result != 0) continue;
    ASSERT_EQ(ics.numWindowGroups, row.lengths.size()) << row.grouping;
    for (size_t g = 0; g < row.lengths.size(); ++g) EXPECT_EQ(ics.windowGroupLength[g], row.lengths[g]) << g;
  }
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

// A long block and the silent block after it against the windowed double-precision transform: the first gives
// the rising half of the windowed output, the second the falling half that was kept. PCM is an eighth of the
// transform's units.
TEST(AacFilterBank, LongBlocksAreTheWindowedTransform) {
  constexpr int n = 1024;
  std::vector<int32_t> overlap(n, 0), spectrum(n, 0), work(2 * n), scratch(3 * n);
  std::vector<int16_t> pcm(n);
  AacDecFilterBankChannel state{overlap.data(), 0};
  for (const int line : {7, 300, 1000}) {
    SCOPED_TRACE(line);
    std::fill(spectrum.begin(), spectrum.end(), 0);
    spectrum[line] = 1 << 26;
    const auto windowed = [&](int i) {
      const double y = double(spectrum[line]) / n * std::cos(M_PI / n * (i + 0.5 + n / 2.0) * (line + 0.5));
      return y * std::sin(M_PI * (i + 0.5) / (2 * n)) / 8;
    };
    AacDecFilterBank(state, spectrum.data(), kOnlyLong, 0, pcm.data(), n, false, work.data(), scratch.data(), nullptr);
    double worst = 0;
    for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(pcm[i] - windowed(i)));
    EXPECT_LT(worst, 3);
    std::vector<int32_t> silence(n, 0);
    AacDecFilterBank(state, silence.data(), kOnlyLong, 0, pcm.data(), n, false, work.data(), scratch.data(), nullptr);
    worst = 0;
    for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(pcm[i] - windowed(n + i)));
    EXPECT_LT(worst, 3);
  }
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

// M/S in a masked band only: l' = l + r, r' = l - r on the rescaled values (8 and 128 for q = 1 and 8 at 100).
TEST(AacStereo, MidSideSumsAndDifferencesTheMaskedBands) {
  Pair p;
  for (AacDecChannel* c : p.channels) {
    c->ics.maxSfb = 2;
    for (int b = 0; b < 2; ++b) c->side.codebooks[b] = kEscBook, c->side.bandValues[b] = 100;
  }
  p.left.spectrum[0] = 1, p.right.spectrum[0] = 8;
  p.left.spectrum[4] = 1, p.right.spectrum[4] = 8;
  p.context.msMaskPresent = 1;
  p.context.msMask[0] = 1;  // band 0 of group 0; band 1 stays left/right
  ASSERT_EQ(AacDecApplyElementTools(p.channels, 2, p.context), 0);
  EXPECT_EQ(p.left.spectrum[0], 136);
  EXPECT_EQ(p.right.spectrum[0], -120);
  EXPECT_EQ(p.left.spectrum[4], 8);
  EXPECT_EQ(p.right.spectrum[4], 128);
}

// In short windows the mask bit of each group decides for all the group's windows: band 0 masked in the second
// group (windows 3 to 7) only.
TEST(AacStereo, MidSideTakesTheMaskOfEachGroup) {
  Pair p;
  for (AacDecChannel* c : p.channels) {
    c->ics.windowSequence = kEightShort;
    c->ics.numWindowGroups = 2;
    c->ics.windowGroupLength[0] = 3, c->ics.windowGroupLength[1] = 5;
    for (int g = 0; g < 2; ++g) c->side.codebooks[g * kMaxBands] = kEscBook, c->side.bandValues[g * kMaxBands] = 100;
  }
  for (size_t w = 0; w < 8; ++w) p.left.spectrum[128 * w] = 1, p.right.spectrum[128 * w] = 8;
  p.context.msMaskPresent = 1;
  p.context.msMask[0] = 2;
  ASSERT_EQ(AacDecApplyElementTools(p.channels, 2, p.context), 0);
  for (size_t w = 0; w < 8; ++w) {
    EXPECT_EQ(p.left.spectrum[128 * w], w < 3 ? 8 : 136) << w;
    EXPECT_EQ(p.right.spectrum[128 * w], w < 3 ? 128 : -120) << w;
  }
}

// The right channel of an intensity band is the left one times 0.5^(p/4), its sign by the codebook and the mask.
TEST(AacStereo, IntensityScalesByAQuarterPowerOfAHalf) {
  struct Row {
    int position;
    uint8_t book;
    bool inverted;
    uint8_t maskPresent = 1;  // with 2 (M/S in every band) the mask bits do not invert
  };
  const Row rows[] = {{1, kIntensity, false},   {2, kIntensity, false},  {3, kIntensity, false},
                      {5, kIntensity, false},   {-3, kIntensity, false}, {2, kIntensity2, false},
                      {2, kIntensity, true},    {2, kIntensity2, true},  {2, kIntensity, true, 2},
                      {2, kIntensity2, true, 2}};
  for (const Row& row : rows) {
    Pair p;
    p.left->side.codebooks[0] = kEscBook;
    p.left->side.bandValues[0] = 100;
    p.left.spectrum[1] = 1000;
    p.right->side.codebooks[0] = row.book;
    p.right->side.bandValues[0] = static_cast<int16_t>(row.position);
    p.context.msMaskPresent = row.maskPresent;
    p.context.msMask[0] = row.inverted ? 1 : 0;
    ASSERT_EQ(AacDecApplyElementTools(p.channels, 2, p.context), 0);
    const bool negative = (row.book == kIntensity2) != (row.inverted && row.maskPresent == 1);
    const double expected = (negative ? -1 : 1) * p.left.spectrum[1] * std::pow(0.5, row.position / 4.0);
    EXPECT_NEAR(p.right.spectrum[1], expected, 2 + std::fabs(expected) * 1e-4)
        << row.position << " " << int(row.book) << " " << int(row.maskPresent);
  }
}

// A pair of noise bands under an M/S mark: the same noise in both channels, and no M/S over it. Unmarked, the
// channels draw noise of their own.
TEST(AacNoise, APairOfNoiseBandsUnderAMaskSharesItsNoise) {
  for (bool marked : {true, false}) {
    Pair p;
    for (AacDecChannel* c : p.channels) {
      c->side.codebooks[0] = kNoiseBook;
      c->side.bandValues[0] = 70;
      c->pns.noiseBand[0] = 1;
      c->pns.present = 1;
    }
    p.context.msMaskPresent = 1;
    p.context.msMask[0] = marked ? 1 : 0;
    ASSERT_EQ(AacDecApplyElementTools(p.channels, 2, p.context), 0);
    bool same = true, any = false;
    for (int k = 0; k < 4; ++k) {
      same = same && p.left.spectrum[k] == p.right.spectrum[k];
      any = any || p.left.spectrum[k] != 0;
    }
    EXPECT_TRUE(any);
    EXPECT_EQ(same, marked) << marked;
  }
}

// TNS of order 1 on an impulse: y[n] = x[n] - k y[n - 1] with k = sin(pi/15) (code 1 of the 4-bit table), upwards or
// downwards over the filter's bands, and nowhere at or above max_sfb. Impulses next to the last line each way show
// that the filter runs to its end.
TEST(AacTns, AnOrderOneFilterSpreadsAnImpulseInItsDirection) {
  const AacDecBandTables bands = Bands44();
  const double k = std::sin(M_PI / 15);
  struct Row {
    int direction, impulse, top;
  };
  for (const Row row : {Row{0, 16, 8}, Row{1, 16, 8}, Row{0, 30, 9}, Row{1, 9, 8}}) {
    TestChannel ch;
    ch->ics.maxSfb = 8;  // lines 0 to 31
    ch->ics.numSwb = static_cast<uint8_t>(bands.numLong);
    AacDecTnsData tns{};
    tns.nFilt[0] = 1;
    tns.parsed = 1;
    AacDecTnsFilterSlot& f = tns.filters[0];
    f.bottom = 2, f.top = static_cast<uint8_t>(row.top), f.direction = static_cast<uint8_t>(row.direction);
    f.resolution = 4, f.order = 1, f.coef[0] = 1;
    ch.spectrum[size_t(row.impulse)] = 1 << 20;
    AacDecApplyTns(tns, ch->ics, ch.spectrum.data(), bands, 128, 1024);
    for (int line = 0; line < 48; ++line) {
      const int steps = row.direction == 0 ? line - row.impulse : row.impulse - line;
      const bool inside = line >= 8 && line < 32 && steps >= 0;
      const double expected = inside ? (1 << 20) * std::pow(-k, steps) : 0;
      EXPECT_NEAR(ch.spectrum[size_t(line)], expected, 64) << "line " << line << " direction " << row.direction;
    }
  }
}

// The packed working form of a Main predictor state: value = m / 32768 x 2^-e.
double Unpacked(uint16_t packed) {
  if (packed == 127) return 0;
  const int m = 0x4000 | (packed & 0x7F00) >> 1;
  const int e = static_cast<int8_t>(packed & 0xFF);
  return (packed & 0x8000 ? -m : m) / 32768.0 * std::pow(2.0, -e);
}

// From the reset state one line of value v leaves r0 = 0.953125 v and VAR0 = 0.90625 + v^2 / 2, within the form's
// seven mantissa bits; a reset group puts lines group - 1, group + 29, ... back to the reset values, and a frame of
// short windows all of them.
TEST(AacPrediction, OneLineFromResetAndTheResetGroups) {
  const AacDecBandTables bands = Bands44();
  TestChannel ch;
  std::vector<AacDecPredState> states(1024);
  AacDecPredResetAll(states.data(), 1024);
  ch->predictor = states.data();
  ch->ics.maxSfb = 20;
  for (int k = 0; k < 64; ++k) ch.spectrum[size_t(k)] = k == 0 ? 1 : 1000;
  AacDecMainPredict(*ch, bands, 1024);
  EXPECT_EQ(ch.spectrum[0], 1);  // nothing to predict from yet
  EXPECT_NEAR(Unpacked(states[0].values[0]), 0.953125, 0.953125 / 64);
  EXPECT_NEAR(Unpacked(states[0].values[4]), 0.90625 + 0.5, 1.40625 / 128);
  EXPECT_NEAR(Unpacked(states[1].values[0]), 953.125, 953.125 / 64);
  EXPECT_NEAR(Unpacked(states[1].values[4]), 0.90625 + 500000, 500000.0 / 64);
  ch->ics.predictorDataPresent = 1;
  ch->ics.predictorReset = 1;
  ch->ics.predictorResetGroup = 1;
  AacDecMainPredict(*ch, bands, 1024);
  const uint16_t reset[6] = {127, 127, 127, 127, 255, 255};
  for (int k : {0, 30, 60}) EXPECT_TRUE(std::equal(reset, reset + 6, states[size_t(k)].values)) << k;
  for (int k : {1, 29, 31}) EXPECT_FALSE(std::equal(reset, reset + 6, states[size_t(k)].values)) << k;
  // An EIGHT_SHORT frame puts every predictor back.
  ch->ics.windowSequence = kEightShort;
  AacDecMainPredict(*ch, bands, 1024);
  for (int k = 0; k < 1024; ++k) ASSERT_TRUE(std::equal(reset, reset + 6, states[size_t(k)].values)) << k;
}

// The backward-adaptive recursion in doubles: a steady residual is predicted ever better; the decoder follows
// the model within the few per cent of its seven-bit mantissas.
TEST(AacPrediction, FollowsTheLatticeRecursion) {
  const AacDecBandTables bands = Bands44();
  TestChannel ch;
  std::vector<AacDecPredState> states(1024);
  AacDecPredResetAll(states.data(), 1024);
  ch->predictor = states.data();
  ch->ics.maxSfb = 1;
  ch->ics.predictorDataPresent = 1;
  ch->ics.predMaxSfb = 1;
  ch->ics.predictionUsed[0] = 1;
  double r0 = 0, r1 = 0, cor0 = 0, cor1 = 0, var0 = 1, var1 = 1;
  const double alpha = 0.90625, a = 0.953125, residual = 20000;
  for (int frame = 0; frame < 8; ++frame) {
    const double k1 = var0 > 1 ? cor0 * a / var0 : 0, k2 = var1 > 1 ? cor1 * a / var1 : 0;
    const double e0 = residual + k1 * r0 + k2 * r1, e1 = e0 - k1 * r0;
    ch.spectrum[0] = static_cast<int32_t>(residual);
    AacDecMainPredict(*ch, bands, 1024);
    EXPECT_NEAR(ch.spectrum[0], e0, e0 * 0.03) << frame;
    var0 = alpha * var0 + 0.5 * (r0 * r0 + e0 * e0), var1 = alpha * var1 + 0.5 * (r1 * r1 + e1 * e1);
    cor0 = alpha * cor0 + r0 * e0, cor1 = alpha * cor1 + r1 * e1;
    r1 = a * (r0 - k1 * e0), r0 = a * e0;
  }
}

// Two bands of dynamic range control: the first cut by 24 quarter steps (half), the second boosted by 24 (twice),
// each over its own lines; a channel the payload excludes keeps its spectrum.
TEST(AacDynamicRange, BandsAndExcludedChannels) {
  AacDecDrcState state;
  AacDecDrcCreate(state, 1024);
  state.dataPresent = 1;
  state.payloadCount = 1;
  state.payload = {};
  state.payload.numBands = 2;
  state.payload.bandTop[0] = 3, state.payload.bandTop[1] = 255;  // lines 0 to 15, then the rest
  state.payload.sign[0] = 1, state.payload.control[0] = 24;
  state.payload.sign[1] = 0, state.payload.control[1] = 24;
  state.payload.excludedPresent = 1;
  state.payload.excluded[1] = 1;
  AacDecDrcAssign(state, 2);
  std::vector<int32_t> kept(1024, 1000), controlled(1024, 1000);
  AacDecDrcApply(state, controlled.data(), 0);
  AacDecDrcApply(state, kept.data(), 1);
  for (int k : {0, 15}) EXPECT_EQ(controlled[size_t(k)], 500) << k;
  for (int k : {16, 1023}) EXPECT_EQ(controlled[size_t(k)], 2000) << k;
  EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](int32_t v) { return v == 1000; }));
}

// Reversible scale factors: the first noise band takes global_gain - 346 + dpcm_noise_nrg with no symbol, the
// intensity positions accumulate from 0 and the scale factors from the global gain.
TEST(AacRvlc, EachKindOfBandAccumulatesFromItsOwnStart) {
  const RvlcCode* plusTwo = nullptr;
  for (const RvlcCode& c : kRvlcCodes) {
    if (c.value == 2) plusTwo = &c;
  }
  ASSERT_NE(plusTwo, nullptr);
  BitWriter w;
  w.Put(0, 1);                         // sf_concealment
  w.Put(100, 8);                       // rev_global_gain
  w.Put(9 + 3u * plusTwo->length, 9);  // length_of_rvlc_sf, with the 9 bits of dpcm_noise_nrg
  w.Put(300, 9);                       // dpcm_noise_nrg
  w.Put(0, 1);                         // no escapes
  w.Put(0, 9);                         // dpcm_noise_last_position
  for (int i = 0; i < 3; ++i) w.Put(plusTwo->code, plusTwo->length);
  TestChannel ch;
  ch->ics.maxSfb = 4;
  ch->side.globalGain = 100;
  const uint8_t books[4] = {kNoiseBook, kIntensity, 1, kIntensity};
  for (int b = 0; b < 4; ++b) ch->side.codebooks[b] = books[b];
  AacDecReader r = ReaderOver(w.bytes);
  ASSERT_EQ(AacDecRvlcReadHeader(r, *ch), 0);
  ASSERT_EQ(AacDecRvlcDecode(r, *ch), 0);
  EXPECT_EQ(ch->side.bandValues[0], 100 - 346 + 300);
  EXPECT_EQ(ch->side.bandValues[1], 2);
  EXPECT_EQ(ch->side.bandValues[2], 102);
  EXPECT_EQ(ch->side.bandValues[3], 4);
  EXPECT_EQ(ch->pns.noiseBand[0], 1);
}

// Bands from pred_max_sfb up are run for the state update only, whatever their prediction_used flag says; a noise
// band puts the predictors of its lines back to the reset values.
TEST(AacPrediction, BandsFromPredMaxSfbUpAreNotPredictedAndNoiseBandsReset) {
  const AacDecBandTables bands = Bands44();
  TestChannel ch;
  std::vector<AacDecPredState> states(1024);
  AacDecPredResetAll(states.data(), 1024);
  ch->predictor = states.data();
  ch->ics.maxSfb = 3;  // lines 0 to 11, four a band
  ch->ics.predictorDataPresent = 1;
  ch->ics.predMaxSfb = 1;
  for (int b = 0; b < 3; ++b) ch->ics.predictionUsed[b] = 1;
  for (int frame = 0; frame < 4; ++frame) {
    for (int k = 0; k < 12; ++k) ch.spectrum[size_t(k)] = 20000;
    AacDecMainPredict(*ch, bands, 1024);
    if (frame > 1) {
      EXPECT_GT(ch.spectrum[0], 20000) << frame;  // a steady residual is predicted upwards
    }
    for (int k = 4; k < 12; ++k) EXPECT_EQ(ch.spectrum[size_t(k)], 20000) << frame << " " << k;
  }
  const uint16_t reset[6] = {127, 127, 127, 127, 255, 255};
  ch->side.codebooks[2] = kNoiseBook;
  AacDecMainPredict(*ch, bands, 1024);
  for (int k = 8; k < 12; ++k) EXPECT_TRUE(std::equal(reset, reset + 6, states[size_t(k)].values)) << k;
  for (int k : {0, 4, 7}) EXPECT_FALSE(std::equal(reset, reset + 6, states[size_t(k)].values)) << k;
}

// The predicted bands stop at the band limit of the sampling frequency index (33, 33, 38, 40, 40, 40, 41, 41, 37,
// 37, 37, 34 for indices 0 to 11): one frame of a steady value moves the predictors of the limit's last band and
// leaves the first band beyond it at the reset values.
TEST(AacPrediction, BandLimitFollowsTheSamplingRate) {
  const int limits[12] = {33, 33, 38, 40, 40, 40, 41, 41, 37, 37, 37, 34};
  const uint16_t reset[6] = {127, 127, 127, 127, 255, 255};
  for (int index = 0; index < 12; ++index) {
    AacDecBandTables bands;
    ASSERT_EQ(AacDecSetBandTables(bands, 1024, index), 0) << index;
    TestChannel ch;
    std::vector<AacDecPredState> states(1024);
    AacDecPredResetAll(states.data(), 1024);
    ch->predictor = states.data();
    ch->ics.maxSfb = static_cast<uint8_t>(bands.numLong);
    std::fill(ch.spectrum.begin(), ch.spectrum.end(), 1000);
    AacDecMainPredict(*ch, bands, 1024);
    const auto isReset = [&](int line) { return std::equal(reset, reset + 6, states[size_t(line)].values); };
    const int limit = limits[index];
    EXPECT_FALSE(isReset(bands.longOffsets[limit] - 1)) << index;
    EXPECT_TRUE(isReset(bands.longOffsets[limit])) << index;
  }
}

// A dynamic_range_info with every optional part: one group of exclusion bits, three bands, a reference level. Its
// length is 1 + 1 (the group) + 4 (band count and tops) + 1 (level) + 3 (controls) = 10 bytes.
TEST(AacDynamicRange, ParsesEveryFieldAndCountsItsBytes) {
  BitWriter w;
  w.Put(0, 1);     // pce_tag_present
  w.Put(1, 1);     // excluded_chns_present
  w.Put(0x41, 7);  // channels 0 and 6 excluded
  w.Put(0, 1);     // no further group
  w.Put(1, 1);     // drc_bands_present
  w.Put(2, 4);     // drc_band_incr: three bands
  w.Put(0, 4);     // drc_interpolation_scheme
  for (uint32_t top : {7u, 31u, 255u}) w.Put(top, 8);
  w.Put(1, 1);  // prog_ref_level_present
  w.Put(100, 7);
  w.Put(0, 1);
  for (uint32_t band = 0; band < 3; ++band) w.Put(band == 1 ? 1 : 0, 1), w.Put(10 + band, 7);
  w.Put(0, 8);
  AacDecReader r = ReaderOver(w.bytes);
  AacDecDrcState state;
  AacDecDrcCreate(state, 1024);
  EXPECT_EQ(AacDecDrcParse(r, state), 10);
  const AacDecDrcPayload& p = state.payload;
  EXPECT_EQ(state.payloadCount, 1);
  EXPECT_EQ(p.numBands, 3);
  EXPECT_EQ(p.bandTop[0], 7);
  EXPECT_EQ(p.bandTop[2], 255);
  EXPECT_EQ(p.refLevel, 100);
  EXPECT_EQ(p.excluded[0], 1);
  EXPECT_EQ(p.excluded[1], 0);
  EXPECT_EQ(p.excluded[6], 1);
  EXPECT_EQ(p.sign[1], 1);
  EXPECT_EQ(p.control[2], 12);
  EXPECT_EQ(r.position, 76u);
}

// A payload that excludes every channel of the frame changes no assignment and no reference level.
TEST(AacDynamicRange, APayloadExcludingEveryChannelIsNotAssigned) {
  AacDecDrcState state;
  AacDecDrcCreate(state, 1024);
  state.payloadCount = 1;
  state.payload = {};
  state.payload.numBands = 1;
  AacDecDrcAssign(state, 2);
  ASSERT_EQ(state.channelPayload[0], 0);
  state.payload.excludedPresent = 1;
  state.payload.excluded[0] = state.payload.excluded[1] = 1;
  state.payload.refLevelPresent = 1;
  state.payload.refLevel = 90;
  AacDecDrcAssign(state, 2);
  EXPECT_EQ(state.channelPayload[0], 0);
  EXPECT_EQ(state.channelPayload[1], 0);
  EXPECT_EQ(state.referenceLevel, 108);
}

// The nine bits of the noise position fit a length of exactly 9; a scale factor that falls below 0 fails the
// channel.
TEST(AacRvlc, ANoisePositionFillsNineBitsAndNegativeScaleFactorsFail) {
  const RvlcCode* minusTwo = nullptr;
  for (const RvlcCode& c : kRvlcCodes) {
    if (c.value == -2) minusTwo = &c;
  }
  ASSERT_NE(minusTwo, nullptr);
  {
    BitWriter w;
    w.Put(0, 1), w.Put(100, 8), w.Put(9, 9);  // concealment, rev_global_gain, length_of_rvlc_sf
    w.Put(300, 9), w.Put(0, 1), w.Put(0, 9);  // dpcm_noise_nrg, no escapes, dpcm_noise_last_position
    TestChannel ch;
    ch->ics.maxSfb = 1;
    ch->side.globalGain = 100;
    ch->side.codebooks[0] = kNoiseBook;
    AacDecReader r = ReaderOver(w.bytes);
    ASSERT_EQ(AacDecRvlcReadHeader(r, *ch), 0);
    EXPECT_EQ(ch->side.rvlc.sfLength, 0);
    ASSERT_EQ(AacDecRvlcDecode(r, *ch), 0);
    EXPECT_EQ(ch->side.bandValues[0], 100 - 346 + 300);
  }
  for (int gain : {2, 1}) {
    BitWriter w;
    w.Put(0, 1), w.Put(uint32_t(gain), 8), w.Put(minusTwo->length, 9), w.Put(0, 1);
    w.Put(minusTwo->code, minusTwo->length);
    TestChannel ch;
    ch->ics.maxSfb = 1;
    ch->side.globalGain = static_cast<uint8_t>(gain);
    ch->side.codebooks[0] = 1;
    AacDecReader r = ReaderOver(w.bytes);
    ASSERT_EQ(AacDecRvlcReadHeader(r, *ch), 0);
    EXPECT_EQ(AacDecRvlcDecode(r, *ch), gain == 2 ? 0 : CodecErrBadData) << gain;
    if (gain == 2) {
      EXPECT_EQ(ch->side.bandValues[0], 0);
    }
  }
}

// One long section list through the reordering: `lines` and `books` a section each, the codewords in decoding
// order (priority class, highest first: 11, then 31 down to 16, then 10 down to 1 in pairs).
struct Reordered {
  int32_t result;
  std::vector<int32_t> spectrum;
};
Reordered Reorder(const std::vector<std::pair<int, int>>& sections, const std::vector<std::string>& codewords,
                  int width, int longest) {
  const auto data = ReorderBits(codewords, int(codewords.size()), width);
  TestChannel ch;
  const AacDecBandTables bands = Bands44();
  ch->ics.maxSfb = 2;
  ch->side.sectionCount = static_cast<uint8_t>(sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    ch->side.sectionLines[i] = static_cast<uint16_t>(sections[i].first);
    ch->side.sectionBooks[i] = static_cast<uint8_t>(sections[i].second);
  }
  ch->side.reorderedLength = static_cast<uint16_t>(width * codewords.size());
  ch->side.longestCodeword = static_cast<uint8_t>(longest);
  auto state = std::make_unique<AacDecHcrState>();
  AacDecReader r = ReaderOver(data);
  const int32_t result = AacDecHcrDecode(*state, *ch, bands, r, 0);
  return {result, std::vector<int32_t>(ch.spectrum.begin(), ch.spectrum.begin() + 8)};
}

TEST(AacReordering, SectionsDecodeInTheOrderOfTheirPriorityClasses) {
  struct Row {
    const char* what;
    std::vector<std::pair<int, int>> sections;
    std::vector<std::string> codewords;
    int width;
    std::vector<int32_t> expected;
  };
  const Row rows[] = {
      // Codebook 3 (class 2) before codebook 2 (class 1); the segments are as wide as the longest codeword, 9.
      {"codebooks 2 and 3",
       {{4, 2}, {4, 3}},
       {Bits(kSpectrumCodes3[3], "1"), Bits(kSpectrumCodes2[41])},
       9,
       {0, 0, 0, 1, 0, 0, -1, 0}},
      // Codebook 11 before virtual codebook 31, which decodes with codebook 11's code: (1, 0) is entry 17.
      {"codebooks 31 and 11",
       {{2, 31}, {2, 11}},
       {Bits(kSpectrumCodes11[1], "0"), Bits(kSpectrumCodes11[17], "1")},
       12,
       {-1, 0, 0, 1, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    const Reordered out = Reorder(row.sections, row.codewords, row.width, row.width);
    ASSERT_EQ(out.result, 0) << row.what;
    EXPECT_EQ(out.spectrum, row.expected) << row.what;
  }
}

// An escape of codebook 11: the value 16, its sign, the prefix 0 and four bits w give 16 + w; a virtual codebook
// refuses a value beyond its limit (47 for codebook 18), either sign.
TEST(AacReordering, EscapesAndTheLimitsOfVirtualCodebooks) {
  struct Row {
    int book;
    const char* signAndEscape;
    int32_t result, expected;
  };
  for (const Row row : {Row{11,
                            "0"
                            "0"
                            "0101",
                            0, 21},
                        Row{11,
                            "1"
                            "0"
                            "1111",
                            0, -31},
                        Row{11,
                            "0"
                            "10"
                            "00001",
                            0, 33},
                        Row{18,
                            "0"
                            "10"
                            "01111",
                            0, 47},
                        Row{18,
                            "0"
                            "10"
                            "10000",
                            CodecErrBadData, 0},
                        Row{18,
                            "1"
                            "10"
                            "10000",
                            CodecErrBadData, 0}}) {
    const std::string codeword = Bits(kSpectrumCodes11[16], row.signAndEscape);  // (0, 16)
    const int width = int(codeword.size());
    const Reordered out = Reorder({{2, row.book}}, {codeword}, width, width);
    ASSERT_EQ(out.result, row.result) << row.book << " " << row.signAndEscape;
    if (row.result == 0) {
      EXPECT_EQ(out.spectrum[0], 0);
      EXPECT_EQ(out.spectrum[1], row.expected) << row.signAndEscape;
    }
  }
}

// The largest value of the unsigned pair books 9 and 10, 12 in both lines (code 12 x 13 + 12), with a sign bit each.
TEST(AacReordering, PairBooksNineAndTenReachTwelve) {
  for (const int book : {9, 10}) {
    const std::string codeword = Bits(book == 9 ? kSpectrumCodes9[168] : kSpectrumCodes10[168], "01");
    const int width = int(codeword.size());
    const Reordered out = Reorder({{2, book}}, {codeword}, width, width);
    ASSERT_EQ(out.result, 0) << book;
    EXPECT_EQ(out.spectrum[0], 12) << book;
    EXPECT_EQ(out.spectrum[1], -12) << book;
  }
}

// Eight short windows of one group: the reordered data hold band 0's 4-line unit of window 0, then of window 1, and
// so on; each lands in its own window.
TEST(AacReordering, ShortWindowsTakeTheirUnitsInTurn) {
  const AacDecBandTables bands = Bands44();
  ASSERT_EQ(bands.shortOffsets[1] - bands.shortOffsets[0], 4);
  std::vector<std::string> codewords(8, Bits(kSpectrumCodes1[40]));  // (0, 0, 0, 0)
  codewords[5] = Bits(kSpectrumCodes1[39]);                          // (0, 0, 0, -1)
  const auto data = ReorderBits(codewords, 8, 11);
  TestChannel ch;
  ch->ics.windowSequence = 2;
  ch->ics.maxSfb = 1;
  ch->ics.windowGroupLength[0] = 8;
  ch->side.codebooks[0] = 1;
  ch->side.reorderedLength = 88;
  ch->side.longestCodeword = 11;
  auto state = std::make_unique<AacDecHcrState>();
  AacDecReader r = ReaderOver(data);
  ASSERT_EQ(AacDecHcrDecode(*state, *ch, bands, r, 0), 0);
  for (int w = 0; w < 8; ++w)
    for (int k = 0; k < 8; ++k) EXPECT_EQ(ch.spectrum[size_t(128 * w + k)], w == 5 && k == 3 ? -1 : 0) << w << " " << k;
}

}  // namespace
}  // namespace zkaudec::aac::testing
