// The cook decoder: its transform against double precision, its stages on hand-made state, and its operations
// (set-up, trim, flush, bad and lost frames) through the public interface.
#include "decoders/transform/cook/core.h"
#include "decoders/transform/cook/tables/cook_codes.h"
#include "decoders/transform/cook/tables/cook_mask.h"
#include "tests/support/test_heap.h"

#include <zkaudec/transform.h>
#include <zkaudec/zkaudec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zkaudec::cook {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& name) {
  std::ifstream file(std::string(ZKAUDEC_TEST_DATA) + "/cook/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

const DecoderApi& Api() {
  const DecoderApi* api = nullptr;
  EXPECT_EQ(GetDllInterface(&IID_RaG2Decoder, &api), S_OK);
  return *api;
}

void Put(Bytes& bytes, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) bytes.push_back(uint8_t(value >> (8 * i)));
}

// One opaque block: version, samples a frame, subbands, and from the joint version on the joint fields.
Bytes Opaque(uint32_t version, uint32_t samples, uint32_t subbands, uint32_t jsStart = 0, uint32_t jsBits = 0,
             uint32_t mask = 0) {
  Bytes bytes;
  Put(bytes, version, 4), Put(bytes, samples, 2), Put(bytes, subbands, 2);
  if (version >= 0x01000003) Put(bytes, 0, 4), Put(bytes, jsStart, 2), Put(bytes, jsBits, 2);
  if (version == 0x02000000) Put(bytes, mask, 4);
  return bytes;
}

struct Cook {
  const std::size_t live = testing::LiveBlocks();
  DecoderHandle* handle = nullptr;
  int32_t opened;
  Cook(const Bytes& opaque, uint32_t channels, uint32_t frameBytes, uint32_t twoChannels = 0) {
    const RaG2DecConfig config = {0, opaque.data(), uint32_t(opaque.size()), channels, frameBytes, frameBytes, 11025,
                                  0, twoChannels};
    opened = Api().DecoderCreate(&handle, nullptr, &config, nullptr, 0);
  }
  ~Cook() {
    if (handle != nullptr) Api().DecoderRelease(handle);
    EXPECT_EQ(testing::LiveBlocks(), live);
  }
  int32_t Decode(const uint8_t* in, uint32_t size, Bytes& out, uint32_t& used, uint32_t& written, bool flush = false) {
    const RaG2DecSide side = {0, flush ? 1u : 0u};
    uint32_t flags = 7;
    const int32_t result =
        Api().DecoderDecode(handle, &side, in, size, &used, out.data(), uint32_t(out.size()), &written, 0, &flags);
    EXPECT_EQ(flags, 0u);
    return result;
  }
};

// The orthonormal DCT-IV scaled by 2^-6, which the transform computes.
std::vector<double> DctIv(const std::vector<int32_t>& x) {
  const int n = int(x.size());
  std::vector<double> y(n);
  for (int k = 0; k < n; ++k) {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += x[i] * std::cos(M_PI / n * (i + 0.5) * (k + 0.5));
    y[k] = sum * std::sqrt(2.0 / n) / 64;
  }
  return y;
}

TEST(CookTransform, MatchesTheScaledDctIvAtEverySizeAndHeadroom) {
  std::mt19937 random(5);
  for (int n : {256, 512, 1024}) {
    for (int bits : {20, 29, 31}) {  // much headroom, and little (the inputs are then scaled down and back up)
      std::vector<int32_t> x(n);
      for (int32_t& v : x) v = int32_t(random() % (1u << bits)) - (1 << (bits - 1));
      uint32_t magnitudes = 0;
      for (int32_t v : x) magnitudes |= uint32_t(std::abs(v));
      const std::vector<double> expected = DctIv(x);
      const int headroom = __builtin_clz(magnitudes);
      RaG2DecImdct(n, x.data(), headroom);
      double worst = 0, peak = 0;
      for (int k = 0; k < n; ++k)
        worst = std::max(worst, std::abs(x[k] - expected[k])), peak = std::max(peak, std::abs(expected[k]));
      // Within 5 units (3.4 measured) down to a headroom of 3; below it the input is scaled down by 4 - headroom
      // bits, and 10 units for each of them (13 measured at headroom 2).
      const double tolerance = headroom >= 3 ? 5.0 : 10.0 * (4 - headroom);
      EXPECT_LT(worst, tolerance) << n << " " << bits << " " << headroom;
      EXPECT_GT(peak, 1 << (bits - 9)) << n;
    }
  }
}

TEST(CookOverlap, WindowsTheTransformAgainstTheOverlap) {
  // Without gains: out[k] = (O[k] + 16 + Y[n/2 - 1 - k] sin t_k / 2) >> 5 and out[n - 1 - k] the same with cos
  // t_k and O[n - 1 - k], t_k = (2k + 1) pi / 4n; then O[k] = Y[n/2 + k] cos t_k / 2 and O[n - 1 - k] =
  // -Y[n/2 + k] sin t_k / 2. The window is the Q31 sine, so each value is within a unit of the double one.
  std::mt19937 random(11);
  for (int n : {256, 512, 1024}) {
    HeapPtr<RaG2DecState> core = RaG2DecCreateCore({n, 1, 20, 0, 0}, 512);
    ASSERT_NE(core, nullptr);
    RaG2DecChannelState& channel = core->channel[0];
    int32_t* y = channel.area.data();
    int32_t* o = y + kMaxSamples;
    for (int k = 0; k < n; ++k)
      y[k] = int32_t(random() % (1u << 24)) - (1 << 23), o[k] = int32_t(random() % 40000) - 20000;
    const std::vector<int32_t> before(y, y + n), overlap(o, o + n);
    std::vector<int16_t> out(size_t(2 * n), 0x7777);
    RaG2DecOverlapChannel(*core, channel, out.data(), 2);
    double worst = 0, worstOverlap = 0;
    const size_t m = size_t(n);
    for (size_t k = 0; k < m / 2; ++k) {
      const size_t last = m - 1 - k, below = m / 2 - 1 - k, above = m / 2 + k;
      const double t = double(2 * k + 1) * std::numbers::pi / double(4 * m), s = std::sin(t), c = std::cos(t);
      const double front = std::clamp(std::floor((overlap[k] + 16 + before[below] * s / 2) / 32), -32768.0, 32767.0);
      const double back = std::clamp(std::floor((overlap[last] + 16 + before[below] * c / 2) / 32), -32768.0, 32767.0);
      worst = std::max({worst, std::fabs(out[2 * k] - front), std::fabs(out[2 * last] - back)});
      worstOverlap =
          std::max({worstOverlap, std::fabs(o[k] - before[above] * c / 2), std::fabs(o[last] + before[above] * s / 2)});
      EXPECT_EQ(out[2 * k + 1], 0x7777);  // the stride leaves the other channel alone
    }
    EXPECT_LE(worst, 1.0) << n;
    EXPECT_LE(worstOverlap, 1.5) << n;
  }
}

// With a silent transform output each sample is the overlap alone, (O + 16) >> 5: halves round up, on both sides
// of zero, at the front and the back of the frame.
TEST(CookOverlap, PlainOverlapRoundsHalvesUp) {
  constexpr int n = 256;
  HeapPtr<RaG2DecState> core = RaG2DecCreateCore({n, 1, 12, 0, 0}, 64);
  ASSERT_NE(core, nullptr);
  RaG2DecChannelState& channel = core->channel[0];
  int32_t* o = channel.area.data() + kMaxSamples;
  for (int k = 0; k < n / 2; ++k) {
    o[k] = 32 * k + (k % 2 == 0 ? 16 : 15);           // k + 1, or k just below the half
    o[n - 1 - k] = -32 * k - (k % 2 == 0 ? 16 : 17);  // -k, or -k - 1 just below the half
  }
  int16_t out[n];
  RaG2DecOverlapChannel(*core, channel, out, 1);
  for (int k = 0; k < n / 2; ++k) {
    ASSERT_EQ(out[k], k % 2 == 0 ? k + 1 : k) << k;
    ASSERT_EQ(out[n - 1 - k], k % 2 == 0 ? -k : -k - 1) << k;
  }
}

HeapPtr<RaG2DecState> JointCore(int jsBits) { return RaG2DecCreateCore({256, 2, 12, 2, jsBits}, 64); }

TEST(CookCoupling, RawValueBeyondTheRowTakesItsLastEntry) {
  for (int jsBits = 2; jsBits <= 6; ++jsBits) {
    auto top = JointCore(jsBits), last = JointCore(jsBits);
    for (auto* core : {top.get(), last.get()}) {
      for (int j = 0; j < 12 * kSubbandValues; ++j) core->channel[0].area[j] = 1000000 + j;
    }
    top->coupling.fill((1 << jsBits) - 1);
    last->coupling.fill((1 << jsBits) - 2);
    top->channel[0].currentShift = 7;
    RaG2DecDecouple(*top);
    RaG2DecDecouple(*last);
    EXPECT_EQ(top->channel[1].currentShift, 7) << jsBits;  // the second channel takes the first's gain shift
    EXPECT_EQ(top->channel[0].area, last->channel[0].area) << jsBits;
    EXPECT_EQ(top->channel[1].area, last->channel[1].area) << jsBits;
    // The last entry is the smallest scale; its partner is the largest, so the second channel is louder.
    EXPECT_LT(std::abs(top->channel[0].area[60]), std::abs(top->channel[1].area[60]));
  }
}

TEST(CookCategories, RateControlStopsAtTheEndOfAShortList) {
  // One subband with bits to spare starts at category 4 and is lowered four times to 0; then the list of 31
  // steps ends, and a rate-control value above 4 raises it by the four entries there are.
  auto core = RaG2DecCreateCore({256, 1, 1, 0, 0}, 64);
  core->envelope[0] = -40;
  std::array<int32_t, kMaxCodedSubbands> categories;
  for (auto [rate, category] : {std::pair{0, 0}, {2, 2}, {4, 4}, {31, 4}}) {
    core->rateControl = rate;
    RaG2DecCategorise(*core, 5000, categories);
    EXPECT_EQ(categories[0], category) << rate;
  }
}

// Two subbands of envelope 0 and 10 with 60 bits (the target): worked by hand from the rules. The offset search
// ends at 19 (each step kept while the expected bits reach 60 - 32), so the base categories are 7 and 4 (keys 5
// and 1 in the high half). The list then lowers subband 1 twice, 0, 1, 0, 1 (to 0), 0 three times, raises 1,
// lowers 0, raises 1 and lowers 0 to 0, where its heap ends: from its lowest entry the list reads 0, 0, 0, 0, 0,
// 1, 0, 1, 0, 1, 1 (the lowerings, latest first), then 1, 1. Final categories: 0 and 0, plus one for each of the
// first (rate control) entries, the 13 there are at most.
TEST(CookCategories, TwoSubbandsWorkedByHand) {
  auto core = RaG2DecCreateCore({256, 1, 2, 0, 0}, 64);
  ASSERT_NE(core, nullptr);
  core->envelope[0] = 0;
  core->envelope[1] = 10;
  const struct {
    int rate, first, second;
  } rows[] = {{0, 0, 0}, {3, 3, 0}, {6, 5, 1}, {11, 7, 4}, {13, 7, 6}, {20, 7, 6}};
  for (const auto& row : rows) {
    core->rateControl = row.rate;
    std::array<int32_t, kMaxCodedSubbands> categories;
    RaG2DecCategorise(*core, 60, categories);
    EXPECT_EQ(categories[0], row.first) << row.rate;
    EXPECT_EQ(categories[1], row.second) << row.rate;
  }
}

// One subband of envelope 0 with 48 bits: the offset search keeps a step whose expected bits reach exactly
// 48 - 32 = 16 (x = 12: category 6), and ends at 13. From base category 6 the list lowers the subband six times
// to 0, so a rate-control value of 31 raises it by those six entries back to 6 (5 with an offset of 11).
TEST(CookCategories, OffsetSearchKeepsAStepThatMeetsTheTargetExactly) {
  auto core = RaG2DecCreateCore({256, 1, 1, 0, 0}, 64);
  ASSERT_NE(core, nullptr);
  core->envelope[0] = 0;
  for (auto [rate, category] : {std::pair{0, 0}, {3, 3}, {31, 6}}) {
    core->rateControl = rate;
    std::array<int32_t, kMaxCodedSubbands> categories;
    RaG2DecCategorise(*core, 48, categories);
    EXPECT_EQ(categories[0], category) << rate;
  }
}

// One subband, no gains, a first envelope value and a rate-control value of 31 that brings the subband back to
// category 7: its 20 values are pure dither. Each takes the category's magnitude-0 entry (189812531 for an even
// envelope value, 268435456 for an odd one) shifted by s = 28 - e / 2 - D, D = 12 below a maximum of 34, 0 above
// 57, else 28 - maximum / 2, with the sign of the dither state's top bit; the state then moves to
// (state << 1) XOR (0xAF when that bit was set). The gain shift is 12 - D.
TEST(CookDither, CategorySevenIsDitherAtTheLevelOfItsEnvelope) {
  const struct {
    int envelope, d;
    int32_t level;
  } rows[] = {{-6, 12, 189812531 >> 19},
              {14, 12, 189812531 >> 9},
              {33, 12, 268435456},
              {34, 11, 189812531},
              {57, 0, 268435456}};
  for (const auto& row : rows) {
    auto core = RaG2DecCreateCore({256, 1, 1, 0, 0}, 64);
    // Gain count 0, the first envelope value + 6 in 6 bits, rate control 31 in 5, then 4 bits to spare.
    const uint32_t bits = uint32_t(row.envelope + 6) << 9 | 0x1F << 4;
    const uint8_t frame[2] = {uint8_t((bits >> 8) ^ kMask[0]), uint8_t(bits ^ kMask[1])};
    ASSERT_EQ(RaG2DecParseAndDequantise(*core, frame, 2), S_OK) << row.envelope;
    const RaG2DecChannelState& channel = core->channel[0];
    uint32_t state = 0x636E656B;
    for (int j = 0; j < kSubbandValues; ++j) {
      const bool negative = (state >> 31) != 0;
      state = (state << 1) ^ (negative ? 0xAFu : 0u);
      ASSERT_EQ(channel.area[j], negative ? -row.level : row.level) << row.envelope << " " << j;
    }
    for (int j = kSubbandValues; j < 256; ++j) ASSERT_EQ(channel.area[j], 0) << j;
    EXPECT_EQ(channel.dither, state);
    EXPECT_EQ(channel.currentShift, 12 - row.d) << row.envelope;
    EXPECT_EQ(channel.headroom, std::countl_zero(uint32_t(row.level))) << row.envelope;
  }
}

// MSB-first bits of a frame, XORed with the mask by byte position once written.
struct FrameWriter {
  Bytes bytes;
  int bits = 0;
  void Put(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i, ++bits) {
      if (bits % 8 == 0) bytes.push_back(0);
      bytes.back() |= uint8_t((value >> i & 1) << (7 - bits % 8));
    }
  }
  Bytes Masked() {
    while (bits % 8 != 0) Put(1, 1);
    Bytes out = bytes;
    for (size_t k = 0; k < out.size(); ++k) out[k] ^= kMask[k % 4];
    return out;
  }
};

// A joint-stereo core of 12 subbands from subband 2 codes 14 envelope values: i = 0 to 3 alternate between the
// channels (subband i / 2 of channel i AND 1), i = 4 to 13 are subbands 2 to 11 of the first channel. Each
// difference is a code of envelope table 1 for i <= 1, i / 2 below 2 x 2, and i - 2 after (at most 13). The frame
// ends after the rate-control value, so every subband is category 7: dither at the level of its envelope value e,
// 189812531 (even e) or 268435456 (odd e) >> (16 - e / 2); the coupled subbands are then 2 high32(x 2^31 / sqrt 2)
// in both channels.
TEST(CookEnvelope, EachCodedSubbandHasItsTableAndItsPlace) {
  const std::array<const HuffmanCode*, 13> codes = {
      kEnvelope1Codes.data(), kEnvelope2Codes.data(),  kEnvelope3Codes.data(),  kEnvelope4Codes.data(),
      kEnvelope5Codes.data(), kEnvelope6Codes.data(),  kEnvelope7Codes.data(),  kEnvelope8Codes.data(),
      kEnvelope9Codes.data(), kEnvelope10Codes.data(), kEnvelope11Codes.data(), kEnvelope12Codes.data(),
      kEnvelope13Codes.data()};
  const std::array<const uint16_t*, 13> symbols = {
      kEnvelope1Symbols,  kEnvelope2Symbols,  kEnvelope3Symbols, kEnvelope4Symbols, kEnvelope5Symbols,
      kEnvelope6Symbols,  kEnvelope7Symbols,  kEnvelope8Symbols, kEnvelope9Symbols, kEnvelope10Symbols,
      kEnvelope11Symbols, kEnvelope12Symbols, kEnvelope13Symbols};
  constexpr int kJsBits = 3, kMiddle = 3;
  const int envelope[14] = {10, 3, 14, 4, 7, 12, 0, 11, 5, 9, -2, 8, 1, 6};
  auto core = JointCore(kJsBits);
  ASSERT_EQ(core->codedSubbands, 14);
  FrameWriter frame;
  frame.Put(0, 1);  // no gains
  frame.Put(0, 1);  // raw coupling values
  for (int band = 2; band <= 11; ++band) frame.Put(kMiddle, kJsBits);
  frame.Put(uint32_t(envelope[0] + 6), 6);
  for (int i = 1; i < 14; ++i) {
    const int table = i < 4 ? (i <= 1 ? 1 : i / 2) : std::min(i - 2, 13);
    const int symbol = envelope[i] - envelope[i - 1] + 12;
    int j = 0;
    while (symbols[size_t(table - 1)][j] != symbol) ++j;
    frame.Put(codes[size_t(table - 1)][j].code, codes[size_t(table - 1)][j].length);
  }
  frame.Put(0, core->controlBits);
  const Bytes bytes = frame.Masked();
  ASSERT_EQ(RaG2DecParseAndDequantise(*core, bytes.data(), uint32_t(bytes.size())), S_OK);

  const auto level = [](int e) { return double((e & 1 ? 268435456 : 189812531) >> (16 - (e >> 1))); };
  for (int i = 0; i < 14; ++i) {
    const int channel = i < 4 ? i & 1 : 0, subband = i < 4 ? i / 2 : i - 2;
    const double expected = subband < 2 ? level(envelope[i]) : 2 * level(envelope[i]) * 1518500250 / 4294967296.0;
    for (int c : {channel, subband < 2 ? channel : 1}) {
      for (int j = 0; j < kSubbandValues; ++j) {
        const int32_t value = core->channel[size_t(c)].area[size_t(subband) * kSubbandValues + size_t(j)];
        ASSERT_NEAR(std::abs(value), expected, 2) << "coded subband " << i << ", channel " << c << ", value " << j;
      }
    }
  }
}

// A record holds eight gain entries: eight 1 bits and the 0 give a count of 8, each entry a 3-bit location and a
// flag, with a 4-bit level less 7 when the flag is set and -1 without one. Nine entries fail the frame.
TEST(CookGains, EightEntriesFitTheRecord) {
  auto core = RaG2DecCreateCore({256, 1, 1, 0, 0}, 64);
  ASSERT_NE(core, nullptr);
  FrameWriter frame;
  frame.Put(0x1FE, 9);  // eight entries
  for (int k = 0; k < 8; ++k) {
    frame.Put(uint32_t(7 - k), 3);
    frame.Put(k % 2 == 0, 1);
    if (k % 2 == 0) frame.Put(uint32_t(2 * k), 4);
  }
  frame.Put(6, 6);  // first envelope value 0
  frame.Put(0, 5);  // rate control
  const Bytes bytes = frame.Masked();
  ASSERT_EQ(RaG2DecParseAndDequantise(*core, bytes.data(), uint32_t(bytes.size())), S_OK);
  const RaG2DecGainRecord& gains = core->channel[0].currentGain;
  ASSERT_EQ(gains.count, 8);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(gains.locations[k], 7 - k) << k;
    EXPECT_EQ(gains.levels[k], k % 2 == 0 ? 2 * k - 7 : -1) << k;
  }
}

// A subband whose last code fits in the frame but whose sign bits do not is not coded after all: it takes category
// 7, all dither. One subband of envelope 0 in a 5-byte frame leaves 28 bits after the 12 of gains, envelope and
// rate control; the rate-control value 6 puts it in category 6 (the list lowers it seven times from 7). Its
// codes: three of one non-zero magnitude (4 bits and a sign each), then one of five (11 bits) with room for only
// two of its five signs. Category 7's level is 189812531 >> (28 - 0 - 12).
TEST(CookCoefficients, SignsBeyondTheFrameMakeTheSubbandDither) {
  auto core = RaG2DecCreateCore({256, 1, 1, 0, 0}, 64);
  ASSERT_NE(core, nullptr);
  FrameWriter frame;
  frame.Put(0, 1);  // no gains
  frame.Put(6, 6);  // envelope 0
  frame.Put(6, 5);  // rate control
  for (int code = 0; code < 3; ++code) frame.Put(kCategory6Codes[1].code, kCategory6Codes[1].length), frame.Put(0, 1);
  ASSERT_EQ(kCategory6Symbols[31] >> 12, 5);
  frame.Put(kCategory6Codes[31].code, kCategory6Codes[31].length);
  frame.Put(0, 2);
  ASSERT_EQ(frame.bits, 40);
  const Bytes bytes = frame.Masked();
  std::array<int32_t, kMaxCodedSubbands> categories;
  core->envelope[0] = 0, core->rateControl = 6;
  RaG2DecCategorise(*core, 28, categories);
  ASSERT_EQ(categories[0], 6);
  ASSERT_EQ(RaG2DecParseAndDequantise(*core, bytes.data(), uint32_t(bytes.size())), S_OK);
  uint32_t state = 0x636E656B;
  for (int j = 0; j < kSubbandValues; ++j) {
    const bool negative = (state >> 31) != 0;
    state = (state << 1) ^ (negative ? 0xAFu : 0u);
    EXPECT_EQ(core->channel[0].area[j], negative ? -(189812531 >> 16) : 189812531 >> 16) << j;
  }
  EXPECT_EQ(core->channel[0].dither, state);
}

TEST(CookGains, ExtremeLevelsAndShiftsStayWithinTheOutput) {
  auto core = RaG2DecCreateCore({256, 1, 12, 0, 0}, 64);
  RaG2DecChannelState& channel = core->channel[0];
  for (int i = 0; i < 2 * kMaxSamples; ++i) channel.area[i] = (i % 2 == 0 ? 1 : -1) * ((1 << 30) - 1);
  channel.previousGain = {8, {0, 1, 2, 3, 4, 5, 6, 7}, {8, -7, 8, -7, 8, -7, 8, -7}, 8};
  channel.currentGain = {8, {0, 1, 2, 3, 4, 5, 6, 7}, {-7, 8, -7, 8, -7, 8, -7, 8}, 0};
  channel.previousShift = 12, channel.currentShift = 0;
  int16_t out[256];
  RaG2DecOverlapChannel(*core, channel, out, 1);
  RaG2DecOverlapChannel(*core, channel, out, 1);
  int loud = 0;
  for (int16_t v : out) loud += std::abs(v) > 1000;
  EXPECT_GT(loud, 0);
  EXPECT_EQ(channel.previousShift, 0);
}

// A gain record's curve at the nine edges of the frame's eighths, in doublings: from `last` at the end backwards,
// each entry's level (plus `offset`) from its location on.
std::array<double, 9> GainCurve(const std::vector<std::pair<int, int>>& entries, int offset, double last) {
  std::array<double, 9> curve;
  curve[8] = last;
  for (int j = 7; j >= 0; --j) {
    curve[j] = curve[j + 1];
    for (const auto& [location, level] : entries)
      if (location == j) curve[j] = level + offset;
  }
  return curve;
}

// The overlap with gains against double precision. The output's front sample k and back sample n - 1 - k take
// the windowed values Y[n/2 - 1 - k] sin t_k / 2 and cos t_k / 2 times 2^(g + the current gain shift), g the
// previous record's curve through the frame's first half (linear in doublings within each eighth, the back
// ramp one step ahead), plus the overlap O times 2^(the previous record's maximum + the previous shift), all over
// 32. The new overlap is Y[n/2 + k] cos t_k / 2 and -Y[n/2 + k] sin t_k / 2 times 2^(g' - m'), g' the current
// record's curve and m' its maximum (at least 0). The previous record's levels count from the current curve's
// start. Y is left as it was, also where it had to be scaled up for headroom.
TEST(CookOverlap, GainCurvesScaleTheWindowedHalves) {
  struct Case {
    std::vector<std::pair<int, int>> previous, current;  // (location, level) entries
    int maximumBefore, previousShift, currentShift, amplitude;
  };
  const Case cases[] = {
      {{{4, -2}}, {{1, 3}}, 0, 0, 0, 1 << 16},  // a ramp down at each side's fourth eighth, the levels from 3
      {{{2, 8}}, {}, 0, 2, 1, 1 << 10},         // no headroom (5 - 8 - 1 < 0): Y and O are scaled up and back
      {{}, {}, 2, 3, 0, 1 << 20},               // no entries, a gain shift alone
      {{{0, -7}, {6, 5}}, {{0, -3}, {2, 4}}, 1, 0, 2, 1 << 16},
  };
  constexpr int n = 256, kSegment = n / 8;
  std::mt19937 random(5);
  for (const Case& c : cases) {
    HeapPtr<RaG2DecState> core = RaG2DecCreateCore({n, 1, 12, 0, 0}, 64);
    ASSERT_NE(core, nullptr);
    RaG2DecChannelState& channel = core->channel[0];
    auto record = [](const std::vector<std::pair<int, int>>& entries, RaG2DecGainRecord& r) {
      r.count = int32_t(entries.size());
      for (std::size_t k = 0; k < entries.size(); ++k)
        r.locations[k] = entries[k].first, r.levels[k] = entries[k].second;
    };
    record(c.previous, channel.previousGain);
    record(c.current, channel.currentGain);
    channel.previousGain.maximum = c.maximumBefore;
    channel.previousShift = c.previousShift;
    channel.currentShift = c.currentShift;
    int32_t* y = channel.area.data();
    int32_t* o = y + kMaxSamples;
    for (int k = 0; k < n; ++k) {
      y[k] = int32_t(random() % uint32_t(2 * c.amplitude)) - c.amplitude;
      o[k] = int32_t(random() % 2048) - 1024;
    }
    const std::vector<int32_t> before(y, y + n), overlap(o, o + n);
    std::vector<int16_t> out(n);
    RaG2DecOverlapChannel(*core, channel, out.data(), 1);

    const std::array<double, 9> current = GainCurve(c.current, 0, 0);
    const std::array<double, 9> previous = GainCurve(c.previous, int(current[0]), current[0]);
    const double newMaximum = std::max(0.0, *std::max_element(current.begin(), current.end()));
    const double overlapScale = std::pow(2.0, c.maximumBefore + c.previousShift);
    double worst = 0, worstOverlap = 0;
    for (int k = 0; k < n / 2; ++k) {
      const int q = k / kSegment, i = k % kSegment, last = n - 1 - k;
      const double t = (2 * k + 1) * std::numbers::pi / (4 * n), sine = std::sin(t), cosine = std::cos(t);
      const double front = previous[q] + (previous[q + 1] - previous[q]) * i / kSegment;
      const double back = previous[8 - q] + (previous[7 - q] - previous[8 - q]) * (i + 1) / kSegment;
      const double y0 = before[n / 2 - 1 - k], y1 = before[n / 2 + k];
      const double wantFront = (y0 * sine / 2 * std::pow(2.0, front + c.currentShift) + overlap[k] * overlapScale) / 32;
      const double wantBack =
          (y0 * cosine / 2 * std::pow(2.0, back + c.currentShift) + overlap[last] * overlapScale) / 32;
      worst = std::max({worst, std::fabs(out[k] - wantFront), std::fabs(out[last] - wantBack)});
      const double nextFront = current[q] + (current[q + 1] - current[q]) * i / kSegment;
      const double nextBack = current[8 - q];  // the cases' current records have no entries past the middle
      const double oFront = y1 * cosine / 2 * std::pow(2.0, nextFront - newMaximum);
      const double oBack = -y1 * sine / 2 * std::pow(2.0, nextBack - newMaximum);
      // Within the truncations of the products and of the shift before a ramp's gain step (its unit taken up to
      // four times), or 2^-16 of a large value.
      worstOverlap = std::max({worstOverlap, std::fabs(o[k] - oFront) / (8 + std::fabs(oFront) / 65536),
                               std::fabs(o[last] - oBack) / (8 + std::fabs(oBack) / 65536)});
    }
    EXPECT_LE(worst, 3.0) << c.maximumBefore << " " << c.previousShift;
    EXPECT_LE(worstOverlap, 1.0) << c.maximumBefore << " " << c.previousShift;
    EXPECT_EQ(std::vector<int32_t>(y, y + n), before);
    EXPECT_EQ(channel.previousShift, c.currentShift);  // the current frame's values become the previous ones
    EXPECT_EQ(channel.previousGain.count, int32_t(c.current.size()));
    EXPECT_EQ(channel.previousGain.maximum, newMaximum);
  }
}

// A frame whose parse fails (here nine gain entries, one more than a record holds) clears the frame's output, the
// coefficients and the overlap and both gain shifts, so that the next frame does not start from stale scales.
TEST(CookBadFrames, AFailedParseClearsTheOutputAreasAndGainShifts) {
  auto core = RaG2DecCreateCore({256, 1, 12, 0, 0}, 64);
  ASSERT_NE(core, nullptr);
  RaG2DecChannelState& channel = core->channel[0];
  channel.area.fill(12345);
  channel.previousShift = 5;
  channel.currentShift = 7;
  const uint8_t frame[2] = {uint8_t(0xFF ^ kMask[0]), uint8_t(0xFF ^ kMask[1])};  // sixteen ones once unmasked
  std::vector<int16_t> out(256, 0x5555);
  EXPECT_EQ(RaG2DecSynthFrame(*core, frame, 2, false, out.data()), CodecErrBadData);
  EXPECT_EQ(out, std::vector<int16_t>(256, 0));
  EXPECT_TRUE(std::all_of(channel.area.begin(), channel.area.end(), [](int32_t v) { return v == 0; }));
  EXPECT_EQ(channel.previousShift, 0);
  EXPECT_EQ(channel.currentShift, 0);
}

TEST(CookLostFrames, RepeatTheLastTransformAtThreeQuarters) {
  auto core = RaG2DecCreateCore({256, 1, 12, 0, 0}, 64);
  for (int i = 0; i < 256; ++i) core->channel[0].area[i] = 1600 * (i + 1);
  int16_t out[256];
  ASSERT_EQ(RaG2DecSynthFrame(*core, nullptr, 0, true, out), S_OK);
  ASSERT_EQ(RaG2DecSynthFrame(*core, nullptr, 0, true, out), S_OK);
  for (int i = 0; i < 256; ++i) {
    int32_t x = 1600 * (i + 1);
    x = (x >> 2) + (x >> 1);
    EXPECT_EQ(core->channel[0].area[i], (x >> 2) + (x >> 1));  // 9/16
  }
}

TEST(CookOps, OpenRefusesShapesThatNoCoreCanTake) {
  struct Case {
    Bytes opaque;
    uint32_t channels, frameBytes;
    int32_t result;
  };
  const uint32_t joint = 0x01000003, multi = 0x02000000;
  Bytes unequal = Opaque(multi, 512, 20, 0, 0, 0x3);      // two channels of 256
  const Bytes third = Opaque(multi, 512, 20, 0, 0, 0x4);  // one channel of 512
  unequal.insert(unequal.end(), third.begin(), third.end());
  const Case cases[] = {
      {Opaque(joint, 512, 12, 4, 3), 2, 100, S_OK},
      {Opaque(joint, 512, 12, 4, 3), 0, 100, E_FAIL},  // no channels
      {Opaque(joint, 512, 12, 4, 3), 2, 0, E_FAIL},    // no bytes a frame
      {Opaque(joint, 512, 12, 4, 1), 2, 100, E_FAIL},  // 1 coupling bit
      {Opaque(joint, 2048, 52, 0, 0), 2, 100, E_FAIL},
      {Opaque(joint, 512, 0, 0, 0), 2, 100, E_FAIL},     // no subbands
      {Opaque(joint, 512, 12, 13, 3), 2, 100, E_FAIL},   // joint start above the subbands
      {Opaque(joint, 2048, 51, 40, 3), 2, 100, E_FAIL},  // 91 coded subbands
      {Opaque(joint, 512, 13, 0, 0), 2, 100, E_FAIL},    // 260 values in 256 samples
      {Opaque(joint, 513, 12, 0, 0), 2, 100, E_FAIL},    // samples that do not split among the channels
      {Opaque(0x01000002, 1024, 30), 1, 100, S_OK},
      {Bytes{1, 0, 0, 3, 2, 0}, 1, 100, E_FAIL},  // joint fields cut short
      {unequal, 3, 100, E_FAIL},
      {Opaque(multi, 512, 20, 0, 0, 0x3), 3, 100, E_FAIL},  // the masks never reach three channels
  };
  for (const Case& c : cases) {
    Cook decoder(c.opaque, c.channels, c.frameBytes);
    EXPECT_EQ(decoder.opened, c.result) << c.channels << " " << c.opaque.size();
  }
}

// The stereo case: two independent channels of 75 bytes each, 256 samples a channel.
struct Dual : Cook {
  Bytes stream = ReadFile("dual_256.bin");
  Dual() : Cook(ReadFile("dual_256.setup"), 2, 150) {}
};

TEST(CookOps, TrimsTwoFramesFlushesThemAndThenWantsInput) {
  Dual d;
  ASSERT_EQ(d.opened, S_OK);
  Bytes out(8192);
  uint32_t used, written;
  ASSERT_EQ(d.Decode(d.stream.data(), 300, out, used, written), S_OK);
  EXPECT_EQ(used, 300u);
  EXPECT_EQ(written, 0u);
  ASSERT_EQ(d.Decode(d.stream.data() + 300, 150, out, used, written), S_OK);
  EXPECT_EQ(written, 1024u);
  ASSERT_EQ(d.Decode(d.stream.data(), 0, out, used, written, true), S_OK);
  EXPECT_EQ(written, 2048u);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(d.Decode(d.stream.data(), 0, out, used, written, true), CodecErrNeedInput);
  EXPECT_EQ(d.Decode(d.stream.data(), 225, out, used, written), E_FAIL);  // one and a half frames
  EXPECT_EQ(d.Decode(d.stream.data(), 0, out, used, written), CodecErrNeedInput);
}

TEST(CookOps, FlushIntoRoomForOneFrameKeepsTheOther) {
  Dual d;
  Bytes out(1024), whole(2048);
  uint32_t used, written;
  ASSERT_EQ(d.Decode(d.stream.data(), 450, whole, used, written), S_OK);
  ASSERT_EQ(d.Decode(d.stream.data(), 0, out, used, written, true), S_OK);
  EXPECT_EQ(written, 1024u);
  ASSERT_EQ(d.Decode(d.stream.data(), 0, out, used, written, true), S_OK);
  EXPECT_EQ(written, 1024u);
  EXPECT_EQ(d.Decode(d.stream.data(), 0, out, used, written, true), CodecErrNeedInput);
}

TEST(CookOps, BadFrameAfterGoodOnesReturnsThemAndFailsNext) {
  Dual d, reference;
  Bytes input(d.stream.begin(), d.stream.begin() + 600);
  // The fourth frame opens with sixteen 1 bits once unmasked: more than eight gain entries.
  input[450] = 0xFF ^ 0x37, input[451] = 0xFF ^ 0xC5;
  Bytes out(8192), expected(8192);
  uint32_t used, written, referenceUsed, referenceWritten;
  ASSERT_EQ(d.Decode(input.data(), 600, out, used, written), S_OK);
  EXPECT_EQ(used, 450u);
  EXPECT_EQ(written, 1024u);
  ASSERT_EQ(reference.Decode(d.stream.data(), 450, expected, referenceUsed, referenceWritten), S_OK);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1024, expected.begin()));
  EXPECT_EQ(d.Decode(input.data() + 450, 150, out, used, written), E_FAIL);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(written, 0u);
  // And the next good frame decodes.
  EXPECT_EQ(d.Decode(d.stream.data() + 600, 150, out, used, written), S_OK);
  EXPECT_EQ(written, 1024u);
}

TEST(CookOps, ResetRearmsTheTrim) {
  Dual d;
  Bytes first(8192), second(8192);
  uint32_t used, written;
  ASSERT_EQ(d.Decode(d.stream.data(), 750, first, used, written), S_OK);
  EXPECT_EQ(written, 3 * 1024u);
  ASSERT_EQ(Api().DecoderReset(d.handle, 0), S_OK);
  ASSERT_EQ(d.Decode(d.stream.data(), 750, second, used, written), S_OK);
  EXPECT_EQ(first, second);
  Bytes small(1023);
  EXPECT_EQ(d.Decode(d.stream.data(), 150, small, used, written), CodecErrOutputTooSmall);
}

TEST(CookOps, MonoWritesEachSampleToBothChannels) {
  Cook mono(Opaque(0x01000002, 256, 12), 1, 40);
  ASSERT_EQ(mono.opened, S_OK);
  StreamDescription description{};
  uint32_t size;
  ASSERT_EQ(Api().DecoderGetParam(mono.handle, CodecParamStreamDescription, &description, sizeof description, &size),
            S_OK);
  EXPECT_EQ(description.channels, 2u);
  EXPECT_EQ(description.outputFrameBytes, 1024u);
  EXPECT_STREQ(description.codecName, "Real G2");
  EXPECT_STREQ(description.formatText, "1@11.025000KHz");
  Bytes out(1024);
  uint32_t used, written;
  ASSERT_EQ(mono.Decode(out.data(), 0, out, used, written, true), S_OK);
  ASSERT_EQ(mono.Decode(out.data(), 0, out, used, written, true), S_OK);
  EXPECT_EQ(written, 0u);  // both held frames were the start-up delay
}

// The 5.1 case: four blocks, their sub-frame sizes in each frame's last three bytes.
struct Six : Cook {
  Bytes stream = ReadFile("six_channels.bin");
  Six() : Cook(ReadFile("six_channels.setup"), 6, 413) {}
};

TEST(CookMultichannel, RefusesAnEmptySubFrameAndGoesOn) {
  Six six;
  ASSERT_EQ(six.opened, S_OK);
  Bytes out(6 * 2 * 512);
  uint32_t used, written;
  Bytes frame(six.stream.begin(), six.stream.begin() + 413);
  frame[412] = 0;  // the last block's sub-frame is empty
  EXPECT_EQ(six.Decode(frame.data(), 413, out, used, written), E_FAIL);
  frame[412] = 206;  // the other sub-frames would leave the first nothing
  EXPECT_EQ(six.Decode(frame.data(), 413, out, used, written), E_FAIL);
  EXPECT_EQ(six.Decode(six.stream.data(), 413, out, used, written), S_OK);
  EXPECT_EQ(used, 413u);
}

TEST(CookMultichannel, EachFrameHasItsOwnSplit) {
  // A later frame whose last block takes fewer bytes than before is read within its own sub-frame.
  Six six;
  Bytes input(six.stream.begin(), six.stream.begin() + 826);
  input[413 + 412] = uint8_t(input[412] / 2);
  Bytes out(2 * 6 * 2 * 512);
  uint32_t used, written;
  EXPECT_EQ(six.Decode(input.data(), 826, out, used, written), S_OK);
  EXPECT_EQ(used, 826u);
}

TEST(CookMultichannel, CoreThatCannotBeMadeFails) {
  Six six;
  Bytes out(6 * 2 * 512);
  uint32_t used = 5, written = 5;
  testing::FailAllocationsAfter(0);
  EXPECT_EQ(six.Decode(six.stream.data(), 413, out, used, written), E_FAIL);
  testing::AllowAllocations();
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(six.Decode(six.stream.data(), 413, out, used, written), S_OK);
}

TEST(CookMultichannel, AFlushGivesOutTheFramesTheCoresHold) {
  // Three frames in: the cores hold two of them back; a call without input only asks for more, and the flush
  // request gives them out.
  const Bytes stream = ReadFile("six_channels.bin");
  Six six;
  Bytes out(3 * 6 * 2 * 512);
  uint32_t used, written;
  ASSERT_EQ(six.Decode(stream.data(), 3 * 413, out, used, written), S_OK);
  uint32_t total = written;
  EXPECT_EQ(six.Decode(stream.data(), 0, out, used, written), CodecErrNeedInput);
  bool sound = false;
  while (six.Decode(stream.data(), 0, out, used, written, true) == S_OK) {
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(written % (6 * 2 * 512u), 0u);  // whole frames, as many as the output holds
    total += written;
    sound |= std::any_of(out.begin(), out.begin() + written, [](uint8_t b) { return b != 0; });
  }
  EXPECT_EQ(total, 3 * 6 * 2 * 512u);
  EXPECT_TRUE(sound);
  EXPECT_EQ(six.Decode(stream.data(), 0, out, used, written, true), CodecErrNeedInput);
  // A fresh instance holds nothing.
  Six fresh;
  EXPECT_EQ(fresh.Decode(stream.data(), 0, out, used, written, true), CodecErrNeedInput);
}

// A block's channels go to their ranks among the stream's channels, not to their bit numbers: the same blocks with
// every mask bit b moved to bit 2b (the ranks unchanged) give the same output.
TEST(CookMultichannel, ChannelsTakeTheRankOfTheirMaskBits) {
  const Bytes stream = ReadFile("six_channels.bin");
  const uint32_t frames = uint32_t(stream.size() / 413);
  Bytes spread = ReadFile("six_channels.setup");
  ASSERT_EQ(spread.size(), 80u);
  for (std::size_t at = 16; at < spread.size(); at += 20) {  // the mask word of each 20-byte block
    uint32_t mask = 0, moved = 0;
    for (int i = 0; i < 4; ++i) mask = mask << 8 | spread[at + size_t(i)];
    for (int bit = 0; bit < 16; ++bit) moved |= (mask >> bit & 1) << (2 * bit);
    for (int i = 0; i < 4; ++i) spread[at + size_t(i)] = uint8_t(moved >> (24 - 8 * i));
  }
  Bytes plain(frames * 6 * 2 * 512), moved(frames * 6 * 2 * 512);
  uint32_t used, written, movedWritten;
  {
    Six six;
    ASSERT_EQ(six.Decode(stream.data(), frames * 413, plain, used, written), S_OK);
  }
  Cook other(spread, 6, 413);
  ASSERT_EQ(other.opened, S_OK);
  ASSERT_EQ(other.Decode(stream.data(), frames * 413, moved, used, movedWritten), S_OK);
  ASSERT_EQ(written, (frames - 2) * 6 * 2 * 512u);
  EXPECT_EQ(movedWritten, written);
  EXPECT_EQ(moved, plain);
  for (int c = 0; c < 6; ++c) {  // every channel carries sound
    bool sound = false;
    for (std::size_t t = 0; t < written / 12; ++t) sound |= plain[12 * t + 2 * size_t(c)] != 0;
    EXPECT_TRUE(sound) << c;
  }
}

// Reset drops the cores and what they hold: a flush after it has nothing to give.
TEST(CookMultichannel, ResetLeavesNothingToFlush) {
  const Bytes stream = ReadFile("six_channels.bin");
  Six six;
  Bytes out(3 * 6 * 2 * 512);
  uint32_t used, written;
  ASSERT_EQ(six.Decode(stream.data(), 3 * 413, out, used, written), S_OK);
  ASSERT_EQ(Api().DecoderReset(six.handle, 0), S_OK);
  EXPECT_EQ(six.Decode(stream.data(), 0, out, used, written, true), CodecErrNeedInput);
  EXPECT_EQ(written, 0u);
  ASSERT_EQ(six.Decode(stream.data(), 413, out, used, written), S_OK);  // and the stream starts again
  EXPECT_EQ(used, 413u);
}

TEST(CookMultichannel, TwoChannelOutputKeepsChannelsZeroAndOne) {
  const Bytes stream = ReadFile("six_channels.bin");
  Bytes wide(3 * 6 * 2 * 512), narrow(3 * 2 * 2 * 512);
  uint32_t used, wideWritten, narrowWritten;
  {
    Six all;
    ASSERT_EQ(all.Decode(stream.data(), 3 * 413, wide, used, wideWritten), S_OK);
  }
  Cook two(ReadFile("six_channels.setup"), 6, 413, 1);
  ASSERT_EQ(two.opened, S_OK);
  ASSERT_EQ(two.Decode(stream.data(), 3 * 413, narrow, used, narrowWritten), S_OK);
  ASSERT_EQ(wideWritten, 6 * 2 * 512u);
  ASSERT_EQ(narrowWritten, 2 * 2 * 512u);
  for (int t = 0; t < 512; ++t) {
    ASSERT_EQ(narrow[4 * t], wide[12 * t]);
    ASSERT_EQ(narrow[4 * t + 3], wide[12 * t + 3]);
  }
}

}  // namespace
}  // namespace zkaudec::cook
