// Layers I and II: the requantisation constants against their closed forms, the requantisers against the format's
// formulas, and hand-built frames against a double-precision decoder.
#include "decoders/mpa/tables/layer12.h"
#include "decoders/mpa/fixed.h"
#include "decoders/mpa/tables/layer2.h"
#include "decoders/mpa/tables/synthesis_window.h"
#include "decoders/mpa/tests/helpers.h"
#include "tests/support/bit_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace zkaudec::mpa::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kQ31 = 2147483648.0, kQ28 = 268435456.0;

// The uniform quantiser of the format: code s of `steps` levels is (2 s - steps + 1) / steps.
double Level(uint32_t s, uint32_t steps) { return (2.0 * s - steps + 1) / steps; }
// Scale factor i: 2^(1 - i/3).
double ScaleFactor(int i) { return std::pow(2.0, 1 - i / 3.0); }

// The polyphase synthesis of the format in doubles: 32 subband samples (1.0 = full scale) in, 32 PCM samples out,
// floored as the decoder's window stage floors them.
class Polyphase {
 public:
  void Block(const double* s, double* pcm) {
    for (int i = 1023; i >= 64; --i) v_[i] = v_[i - 64];
    for (int i = 0; i < 64; ++i) {
      v_[i] = 0;
      for (int k = 0; k < 32; ++k) v_[i] += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
    }
    for (int j = 0; j < 32; ++j) {
      double sum = 0;
      for (int i = 0; i < 8; ++i) {
        sum += v_[128 * i + j] * kWindow[2 * i][j] / 65536.0;
        sum += v_[128 * i + 96 + j] * kWindow[2 * i + 1][j] / 65536.0;
      }
      pcm[j] = std::clamp(std::floor(sum * 32768), -32768.0, 32767.0);
    }
  }

 private:
  std::vector<double> v_ = std::vector<double>(1024, 0.0);
};

// Decodes the written bits as one frame of `bytes` (the rest padded with zeros), which must give `samples`
// samples a channel for `channels` channels.
void DecodeWrittenFrame(Decoder& decoder, const zkaudec::testing::BitWriter& w, size_t bytes, uint32_t samples,
                        uint32_t channels) {
  Bytes frame = w.bytes;
  ASSERT_LE(frame.size(), bytes);
  frame.resize(bytes);
  const auto call = decoder.Decode(frame);
  ASSERT_EQ(call.result, 0);
  ASSERT_EQ(call.written, samples * channels * 2);
}

// Each constant within one unit of its rounded closed form, the scale factors exactly rounded, the step factors C of
// 2^l / steps (Q28, l the codeword width) and the offsets D = 2^(32 - l) (Q31) of the grouped classes (3, 5, 9
// steps: l = 2, 3, 4 with D = 1/2) and the others (7: 1/4, 15: 1/8, halving to 2^-15 for 65,535).
TEST(MpaLayer12, ConstantsLieWithinAUnitOfTheirClosedForms) {
  for (int n = 2; n < 16; ++n) {
    const double levels = std::ldexp(1.0, n) - 1;
    EXPECT_LE(std::llabs(int64_t(kLayer1Factor[n]) - std::llround(std::ldexp(1.0, 32) / levels)), 1) << n;
    EXPECT_LE(std::llabs(int32_t(kLayer1Offset[n]) - std::llround(-kQ31 * (levels - 1) / levels)), 1) << n;
  }
  for (int l = 1; l <= 16; ++l) EXPECT_LE(std::llabs(int64_t(kLayer2CodeUnit[l]) - (int64_t(1) << (32 - l))), 1) << l;
  for (int i = 0; i < 63; ++i) EXPECT_EQ(kScaleFactors[i], std::lround(kQ28 * ScaleFactor(i))) << i;
  EXPECT_EQ(kScaleFactors[63], 0);
  const int width[17] = {2, 3, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint32_t steps[17] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
  for (int c = 0; c < 17; ++c) {
    EXPECT_EQ(uint32_t(kClasses[c][0]), steps[c]) << c;
    EXPECT_NEAR(double(kClasses[c][3]), kQ28 * std::ldexp(1.0, width[c]) / steps[c], 1.0) << c;
    const int offsetWidth = c == 1 || c == 3 ? 2 : width[c];
    EXPECT_EQ(kClasses[c][4], int32_t(std::ldexp(1.0, 32 - offsetWidth))) << c;
  }
}

// Layer I: a sample s of n bits is (2 s - 2^n + 2) / (2^n - 1), Q31. A factor up to 1.5 units off its closed form
// moves sample s by up to 1.5 s units, the offset adds 1.5.
TEST(MpaLayer1, RequantiseToQ31) {
  struct Row {
    uint32_t sample;
    int allocation;
  };
  const Row rows[] = {{0, 1}, {1, 1}, {2, 1}, {0, 3}, {7, 3}, {14, 3}, {100, 7}, {254, 7}, {0, 14}, {32765, 14}};
  for (const Row& r : rows) {
    const double expected = Level(r.sample, (2u << r.allocation) - 1) * kQ31;
    EXPECT_NEAR(MpaDecLayer1Requantise(r.sample, r.allocation), expected, 1.5 * r.sample + 1.5) << r.sample;
  }
  // The fixed factors and offsets exactly, by hand: s x A1 + B1 modulo 2^32.
  EXPECT_EQ(MpaDecLayer1Requantise(0, 1), int32_t(0xAAAAAAAA));
  EXPECT_EQ(MpaDecLayer1Requantise(2, 1), 0x55555556);       // 2 x 0x55555556 + 0xAAAAAAAA
  EXPECT_EQ(MpaDecLayer1Requantise(14, 3), 0x77777769);      // 14 x 0x11111110 + 0x88888889
  EXPECT_EQ(MpaDecLayer1Requantise(32766, 14), 2147418107);  // 32,766 x 0x20004 + 0x80010003
}

// Layer II: code s of a class is (2 s - steps + 1) / steps, rounded to Q31; the 3-step class gives -2/3, 0 and
// +2/3. Within 6 units: the step factor's rounding to Q28 moves a result by up to 4, the extra unit of the
// top-bit inversion by up to 2, the final rounding by a half; the code units of the 11- to 14- and 16-bit classes
// are a unit off 2^(32 - l), which moves code s by s units more. The largest 16-bit code (65,534) stays just
// below 1.0 and does not wrap to -1.
TEST(MpaLayer2, DequantiseToQ31) {
  struct Row {
    uint32_t code;
    int quantiser;
    bool unitOff;
  };
  const Row rows[] = {{0, 0, false},    {1, 0, false},     {2, 0, false},    {0, 1, false},  {4, 1, false},
                      {6, 2, false},    {8, 3, false},     {14, 4, false},   {0, 16, false}, {2046, 11, true},
                      {4094, 12, true}, {32767, 16, true}, {65534, 16, true}};
  const uint32_t steps[17] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
  for (const Row& r : rows) {
    const double expected = Level(r.code, steps[r.quantiser]) * kQ31;
    const double tolerance = 6 + (r.unitOff ? 1.001 * r.code : 0);
    EXPECT_NEAR(MpaDecLayer2Dequantise(r.code, r.quantiser), expected, tolerance) << r.code;
  }
  // Exactly, by hand: x = s x unit + 0x80000001 + D modulo 2^32, then (x C + 2^27) >> 28. Code 65,534 of 16 bits:
  // x = 0x7FFFFFFF, x C / 2^28 = 2,147,516,415, saturated.
  EXPECT_EQ(MpaDecLayer2Dequantise(1, 0), 1);               // x = 1
  EXPECT_EQ(MpaDecLayer2Dequantise(2046, 11), 2146436607);  // x = 2,145,388,543, C = 268,566,592
  EXPECT_EQ(MpaDecLayer2Dequantise(4094, 12), 2146955138);  // x = 2,146,430,979, C = 268,501,008
  EXPECT_EQ(MpaDecLayer2Dequantise(65534, 16), INT32_MAX);
}

// The 32 x 32 fractional product that scales layer II samples, at its corners and against double precision: it
// leaves out the product of the low halves (less than 2) and floors two partial products, so it lies within 4
// below a b / 2^31. Near -1 times -1 it saturates to the largest value rather than wrapping to the smallest.
TEST(MpaLayer2, ScalingProduct) {
  EXPECT_EQ(BasicOpMpy32x32(INT32_MIN, INT32_MIN), INT32_MAX);
  EXPECT_EQ(BasicOpMpy32x32(INT32_MIN + 1, INT32_MIN), INT32_MAX);
  std::mt19937 random(3);
  for (int i = 0; i < 10000; ++i) {
    const int32_t a = int32_t(random()), b = i % 2 ? int32_t(random()) : int32_t(random() >> 2);
    const double exact = std::clamp(double(a) * b / kQ31, double(INT32_MIN), double(INT32_MAX));
    const double error = exact - BasicOpMpy32x32(a, b);
    ASSERT_TRUE(error > -1 && error < 4) << a << " " << b << " " << error;
  }
  // The decoder's two-product form for a scale factor (0 to 2^30 - 1) gives the same bits.
  for (int i = 0; i < 20000; ++i) {
    const int32_t a = i < 4 ? (i % 2 ? INT32_MIN : INT32_MAX) : int32_t(random());
    const int32_t b = i < 4 ? (i < 2 ? 0 : (1 << 30) - 1) : int32_t(random() >> 2);
    ASSERT_EQ(Mpy32x32Positive(a, b), BasicOpMpy32x32(a, b)) << a << " " << b;
  }
}

// A layer I frame built by hand, 48 kHz joint stereo with mode extension 0 (bound 4), decoded against the
// format's formulas in doubles: below the bound each channel has its own allocation and samples; from the bound on
// one allocation and one sample serve both channels, each with its own scale factor. Subband 9 carries loud
// samples under the transmitted scale-factor index 63, which scales them to nothing.
TEST(MpaLayer1, HandBuiltFrameMatchesTheFormulas) {
  constexpr int kBound = 4, kBlocks = 12;
  int allocation[2][32] = {}, scale[2][32] = {};
  allocation[0][0] = 3, scale[0][0] = 6;  // 4-bit samples at 1/2
  allocation[1][0] = 1, scale[1][0] = 3;  // 2-bit samples at 1
  allocation[1][2] = 14, scale[1][2] = 10;
  allocation[0][5] = allocation[1][5] = 6, scale[0][5] = 4, scale[1][5] = 12;
  allocation[0][9] = allocation[1][9] = 14, scale[0][9] = scale[1][9] = 63;
  allocation[0][20] = allocation[1][20] = 2, scale[0][20] = 3, scale[1][20] = 62;
  std::mt19937 random(11);
  uint32_t samples[kBlocks][2][32] = {};
  for (auto& block : samples)
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < 2; ++ch) {
        const int a = allocation[ch][sb];
        if (a == 0) continue;
        block[ch][sb] = sb >= kBound && ch == 1 ? block[0][sb] : uint32_t(random() % ((2u << a) - 1));
      }

  zkaudec::testing::BitWriter w;
  w.Put(0xFFFFC440, 32);  // MPEG-1 layer I, no CRC, 384 kbit/s, 48 kHz, joint stereo, bound 4
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < (sb < kBound ? 2 : 1); ++ch) w.Put(uint32_t(allocation[ch][sb]), 4);
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < 2; ++ch)
      if (allocation[ch][sb]) w.Put(uint32_t(scale[ch][sb]), 6);
  for (const auto& block : samples)
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < (sb < kBound ? 2 : 1); ++ch)
        if (allocation[ch][sb]) w.Put(block[ch][sb], allocation[ch][sb] + 1);
  Decoder decoder;
  ASSERT_NO_FATAL_FAILURE(DecodeWrittenFrame(decoder, w, 384, 384, 2));
  Polyphase polyphase[2];
  int worst = 0;
  for (int b = 0; b < kBlocks; ++b)
    for (int ch = 0; ch < 2; ++ch) {
      double s[32] = {}, pcm[32];
      for (int sb = 0; sb < 32; ++sb)
        if (allocation[ch][sb] && scale[ch][sb] != 63)
          s[sb] = Level(samples[b][ch][sb], (2u << allocation[ch][sb]) - 1) * ScaleFactor(scale[ch][sb]);
      polyphase[ch].Block(s, pcm);
      for (int j = 0; j < 32; ++j)
        worst = std::max(worst, int(std::fabs(decoder.samples()[(32 * b + j) * 2 + ch] - pcm[j])));
    }
  EXPECT_LE(worst, 1);
}

// Allocation 15 is forbidden in layer I: a frame that holds it in any subband fails, one of 14 decodes.
TEST(MpaLayer1, TheForbiddenAllocationFailsTheFrame) {
  for (const int subband : {0, 31}) {
    for (const uint32_t allocation : {14u, 15u}) {
      zkaudec::testing::BitWriter w;
      w.Put(0xFFFFC4C0, 32);  // MPEG-1 layer I, no CRC, 384 kbit/s, 48 kHz, single channel
      for (int sb = 0; sb < 32; ++sb) w.Put(sb == subband ? allocation : 0, 4);
      Bytes frame = w.bytes;
      frame.resize(384);
      Decoder decoder;
      EXPECT_EQ(decoder.Decode(frame).result, allocation == 15 ? CodecErrBadData : 0) << subband << " " << allocation;
    }
  }
}

// A layer II frame built by hand, 48 kHz single channel at 192 kbit/s (table B.2a, 27 subbands), against the
// format's formulas in doubles. Each subband takes another quantisation and scale-factor selection: subband 3 the
// grouped 3-step class, whose codeword 26 is the samples 2, 2, 2 and codeword 5 the samples 2, 1, 0 (least
// significant first); subband 4 the grouped 5-step and subband 5 the grouped 9-step class; subbands 0, 6, 11 and 23
// ungrouped classes of 7, 65,535, 65,535 and 3 steps; subband 1 loud 15-step samples under the scale-factor index
// 63. Scale factors change with the part (granules 0-3, 4-7, 8-11) as the selection says.
TEST(MpaLayer2, HandBuiltFrameMatchesTheFormulas) {
  struct Band {
    int subband, bits, allocation;  // allocation width and value
    uint32_t steps;
    int codeBits;  // bits a codeword; grouped classes take one codeword for three samples
    bool grouped;
    int selection;
    int scale[3];  // by part
  };
  const Band bands[] = {
      {0, 4, 2, 7, 3, false, 2, {10, 10, 10}},    {1, 4, 3, 15, 4, false, 2, {63, 63, 63}},
      {3, 4, 1, 3, 5, true, 2, {6, 6, 6}},        {4, 4, 2, 5, 7, true, 0, {3, 9, 15}},
      {5, 4, 4, 9, 10, true, 1, {5, 5, 20}},      {6, 4, 15, 65535, 16, false, 3, {12, 5, 5}},
      {11, 3, 7, 65535, 16, false, 2, {8, 8, 8}}, {23, 2, 1, 3, 5, true, 2, {4, 4, 4}},
  };
  constexpr int kGranules = 12;
  std::mt19937 random(13);
  uint32_t codes[kGranules][32][3] = {};
  for (auto& granule : codes)
    for (const Band& b : bands)
      for (uint32_t& c : granule[b.subband]) c = uint32_t(random() % b.steps);
  for (int k = 0; k < 3; ++k) codes[0][3][k] = 2;              // codeword 26
  codes[0][6][0] = 65534, codes[0][6][1] = 0;                  // the ends of the 16-bit class
  codes[1][3][0] = 0, codes[1][3][1] = 1, codes[1][3][2] = 2;  // codeword 0 + 3 + 18 = 21: the samples 0, 1, 2
  codes[2][3][0] = 2, codes[2][3][1] = 1, codes[2][3][2] = 0;  // codeword 5

  zkaudec::testing::BitWriter w;
  w.Put(0xFFFDA4C0, 32);  // MPEG-1 layer II, no CRC, 192 kbit/s, 48 kHz, single channel
  auto bandAt = [&](int sb) -> const Band* {
    for (const Band& b : bands)
      if (b.subband == sb) return &b;
    return nullptr;
  };
  const int nbal[27] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2};
  for (int sb = 0; sb < 27; ++sb) w.Put(bandAt(sb) ? uint32_t(bandAt(sb)->allocation) : 0, nbal[sb]);
  for (const Band& b : bands) w.Put(uint32_t(b.selection), 2);
  for (const Band& b : bands) {
    const int count[4] = {3, 2, 1, 2};
    const int part[4][3] = {{0, 1, 2}, {0, 2, 0}, {0, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < count[b.selection]; ++i) w.Put(uint32_t(b.scale[part[b.selection][i]]), 6);
  }
  for (const auto& granule : codes)
    for (const Band& b : bands) {
      const uint32_t* c = granule[b.subband];
      if (b.grouped) {
        w.Put(c[0] + b.steps * (c[1] + b.steps * c[2]), b.codeBits);
      } else {
        for (int k = 0; k < 3; ++k) w.Put(c[k], b.codeBits);
      }
    }
  Decoder decoder;
  ASSERT_NO_FATAL_FAILURE(DecodeWrittenFrame(decoder, w, 576, 1152, 1));
  Polyphase polyphase;
  int worst = 0;
  for (int g = 0; g < kGranules; ++g)
    for (int k = 0; k < 3; ++k) {
      double s[32] = {}, pcm[32];
      for (const Band& b : bands) {
        const int index = b.scale[g / 4];
        if (index != 63) s[b.subband] = Level(codes[g][b.subband][k], b.steps) * ScaleFactor(index);
      }
      polyphase.Block(s, pcm);
      for (int j = 0; j < 32; ++j)
        worst = std::max(worst, int(std::fabs(decoder.samples()[96 * g + 32 * k + j] - pcm[j])));
    }
  EXPECT_LE(worst, 1);
}

// A joint-stereo layer II frame built by hand, 48 kHz at 192 kbit/s (96 a channel: table B.2a, 27 subbands),
// intensity from subband 4 on (mode extension 0). Below the bound each channel has its own allocation and samples
// (subband 0: 7 steps on the left, grouped 3 steps on the right; subband 2 only on the right, so that only the
// right channel sends its scale-factor selection there); from the bound on one allocation and one set of
// samples serve both channels, each under its own scale-factor selection and scale factors (subbands 6 and 11).
TEST(MpaLayer2, JointStereoSharesSamplesAboveTheBound) {
  struct Band {
    int subband, bits;
    int allocation[2];
    uint32_t steps[2];
    int codeBits[2];
    bool grouped[2];
    int selection[2];
    int scale[2][3];  // by channel and part
  };
  constexpr int kBound = 4;
  const Band bands[] = {
      {0, 4, {2, 1}, {7, 3}, {3, 5}, {false, true}, {2, 0}, {{10, 10, 10}, {3, 9, 15}}},
      {2, 4, {0, 3}, {1, 15}, {0, 4}, {false, false}, {0, 2}, {{0, 0, 0}, {7, 7, 7}}},
      {6, 4, {4, 4}, {9, 9}, {10, 10}, {true, true}, {1, 3}, {{5, 5, 20}, {12, 4, 4}}},
      {11, 3, {7, 7}, {65535, 65535}, {16, 16}, {false, false}, {2, 2}, {{8, 8, 8}, {6, 6, 6}}},
  };
  constexpr int kGranules = 12;
  std::mt19937 random(17);
  uint32_t codes[kGranules][2][32][3] = {};
  for (auto& granule : codes)
    for (const Band& b : bands)
      for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 3; ++k)
          granule[ch][b.subband][k] = b.subband >= kBound && ch == 1 ? granule[0][b.subband][k]
                                      : b.allocation[ch]             ? uint32_t(random() % b.steps[ch])
                                                                     : 0;

  zkaudec::testing::BitWriter w;
  w.Put(0xFFFDA440, 32);  // MPEG-1 layer II, no CRC, 192 kbit/s, 48 kHz, joint stereo, bound 4
  auto bandAt = [&](int sb) -> const Band* {
    for (const Band& b : bands)
      if (b.subband == sb) return &b;
    return nullptr;
  };
  const int nbal[27] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2};
  for (int sb = 0; sb < 27; ++sb)
    for (int ch = 0; ch < (sb < kBound ? 2 : 1); ++ch)
      w.Put(bandAt(sb) ? uint32_t(bandAt(sb)->allocation[ch]) : 0, nbal[sb]);
  for (const Band& b : bands)
    for (int ch = 0; ch < 2; ++ch)
      if (b.allocation[ch]) w.Put(uint32_t(b.selection[ch]), 2);
  for (const Band& b : bands)
    for (int ch = 0; ch < 2; ++ch) {
      if (!b.allocation[ch]) continue;
      const int count[4] = {3, 2, 1, 2};
      const int part[4][3] = {{0, 1, 2}, {0, 2, 0}, {0, 0, 0}, {0, 1, 0}};
      for (int i = 0; i < count[b.selection[ch]]; ++i) w.Put(uint32_t(b.scale[ch][part[b.selection[ch]][i]]), 6);
    }
  for (const auto& granule : codes)
    for (const Band& b : bands)
      for (int ch = 0; ch < (b.subband < kBound ? 2 : 1); ++ch) {
        if (!b.allocation[ch]) continue;
        const uint32_t* c = granule[ch][b.subband];
        if (b.grouped[ch]) {
          w.Put(c[0] + b.steps[ch] * (c[1] + b.steps[ch] * c[2]), b.codeBits[ch]);
        } else {
          for (int k = 0; k < 3; ++k) w.Put(c[k], b.codeBits[ch]);
        }
      }
  Decoder decoder;
  ASSERT_NO_FATAL_FAILURE(DecodeWrittenFrame(decoder, w, 576, 1152, 2));
  Polyphase polyphase[2];
  int worst = 0;
  for (int g = 0; g < kGranules; ++g)
    for (int k = 0; k < 3; ++k)
      for (int ch = 0; ch < 2; ++ch) {
        double s[32] = {}, pcm[32];
        for (const Band& b : bands)
          if (b.allocation[ch])
            s[b.subband] = Level(codes[g][ch][b.subband][k], b.steps[ch]) * ScaleFactor(b.scale[ch][g / 4]);
        polyphase[ch].Block(s, pcm);
        for (int j = 0; j < 32; ++j)
          worst = std::max(worst, int(std::fabs(decoder.samples()[(96 * g + 32 * k + j) * 2 + ch] - pcm[j])));
      }
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace zkaudec::mpa::testing
