// The standard engine with a synthetic set of code tables: frames written in its syntax go through the packet
// layer to PCM and are held against a double-precision model of the synthesis.
#include "decoders/wma/standard/standard.h"
#include "decoders/wma/huffman.h"
#include "decoders/wma/standard/pseudo_float.h"
#include "decoders/wma/tests/decoder_harness.h"
#include "decoders/wma/tests/standard_stream.h"
#include "decoders/wma/wma.h"
#include "tests/support/md5.h"
#include "tests/support/test_heap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <random>

namespace zkaudec::wma {
namespace {

using test::BitWriter;
using test::Block;
using test::Bytes;
using test::Frame;
using test::SyntheticSet;

const CodecOpenDefaults kDefaults = {};

WmaDecFormat StandardFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bytesPerSecond, uint16_t options,
                            uint16_t blockAlign) {
  WmaDecFormat f = {};
  f.size = 64;
  f.formatTag = tag;
  f.channels = channels;
  f.sampleRate = rate;
  f.bytesPerSecond = bytesPerSecond;
  f.blockAlign = blockAlign;
  f.bitsPerSample = 16;
  f.outputKind = 1;
  f.channelMask = channels == 1 ? 4 : 3;
  f.encodeOptions = options;
  return f;
}

struct Decoder : test::DecoderHarness<std::vector<int16_t>> {
  explicit Decoder(const WmaDecFormat& format, const WmaDecStdTables* tables = &SyntheticSet().tables) {
    open = WmaDecOpenWith(tables, &handle, &kDefaults, &format);
  }
};

TEST(WmaStdHuffman, DecodesEveryCodeAndReadsNoCodeAsTheEscape) {
  const test::Synthetic& set = SyntheticSet();
  BitWriter w;
  for (const test::Code& c : set.coefficientCode) w.Put(c);
  w.Put(0x3F, 6);  // 111111: beyond the last code of the incomplete code
  BitReader r;
  BitReaderInit(r, w.bytes.data(), uint32_t(w.bytes.size()));
  r.bitsLeft = int32_t(w.bits);
  const WmaDecHuffTable& table = set.tables.coefficients[0][0].code;
  for (uint32_t s = 0; s < set.coefficientCode.size(); ++s) EXPECT_EQ(WmaDecHuffDecode(r, table), s);
  EXPECT_EQ(WmaDecHuffDecode(r, table), 0u);
  EXPECT_GE(r.bitsLeft, 0);
}

TEST(WmaStdPseudoFloat, PowersOfTenAndArithmetic) {
  const auto value = [](WmaDecPseudoFloat x) { return x.mantissa / 32768.0 * std::pow(2.0, -x.exponent); };
  const struct {
    int32_t a, b;
  } powers[] = {{-48, 16}, {-1, 20}, {0, 20}, {13 * 20, 20}, {15 * 20 + 7, 20}, {-70, 16}, {259, 20}};
  for (const auto& p : powers) {
    const double expected = std::pow(10.0, double(p.a) / p.b);
    EXPECT_NEAR(value(WmaDecPow10(p.a, p.b)) / expected, 1.0, 2e-3) << p.a << "/" << p.b;
  }
  const WmaDecPseudoFloat three = WmaDecPfFromFixed(3 << 10, 10), half = WmaDecPfFromFixed(1, 1);
  EXPECT_DOUBLE_EQ(value(three), 3.0);
  EXPECT_NEAR(value(WmaDecPfMul(three, half)), 1.5, 1e-4);
  EXPECT_NEAR(value(WmaDecPfAdd(three, half)), 3.5, 1e-3);
  EXPECT_NEAR(value(WmaDecPfDiv(half, three)), 1.0 / 6, 1e-4);
  EXPECT_NEAR(value(WmaDecPfSqrt(three)), std::sqrt(3.0), 2e-3);
  EXPECT_NEAR(value(WmaDecPfSqrt(half)), std::sqrt(0.5), 2e-3);
  EXPECT_EQ(value(WmaDecPfDiv(three, {0, 0})), 1.0);  // a zero divisor gives 1, not a trap
  // A sum past 16 bits is renormalised downward; odd exponents take the root of two, and 1.0 (16384, -1) comes
  // out just below 0x4000 before it is renormalised.
  EXPECT_NEAR(value(WmaDecPfAdd(three, three)), 6.0, 1e-3);
  const WmaDecPseudoFloat oneAndAHalf = WmaDecPfFromFixed(3, 1), one = {0x4000, -1};
  ASSERT_EQ(oneAndAHalf.exponent % 2, -1);
  EXPECT_NEAR(value(WmaDecPfSqrt(oneAndAHalf)), std::sqrt(1.5), 2e-3);
  EXPECT_NEAR(value(WmaDecPfSqrt(one)), 1.0, 2e-3);
  EXPECT_NEAR(value(WmaDecPfSqrt(WmaDecPfFromFixed(3, 3))), std::sqrt(0.375), 2e-3);
  // Shifts to the left saturate.
  EXPECT_EQ(WmaDecShiftBy(int64_t(1) << 30, -2), INT32_MAX);
  EXPECT_EQ(WmaDecShiftBy(-(int64_t(1) << 30), -3), INT32_MIN);
  EXPECT_EQ(WmaDecShiftBy(-(int64_t(1) << 20), -3), -(1 << 23));
}

TEST(WmaStdSetup, BandLayoutsCutoffAndTableSet) {
  // 44.1 kHz, version 2: the fixed 512-bin layout, its edges moved to multiples of 4.
  Decoder d(StandardFormat(0x161, 2, 44100, 16000, 7, 1000));
  ASSERT_EQ(d.open, S_OK);
  const WmaDecStdEngine& e = *d.state().standard;
  const WmaDecStdBandLayout& at512 = e.layouts[2];
  EXPECT_EQ(at512.count, 17u);
  EXPECT_EQ(at512.edges[1], 4);
  EXPECT_EQ(at512.edges[4], 24);
  EXPECT_EQ(at512.edges[5], 36);
  EXPECT_EQ(at512.edges[17], 512);
  EXPECT_FALSE(e.noise);  // 2.3 weighted bits per sample
  EXPECT_EQ(e.tableSet, 2u);
  // 22.05 kHz: 1024 bins from the critical frequencies, fixed layouts for 256 and 128.
  Decoder low(StandardFormat(0x161, 1, 22050, 2000, 7, 400));
  ASSERT_EQ(low.open, S_OK);
  const WmaDecStdEngine& l = *low.state().standard;
  EXPECT_EQ(low.state().frameLength, 1024u);
  EXPECT_EQ(l.layouts[0].edges[l.layouts[0].count], 1024);
  for (uint32_t j = 0; j < l.layouts[0].count; ++j) {
    EXPECT_LT(l.layouts[0].edges[j], l.layouts[0].edges[j + 1]);
    EXPECT_EQ(l.layouts[0].edges[j] % 4, 0);
  }
  EXPECT_EQ(l.layouts[2].count, 14u);
  EXPECT_EQ(l.layouts[3].count, 10u);
  EXPECT_TRUE(l.noise);
  EXPECT_FLOAT_EQ(l.cutoff, 22050 * 0.5f * 0.7f);  // 0.73 bits per sample
  // Above 48 kHz version 2 has no noise substitution and the full band.
  Decoder high(StandardFormat(0x161, 2, 96000, 16000, 7, 1000));
  ASSERT_EQ(high.open, S_OK);
  EXPECT_FALSE(high.state().standard->noise);
  EXPECT_FLOAT_EQ(high.state().standard->cutoff, 48000.0f);
}

// The cut-off of each rate class and its bit-rate steps, for one channel (bits per sample = bytes a second x 8 /
// rate, weighted the same): version 1 takes the exact rates (32 and 48 kHz are "other"), version 2 ranges of them.
TEST(WmaStdSetup, CutoffOfEveryRateClass) {
  const struct {
    uint16_t tag;
    uint32_t rate, bytesPerSecond;
    float factor;  // of half the rate
    bool noise;
  } cases[] = {
      {0x161, 44100, 2000, 0.4f, true},   // 0.36 bits per sample
      {0x161, 22050, 1500, 0.6f, true},   // 0.54
      {0x161, 32000, 2000, 0.6f, true},   // 0.5, of the 22050 class
      {0x161, 16000, 1000, 0.3f, true},   // 0.5
      {0x161, 16000, 2000, 0.5f, true},   // 1.0
      {0x161, 11025, 1000, 0.7f, true},   // 0.73
      {0x161, 12000, 3000, 0.7f, true},   // 2.0, of the 11025 class
      {0x161, 8000, 600, 0.5f, true},     // 0.6
      {0x161, 8000, 700, 0.65f, true},    // 0.7
      {0x161, 8000, 1000, 1.0f, false},   // 1.0
      {0x160, 32000, 4000, 0.75f, true},  // 1.0, other
      {0x160, 32000, 2800, 0.6f, true},   // 0.7
      {0x160, 48000, 3000, 0.5f, true},   // 0.5
      {0x160, 22050, 1500, 0.6f, true},   // 0.54, the exact rate
  };
  for (const auto& c : cases) {
    Decoder d(StandardFormat(c.tag, 1, c.rate, c.bytesPerSecond, 7, 1000));
    ASSERT_EQ(d.open, S_OK) << c.rate << " " << c.bytesPerSecond;
    EXPECT_FLOAT_EQ(d.state().standard->cutoff, float(c.rate) * 0.5f * c.factor) << c.rate << " " << c.bytesPerSecond;
    EXPECT_EQ(d.state().standard->noise, c.noise) << c.rate << " " << c.bytesPerSecond;
  }
}

// Weighted bits per sample (1.6 times the plain figure for two channels) choose the code-table set above 32 kHz
// and the 44.1 and 22.05 kHz cut-offs; the table set is 2 below 32 kHz whatever the rate.
TEST(WmaStdSetup, TableSetAndCutoffFollowTheWeightedBitsPerSample) {
  const struct {
    uint16_t channels;
    uint32_t rate, bytesPerSecond;
    uint32_t tableSet;
    float factor;  // of half the rate; 0: noise substitution off and the cut-off left at half the rate
  } cases[] = {
      {2, 44100, 4300, 0, 0},     // 0.39 bits per sample, 0.624 weighted
      {1, 44100, 3700, 0, 0},     // 0.67
      {1, 44100, 6000, 1, 0},     // 1.09
      {2, 44100, 16000, 2, 0},    // 2.32 weighted
      {2, 22050, 3300, 2, 0.7f},  // 0.60, 0.96 weighted
      {1, 24000, 2000, 2, 0.6f},  // 0.67, of the 22050 class
      {2, 32000, 2000, 0, 0.6f},  // 0.25, 0.4 weighted, of the 22050 class
  };
  for (const auto& c : cases) {
    Decoder d(StandardFormat(0x161, c.channels, c.rate, c.bytesPerSecond, 7, 1000));
    ASSERT_EQ(d.open, S_OK) << c.rate << " " << c.bytesPerSecond;
    const WmaDecStdEngine& e = *d.state().standard;
    EXPECT_EQ(e.tableSet, c.tableSet) << c.channels << " " << c.rate << " " << c.bytesPerSecond;
    EXPECT_EQ(e.noise, c.factor != 0) << c.channels << " " << c.rate << " " << c.bytesPerSecond;
    EXPECT_FLOAT_EQ(e.cutoff, float(c.rate) * 0.5f * (c.factor != 0 ? c.factor : 1.0f)) << c.rate;
  }
}

// Band edges from the critical frequencies in double precision: version 2 at each block length B (where no fixed
// layout applies) 4 trunc((f B / rate + 1) / 2), kept while they rise, closed at B; version 1 once at the frame
// length N, round(2 f N / rate), closed at N / 2, for every block length.
TEST(WmaStdSetup, LayoutsFromTheCriticalFrequencies) {
  const double frequencies[] = {100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480,  1720, 2000,
                                2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 24500};
  const auto version2 = [&](double rate, int32_t length) {
    std::vector<int32_t> edges = {0};
    for (double f : frequencies) {
      const int32_t edge = 4 * int32_t((f * length / rate + 1) * 0.5);
      if (edge > edges.back()) edges.push_back(edge);
      if (edges.back() > length) break;
    }
    edges.back() = length;
    return edges;
  };
  const auto version1 = [&](double rate, int32_t length) {
    std::vector<int32_t> edges = {0};
    for (double f : frequencies) {
      const auto edge = int32_t(std::lround(2 * f * length / rate));
      edges.push_back(std::min(edge, length / 2));
      if (edge > length / 2) break;
    }
    return edges;
  };
  const auto edgesOf = [](const WmaDecStdBandLayout& l) {
    return std::vector<int32_t>(l.edges, l.edges + l.count + 1);
  };
  {
    Decoder d(StandardFormat(0x161, 1, 22050, 2000, 7, 400));
    ASSERT_EQ(d.open, S_OK);
    ASSERT_EQ(d.state().frameLength, 1024u);
    EXPECT_EQ(edgesOf(d.state().standard->layouts[0]), version2(22050, 1024));
    EXPECT_EQ(edgesOf(d.state().standard->layouts[1]), version2(22050, 512));
  }
  for (const uint32_t rate : {44100u, 16000u}) {
    Decoder d(StandardFormat(0x160, 2, rate, 16000, 7, 1000));
    ASSERT_EQ(d.open, S_OK);
    const uint32_t n = d.state().frameLength;
    for (uint32_t i = 0; i < 3; ++i)
      EXPECT_EQ(edgesOf(d.state().standard->layouts[i]), version1(rate, int32_t(n))) << rate << " " << i;
  }
}

// The limits of a block of length B in a frame of N: coefficients from B start / N (3 for version 1) to
// B (N - floor(9 N / 100)) / N; noise from round(2 B cutoff / rate); the first noise band is the one that holds that
// bin (version 2) or the first whose critical frequency lies above the cut-off (version 1).
TEST(WmaStdSetup, LimitsOfEachBlock) {
  const struct {
    uint16_t tag;
    uint32_t rate, bytesPerSecond;
    uint16_t options;
    uint32_t length;
    uint32_t start, end, noiseStart, firstNoiseBand;
    int32_t noiseExponent;  // of the noise multiplier 0.64 2^-e
  } cases[] = {
      // 1.09 bits per sample: cut-off 7717.5 Hz; bin 716.8, in band 21, [716, 884), of the computed layout.
      {0x161, 22050, 3000, 0xF, 1024, 0, 932, 717, 21, 5},
      // Bin 179.2, in band 11, [148, 180), of the fixed 256-bin layout.
      {0x161, 22050, 3000, 0xE, 256, 0, 233, 179, 11, 4},
      // 0.5 bits per sample: cut-off 2400 Hz, bin 153.6; 2700 Hz closes band 14.
      {0x160, 16000, 1000, 0xF, 512, 3, 466, 154, 14, 5},
      {0x160, 16000, 1000, 0xF, 256, 1, 233, 77, 14, 5},
  };
  for (const auto& c : cases) {
    Decoder d(StandardFormat(c.tag, 1, c.rate, c.bytesPerSecond, c.options, 500));
    ASSERT_EQ(d.open, S_OK);
    WmaDecStdEngine& e = *d.state().standard;
    ASSERT_EQ(d.state().frameLength, c.rate == 16000 ? 512u : 1024u);
    e.currentLength = c.length;
    WmaDecStdBlockLimits(d.state(), e);
    SCOPED_TRACE(::testing::Message() << c.rate << " " << c.length);
    EXPECT_EQ(e.blockCoefficientStart, c.start);
    EXPECT_EQ(e.blockCoefficientEnd, c.end);
    ASSERT_TRUE(e.noise);
    EXPECT_EQ(e.noiseStartBin, c.noiseStart);
    EXPECT_EQ(e.firstNoiseBand, c.firstNoiseBand);
    EXPECT_EQ(e.noiseMultiplier.mantissa, 20971);
    EXPECT_EQ(e.noiseMultiplier.exponent, c.noiseExponent);
  }
}

TEST(WmaStdOpen, NeedsItsTablesAndLeaksNothing) {
  const WmaDecFormat f = StandardFormat(0x161, 2, 44100, 16000, 7, 1000);
  void* handle = nullptr;
  EXPECT_EQ(WmaDecOpenWith(nullptr, &handle, &kDefaults, &f), CodecErrUnsupported);
  EXPECT_EQ(kWmaDecOps.open(&handle, &kDefaults, &f, nullptr, 0), CodecErrUnsupported);
  EXPECT_EQ(handle, nullptr);
  const size_t before = testing::LiveBlocks();
  for (int successes = 0; successes < 8; ++successes) {
    testing::FailAllocationsAfter(successes);
    const Result r = WmaDecOpenWith(&SyntheticSet().tables, &handle, &kDefaults, &f);
    testing::AllowAllocations();
    if (r == S_OK) {
      kWmaDecOps.close(handle);
      break;
    }
    EXPECT_EQ(r, E_OUTOFMEMORY);
  }
  EXPECT_EQ(testing::LiveBlocks(), before);
}

// A stream of frames with random levels and exponents, its packets, and the PCM that the model expects.
struct Stream {
  std::vector<Frame> frames;
  std::vector<Bytes> packets;
  std::vector<std::vector<double>> expected;  // per channel
};

Block RandomBlock(const test::StreamWriter& writer, const WmaDecState& s, uint32_t length, std::mt19937& random,
                  uint32_t gain) {
  Block b;
  b.length = length;
  b.gain = gain;
  const test::StreamWriter::Limits limits = writer.LimitsOf(length);
  std::uniform_int_distribution<int> step(-4, 4), level(-6, 6), chance(0, 99);
  for (uint32_t c = 0; c < s.channels; ++c) {
    int32_t v = 30;  // version 1 codes the first in 5 bits from 10
    for (uint32_t j = 0; j < writer.Layout(length).count; ++j) b.exponents[c].push_back(v += step(random));
    b.levels[c].resize(limits.end - limits.start);
    for (int32_t& x : b.levels[c]) {
      const int roll = chance(random);
      x = roll < 8 ? level(random) : roll < 9 ? (roll & 1 ? 100 : -57) : 0;  // a few escapes
    }
    for (uint32_t i = 0; i < kLspCount; ++i) b.lsp[c][i] = uint32_t(chance(random)) % (i == 0 || i >= 8 ? 8 : 16);
  }
  return b;
}

// 1 / |A(e^jw)| from the line-spectral pairs by the polynomials P (even pairs, times 1 + 1/z) and Q (odd pairs,
// times 1 - 1/z), in double precision.
std::vector<double> LspEnvelope(const int32_t* lsp, uint32_t n) {
  std::vector<double> p = {1, 1}, q = {1, -1};
  for (uint32_t i = 0; i < kLspCount; ++i) {
    std::vector<double>& poly = i % 2 == 0 ? p : q;
    const double a = lsp[i] / double(1 << 30);
    std::vector<double> next(poly.size() + 2, 0.0);
    for (size_t k = 0; k < poly.size(); ++k) next[k] += poly[k], next[k + 1] += a * poly[k], next[k + 2] += poly[k];
    poly = next;
  }
  std::vector<double> curve(n);
  for (uint32_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (size_t m = 0; m < p.size(); ++m)
      sum += (p[m] + q[m]) / 2 * std::polar(1.0, -std::numbers::pi * double(k) * double(m) / double(n));
    curve[k] = 1 / std::abs(sum);
  }
  return curve;
}

TEST(WmaStdLsp, CurveIsTheInverseMagnitudeInQ21) {
  // 2^21 / |A(e^jw)| at w = pi k / n, against the double-precision polynomials: within 2^-11 of the peak (the
  // polynomials' rounding, where A is smallest), at the block and frame lengths.
  std::mt19937 random(2);
  for (int trial = 0; trial < 8; ++trial) {
    int32_t lsp[kLspCount];
    for (uint32_t i = 0; i < kLspCount; ++i)
      lsp[i] = SyntheticSet().tables.lsp[i][uint32_t(random()) % (i == 0 || i >= 8 ? 8 : 16)];
    int32_t lpc[kLspCount];
    WmaDecLspToLpc(lsp, lpc);
    for (uint32_t n : {128u, 512u, 8192u}) {
      std::vector<uint32_t> curve(n);
      const uint32_t most = WmaDecLspCurve(lpc, n, curve.data());
      const std::vector<double> expected = LspEnvelope(lsp, n);
      const double peak = *std::max_element(expected.begin(), expected.end()) * double(1 << 21);
      double worst = 0;
      for (uint32_t k = 0; k < n; ++k) worst = std::max(worst, std::fabs(curve[k] - expected[k] * double(1 << 21)));
      EXPECT_LT(worst, peak / 2048) << trial << " " << n;
      EXPECT_EQ(most, *std::max_element(curve.begin(), curve.end()));
    }
  }
  // The edges of the inverse magnitude: 1.0 is 2^21, 2.0 half of it, 0 all ones, tiny values saturate.
  EXPECT_EQ(WmaDecInvMagnitude(1 << 22, 0), 1u << 21);
  EXPECT_EQ(WmaDecInvMagnitude(0, -(1 << 23)), 1u << 20);
  EXPECT_NEAR(double(WmaDecInvMagnitude(1 << 22, 1 << 22)), double(1 << 21) / std::sqrt(2.0), 64.0);
  EXPECT_EQ(WmaDecInvMagnitude(0, 0), UINT32_MAX);
  EXPECT_EQ(WmaDecInvMagnitude(1, 0), UINT32_MAX);
  EXPECT_EQ(WmaDecInvMagnitude(int64_t(1) << 33, 0), 1u << 10);  // a gain of 2^11 does not overflow
}

// Writes `frames` (each a list of block lengths) and models them; mid/side on every second block.
// `tweak` may change each block before it is written.
Stream MakeStream(Decoder& d, const std::vector<std::vector<uint32_t>>& layout, uint32_t gain, uint32_t seed,
                  const std::function<void(Block&)>& tweak = {}) {
  const WmaDecState& s = d.state();
  const WmaDecStdEngine& e = *s.standard;
  const test::StreamWriter writer(s);
  std::mt19937 random(seed);
  Stream out;
  BitWriter stream;
  std::vector<uint32_t> starts;
  const uint32_t payload = s.blockAlign * 8u - 8 - s.offsetBits;
  std::vector<test::SynthesisModel> models(s.channels);
  for (auto& m : models) m = {{}, {}, s.frameLength, s.frameLength / 2};
  std::vector<std::vector<int32_t>> exponents(s.channels);  // the last present, for blocks without
  uint32_t previous = s.frameLength, blockIndex = 0;
  for (size_t f = 0; f < layout.size(); ++f) {
    Frame frame;
    for (uint32_t length : layout[f]) {
      Block b = RandomBlock(writer, s, length, random, gain);
      b.midSide = s.channels == 2 && blockIndex % 2 == 1;
      // The third block of a frame of short blocks keeps the exponents before it.
      b.exponentsPresent = !(frame.blocks.size() == 2 && e.huffmanExponents);
      if (blockIndex == 3 && s.channels == 2) b.coded[1] = false;
      if (tweak) tweak(b);
      ++blockIndex;
      frame.blocks.push_back(b);
    }
    const bool firstInPacket = starts.empty() || starts.back() / payload != stream.bits / payload;
    starts.push_back(stream.bits);
    const uint32_t nextAfter = f + 1 < layout.size() ? layout[f + 1][0] : s.frameLength;
    test::StreamWriter(s).WriteFrame(stream, frame, previous, firstInPacket, nextAfter);
    previous = layout[f].back();
    out.frames.push_back(frame);
  }
  // The model: coefficients from the levels, the gain and the exponents (or the envelope), then mid/side.
  for (const Frame& frame : out.frames) {
    for (const Block& b : frame.blocks) {
      const test::StreamWriter::Limits limits = writer.LimitsOf(b.length);
      std::vector<std::vector<double>> coefficients(s.channels, std::vector<double>(b.length, 0.0));
      const double g = std::pow(10.0, b.gain / 20.0);
      for (uint32_t c = 0; c < s.channels; ++c) {
        if (!b.coded[c]) {
          if (b.exponentsPresent) exponents[c].clear();
          continue;
        }
        uint32_t exponentLength = b.length;
        if (b.exponentsPresent)
          exponents[c] = b.exponents[c];
        else
          exponentLength = frame.blocks[1].length;
        const WmaDecStdBandLayout& bands = writer.Layout(exponentLength);
        const int32_t most = *std::max_element(exponents[c].begin(), exponents[c].end());
        std::vector<double> envelope;
        double peak = 0;
        if (!e.huffmanExponents) {
          int32_t lsp[kLspCount];
          for (uint32_t i = 0; i < kLspCount; ++i) lsp[i] = SyntheticSet().tables.lsp[i][b.lsp[c][i]];
          // Without the block-length envelope a short block reads the first values of a frame-length one.
          envelope = LspEnvelope(lsp, e.blockLengthEnvelope ? b.length : s.frameLength);
          peak = *std::max_element(envelope.begin(), envelope.end());
        }
        for (uint32_t k = limits.start; k < limits.end; ++k) {
          const int32_t level = b.levels[c][k - limits.start];
          if (level == 0) continue;
          double scale;
          if (e.huffmanExponents) {
            const uint64_t at = uint64_t(k) * exponentLength / b.length;
            uint32_t j = 0;
            while (j + 1 < bands.count && uint64_t(bands.edges[j + 1]) <= at) ++j;
            scale = std::pow(10.0, (exponents[c][j] - most) / 16.0);
          } else {
            scale = envelope[k] / peak;
          }
          coefficients[c][k] = level * g * scale;
        }
      }
      if (b.midSide) {
        for (uint32_t k = 0; k < b.length; ++k) {
          const double m = coefficients[0][k], x = coefficients[1][k];
          coefficients[0][k] = m + x;
          coefficients[1][k] = m - x;
        }
      }
      for (uint32_t c = 0; c < s.channels; ++c) {
        models[c].lengths.push_back(b.length);
        models[c].coefficients.push_back(coefficients[c]);
      }
    }
  }
  if (s.superframes) {
    out.packets = test::Packetise(stream, starts, s.blockAlign, s.offsetBits);
  } else {
    // One frame a packet, no header.
    starts.push_back(stream.bits);
    for (size_t f = 0; f + 1 < starts.size(); ++f) {
      BitWriter p;
      p.Append(stream, starts[f], starts[f + 1] - starts[f]);
      EXPECT_LE(p.bytes.size(), s.blockAlign);
      p.bytes.resize(s.blockAlign);
      out.packets.push_back(p.bytes);
    }
  }
  out.expected.resize(s.channels);
  for (uint32_t c = 0; c < s.channels; ++c) {
    out.expected[c].resize(layout.size() * s.frameLength);
    for (size_t i = 0; i < out.expected[c].size(); ++i) out.expected[c][i] = models[c].Expected(int64_t(i));
  }
  return out;
}

std::vector<int16_t> DecodeStream(Decoder& d, const Stream& stream, int* lost = nullptr) {
  std::vector<int16_t> pcm;
  int dropped = 0;
  for (const Bytes& p : stream.packets) dropped += d.Packet(p, &pcm);
  d.Drain(&pcm);
  if (lost != nullptr) *lost = dropped;
  return pcm;
}

// Within a few units of the model, or within `share` of its peak where noise is added to the levels.
void ExpectMatches(const Stream& stream, const std::vector<int16_t>& pcm, uint32_t channels, double share = 0) {
  ASSERT_EQ(pcm.size(), stream.expected[0].size() * channels);
  double peak = 0, worst = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    for (size_t i = 0; i < stream.expected[c].size(); ++i) {
      const double e = std::clamp(stream.expected[c][i], -32768.0, 32767.0);
      peak = std::max(peak, std::fabs(e));
      worst = std::max(worst, std::fabs(e - pcm[i * channels + c]));
    }
  }
  EXPECT_GT(peak, 1000.0);
  EXPECT_LT(worst, share > 0 ? peak * share : 2 + peak / 2000) << "peak " << peak;
}

TEST(WmaStdStream, ExponentFramesOfSeveralBlockLengthsRoundTrip) {
  // Version 2, 44.1 kHz stereo, superframes with variable blocks: long frames, short blocks, a block without new
  // exponents, mid/side blocks, a channel left uncoded, escapes, frames straddling packets.
  Decoder d(StandardFormat(0x161, 2, 44100, 16000, 7, 700));
  ASSERT_EQ(d.open, S_OK);
  const Stream stream =
      MakeStream(d, {{2048}, {1024, 512, 512}, {256, 256, 512, 1024}, {2048}, {512, 512, 1024}}, 88, 1);
  ASSERT_GT(stream.packets.size(), 3u);
  int lost = 0;
  const std::vector<int16_t> pcm = DecodeStream(d, stream, &lost);
  EXPECT_EQ(lost, 0);
  ExpectMatches(stream, pcm, 2);
  // The bytes themselves, the same on every target.
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  EXPECT_EQ(testing::Md5Hex({bytes, pcm.size() * 2}), "ee9e55c7b36a6100da206a1c2e8bb42a");
}

TEST(WmaStdStream, PacketsOfOneFrameWithoutHeadersRoundTrip) {
  // Without superframes every block is a frame and every packet one frame; version 1 codes its layout at the
  // frame length and starts its coefficients at bin 3.
  for (uint16_t tag : {0x160, 0x161}) {
    Decoder d(StandardFormat(tag, 2, 44100, 16000, 1, 1500));
    ASSERT_EQ(d.open, S_OK);
    const Stream stream = MakeStream(d, {{2048}, {2048}, {2048}}, 85, 6);
    int lost = 0;
    const std::vector<int16_t> pcm = DecodeStream(d, stream, &lost);
    EXPECT_EQ(lost, 0);
    SCOPED_TRACE(tag);
    ExpectMatches(stream, pcm, 2);
  }
}

TEST(WmaStdStream, LineSpectralPairFramesRoundTrip) {
  // Envelopes at the block length (option 0x20); version 1 aligns each channel's coefficients to a byte.
  for (uint16_t tag : {0x160, 0x161}) {
    Decoder d(StandardFormat(tag, 2, 44100, 16000, 0x26, 700));
    ASSERT_EQ(d.open, S_OK);
    const Stream stream = MakeStream(d, {{2048}, {1024, 512, 512}, {2048}}, 80, 2);
    ExpectMatches(stream, DecodeStream(d, stream), 2);
  }
}

TEST(WmaStdStream, LineSpectralPairFramesAtTheFrameLengthRoundTrip) {
  // Without option 0x20 each envelope is made at the frame length, also in the frame's short blocks.
  Decoder d(StandardFormat(0x161, 2, 44100, 16000, 0x6, 700));
  ASSERT_EQ(d.open, S_OK);
  const Stream stream = MakeStream(d, {{2048}, {1024, 512, 512}, {512, 512, 1024}}, 80, 5);
  ExpectMatches(stream, DecodeStream(d, stream), 2);
}

TEST(WmaStdStream, AMonoStreamFoldsDownToTwoChannels) {
  WmaDecFormat format = StandardFormat(0x161, 1, 44100, 16000, 7, 1000);
  format.foldDown = 1;
  Decoder d(format);
  ASSERT_EQ(d.open, S_OK);
  ASSERT_TRUE(d.state().mixing);
  const double gain = d.state().matrix[0][0] / 16384.0;
  const Stream stream = MakeStream(d, {{2048}, {1024, 1024}}, 88, 9);
  const std::vector<int16_t> pcm = DecodeStream(d, stream);
  ASSERT_EQ(pcm.size(), stream.expected[0].size() * 2);
  double worst = 0;
  for (size_t i = 0; i < stream.expected[0].size(); ++i) {
    EXPECT_EQ(pcm[2 * i], pcm[2 * i + 1]);
    worst = std::max(worst, std::fabs(stream.expected[0][i] * gain - pcm[2 * i]));
  }
  EXPECT_GT(gain, 0.5);
  EXPECT_LT(worst, 8.0);
}

TEST(WmaStdStream, FramesOf8192SamplesRoundTrip) {
  // Above 96 kHz: frames and envelopes of 8192 values, the largest transform.
  Decoder d(StandardFormat(0x161, 1, 192000, 40000, 0x26, 2000));
  ASSERT_EQ(d.open, S_OK);
  ASSERT_EQ(d.state().frameLength, 8192u);
  const Stream stream = MakeStream(d, {{8192}, {4096, 4096}}, 85, 3);
  ExpectMatches(stream, DecodeStream(d, stream), 1);
}

TEST(WmaStdHeader, BlockLengthsAndTheTotalGain) {
  // 44.1 kHz with option bit 3: sixteen blocks a frame at most, 3-bit block codes, blocks of 128 and up.
  Decoder d(StandardFormat(0x161, 1, 44100, 16000, 0xF, 1000));
  ASSERT_EQ(d.open, S_OK);
  WmaDecState& s = d.state();
  WmaDecStdEngine& e = *s.standard;
  ASSERT_EQ(e.blockCodeBits, 3u);
  const struct {
    uint32_t previous, current, next;
    Result expected;
  } rows[] = {
      {0, 4, 4, S_OK},             // 2048, 128, 128
      {5, 0, 0, CodecErrBadData},  // a previous block of 64
      {0, 6, 0, CodecErrBadData},  // a current block of 32
      {0, 0, 5, CodecErrBadData},  // a next block below the shortest of 128
  };
  for (const auto& row : rows) {
    BitWriter w;
    w.Put(row.previous, 3);
    w.Put(row.current, 3);
    w.Put(row.next, 3);
    w.Put(1, 1);  // coded
    w.Put(127, 7);
    w.Put(127, 7);
    w.Put(5, 7);  // total gain 1 + 127 + 127 + 5
    w.Put(0, 64);
    BitReaderInit(s.frameReader, w.bytes.data(), uint32_t(w.bytes.size()));
    s.newPacket = true;
    e.shortBlocks = 0;
    EXPECT_EQ(WmaDecStdBlockHeader(s, e), row.expected) << row.previous << row.current << row.next;
    if (row.expected != S_OK) continue;
    EXPECT_EQ(e.currentLength, 128u);
    EXPECT_EQ(e.totalGain, 260u);
    EXPECT_EQ(e.coefficientBits, 9u);
  }
  // Escaped levels take 13 bits below a total gain of 15, 12 below 32, 11 below 40, 10 below 45, else 9.
  const struct {
    uint32_t gain, bits;
  } gains[] = {{1, 13}, {14, 13}, {15, 12}, {31, 12}, {32, 11}, {39, 11}, {40, 10}, {44, 10}, {45, 9}, {128, 9}};
  for (const auto& g : gains) {
    BitWriter w;
    w.Put(0, 9);  // blocks of the frame's length
    w.Put(1, 1);
    for (uint32_t rest = g.gain - 1;; rest -= 127) {
      w.Put(std::min(rest, 127u), 7);
      if (rest < 127) break;
    }
    w.Put(0, 256);
    BitReaderInit(s.frameReader, w.bytes.data(), uint32_t(w.bytes.size()));
    s.newPacket = true;
    e.shortBlocks = 0;
    ASSERT_EQ(WmaDecStdBlockHeader(s, e), S_OK) << g.gain;
    EXPECT_EQ(e.totalGain, g.gain);
    EXPECT_EQ(e.coefficientBits, g.bits) << g.gain;
  }
}

// The side information of a block of the frame's length with noise substitution and Huffman exponents: one noise
// flag for each band from the first noise band whose start (at least the noise start bin) does not pass the
// coefficient end; the first flagged band's level is a 7-bit value - 19, each further one the last plus a symbol
// - 18; the coefficients to read are those below the noise start bin and those of the bands not flagged. The first
// exponent is a 5-bit value + 10 (version 1) or a symbol - 24 (version 2), each further one the last plus a symbol
// - 60. (The limits are those of WmaStdSetup.LimitsOfEachBlock.)
TEST(WmaStdHeader, NoiseFlagsLevelsAndExponents) {
  const struct {
    uint16_t tag;
    uint32_t rate, bytesPerSecond;
    uint32_t firstNoiseBand, bands;
    std::vector<bool> flags;      // from the first noise band
    std::vector<int32_t> levels;  // of the flagged bands
    uint32_t coefficients;        // to read
    int16_t movedEdge = 0;        // nonzero: the last band's lower edge moved there
  } cases[] = {
      // Bands 21 [716, 884) and 22 [884, 1024) from bin 717 to 932: both noise, 717 coefficients.
      {0x161, 22050, 3000, 21, 23, {true, true}, {70, 64}, 717},
      // With band 22 moved to start at the coefficient end its flag is still read: 717 + 215 coefficients.
      {0x161, 22050, 3000, 21, 23, {false, true}, {70}, 932, 932},
      // Bands 14 to 17 from bin 154 to 256: band 16, [202, 237), coded: 151 + 35 coefficients.
      {0x160, 16000, 1000, 14, 18, {true, true, false, true}, {60, 66, 50}, 186},
  };
  const test::Synthetic& set = SyntheticSet();
  for (const auto& c : cases) {
    Decoder d(StandardFormat(c.tag, 1, c.rate, c.bytesPerSecond, 0xF, 500));
    ASSERT_EQ(d.open, S_OK);
    WmaDecState& s = d.state();
    WmaDecStdEngine& e = *s.standard;
    if (c.movedEdge != 0) e.layouts[0].edges[c.bands - 1] = c.movedEdge;
    std::vector<int32_t> exponents(c.bands);
    for (uint32_t j = 0; j < c.bands; ++j) exponents[j] = 20 + int32_t(j * 7 % 11);
    BitWriter w;
    w.Put(0, 3 * e.blockCodeBits);  // blocks of the frame's length
    w.Put(1, 1);                    // coded
    w.Put(84, 7);                   // total gain 85
    for (bool flag : c.flags) w.Put(flag, 1);
    w.Put(uint32_t(c.levels[0] + 19), 7);
    for (size_t k = 1; k < c.levels.size(); ++k) w.Put(set.noiseCode[uint32_t(c.levels[k] - c.levels[k - 1] + 18)]);
    if (c.tag == 0x160)
      w.Put(uint32_t(exponents[0] - 10), 5);
    else
      w.Put(set.exponentCode[uint32_t(exponents[0] + 24)]);
    for (uint32_t j = 1; j < c.bands; ++j) w.Put(set.exponentCode[uint32_t(exponents[j] - exponents[j - 1] + 60)]);
    const uint32_t bits = w.bits;
    w.Put(0, 32);
    BitReaderInit(s.frameReader, w.bytes.data(), uint32_t(w.bytes.size()));
    s.newPacket = true;
    e.shortBlocks = 0;
    ASSERT_EQ(WmaDecStdBlockHeader(s, e), S_OK) << c.rate;
    EXPECT_EQ(BitReaderBitsUsed(s.frameReader), bits) << c.rate;
    const WmaDecStdChannel& ch = e.channel[0];
    ASSERT_EQ(e.firstNoiseBand, c.firstNoiseBand);
    ASSERT_EQ(e.bands->count, c.bands);
    for (size_t k = 0, level = 0; k < c.flags.size(); ++k) {
      EXPECT_EQ(ch.noiseBand[c.firstNoiseBand + k], c.flags[k]) << c.rate << " " << k;
      if (c.flags[k]) {
        EXPECT_EQ(ch.noiseLevel[c.firstNoiseBand + k], c.levels[level++]) << c.rate << " " << k;
      }
    }
    EXPECT_EQ(ch.coefficientCount, c.coefficients) << c.rate;
    EXPECT_EQ(std::vector<int32_t>(ch.exponent, ch.exponent + c.bands), exponents) << c.rate;
    EXPECT_EQ(ch.maxExponent, *std::max_element(exponents.begin(), exponents.end())) << c.rate;
  }
}

// A block without new line-spectral pairs in a frame with a short block carries the envelope from the length it
// stands at to its own: every (previous / current)-th value of a longer one, each value (current / previous)
// times of a shorter one, whether the block is coded or not. A block with no channel coded and no short block
// before it in the frame sets a flat envelope (1.0 in Q21) instead.
TEST(WmaStdHeader, EnvelopesAreCarriedToTheBlockLength) {
  const struct {
    uint32_t previousCode, currentCode;  // lengths 2048 >> code
    bool coded;
    uint32_t from;  // the envelope's length before the block
  } cases[] = {{0, 1, true, 2048}, {0, 2, false, 2048}, {1, 1, true, 512}, {2, 1, false, 256}, {0, 0, false, 2048}};
  for (const auto& c : cases) {
    Decoder d(StandardFormat(0x161, 1, 44100, 16000, 0x6, 1000));
    ASSERT_EQ(d.open, S_OK);
    WmaDecState& s = d.state();
    WmaDecStdEngine& e = *s.standard;
    ASSERT_FALSE(e.noise);
    ASSERT_EQ(e.blockCodeBits, 2u);
    WmaDecStdChannel& ch = e.channel[0];
    std::vector<uint32_t> before(c.from);
    for (uint32_t i = 0; i < c.from; ++i) before[i] = 1000 + 3 * i;
    std::copy(before.begin(), before.end(), ch.curve);
    ch.curveLength = c.from;
    BitWriter w;
    w.Put(c.previousCode, 2), w.Put(c.currentCode, 2), w.Put(c.currentCode, 2);
    w.Put(c.coded, 1);
    if (c.coded) w.Put(49, 7);  // total gain 50
    const bool shortBlock = c.currentCode != 0;
    if (c.coded && shortBlock) w.Put(0, 1);  // no new exponents
    w.Put(0, 64);
    BitReaderInit(s.frameReader, w.bytes.data(), uint32_t(w.bytes.size()));
    s.newPacket = true;
    e.shortBlocks = 0;
    ASSERT_EQ(WmaDecStdBlockHeader(s, e), S_OK);
    const uint32_t length = 2048u >> c.currentCode;
    SCOPED_TRACE(::testing::Message() << c.from << " to " << length << (c.coded ? " coded" : ""));
    ASSERT_EQ(ch.curveLength, length);
    std::vector<uint32_t> expected(length, 0x200000);
    for (uint32_t i = 0; i < length && shortBlock; ++i)
      expected[i] = c.from > length ? before[i * (c.from / length)] : before[i / (length / c.from)];
    EXPECT_EQ(std::vector<uint32_t>(ch.curve, ch.curve + length), expected);
  }
}

TEST(WmaStdCoefficients, ARunReachingTheCountStoresNothing) {
  Decoder d(StandardFormat(0x161, 1, 44100, 16000, 7, 700));
  ASSERT_EQ(d.open, S_OK);
  WmaDecState& s = d.state();
  WmaDecStdEngine& e = *s.standard;
  const test::Synthetic& set = SyntheticSet();
  std::vector<int32_t> block(16, 0x5555);
  e.channel[0].block = block.data();
  e.channel[0].coefficientCount = 8;
  e.coefficientTable[0] = &set.tables.coefficients[0][0];
  e.coefficientBits = 9;
  BitWriter w;
  w.Put(set.coefficientCode[2]);  // level 1, run 0: stored at 0
  w.Put(1, 1);
  w.Put(set.coefficientCode[0]);  // escape: level 3, run 7 from position 1 reaches 8, the count
  w.Put(3, 9);
  w.Put(7, 11);
  w.Put(0, 1);
  w.Put(0, 16);
  BitReader r;
  BitReaderInit(r, w.bytes.data(), uint32_t(w.bytes.size()));
  EXPECT_EQ(WmaDecStdCoefficients(r, s, e, 0), S_OK);
  EXPECT_EQ(block[0], 1);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(block[i], 0x5555) << i;
}

// The exponent stream of eight frames at 44.1 kHz, for the tests of the packet layer.
struct LongStream {
  Decoder d{StandardFormat(0x161, 2, 44100, 16000, 7, 1000)};
  Stream stream =
      MakeStream(d, {{2048}, {1024, 1024}, {2048}, {512, 512, 1024}, {2048}, {2048}, {2048}, {2048}}, 85, 7);
  uint32_t frameLength = 2048;
};

TEST(WmaStdStream, ACorruptFrameIsReportedAndTheStreamRecovers) {
  LongStream fresh;
  Decoder& d = fresh.d;
  Stream stream = fresh.stream;
  ASSERT_GE(stream.packets.size(), 8u);
  // Ones from the middle of the third packet on: the gain of a block there never ends, the frame over-reads and
  // is dropped.
  for (size_t i = 300; i < stream.packets[2].size(); ++i) stream.packets[2][i] = 0xFF;
  int lost = 0;
  const std::vector<int16_t> pcm = DecodeStream(d, stream, &lost);
  EXPECT_GE(lost, 1);
  const size_t n = fresh.frameLength, frames = pcm.size() / (2 * n);
  ASSERT_GE(frames, 5u);
  EXPECT_LT(frames, 8u);
  // The last frame, far from the damage, is whole again.
  double worst = 0;
  for (size_t i = n / 4; i < n; ++i)
    for (size_t c = 0; c < 2; ++c)
      worst = std::max(worst, std::fabs(stream.expected[c][7 * n + i] - pcm[((frames - 1) * n + i) * 2 + c]));
  EXPECT_LT(worst, 20.0);
}

TEST(WmaStdStream, ResetDropsTheBufferedFrames) {
  // A seek: what was buffered before it must not be played after it.
  LongStream fresh;
  Decoder& d = fresh.d;
  std::vector<int16_t> pcm;
  for (size_t p = 0; p < 3; ++p) d.Packet(fresh.stream.packets[p], &pcm);
  ASSERT_GT(d.state().frame.bits, 0u);
  EXPECT_EQ(kWmaDecOps.reset(d.handle, 0), S_OK);
  EXPECT_EQ(d.Decode(nullptr, 0, &pcm).result, CodecErrNeedInput);
  // Decoding goes on from a later packet.
  const size_t before = pcm.size();
  for (size_t p = 5; p < fresh.stream.packets.size(); ++p) d.Packet(fresh.stream.packets[p], &pcm);
  d.Drain(&pcm);
  EXPECT_GT(pcm.size(), before);
}

TEST(WmaStdStream, AGapAfterAPacketWithoutFramesCountsNone) {
  // The count of frames left stops at none: the packet after the gap only refills the buffer.
  LongStream fresh;
  Decoder& d = fresh.d;
  std::vector<int16_t> pcm;
  d.Packet(fresh.stream.packets[0], &pcm);
  d.Packet(fresh.stream.packets[1], &pcm);
  d.state().packetFrameCount = 0;  // as if no frame had begun in packet 1
  const Bytes& after = fresh.stream.packets[3];
  const Decoder::Call c = d.Decode(after.data(), uint32_t(after.size()), &pcm);
  EXPECT_EQ(c.result, S_OK);
  EXPECT_EQ(c.used, after.size());
  EXPECT_EQ(c.written, 0u);
  EXPECT_EQ(c.flags, 0u);
  EXPECT_EQ(d.state().framesLeft, 0u);
  const size_t before = pcm.size();
  for (size_t p = 4; p < fresh.stream.packets.size(); ++p) EXPECT_EQ(d.Packet(fresh.stream.packets[p], &pcm), 0);
  EXPECT_GT(pcm.size(), before);
}

TEST(WmaStdStream, DamagedPacketsAreHandledSafely) {
  // Random damage to streams of every mode: each call answers within the interface, and a drain ends.
  const struct {
    uint16_t tag, channels;
    uint32_t rate, bytesPerSecond;
    uint16_t options, blockAlign;
    std::vector<std::vector<uint32_t>> frames;
  } rows[] = {
      {0x161, 2, 44100, 16000, 7, 1000, {{2048}, {1024, 512, 512}, {256, 256, 512, 1024}}},
      {0x160, 2, 44100, 16000, 0x26, 1000, {{2048}, {1024, 512, 512}}},
      {0x161, 1, 22050, 3000, 0xF, 500, {{1024}, {512, 256, 256}}},
      {0x161, 1, 22050, 3000, 0xE, 500, {{1024}, {512, 256, 256}}},
      {0x160, 2, 44100, 16000, 1, 1500, {{2048}, {2048}}},
  };
  std::mt19937 random(11);
  for (const auto& row : rows) {
    const WmaDecFormat format =
        StandardFormat(row.tag, row.channels, row.rate, row.bytesPerSecond, row.options, row.blockAlign);
    Decoder writerSide(format);
    ASSERT_EQ(writerSide.open, S_OK);
    const Stream stream = MakeStream(writerSide, row.frames, 85, 8);
    for (int round = 0; round < 40; ++round) {
      Decoder d(format);
      std::vector<int16_t> pcm;
      for (Bytes packet : stream.packets) {
        std::uniform_int_distribution<size_t> at(0, packet.size() - 1);
        for (int k = 0; k < 1 + round % 8; ++k) packet[at(random)] ^= uint8_t(1 + random() % 255);
        if (round % 5 == 0) std::fill(packet.begin() + packet.size() / 2, packet.end(), 0xFF);
        for (int calls = 0; calls < 32; ++calls) {
          const Decoder::Call c = d.Decode(packet.data(), uint32_t(packet.size()), &pcm);
          ASSERT_EQ(c.result, S_OK);
          ASSERT_TRUE(c.written == 0 || c.written == uint32_t(row.channels) * d.state().frameLength * 2);
          if (c.used == packet.size()) break;
        }
      }
      d.Drain(&pcm, true);
    }
  }
}

double Rms(const std::vector<int16_t>& pcm) {
  double sum = 0;
  for (int16_t x : pcm) sum += double(x) * x;
  return std::sqrt(sum / double(std::max<size_t>(pcm.size(), 1)));
}

TEST(WmaStdNoise, CodedBinsCarryTheirLevelsUnderTheNoise) {
  // Noise substitution on, no band flagged: the levels come through as in the plain exponent mode, with the
  // small noise that the multiplier (0.02) puts under them. Option bit 3 allows four blocks a frame.
  const struct {
    uint16_t channels;
    uint32_t bytesPerSecond;
    uint16_t options, blockAlign;
  } rows[] = {
      {1, 3000, 0xF, 500},  // 1.09 bits per sample
      {1, 3000, 0xE, 500},  // the same with an envelope
      {2, 3000, 0xF, 200},  // 0.87 weighted: stereo, sparser levels for the short packets
      {2, 3000, 0xE, 200},
  };
  for (const auto& row : rows) {
    Decoder d(StandardFormat(0x161, row.channels, 22050, row.bytesPerSecond, row.options, row.blockAlign));
    ASSERT_EQ(d.open, S_OK);
    ASSERT_TRUE(d.state().standard->noise);
    const Stream stream = MakeStream(d, {{1024}, {512, 256, 256}, {1024}}, 85, 4, [&](Block& b) {
      for (std::vector<int32_t>& levels : b.levels)
        for (size_t i = 0; i < levels.size(); ++i)
          if (row.channels == 2 && i % 4 != 0) levels[i] = 0;
    });
    SCOPED_TRACE(::testing::Message() << "channels " << row.channels << " options " << row.options);
    ExpectMatches(stream, DecodeStream(d, stream), row.channels, 0.1);
  }
}

TEST(WmaStdNoise, Version1NoiseBeginsAtTheBandOfTheCutoff) {
  // 16 kHz, 0.5 bits per sample: cut-off 2400 Hz, inside the band that 2700 Hz closes (index 14). Noise takes
  // over from there, not only in the last band.
  Decoder d(StandardFormat(0x160, 1, 16000, 1000, 0xF, 120));
  ASSERT_EQ(d.open, S_OK);
  WmaDecStdEngine& e = *d.state().standard;
  EXPECT_FLOAT_EQ(e.cutoff, 2400.0f);
  e.currentLength = 512;
  WmaDecStdBlockLimits(d.state(), e);
  EXPECT_EQ(e.firstNoiseBand, 14u);
  EXPECT_LT(uint32_t(e.bands->edges[14]), e.noiseStartBin);
  EXPECT_GT(uint32_t(e.bands->edges[15]), e.noiseStartBin);
}

TEST(WmaStdNoise, NoiseTurnedOffByTheBandsLeavesTheLevelsAlone) {
  // Version 1 at 96 kHz, 0.67 bits per sample: a cut-off of 28800 Hz has no critical frequency above it, so the
  // first block turns noise substitution off for good, and every block after it, short ones too, is rebuilt from
  // its levels alone. (Held to the mode chosen at set-up, a shorter block would fill noise up to the noise start
  // bin of the first block, past its own end.)
  Decoder d(StandardFormat(0x160, 1, 96000, 8000, 7, 1500));
  ASSERT_EQ(d.open, S_OK);
  WmaDecStdEngine& e = *d.state().standard;
  EXPECT_TRUE(e.noise);
  e.currentLength = d.state().frameLength;
  WmaDecStdBlockLimits(d.state(), e);
  ASSERT_FALSE(e.noise);
  const Stream stream = MakeStream(d, {{4096}, {2048, 1024, 512, 512}, {512, 512, 1024, 2048}}, 70, 9);
  ExpectMatches(stream, DecodeStream(d, stream), 1);
}

TEST(WmaStdNoise, NoiseBandsFollowTheirLevels) {
  // No levels at all: only the flagged bands carry noise, 20 level steps apart, so 10 times louder. In stereo
  // both channels' flags come before their levels.
  const struct {
    uint16_t channels, options, blockAlign;
  } rows[] = {{1, 0xF, 500}, {1, 0xE, 500}, {2, 0xF, 200}, {2, 0xE, 200}};
  for (const auto& row : rows) {
    std::vector<double> loudness;
    for (int32_t level : {80, 100}) {
      Decoder d(StandardFormat(0x161, row.channels, 22050, 3000, row.options, row.blockAlign));
      ASSERT_EQ(d.open, S_OK);
      const test::StreamWriter writer(d.state());
      const Stream stream = MakeStream(d, {{1024}, {1024}, {1024}}, 1, 5, [&](Block& b) {
        const test::StreamWriter::Limits l = writer.LimitsOf(b.length);
        for (uint32_t c = 0; c < row.channels; ++c) {
          std::fill(b.levels[c].begin(), b.levels[c].end(), 0);
          std::fill(b.exponents[c].begin(), b.exponents[c].end(), 30);
          for (uint32_t j = l.firstNoiseBand; j < writer.Layout(b.length).count; ++j) {
            b.noiseBand[c][j] = true;
            b.noiseLevel[c][j] = level - 3 * int32_t(c) - int32_t(j % 3);
          }
        }
      });
      int lost = 0;
      const std::vector<int16_t> pcm = DecodeStream(d, stream, &lost);
      EXPECT_EQ(lost, 0);
      ASSERT_EQ(pcm.size(), 3u * 1024 * row.channels);
      loudness.push_back(Rms(pcm));
      // The generator went from its zero state by s = 1664525 s + 1013904223, one step a draw, and keeps the
      // last draw's (s >> 2) + (s >> 4).
      const WmaDecStdEngine& e = *d.state().standard;
      uint32_t state = 0;
      int draws = 0;
      while (state != e.noiseState && draws < 3 * 1024 * 2) state = state * 1664525u + 1013904223u, ++draws;
      EXPECT_EQ(state, e.noiseState);
      EXPECT_GT(draws, 0);
      const auto last = int32_t(e.noiseState);
      EXPECT_EQ(e.noisePrevious, (last >> 2) + (last >> 4));
    }
    SCOPED_TRACE(::testing::Message() << "channels " << row.channels << " options " << row.options);
    EXPECT_GT(loudness[0], 2.0);  // the envelope shapes the noise too: lower where the pairs put no peak
    EXPECT_NEAR(loudness[1] / loudness[0], 10.0, 1.0);
  }
}

// Every bin of a coded channel's block takes one draw of the generator, in order: below the coefficient start and
// from the coefficient end, noise n at G N e (N the noise multiplier, G = 10^(gain / 20)), e taken at the nearest
// coded bin; a coded bin its level with N n under it, at G e(k); a noise band n at 10^(level / 20) e(k) times the
// root of its power over the last band's. e is 1 with equal exponents, and the envelope over its peak with line-
// spectral pairs, whose band powers are the means of e^2. n is in units of 2^29. Bins that no band reaches stay
// empty. The limits are those of WmaStdSetup.LimitsOfEachBlock, the layouts those of
// WmaStdSetup.LayoutsFromTheCriticalFrequencies; the draws come from the generator's definition,
// s = 1664525 s + 1013904223 from 0, r = (s >> 2) + (s >> 4), n = r - r'.
TEST(WmaStdNoise, EveryBinTakesItsDrawAtItsScale) {
  const struct {
    uint16_t tag;
    uint32_t rate, bytesPerSecond;
    uint16_t options;
    uint32_t blockAlign;
    uint32_t length, start, noiseStart, end, firstNoiseBand;
    std::vector<uint32_t> noiseEdges;  // the noise bands' bins, from the noise start bin
    std::vector<int32_t> levels;
  } cases[] = {
      {0x161, 22050, 3000, 0xF, 500, 1024, 0, 717, 932, 21, {717, 884, 932}, {100, 94}},
      {0x161, 22050, 3000, 0xE, 500, 1024, 0, 717, 932, 21, {717, 884, 932}, {100, 94}},
      // Version 1 stops its bands at half the frame: bins 256 to 466 are neither coded nor noise.
      {0x160, 16000, 1000, 0xF, 300, 512, 3, 154, 466, 14, {154, 173, 202, 237, 256}, {100, 96, 92, 98}},
      {0x160, 16000, 1000, 0xE, 300, 512, 3, 154, 466, 14, {154, 173, 202, 237, 256}, {100, 96, 92, 98}},
  };
  constexpr uint32_t kGain = 85;
  for (const auto& c : cases) {
    Decoder d(StandardFormat(c.tag, 1, c.rate, c.bytesPerSecond, c.options, uint16_t(c.blockAlign)));
    ASSERT_EQ(d.open, S_OK);
    ASSERT_EQ(d.state().frameLength, c.length);
    Stream stream = MakeStream(d, {{c.length}, {c.length}, {c.length}}, kGain, 12, [&](Block& b) {
      std::fill(b.exponents[0].begin(), b.exponents[0].end(), 30);
      // Levels end before the last coded bin, so that the block's levels close with the end symbol.
      std::fill(b.levels[0].begin() + (c.noiseStart - 1 - c.start), b.levels[0].end(), 0);
      for (size_t j = 0; j < c.levels.size(); ++j) {
        b.noiseBand[0][c.firstNoiseBand + j] = true;
        b.noiseLevel[0][c.firstNoiseBand + j] = c.levels[j];
      }
    });
    uint32_t state = 0;
    int32_t previous = 0;
    const auto draw = [&] {
      state = state * 1664525u + 1013904223u;
      const auto v = int32_t(state);
      const int32_t r = (v >> 2) + (v >> 4);
      const double n = double(r - previous) / double(1 << 29);
      previous = r;
      return n;
    };
    // The noise multiplier is 0.64 2^-5 with Huffman exponents, 0.64 2^-4 with line-spectral pairs.
    const double g = std::pow(10.0, kGain / 20.0), noise = 20971.0 / 32768 / ((c.options & 1) != 0 ? 32 : 16);
    test::SynthesisModel model = {{}, {}, c.length, c.length / 2};
    for (const Frame& frame : stream.frames) {
      const Block& b = frame.blocks[0];
      std::vector<double> e(c.length, 1.0);
      if ((c.options & 1) == 0) {
        int32_t lsp[kLspCount];
        for (uint32_t i = 0; i < kLspCount; ++i) lsp[i] = SyntheticSet().tables.lsp[i][b.lsp[0][i]];
        e = LspEnvelope(lsp, c.length);
        const double peak = *std::max_element(e.begin(), e.end());
        for (double& v : e) v /= peak;
      }
      const auto power = [&](size_t j) {
        double sum = 0;
        for (uint32_t k = c.noiseEdges[j]; k < c.noiseEdges[j + 1]; ++k) sum += e[k] * e[k];
        return sum / (c.noiseEdges[j + 1] - c.noiseEdges[j]);
      };
      std::vector<double> x(c.length, 0.0);
      for (uint32_t k = 0; k < c.start; ++k) x[k] = draw() * g * noise * e[c.start];
      for (uint32_t k = c.start; k < c.noiseStart; ++k) x[k] = (b.levels[0][k - c.start] + noise * draw()) * g * e[k];
      const size_t bands = c.levels.size();
      for (size_t j = 0; j < bands; ++j) {
        const double scale = std::pow(10.0, c.levels[j] / 20.0) * std::sqrt(power(j) / power(bands - 1));
        for (uint32_t k = c.noiseEdges[j]; k < c.noiseEdges[j + 1]; ++k) x[k] = draw() * scale * e[k];
      }
      for (uint32_t k = c.end; k < c.length; ++k) x[k] = draw() * g * noise * e[c.end - 1];
      model.lengths.push_back(c.length);
      model.coefficients.push_back(x);
    }
    for (size_t i = 0; i < stream.expected[0].size(); ++i) stream.expected[0][i] = model.Expected(int64_t(i));
    int lost = 0;
    const std::vector<int16_t> pcm = DecodeStream(d, stream, &lost);
    EXPECT_EQ(lost, 0);
    SCOPED_TRACE(c.rate);
    ExpectMatches(stream, pcm, 1);
  }
}

// The noise is the generator's output differenced, r[k] - r[k - 1], so neighbouring bins are anti-correlated:
// y(n) = sum r[k] (c(k) - c(k + 1)) = sum r[k] 2 sin(a (k + 1)) sin(a / 2), a = pi (n + 1/2 + N/2) / N, which puts
// a block's noise under the envelope sin^2(a / 2). Where block j falls (n = N + u) and block j + 1 rises (n = u),
// the output's power is then (1 - sin(4t) / 2) / 2, t = pi u / 2N: on average 1 - 1/pi in the first half of the
// overlap and 1 + 1/pi in the second, a ratio of 1.93 in double precision. Bins of white noise would give 1, and
// a sum r[k] + r[k - 1] 0.52. Twelve blocks of 1024 of one noise level; the first overlap, with silence, is left
// out.
TEST(WmaStdNoise, NoiseOfNeighbouringBinsIsDifferenced) {
  Decoder d(StandardFormat(0x161, 1, 22050, 3000, 0xF, 500));
  ASSERT_EQ(d.open, S_OK);
  const test::StreamWriter writer(d.state());
  const Stream stream = MakeStream(d, std::vector<std::vector<uint32_t>>(12, {1024}), 1, 5, [&](Block& b) {
    const test::StreamWriter::Limits l = writer.LimitsOf(b.length);
    std::fill(b.levels[0].begin(), b.levels[0].end(), 0);
    std::fill(b.exponents[0].begin(), b.exponents[0].end(), 30);
    for (uint32_t j = l.firstNoiseBand; j < writer.Layout(b.length).count; ++j)
      b.noiseBand[0][j] = true, b.noiseLevel[0][j] = 90;
  });
  const std::vector<int16_t> pcm = DecodeStream(d, stream);
  ASSERT_EQ(pcm.size(), 12u * 1024);
  double first = 0, second = 0;
  for (size_t i = 1024; i < pcm.size(); ++i) (i % 1024 < 512 ? first : second) += double(pcm[i]) * pcm[i];
  ASSERT_GT(first, 0);
  EXPECT_NEAR(second / first, (1 + 1 / M_PI) / (1 - 1 / M_PI), 0.35);
}

TEST(WmaStdNoise, NoiseBandsScaleByTheRootOfTheirPowerRatio) {
  // Every band from the first noise band on is noise of one level. With all exponents at 30 each band has the
  // gain of its level alone. Lowering the last band's exponent by 16 (its X by 10) scales it by E = 0.1 and
  // leaves it at 1.0 of its own power, while every other band takes sqrt(P_j / P_last) = 10 with E = 1: the
  // output is nearly 10 times louder (100 times, were the ratio of powers used as it is).
  std::vector<double> loudness;
  for (int32_t lastExponent : {30, 14}) {
    Decoder d(StandardFormat(0x161, 1, 22050, 3000, 0xF, 500));
    ASSERT_EQ(d.open, S_OK);
    const test::StreamWriter writer(d.state());
    const Stream stream = MakeStream(d, {{1024}, {1024}, {1024}}, 1, 5, [&](Block& b) {
      const test::StreamWriter::Limits l = writer.LimitsOf(b.length);
      const uint32_t count = writer.Layout(b.length).count;
      std::fill(b.levels[0].begin(), b.levels[0].end(), 0);
      std::fill(b.exponents[0].begin(), b.exponents[0].end(), 30);
      b.exponents[0][count - 1] = lastExponent;
      for (uint32_t j = l.firstNoiseBand; j < count; ++j) b.noiseBand[0][j] = true, b.noiseLevel[0][j] = 80;
    });
    int lost = 0;
    const std::vector<int16_t> pcm = DecodeStream(d, stream, &lost);
    EXPECT_EQ(lost, 0);
    loudness.push_back(Rms(pcm));
  }
  EXPECT_GT(loudness[0], 1.0);
  EXPECT_GT(loudness[1] / loudness[0], 6.0);
  EXPECT_LT(loudness[1] / loudness[0], 10.5);
}

}  // namespace
}  // namespace zkaudec::wma
