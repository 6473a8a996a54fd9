// The EVRC decoder on the synthetic code tables: operators at their edges, the kernels against double-precision
// mathematics, whole frames against a double-precision model of the synthesis, classification and concealment,
// and the seven operations.
#include "decoders/speech/evrc/evrc.h"
#include "decoders/speech/evrc/basic_ops.h"
#include "decoders/speech/evrc/core.h"
#include "decoders/speech/evrc/tables/constants.h"
#include "decoders/speech/evrc/tables/interpolation.h"
#include "decoders/speech/evrc/tests/synthetic_tables.h"
#include "tests/support/test_heap.h"

#include <zkaudec/speech.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace zkaudec::evrc::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- A packet writer ----------------------------------------------------------------------------------------

struct PacketWriter {
  uint16_t words[kPacketWords] = {};
  int bit = 0;

  explicit PacketWriter(int rate) { words[0] = uint16_t(rate); }
  PacketWriter& Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i, ++bit)
      if ((value >> i) & 1) words[1 + bit / 16] |= uint16_t(0x8000 >> (bit % 16));
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) bytes.push_back(uint8_t(w)), bytes.push_back(uint8_t(w >> 8));
    return bytes;
  }
};

struct FullSubframe {
  int acb = 0;
  uint32_t fcb[4] = {0x7F, 0x7F, 0x7F, 0x7F};  // no pulses
  int gain = 0;
};

PacketWriter FullRate(const int lsp[4], int delay, int delta, const FullSubframe (&sub)[3], int lpcFlag = 0) {
  PacketWriter p(kFullRate);
  p.Put(lpcFlag, 1).Put(lsp[0], 6).Put(lsp[1], 6).Put(lsp[2], 9).Put(lsp[3], 7).Put(delay - 20, 7).Put(delta, 5);
  for (const FullSubframe& s : sub) {
    p.Put(s.acb, 3).Put(s.fcb[0], 8).Put(s.fcb[1], 8).Put(s.fcb[2], 8).Put(s.fcb[3], 11).Put(s.gain, 5);
  }
  return p;
}

struct HalfSubframe {
  int acb = 0;
  uint32_t fcb = 0;
  int gain = 0;
};

PacketWriter HalfRate(const int lsp[3], int delay, const HalfSubframe (&sub)[3]) {
  PacketWriter p(kHalfRate);
  p.Put(lsp[0], 7).Put(lsp[1], 7).Put(lsp[2], 8).Put(delay - 20, 7);
  for (const HalfSubframe& s : sub) p.Put(s.acb, 3).Put(s.fcb, 10).Put(s.gain, 4);
  return p;
}

PacketWriter EighthRate(int lsp0, int lsp1, int gain) {
  PacketWriter p(kEighthRate);
  p.Put(lsp0, 4).Put(lsp1, 4).Put(gain, 8);
  return p;
}

// A decoder state on the synthetic tables, as Open leaves it.
struct Decoder {
  EvrcDecState state{};
  explicit Decoder(bool postFilter = false) {
    state.tables = &kSyntheticTables;
    state.postFilter = postFilter;
    state.seed = kInitialSeed;
    EvrcInitDecoder(state);
  }
  std::vector<int16_t> Decode(const PacketWriter& p) {
    std::vector<int16_t> out(kFrame);
    EvrcDecodeFrame(state, p.words, out.data());
    return out;
  }
};

// ---- Double-precision models --------------------------------------------------------------------------------

// A(z) = 1 + sum a[k] z^-k of ten LSPs (16384 = pi): the mean of the even and odd sum polynomials.
std::vector<double> LpcFromLsp(const double* lsp) {
  auto product = [&](int first, double sign) {
    std::vector<double> p = {1.0, sign};
    for (int k = first; k < kOrder; k += 2) {
      std::vector<double> next(p.size() + 2, 0.0);
      const double c = -2.0 * std::cos(kPi * lsp[k] / 16384);
      for (std::size_t i = 0; i < p.size(); ++i) next[i] += p[i], next[i + 1] += c * p[i], next[i + 2] += p[i];
      p = next;
    }
    return p;
  };
  const std::vector<double> p = product(0, 1.0), q = product(1, -1.0);
  std::vector<double> a(kOrder);
  for (int k = 1; k <= kOrder; ++k) a[k - 1] = (p[k] + q[k]) / 2;
  return a;
}

// 1 / A(z / gamma) over a whole frame of excitation, each subframe with the LSPs interpolated toward `lsp`.
std::vector<double> ModelSynthesis(const std::vector<double>& excitation, const int16_t* previous, const int16_t* lsp,
                                   double gamma = 1.0) {
  std::vector<double> y(kFrame + kOrder, 0.0);
  for (int subframe = 0, offset = 0; subframe < kSubframes; offset += EvrcSubframeLength(subframe++)) {
    double interpolated[kOrder];
    const double w = (2 * subframe + 1) / 6.0;
    for (int k = 0; k < kOrder; ++k) interpolated[k] = previous[k] + w * (lsp[k] - previous[k]);
    const std::vector<double> a = LpcFromLsp(interpolated);
    for (int n = offset; n < offset + EvrcSubframeLength(subframe); ++n) {
      double v = excitation[n];
      for (int k = 1; k <= kOrder; ++k) v -= a[k - 1] * std::pow(gamma, k) * y[kOrder + n - k];
      y[kOrder + n] = v;
    }
  }
  return {y.begin() + kOrder, y.end()};
}

void ExpectClose(const std::vector<int16_t>& decoded, const std::vector<double>& model, double scale, double tolerance,
                 double quietest = 50) {
  double peak = 0;
  for (double v : model) peak = std::max(peak, std::fabs(v * scale));
  ASSERT_GT(peak, quietest) << "the model frame is too quiet to tell anything";
  for (int n = 0; n < kFrame; ++n) EXPECT_NEAR(decoded[n], model[n] * scale, tolerance * peak + 2) << "sample " << n;
}

const int16_t* InitialLsp() {
  static int16_t lsp[kOrder];
  for (int k = 0; k < kOrder; ++k) lsp[k] = int16_t((k + 1) * 1573);
  return lsp;
}

// ---- Operators ----------------------------------------------------------------------------------------------

TEST(EvrcOperators, DepartFromTheReferenceWhereDocumented) {
  EXPECT_EQ(BasicOpShr(1000, -6), -1536);  // wraps
  EXPECT_EQ(BasicOpShl(1000, 6), 32767);
  EXPECT_EQ(BasicOpShl(0x4000, 17), -32768);  // the 32-bit product has lost its sign
  EXPECT_EQ(BasicOpShl(-5, -40), -1);
  EXPECT_EQ(BasicOpNormL(-1), 30);
  EXPECT_EQ(BasicOpNormL(kMin32), -1);
  EXPECT_EQ(BasicOpNormL(0x40000000), 0);
  EXPECT_EQ(BasicOpNormS(-1), 14);
  EXPECT_EQ(BasicOpNormS(-32768), -1);
  EXPECT_EQ(BasicOpLShl(-5, 40), kMax32);
  EXPECT_EQ(BasicOpLShl(0, 40), kMax32);
  EXPECT_EQ(BasicOpLShl(-0x40000001, 1), kMin32);
  EXPECT_EQ(BasicOpLShr(5, -40), kMin32);
  EXPECT_EQ(BasicOpLShr(-7, 40), -1);
  EXPECT_EQ(BasicOpDivS(0, 0), 32767);
  EXPECT_EQ(BasicOpDivS(5, 0), 0);
  EXPECT_EQ(BasicOpDivS(1, 3), 10922);
  EXPECT_EQ(BasicOpDivS(-1, 3), 0);
  EXPECT_EQ(BasicOpExtractHigh(-1), -1);
  EXPECT_EQ(BasicOpMpy32x16(3, 32767), 1);             // bit 0 of the 32-bit operand is dropped
  EXPECT_EQ(BasicOpMpy32x16(kMin32, -32768), kMin32);  // wraps
  EXPECT_EQ(BasicOpMpy32(kMin32, kMin32), kMin32);
}

TEST(EvrcOperators, RoundingProductsSaturateAtTheTop) {
  // The saturated sum 0x7FFFFFFF plus the rounding half must stay at full scale, not wrap to -32768.
  EXPECT_EQ(BasicOpMacR(0x7FFF0000, 16384, 32767), 32767);
  EXPECT_EQ(BasicOpMsuR(0x7FFF0000, -16384, 32767), 32767);
  EXPECT_EQ(BasicOpMsuR(kMin32, 16384, 32767), -32768);
  EXPECT_EQ(BasicOpMacR(0x00010000, 100, 100), 1);
}

TEST(EvrcArithmetic, SquareRootLogarithmAndDivisionFollowTheirFunctions) {
  for (double x = 0.5; x < 1.0; x += 0.0137) {
    const int16_t root = EvrcSqrt(int32_t(x * 2147483648.0));
    EXPECT_NEAR(root / 32768.0, std::sqrt(x), 6e-4) << x;
  }
  // Just under 1: a positive gain, not a sign-flipped one.
  EXPECT_GE(EvrcSqrt(0x7FFFFFFF), 32760);
  EXPECT_GE(EvrcSqrt(0x7FFFFF00), 32760);
  for (double x : {1e-6, 0.001, 0.1, 0.3, 0.5, 0.77, 0.999}) {
    EXPECT_NEAR(EvrcLog2(int32_t(x * 2147483648.0)) / 67108864.0, std::log2(x), 0.01) << x;
    EXPECT_NEAR(EvrcLog(int32_t(x * 2147483648.0)) / 67108864.0, std::log(x), 0.01) << x;
  }
  for (auto [a, b] : {std::pair{0x20000000, 0x40000000}, {0x3FFFFFFF, 0x7FFFFFFF}, {0x12345678, 0x6543210F}}) {
    EXPECT_NEAR(EvrcDiv32(a, b) / 2147483648.0, double(a) / b, 1e-4);
  }
  EXPECT_EQ(EvrcDiv32(5, 4), 0);
  EXPECT_EQ(EvrcDiv32(-1, 4), 0);
}

TEST(EvrcNoise, GaussianHasUnitVarianceAt4096) {
  EvrcDecState state{};
  int16_t seed = kInitialSeed;
  double sum = 0, squares = 0;
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) {
    const double g = EvrcGaussian(state, seed);
    sum += g, squares += g * g;
  }
  EXPECT_NEAR(sum / kCount, 0, 100);
  EXPECT_NEAR(std::sqrt(squares / kCount), 4096, 300);
  // The uniform generator: (25173 seed + 13849) mod 2^16, halved.
  int16_t s = 1234;
  EXPECT_EQ(EvrcUniform(s), int16_t(uint16_t(25173 * 1234 + 13849) >> 1));
}

// ---- Kernels ------------------------------------------------------------------------------------------------

TEST(EvrcLpc, CosineAndLspConversionFollowTheMathematics) {
  for (int x = 0; x <= 16384; x += 97) EXPECT_NEAR(EvrcCos(int16_t(x)) / 2147483648.0, std::cos(kPi * x / 16384), 1e-4);
  const int16_t vectors[][kOrder] = {
      {1573, 3146, 4719, 6292, 7865, 9438, 11011, 12584, 14157, 15730},
      {600, 1200, 2600, 3000, 5200, 7000, 9500, 11000, 13000, 15000},
      {300, 2200, 3500, 5900, 6700, 8600, 10700, 11400, 13600, 14900},
  };
  for (const auto& lsp : vectors) {
    int16_t lpc[kOrder];
    EvrcLspToLpc(lpc, lsp);
    double q[kOrder];
    for (int k = 0; k < kOrder; ++k) q[k] = lsp[k];
    const std::vector<double> expected = LpcFromLsp(q);
    for (int k = 0; k < kOrder; ++k) EXPECT_NEAR(lpc[k] / 4096.0, expected[k], 3e-3) << "coefficient " << k + 1;
  }
}

TEST(EvrcLpc, LspsBeyondTheBandAreSpreadAgain) {
  // A vector that leaves 0 .. 16383 is rewritten before conversion: lsp[0] kept (or 721 below 1), then steps of
  // the upper half of 0x8000 + 2 x 721 x (last - first), last being 16351 above 16383: 22168910 and 13413086
  // here, 338 and 204 a step.
  struct Case {
    int16_t lsp[kOrder], guarded[kOrder];
  };
  const Case cases[] = {
      {{1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 16384},
       {1000, 1338, 1676, 2014, 2352, 2690, 3028, 3366, 3704, 4042}},
      {{0, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000},
       {721, 925, 1129, 1333, 1537, 1741, 1945, 2149, 2353, 2557}},
  };
  for (const Case& c : cases) {
    int16_t a[kOrder], b[kOrder];
    EvrcLspToLpc(a, c.lsp);
    EvrcLspToLpc(b, c.guarded);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << c.lsp[0];
  }
}

// The LSPs of a subframe lie w of the way from the last frame's to this one's (w = 5462, 16384 and 27306 in
// Q15), rounded to the nearest with halves up: an odd step half way lands on a half.
TEST(EvrcLpc, InterpolatedLspsRoundHalvesUp) {
  const int16_t previous[kOrder] = {1573, 3146, 4719, 6292, 7865, 9438, 11011, 12584, 14157, 15730};
  const int16_t current[kOrder] = {1000, 3147, 4800, 6001, 7000, 9999, 11010, 13001, 14000, 15731};
  const double weights[kSubframes] = {5462, 16384, 27306};
  for (int subframe = 0; subframe < kSubframes; ++subframe) {
    int16_t out[kOrder];
    EvrcInterpolateLsp(out, previous, current, subframe);
    for (int k = 0; k < kOrder; ++k) {
      const double exact = previous[k] + weights[subframe] * (current[k] - previous[k]) / 32768;
      EXPECT_EQ(out[k], std::floor(exact + 0.5)) << "subframe " << subframe << ", LSP " << k;
    }
  }
}

TEST(EvrcFilters, SynthesisAndZeroFiltersFollowTheRecursions) {
  const int16_t lpc[kOrder] = {-4000, 3000, -1500, 800, -400, 200, -100, 50, -25, 10};  // Q12
  std::vector<int16_t> x(kMaxSubframe);
  for (int n = 0; n < kMaxSubframe; ++n) x[n] = int16_t(1500 * std::sin(n * 0.7) + (n == 3 ? 4000 : 0));
  int16_t memory[kOrder] = {}, zeroMemory[kOrder] = {}, y[kMaxSubframe], z[kMaxSubframe];
  EvrcSynthesisFilter(y, x.data(), lpc, memory, kMaxSubframe);
  EvrcZeroFilter(z, x.data(), lpc, zeroMemory, kMaxSubframe);
  std::vector<double> model(kMaxSubframe + kOrder, 0.0);
  for (int n = 0; n < kMaxSubframe; ++n) {
    double v = x[n], w = x[n];
    for (int k = 1; k <= kOrder; ++k) {
      v -= lpc[k - 1] / 4096.0 * model[kOrder + n - k];
      if (n - k >= 0) w += lpc[k - 1] / 4096.0 * x[n - k];
    }
    model[kOrder + n] = v;
    EXPECT_NEAR(y[n], v, 4) << n;
    EXPECT_NEAR(z[n], w, 1) << n;
  }
  EXPECT_EQ(memory[kOrder - 1], y[kMaxSubframe - 1]);
}

// Both filters round to the nearest with halves up: the synthesis filter gives floor(x - S / 4096 + 1/2) and
// the zero filter floor(x + S / 4096 + 1/2), S the sum of the Q12 coefficients times the past outputs (or
// inputs). Coefficients of one half on odd samples put outputs on halves.
TEST(EvrcFilters, BothFiltersRoundHalvesUp) {
  struct Case {
    const char* name;
    int16_t lpc[kOrder];
  };
  const Case cases[] = {
      {"one half", {2048}},
      {"halves and quarters", {-2048, 1024, 0, 0, 0, 0, 0, 0, 0, 2048}},
      {"a tenth-order filter", {-4000, 3000, -1500, 800, -400, 200, -100, 50, -25, 10}},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> x(kMaxSubframe);
    for (int n = 0; n < kMaxSubframe; ++n) x[n] = int16_t(((n * 37) % 61 - 30) * 2 + 1);
    int16_t memory[kOrder] = {}, zeroMemory[kOrder] = {}, y[kMaxSubframe], z[kMaxSubframe];
    EvrcSynthesisFilter(y, x.data(), c.lpc, memory, kMaxSubframe);
    EvrcZeroFilter(z, x.data(), c.lpc, zeroMemory, kMaxSubframe);
    std::vector<double> past(kOrder + kMaxSubframe, 0.0);  // the expected outputs, ten zeros first
    for (int n = 0; n < kMaxSubframe; ++n) {
      double s = 0, t = 0;
      for (int k = 1; k <= kOrder; ++k) {
        s += c.lpc[k - 1] * past[kOrder + n - k];
        if (n - k >= 0) t += c.lpc[k - 1] * double(x[n - k]);
      }
      past[kOrder + n] = std::clamp(std::floor(x[n] - s / 4096 + 0.5), -32768.0, 32767.0);
      ASSERT_EQ(y[n], past[kOrder + n]) << c.name << ", sample " << n;
      ASSERT_EQ(z[n], std::clamp(std::floor(x[n] + t / 4096 + 0.5), -32768.0, 32767.0)) << c.name << ", sample " << n;
    }
  }
  // At the top: with the last output 32767 and the one before it 2048 under coefficients -1 and -1/4096, the sum
  // is 32767.5 exactly, so the rounded value 32768 saturates; the scaled sum (2^28, times 8 the 32-bit limit)
  // must not wrap to -32768.
  const int16_t top[kOrder] = {-4096, -1};
  int16_t memory[kOrder] = {0, 0, 0, 0, 0, 0, 0, 0, 2048, 32767}, y[1];
  const int16_t silence[1] = {0};
  EvrcSynthesisFilter(y, silence, top, memory, 1);
  EXPECT_EQ(y[0], 32767);
}

TEST(EvrcFilters, AnOverloadStaysAtPositiveFullScale) {
  // The synthesis sum saturates at the top; its rounding add must not carry it round to -32768.
  const int16_t lpc[kOrder] = {-8192, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int16_t memory[kOrder] = {}, zeroMemory[kOrder] = {}, y[8], z[8];
  const int16_t x[8] = {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
  EvrcSynthesisFilter(y, x, lpc, memory, 8);
  for (int16_t v : y) EXPECT_GT(v, 0);
  EXPECT_EQ(y[7], 32767);
  const int16_t minus[kOrder] = {8191, 8191, 0, 0, 0, 0, 0, 0, 0, 0};
  EvrcZeroFilter(z, x, minus, zeroMemory, 8);
  EXPECT_EQ(z[7], 32767);
  // Past the rounding term: -8 x 32767 in the last output (or 8 x 32767 in the last input) takes the doubled sum
  // to the 32-bit limit, where adding 4096 must stay there.
  int16_t full[kOrder] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 32767};
  const int16_t largest[kOrder] = {-32768, 0, 0, 0, 0, 0, 0, 0, 0, 0}, largestZero[kOrder] = {32767};
  EvrcSynthesisFilter(y, x, largest, full, 1);
  EXPECT_EQ(y[0], 32767);
  int16_t fullZero[kOrder] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 32767};
  EvrcZeroFilter(z, x, largestZero, fullZero, 1);
  EXPECT_EQ(z[0], 32767);
}

// The delay contour of each subframe runs from the last delay towards this one at the positions 0, 10856, 21709
// (subframe 0), 10856, 21709, 32768 (1) and 21709, 32768, 32768 (2) of the frame, Q15 doubled into Q16.
TEST(EvrcExcitation, DelayContourFollowsItsPositions) {
  const int positions[3][3] = {{0, 10856, 21709}, {10856, 21709, 32768}, {21709, 32768, 32768}};
  for (auto [from, to] : {std::pair{40, 60}, {100, 87}}) {
    for (int subframe = 0; subframe < kSubframes; ++subframe) {
      int32_t contour[3];
      EvrcDelayContour(contour, int16_t(from), int16_t(to), subframe);
      for (int j = 0; j < 3; ++j)
        EXPECT_EQ(contour[j], from * 65536 + 2 * positions[subframe][j] * (to - from)) << from << " " << subframe;
    }
  }
}

TEST(EvrcExcitation, AdaptiveCodebookRepeatsThePastAtTheDelay) {
  // A slow sine in the history; a constant whole delay copies it (times the filter's gain at low frequency),
  // half a sample more interpolates between neighbours.
  int16_t buffer[kHistory + kMaxSubframe + kAdaptiveExtra] = {};
  auto sine = [](double n) { return 8000 * std::sin(2 * kPi * n / 40); };
  double dc = 0;
  for (int16_t tap : kInterpolation[4]) dc += tap / 32768.0;
  for (double delay : {60.0, 60.5, 33.25}) {
    for (int n = 0; n < kHistory; ++n) buffer[n] = int16_t(sine(n - kHistory));
    const int32_t c = int32_t(delay * 65536);
    const int32_t contour[3] = {c, c, c};
    EvrcAdaptiveCodebook(buffer, 16384, contour, 53);
    // Past the delay the subframe repeats itself: those samples come from the subframe's own start.
    for (int n = 0; n < 53; ++n) {
      const double expected = n + 9 < delay ? dc * sine(n - delay) : buffer[kHistory + n - int(delay)];
      EXPECT_NEAR(buffer[kHistory + n], expected, n + 9 < delay ? 160 : 2500) << delay << " " << n;
    }
  }
}

// The adaptive codebook's delay goes to the nearest eighth of a sample, its step per sample is the contour's change
// over the subframe's length (53 or 54), and its gain (Q14) rounds to the nearest and saturates. A ramp of a
// history makes every delay show.
TEST(EvrcExcitation, AdaptiveCodebookRoundsItsDelayStepsByTheLengthAndScales) {
  const auto run = [](double start, double end, int16_t gain, int length) {
    std::vector<int16_t> buffer(kHistory + kMaxSubframe + kAdaptiveExtra, 0);
    for (int n = 0; n < kHistory; ++n) buffer[n] = int16_t(300 * n - 19000 + (n % 7) * 90);
    const int32_t contour[3] = {int32_t(start * 65536), int32_t(end * 65536), int32_t(end * 65536)};
    EvrcAdaptiveCodebook(buffer.data(), gain, contour, length);
    return std::vector<int16_t>(buffer.begin() + kHistory, buffer.begin() + kHistory + length);
  };
  // To the nearest eighth: 60.475 is 60.5, 60.43 is 60.375.
  EXPECT_EQ(run(60.475, 60.475, 16384, 53), run(60.5, 60.5, 16384, 53));
  EXPECT_EQ(run(60.43, 60.43, 16384, 53), run(60.375, 60.375, 16384, 53));
  EXPECT_NE(run(60.5, 60.5, 16384, 53), run(60.375, 60.375, 16384, 53));
  // The same step of 0.11 a sample over either length gives the same first 53 samples.
  const std::vector<int16_t> of53 = run(61.3, 61.3 + 53 * 0.11, 16384, 53),
                             of54 = run(61.3, 61.3 + 54 * 0.11, 16384, 54);
  EXPECT_EQ(of53, std::vector<int16_t>(of54.begin(), of54.begin() + 53));
  // Half the gain rounds halves up; a gain near 2 saturates.
  const std::vector<int16_t> unit = run(30.25, 30.25, 16384, 53), half = run(30.25, 30.25, 8192, 53);
  const std::vector<int16_t> twice = run(30.25, 30.25, 32767, 53);
  int odd = 0, saturated = 0;
  for (int n = 0; n < 53; ++n) {
    odd += unit[n] % 2 != 0;
    EXPECT_EQ(half[n], int(std::floor((unit[n] + 1) / 2.0))) << n;
    const double doubled = std::floor(unit[n] * 32767 / 16384.0 + 0.5);
    saturated += std::abs(doubled) > 32767;
    EXPECT_EQ(twice[n], std::clamp(doubled, -32768.0, 32767.0)) << n;
  }
  EXPECT_GT(odd, 10);
  EXPECT_GT(saturated, 0);
}

// Pitch enhancement adds to each fixed-codebook word the word one mean delay back times the adaptive gain, the gain
// kept within 0.2 and 0.9; only strictly rising LSPs count as stable.
TEST(EvrcExcitation, PitchEnhancementKeepsTheGainWithinItsLimits) {
  constexpr int kLag = 20;
  const int32_t contour[2] = {kLag * 65536, kLag * 65536};
  for (const double gain : {0.1, 0.5, 0.95}) {
    int16_t v[kFixedVector] = {};
    v[3] = 10000;
    EvrcPitchEnhance(v, contour, int16_t(gain * 16384), 53);
    const double b = std::clamp(int(gain * 16384), 3276, 14744) / 16384.0;  // 0.2 and 0.9 in Q14
    EXPECT_NEAR(v[3 + kLag], b * 10000, 1.0) << gain;
    EXPECT_NEAR(v[3 + 2 * kLag], b * b * 10000, 1.5) << gain;
  }
  int16_t lsp[kOrder] = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000};
  EXPECT_TRUE(EvrcLspRising(lsp));
  lsp[5] = lsp[4];
  EXPECT_FALSE(EvrcLspRising(lsp));
}

// The delay moves by (c1 - c0) / length a sample. With a contour rising by an eighth of a sample a sample, and
// delays beyond the subframe (so only the history is read), sample n is the one that a constant delay of
// c0 + n / 8 gives.
TEST(EvrcExcitation, AdaptiveCodebookDelayRisesAlongItsContour) {
  const auto run = [](double start, double end, int length) {
    std::vector<int16_t> buffer(kHistory + kMaxSubframe + kAdaptiveExtra, 0);
    for (int n = 0; n < kHistory; ++n) buffer[std::size_t(n)] = int16_t(300 * n - 19000 + (n % 7) * 90);
    const int32_t contour[3] = {int32_t(start * 65536), int32_t(end * 65536), int32_t(end * 65536)};
    EvrcAdaptiveCodebook(buffer.data(), 16384, contour, length);
    return std::vector<int16_t>(buffer.begin() + kHistory, buffer.begin() + kHistory + length);
  };
  for (int length : {53, 54}) {
    const std::vector<int16_t> rising = run(60, 60 + length / 8.0, length);
    for (int n = 0; n < length; ++n)
      EXPECT_EQ(rising[std::size_t(n)], run(60 + n / 8.0, 60 + n / 8.0, length)[std::size_t(n)]) << length << " " << n;
  }
}

// The interpolated sample rounds to the nearest, halves up, so a negated signal gives the negated sample, or one
// more on a half; never one less.
TEST(EvrcExcitation, InterpolationRoundsToTheNearest) {
  int16_t plus[kHistory] = {}, minus[kHistory] = {};
  int equal = 0, count = 0;
  for (int level : {1001, 2345, 7777, 12345}) {
    for (int n = 0; n < kHistory; ++n) {
      plus[n] = int16_t(level + (n * 41) % 300);
      minus[n] = int16_t(-plus[n]);
    }
    for (int eighths = 0; eighths < 8; ++eighths) {
      const int32_t delay = int32_t((40 + eighths / 8.0) * (1 << 24));
      const int a = EvrcBlInterpolate(plus + 100, delay), b = EvrcBlInterpolate(minus + 100, delay);
      EXPECT_TRUE(b == -a || b == -a + 1) << level << " " << eighths << ": " << a << " " << b;
      equal += b == -a, ++count;
    }
  }
  EXPECT_GT(equal, count * 3 / 4);
}

// The enhanced word is v[i] + g v[i - T] to the nearest, halves up, g the adaptive gain (within its limits): a
// gain of one half on an odd word lands on a half. A mean delay of one less than the length still reaches the
// last word.
TEST(EvrcExcitation, PitchEnhancementRoundsAndReachesTheLastWord) {
  for (int16_t word : {2047, -2047}) {
    int16_t v[kFixedVector] = {};
    v[0] = word;
    const int32_t contour[2] = {52 * 65536, 52 * 65536};
    EvrcPitchEnhance(v, contour, 8192, 53);
    EXPECT_EQ(v[52], std::floor(word / 2.0 + 0.5)) << word;
  }
}

TEST(EvrcExcitation, FixedCodebooksPlaceTheirPulses) {
  struct Case {
    bool full;
    int16_t words[4];
    std::vector<std::pair<int, int>> pulses;  // position, value
  };
  const Case cases[] = {
      // Half rate: 7 (w & 7) + 4, 7 ((w >> 3) & 7) + 2, 7 ((w >> 6) & 7), signs +, -, + (bit 9 flips).
      {false, {1 | 2 << 3 | 3 << 6}, {{11, 1}, {16, -1}, {21, 1}}},
      {false, {0x200 | 7 | 7 << 3 | 7 << 6}, {{49, -1}, {51, 1}}},  // 53 falls past the subframe
      // Full rate, shift 0: word k on track k, positions 5q + k and 5r + k of index = 11q + r.
      {true, {23, 0x7F, 0x7F, 0x7F}, {{10, 1}, {5, -1}}},
      {true, {0x80 | 12, 0x7F, 0x7F, 0x7F}, {{5, -2}}},                      // q = r = 1: the same place twice
      {true, {0x7F, 0x7F, 0x7F, 2 << 9 | 0x100 | 25}, {{10, -1}, {16, 1}}},  // tracks (3 + 2) % 5, (4 + 2) % 5
  };
  for (const Case& c : cases) {
    int16_t v[kFixedVector] = {};
    if (c.full) {
      EvrcFullRateFcb(c.words, v, 53);
    } else {
      EvrcHalfRateFcb(c.words[0], v, 53);
    }
    std::vector<std::pair<int, int>> found;
    for (int i = 0; i < kFixedVector; ++i)
      if (v[i] != 0) found.emplace_back(i, v[i]);
    std::vector<std::pair<int, int>> expected = c.pulses;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << c.words[0] << " " << c.words[3];
  }
}

TEST(EvrcPostFilter, KeepsTheEnergyOfItsInput) {
  EvrcPostFilterState state{};
  const int16_t lpc[kOrder] = {-4000, 3000, -1500, 800, -400, 200, -100, 50, -25, 10};
  double in = 0, out = 0;
  for (int block = 0; block < 12; ++block) {
    int16_t x[53], y[53];
    for (int n = 0; n < 53; ++n) x[n] = int16_t(3000 * std::sin((block * 53 + n) * 2 * kPi / 50));
    EvrcPostFilter(state, x, lpc, y, 50 << 16, kFullRatePostFilter, 53, kFullRate);
    if (block < 4) continue;  // the filters settle
    for (int n = 0; n < 53; ++n) in += double(x[n]) * x[n], out += double(y[n]) * y[n];
  }
  EXPECT_NEAR(std::sqrt(out / in), 1.0, 0.15);
}

TEST(EvrcPostFilter, GainControlMatchesTheInputsEnergyUpToTwice) {
  // Zeros 1 - 0.9 z^-1 (factor 32767 keeps the coefficient), poles 1 / (1 - 0.45 z^-1) (factor 0.5), no tilt
  // and no long-term filter (eighth rate): the trial output is t = x through both, and the output g t with
  // g = sqrt(Ex / Et). The gain word is Q30 in 32 bits (the last step multiplies by it and doubles), so g stops
  // just below 2: a slow signal, which the filters take down to a fifth, comes out at twice that, not at its
  // input's level.
  const int16_t lpc[kOrder] = {-3686};  // -0.9 in Q12
  const EvrcPostFilterSettings settings = {32767, 16384, 0, 0};
  struct Case {
    const char* name;
    double (*signal)(int);
    bool capped;
  };
  const Case cases[] = {
      {"slow", [](int n) { return 4000 + 1000 * std::sin(0.2 * n); }, true},
      {"fast", [](int n) { return (n % 2 ? -6000.0 : 6000.0) + 500 * std::sin(0.3 * n); }, false},
      {"lower", [](int n) { return 5000 * std::sin(0.38 * n); }, false},  // g about 1.6
      {"near", [](int n) { return 5000 * std::sin(0.6 * n); }, false},    // about 1.2: an odd exponent
      {"middle", [](int n) { return 5000 * std::sin(1.2 * n); }, false},
      {"higher", [](int n) { return 5000 * std::sin(2.0 * n); }, false},
  };
  for (const Case& c : cases) {
    EvrcPostFilterState state{};
    int16_t x[53], y[53];
    for (int n = 0; n < 53; ++n) x[n] = int16_t(std::lround(c.signal(n)));
    EvrcPostFilter(state, x, lpc, y, 50 << 16, settings, 53, kEighthRate);
    double t[53], ex = 0, et = 0;
    for (int n = 0; n < 53; ++n) {
      const double zero = x[n] - 0.9 * (n > 0 ? x[n - 1] : 0);
      t[n] = zero + 0.45 * (n > 0 ? t[n - 1] : 0);
      ex += double(x[n]) * x[n], et += t[n] * t[n];
    }
    const double g = std::sqrt(ex / et);
    EXPECT_EQ(g > 2, c.capped) << c.name << ": the case does not test what it says";
    double peak = 0;
    for (double v : t) peak = std::max(peak, std::fabs(v));
    for (int n = 0; n < 53; ++n) EXPECT_NEAR(y[n], std::min(g, 2.0) * t[n], 0.01 * peak + 3) << c.name << " " << n;
  }
}

TEST(EvrcPostFilter, LongTermFilterTurnsOnAtACorrelationOfOneHalf) {
  // u is random in samples 13..22 and the history holds 2u (plus `extra`) at lag 40: correlation / energy is
  // exactly 1/2 without it, a little less with it.
  uint32_t random = 99;
  int16_t u[53] = {};
  for (int i = 13; i < 23; ++i) random = random * 1103515245u + 12345u, u[i] = int16_t(int(random >> 20) % 201 - 100);
  for (int extra : {0, 1}) {
    int16_t history[kHistory + kMaxSubframe] = {}, w[53];
    std::memcpy(history + kHistory, u, sizeof u);
    for (int i = 13; i < 23; ++i)
      history[kHistory + i - 40] = int16_t(2 * u[i] + (i == 13 ? (u[i] < 0 ? -extra : extra) : 0));
    EvrcLongTermFilter(history, u, w, 40 << 16, 16384, 53);
    // On: u + (1/2 x 1/2) x 2u; off: u.
    for (int i = 13; i < 23; ++i) EXPECT_NEAR(w[i], (extra == 0 ? 1.5 : 1.0) * u[i], extra == 0 ? 1 : 0) << i;
  }
}

// The long-term filter looks for the period within three samples of the rounded delay: a copy of the subframe
// at a lag three away from it is found (and u comes out at u + 1/2 u, the pitch factor times the copy), one
// four away is not (u unchanged; noise correlates with itself nowhere else).
TEST(EvrcPostFilter, LongTermFilterSearchesThreeSamplesEitherSide) {
  uint32_t random = 7;
  int16_t u[53];
  for (int16_t& v : u) random = random * 1103515245u + 12345u, v = int16_t(int(random >> 20) % 2001 - 1000);
  for (auto [lag, found] : {std::pair{77, true}, {83, true}, {76, false}, {84, false}}) {
    int16_t history[kHistory + kMaxSubframe] = {}, w[53];
    std::memcpy(history + kHistory, u, sizeof u);
    std::memcpy(history + kHistory - lag, u, sizeof u);
    EvrcLongTermFilter(history, u, w, 80 << 16, 16384, 53);
    for (int i = 0; i < 53; ++i) EXPECT_NEAR(w[i], (found ? 1.5 : 1.0) * u[i], found ? 1 : 0) << lag << " " << i;
  }
}

// Two lags of the search with the same correlation: the earlier one is kept. At lag 78 the history holds u
// itself (correlation and energy both sum u^2: u comes out at 1.5 u); at lag 81 it holds u three samples late,
// its first two words made up so that the correlation is again exactly sum u^2, but with more than twice the
// energy: a ratio below one half, which would leave u unchanged.
TEST(EvrcPostFilter, LongTermFilterKeepsTheEarlierOfTwoEqualLags) {
  constexpr int kLength = 53;
  uint32_t random = 1;
  int16_t u[kLength];
  for (int16_t& v : u) random = random * 1103515245u + 12345u, v = int16_t(int(random >> 20) % 2001 - 1000);
  u[0] = 3001, u[1] = 3000;  // the made-up words meet these
  int16_t history[kHistory + kMaxSubframe] = {}, w[kLength];
  std::memcpy(history + kHistory - 78, u, sizeof u);
  const auto correlation = [&](int lag) {
    int64_t sum = 0;
    for (int i = 0; i < kLength; ++i) sum += int64_t(u[i]) * history[kHistory - lag + i];
    return sum;
  };
  const int64_t target = correlation(78);
  // At lag 81 word i >= 3 is u[i - 3] and word 2 is 0; words 0 and 1 (the history at lags 81 and 80) give the
  // rest: 3001 x0 + 3000 x1 = rest, with x1 = -rest mod 3001 kept small, as lag 80 meets it with u[0].
  int64_t rest = target;
  for (int i = 3; i < kLength; ++i) rest -= int64_t(u[i]) * u[i - 3];
  const int64_t x1 = ((-rest) % 3001 + 3001) % 3001, x0 = (rest - 3000 * x1) / 3001;
  ASSERT_TRUE(x0 > 0 && x0 < 32768);
  history[kHistory - 81] = int16_t(x0), history[kHistory - 80] = int16_t(x1);
  ASSERT_EQ(correlation(81), target);
  for (int lag : {77, 79, 80, 82, 83}) ASSERT_LT(correlation(lag), target) << lag;
  int64_t late = 0;
  for (int i = 0; i < kLength; ++i) late += int64_t(history[kHistory - 81 + i]) * history[kHistory - 81 + i];
  ASSERT_GT(late, 2 * target);
  EvrcLongTermFilter(history, u, w, 80 << 16, 16384, kLength);
  for (int i = 0; i < kLength; ++i) EXPECT_NEAR(w[i], 1.5 * u[i], 1) << i;
}

// What the post-filter carries from one subframe to the next: the last input for the tilt, and the filtered
// speech in its pitch history. With identity zeros and poles (no coefficients) and no long-term filter, a
// constant c is tilted to c - c / 2 = c / 2 throughout the second subframe (its first sample included), and the
// gain control, capped just below 2, brings it back to c.
TEST(EvrcPostFilter, CarriesItsTiltInputAndPitchHistoryAcrossSubframes) {
  const int16_t lpc[kOrder] = {};
  const EvrcPostFilterSettings settings = {32767, 32767, 16384, 0};
  EvrcPostFilterState state{};
  int16_t x[53], y[53];
  std::fill_n(x, 53, int16_t(4000));
  EvrcPostFilter(state, x, lpc, y, 50 << 16, settings, 53, kEighthRate);
  EvrcPostFilter(state, x, lpc, y, 50 << 16, settings, 53, kEighthRate);
  for (int i = 0; i < 53; ++i) EXPECT_NEAR(y[i], 4000, 2) << i;
  // The newest 53 samples of the history are the second subframe's zero-filter output, c / 2.
  for (int i = kHistory - 53; i < kHistory; ++i) EXPECT_EQ(state.pitchHistory[i], 2000) << i;
  EXPECT_EQ(state.pitchHistory[kHistory - 54], 2000);   // the first subframe's last sample
  EXPECT_EQ(state.pitchHistory[kHistory - 106], 4000);  // and its first, untilted
}

// The tilt is dropped only when neighbouring samples anticorrelate: with every other sample 0 their correlation
// is exactly 0, and the tilt stays. With identity zeros and poles and no long-term filter, c, 0, c, 0, ... is
// tilted to c, -c / 2, c, -c / 2, ... and the gain control brings its energy back to the input's.
TEST(EvrcPostFilter, NeighboursThatDoNotCorrelateKeepTheTilt) {
  const int16_t lpc[kOrder] = {};
  const EvrcPostFilterSettings settings = {32767, 32767, 16384, 0};
  EvrcPostFilterState state{};
  int16_t x[53] = {}, y[53];
  for (int i = 0; i < 53; i += 2) x[i] = 4000;
  EvrcPostFilter(state, x, lpc, y, 50 << 16, settings, 53, kEighthRate);
  const double gain = std::sqrt(27.0 / (27 + 26 / 4.0));
  for (int i = 0; i < 53; ++i) EXPECT_NEAR(y[i], (i % 2 == 0 ? 4000 : -2000) * gain, 2) << i;
}

// ---- Whole frames against the model -------------------------------------------------------------------------

TEST(EvrcFrames, FullRateFollowsTheModel) {
  // No adaptive part (gain index 0) and a delay past the subframe (no pitch enhancement): the excitation is
  // the fixed code book's pulses, gF / 16 each.
  Decoder decoder;
  const int lsp[4] = {5, 9, 200, 40};
  FullSubframe sub[3];
  sub[0].fcb[0] = 23, sub[0].gain = 20;         // +10, -5
  sub[1].fcb[1] = 0x80 | 45, sub[1].gain = 25;  // track 1: -(5 4 + 1), +(5 1 + 1)
  sub[2].fcb[3] = 0x80 | 14, sub[2].gain = 22;  // track 3: +5 + 3 (bit 8 clear), track 4: -(15 + 4)
  const std::vector<int16_t> out = decoder.Decode(FullRate(lsp, 100, 0, sub));
  EXPECT_FALSE(decoder.state.bad);
  std::vector<double> excitation(kFrame, 0.0);
  auto pulse = [&](int at, int sign, int gainIndex) {
    excitation[at] += sign * std::round(kFullRateFcbGains[gainIndex] * 2048 / 32768.0);
  };
  pulse(10, 1, 20), pulse(5, -1, 20);
  pulse(53 + 21, -1, 25), pulse(53 + 6, 1, 25);
  pulse(106 + 8, 1, 22), pulse(106 + 19, -1, 22);
  int16_t decoded[kOrder];
  const int16_t indices[4] = {5, 9, 200, 40};
  EvrcDecodeLsp(EvrcLspBooks(kSyntheticTables, kFullRate), indices, decoded);
  ExpectClose(out, ModelSynthesis(excitation, InitialLsp(), decoded), 2.0, 0.02);
}

TEST(EvrcFrames, TheLpcFlagWidensTheFirstGoodFrameAfterAnErasure) {
  // A fresh decoder conceals an erasure all but silently (it has no gains to repeat). The full-rate frame after it,
  // with its LPC flag set, is synthesised through A(z / 0.75); without the erasure or without the flag, A(z).
  struct Case {
    bool erasure;
    int lpcFlag;
    double gamma;
  };
  const int lsp[4] = {5, 9, 200, 40};
  FullSubframe sub[3];
  sub[0].fcb[0] = 23, sub[0].gain = 20;         // +10, -5
  sub[1].fcb[1] = 0x80 | 45, sub[1].gain = 25;  // -(5 4 + 1), +(5 1 + 1)
  sub[2].fcb[3] = 0x80 | 14, sub[2].gain = 22;  // +(5 + 3), -(15 + 4)
  std::vector<double> excitation(kFrame, 0.0);
  auto pulse = [&](int at, int sign, int gainIndex) {
    excitation[at] += sign * std::round(kFullRateFcbGains[gainIndex] * 2048 / 32768.0);
  };
  pulse(10, 1, 20), pulse(5, -1, 20);
  pulse(53 + 21, -1, 25), pulse(53 + 6, 1, 25);
  pulse(106 + 8, 1, 22), pulse(106 + 19, -1, 22);
  int16_t decoded[kOrder];
  const int16_t indices[4] = {5, 9, 200, 40};
  EvrcDecodeLsp(EvrcLspBooks(kSyntheticTables, kFullRate), indices, decoded);
  for (const Case& c : {Case{true, 1, 0.75}, Case{true, 0, 1.0}, Case{false, 1, 1.0}}) {
    SCOPED_TRACE(::testing::Message() << "erasure " << c.erasure << ", flag " << c.lpcFlag);
    Decoder decoder;
    if (c.erasure) {
      for (int16_t v : decoder.Decode(PacketWriter(0))) ASSERT_LE(std::abs(v), 2);
    }
    const std::vector<int16_t> out = decoder.Decode(FullRate(lsp, 100, 0, sub, c.lpcFlag));
    ExpectClose(out, ModelSynthesis(excitation, InitialLsp(), decoded, c.gamma), 2.0, 0.02);
  }
  // Only the first good frame: on the second the flag changes nothing.
  Decoder flagged, plain;
  for (Decoder* d : {&flagged, &plain}) d->Decode(PacketWriter(0)), d->Decode(FullRate(lsp, 100, 0, sub));
  EXPECT_EQ(flagged.Decode(FullRate(lsp, 100, 0, sub, 1)), plain.Decode(FullRate(lsp, 100, 0, sub)));
}

TEST(EvrcFrames, HalfRateFollowsTheModel) {
  Decoder decoder;
  const int lsp[3] = {17, 99, 3};
  HalfSubframe sub[3];
  sub[0] = {0, 1 | 2 << 3 | 3 << 6, 12};          // +11, -16, +21
  sub[1] = {0, 0x200 | 4 | 0 << 3 | 5 << 6, 14};  // -32, +2, -35
  sub[2] = {0, 6 | 6 << 3 | 1 << 6, 13};          // +46, -44, +7
  const std::vector<int16_t> out = decoder.Decode(HalfRate(lsp, 90, sub));
  EXPECT_FALSE(decoder.state.bad);
  std::vector<double> excitation(kFrame, 0.0);
  auto pulse = [&](int at, int sign, int gainIndex) {
    excitation[at] += sign * std::round(kHalfRateFcbGains[gainIndex] * 2048 / 32768.0);
  };
  pulse(11, 1, 12), pulse(16, -1, 12), pulse(21, 1, 12);
  pulse(53 + 32, -1, 14), pulse(53 + 2, 1, 14), pulse(53 + 35, -1, 14);
  pulse(106 + 46, 1, 13), pulse(106 + 44, -1, 13), pulse(106 + 7, 1, 13);
  int16_t decoded[kOrder];
  const int16_t indices[3] = {17, 99, 3};
  EvrcDecodeLsp(EvrcLspBooks(kSyntheticTables, kHalfRate), indices, decoded);
  ExpectClose(out, ModelSynthesis(excitation, InitialLsp(), decoded), 2.0, 0.02);
}

TEST(EvrcFrames, EighthRateIsGainedNoiseThroughTheFilterUndoubled) {
  Decoder decoder;
  const std::vector<int16_t> out = decoder.Decode(EighthRate(3, 11, 77));
  EXPECT_FALSE(decoder.state.bad);
  // The same noise from a fresh generator, scaled by the row's gains.
  EvrcDecState noise{};
  int16_t seed = kInitialSeed;
  std::vector<double> excitation;
  for (int subframe = 0; subframe < kSubframes; ++subframe) {
    const int16_t gain = kSyntheticTables.eighthRateGains[77][subframe];
    for (int n = 0; n < EvrcSubframeLength(subframe); ++n)
      excitation.push_back(BasicOpRound(BasicOpLShr(BasicOpLMult(gain, EvrcGaussian(noise, seed)), 5)));
  }
  int16_t decoded[kOrder];
  const int16_t indices[2] = {3, 11};
  EvrcDecodeLsp(EvrcLspBooks(kSyntheticTables, kEighthRate), indices, decoded);
  // Eighth-rate noise is quiet: a gain of 1101 on unit noise is about 4 in the excitation.
  ExpectClose(out, ModelSynthesis(excitation, InitialLsp(), decoded), 1.0, 0.02, 10);
}

TEST(EvrcFrames, VoicedFramesCarryTheirPeriodAcrossFrames) {
  // Adaptive gain 1.2 at a steady delay: the excitation keeps its period, and a post-filtered decode stays
  // close to the plain one in level.
  Decoder plain, filtered(true);
  const int lsp[4] = {1, 2, 3, 4};
  FullSubframe sub[3];
  for (FullSubframe& s : sub) s.acb = 7, s.fcb[0] = 0, s.gain = 18;
  double plainEnergy = 0, filteredEnergy = 0;
  for (int frame = 0; frame < 8; ++frame) {
    const PacketWriter p = FullRate(lsp, 40, 0, sub);
    const std::vector<int16_t> a = plain.Decode(p), b = filtered.Decode(p);
    if (frame < 3) continue;
    for (int n = 0; n < kFrame; ++n) plainEnergy += double(a[n]) * a[n], filteredEnergy += double(b[n]) * b[n];
  }
  EXPECT_GT(plainEnergy, 0);
  EXPECT_NEAR(std::sqrt(filteredEnergy / plainEnergy), 1.0, 0.35);
  // The past excitation repeats with period 40.
  const int16_t* past = plain.state.excitation;
  double same = 0, all = 0;
  for (int n = 40; n < kHistory; ++n) same += double(past[n]) * past[n - 40], all += double(past[n]) * past[n];
  EXPECT_GT(same / all, 0.8);
}

// Full-rate frames for the delay tests: one at delay 40 that starts a periodic excitation (a pulse and a fixed
// gain in each subframe), and steady ones that carry it on by the adaptive code book alone.
struct DelayFrames {
  const int lsp[4] = {1, 2, 3, 4};
  FullSubframe start[3], steady[3];
  DelayFrames() {
    for (FullSubframe& s : start) s.acb = 7, s.fcb[0] = 3, s.gain = 28;
    for (FullSubframe& s : steady) s.acb = 7;
  }
  PacketWriter Start() const { return FullRate(lsp, 40, 0, start); }
  PacketWriter Steady(int delay, int delta) const { return FullRate(lsp, delay, delta, steady); }
};

// The delay is interpolated from the last frame's across a step of up to 15 samples either way, not across a
// larger one: a decoder told that the last delay was already the new one decodes the same frame the same way only
// past 15.
TEST(EvrcFrames, DelaysFurtherApartThanFifteenAreNotInterpolated) {
  const DelayFrames frames;
  for (int step : {15, 16, -15, -16}) {
    Decoder interpolating;
    interpolating.Decode(frames.Start());
    Decoder jumped = interpolating;
    jumped.state.previousDelay = int16_t(40 + step);
    const PacketWriter next = frames.Steady(40 + step, 0);
    EXPECT_EQ(interpolating.Decode(next) == jumped.Decode(next), std::abs(step) > 15) << step;
  }
}

// The rebuild of an erased frame interpolates from the delay before the erasure to the one the good frame gives
// for the end of the erased frame, unless they lie more than 15 apart: then it holds the new one throughout, as
// a decoder told that the delay before the erasure was already the new one does.
TEST(EvrcConcealment, TheRebuildInterpolatesDelaysUpToFifteenApart) {
  const DelayFrames frames;
  for (int step : {15, 16, -15, -16}) {
    Decoder interpolating;
    interpolating.Decode(frames.Start());
    interpolating.Decode(frames.Steady(40, 0));
    interpolating.Decode(PacketWriter(0));
    Decoder held = interpolating;
    held.state.previousDelay = int16_t(40 + step);
    const PacketWriter next = frames.Steady(40 + step, 16);  // delta 16: the erased frame ended there too
    const std::vector<int16_t> a = interpolating.Decode(next), b = held.Decode(next);
    EXPECT_EQ(interpolating.state.postErasureCount, 2);
    EXPECT_EQ(a == b, std::abs(step) > 15) << step;
  }
}

// A half-rate frame that fails its checks is concealed without keeping the excitation for a rebuild (only a
// full-rate erasure does): the full-rate frame after it, given a delta delay, rebuilds from what was kept before,
// nothing here, so its adaptive code book repeats silence.
TEST(EvrcConcealment, ABadHalfRateFrameKeepsNothingForTheRebuild) {
  const int full[4] = {1, 2, 3, 4};
  FullSubframe start[3], silent[3];
  for (FullSubframe& s : start) s.acb = 7, s.fcb[0] = 3, s.gain = 28;
  for (FullSubframe& s : silent) s.acb = 7;
  HalfSubframe half[3];
  Decoder decoder;
  decoder.Decode(FullRate(full, 40, 0, start));
  decoder.Decode(HalfRate(std::array{127, 2, 3}.data(), 40, half));  // falling LSPs
  ASSERT_TRUE(decoder.state.bad);
  decoder.Decode(FullRate(full, 40, 16, silent));
  ASSERT_EQ(decoder.state.postErasureCount, 2);
  for (int n = 0; n < kHistory; ++n) ASSERT_EQ(decoder.state.excitation[n], 0) << n;
}

// Every stage rounds to the nearest, so a stream whose pulses all have the opposite sign decodes to the negated
// output, up to the halves that round up: the mean of the two outputs' sum stays far below one step. A stage
// that truncated instead would pull it down by a step or more. Periodic frames and an erasure repeating them
// (with no noise, which has a sign of its own), with the post-filter off and on.
TEST(EvrcFrames, OppositePulsesGiveTheNegatedOutput) {
  const int lsp[4] = {5, 9, 200, 40};
  const auto stream = [&](bool flip) {
    std::vector<PacketWriter> packets;
    const uint32_t sign = flip ? 0x80 : 0;
    for (int frame = 0; frame < 6; ++frame) {
      FullSubframe sub[3];
      for (int i = 0; i < 3; ++i) {
        sub[i].acb = 5 + (frame + i) % 3;
        sub[i].fcb[0] = (uint32_t(17 + 11 * frame + 5 * i) % 121) ^ sign;
        sub[i].fcb[1] = (uint32_t(40 + 7 * frame) % 121) ^ (0x80 ^ sign);
        sub[i].fcb[3] = (uint32_t(3 * frame + 50) % 121) | (uint32_t(i) << 9) | ((flip ? 0x100 : 0x080));
        sub[i].gain = 18 + (frame + 2 * i) % 10;
      }
      packets.push_back(frame == 3 ? PacketWriter(0) : FullRate(lsp, 38 + 3 * frame, 0, sub));
    }
    return packets;
  };
  const std::vector<PacketWriter> plain = stream(false), flipped = stream(true);
  for (bool postFilter : {false, true}) {
    Decoder a(postFilter), b(postFilter);
    double sum = 0, peak = 0;
    int count = 0;
    for (std::size_t f = 0; f < plain.size(); ++f) {
      const std::vector<int16_t> x = a.Decode(plain[f]), y = b.Decode(flipped[f]);
      for (int n = 0; n < kFrame; ++n) sum += x[std::size_t(n)] + y[std::size_t(n)], ++count;
      for (int16_t v : x) peak = std::max(peak, std::fabs(double(v)));
    }
    EXPECT_GT(peak, 1000) << postFilter;
    EXPECT_LT(std::fabs(sum / count), 0.25) << "post-filter " << postFilter;
  }
}

// A run of eighth-rate frames continues one noise sequence; a run that follows a frame of another rate starts it
// again from seed 1234, and so draws what the first run drew.
TEST(EvrcFrames, EachEighthRateRunStartsItsNoiseAgain) {
  const int half[3] = {1, 2, 3};
  HalfSubframe halfSub[3];
  Decoder decoder;
  decoder.Decode(EighthRate(3, 11, 77));
  const int16_t afterFirst = decoder.state.seed;
  ASSERT_FALSE(decoder.state.gaussianCached);  // nothing carried into the next run
  decoder.Decode(EighthRate(3, 11, 77));
  EXPECT_NE(decoder.state.seed, afterFirst);  // the run goes on
  ASSERT_FALSE(decoder.state.gaussianCached);
  decoder.Decode(HalfRate(half, 50, halfSub));
  decoder.Decode(EighthRate(3, 11, 77));
  EXPECT_EQ(decoder.state.seed, afterFirst);
}

// A long stream of random packets of every kind, with and without the post-filter: the output is pinned, so
// that every build (x86-64 and ARM alike) must give these bytes.
TEST(EvrcFrames, AMixedStreamGivesPinnedOutput) {
  const int kinds[] = {kFullRate, kFullRate, kHalfRate, kHalfRate, kEighthRate, 0, 2, kEighthRate};
  for (bool postFilter : {false, true}) {
    Decoder decoder(postFilter);
    uint32_t random = 12345;
    auto next = [&] { return random = random * 1103515245u + 12345u, uint16_t(random >> 16); };
    uint64_t hash = 14695981039346656037ull;
    for (int frame = 0; frame < 200; ++frame) {
      PacketWriter p(kinds[next() % 8]);
      for (int i = 1; i < kPacketWords; ++i) p.words[i] = next();
      if (p.words[0] == kFullRate) p.words[1] &= 0x7FFF;  // the LPC flag only now and then
      if (p.words[0] == 0) std::memset(p.words, 0, sizeof p.words);
      for (int16_t v : decoder.Decode(p)) hash = (hash ^ uint16_t(v)) * 1099511628211ull;
    }
    EXPECT_EQ(hash, postFilter ? 0x9757747b9107ea71ull : 0x3944fab6ca808410ull) << std::hex << hash;
  }
}

// ---- Classification and concealment -------------------------------------------------------------------------

TEST(EvrcClassification, SortsPacketsIntoGoodErasedAndBad) {
  const int full[4] = {1, 2, 3, 4};
  FullSubframe fullSub[3];
  HalfSubframe halfSub[3];
  // A half-rate frame whose signed words, with the unused ones after its 80 bits, sum to zero: data, not an
  // empty packet.
  PacketWriter cancelling = HalfRate(std::array{1, 0, 0}.data(), 20, halfSub);
  int sum = 0;
  for (int i = 1; i <= 5; ++i) sum += int16_t(cancelling.words[i]);
  for (int i = 6; i <= kDataWords && sum != 0; ++i) {
    const int part = std::clamp(-sum, -32768, 32767);
    cancelling.words[i] = uint16_t(part), sum += part;
  }
  ASSERT_EQ(sum, 0);
  PacketWriter zeroHalf(kHalfRate), zeroWord(0), rateTwo(2), badDelay = FullRate(full, 121, 0, fullSub);
  rateTwo.words[3] = 0x1234;
  PacketWriter badLsp = HalfRate(std::array{127, 2, 3}.data(), 60, halfSub);
  // The delta delay gives the last frame's delay, delay - (delta - 16), which must lie in 20..120 as well.
  const PacketWriter pastTop = FullRate(full, 120, 15, fullSub), top = FullRate(full, 105, 1, fullSub);
  const PacketWriter belowBottom = FullRate(full, 20, 17, fullSub);
  struct Case {
    const char* name;
    const PacketWriter& packet;
    bool erased, bad;
  };
  const Case cases[] = {
      {"all-zero half rate", zeroHalf, true, false},
      {"all-zero rate 0", zeroWord, true, false},
      {"rate 2", rateTwo, false, true},
      {"cancelling words", cancelling, false, false},
      {"delay 121", badDelay, false, true},
      {"falling LSPs", badLsp, false, true},
      {"last delay 121", pastTop, false, true},
      {"last delay 120", top, false, false},
      {"last delay 19", belowBottom, false, true},
  };
  for (const Case& c : cases) {
    Decoder decoder;
    decoder.Decode(c.packet);
    EXPECT_EQ(decoder.state.erased, c.erased) << c.name;
    EXPECT_EQ(decoder.state.bad, c.bad) << c.name;
    EXPECT_EQ(decoder.state.previousBad, c.erased || c.bad) << c.name;
    EXPECT_EQ(decoder.state.postErasureCount, c.erased || c.bad ? 3 : 0) << c.name;
  }
}

// LSPs that meet across the edge of two code books must lie more than 261 apart (about 64 Hz): 261 makes the frame
// bad, 262 does not. Half rate checks the third and fourth LSPs and the sixth and seventh; full rate the second
// and third, the fourth and fifth, and the seventh and eighth.
TEST(EvrcClassification, LspsAcrossABookEdgeLieMoreThan261Apart) {
  struct Gap {
    int rate;
    int lower, upper;  // words of the two LSPs in the rate's books (of vector 0 of each book)
  };
  const Gap gaps[] = {{kHalfRate, 2, 384},
                      {kHalfRate, 384 + 2, 768},
                      {kFullRate, 1, 128},
                      {kFullRate, 128 + 1, 256},
                      {kFullRate, 256 + 2, 1792}};
  for (const Gap& g : gaps) {
    for (int spacing : {261, 262}) {
      auto tables = std::make_unique<EvrcCodeTables>(kSyntheticTables);
      int16_t* words = g.rate == kHalfRate ? tables->halfRateLsp : tables->fullRateLsp;
      words[g.lower] = int16_t(words[g.upper] - spacing);
      Decoder decoder;
      decoder.state.tables = tables.get();
      const int zeros[4] = {};
      FullSubframe full[3];
      HalfSubframe half[3];
      decoder.Decode(g.rate == kHalfRate ? HalfRate(zeros, 60, half) : FullRate(zeros, 60, 0, full));
      EXPECT_EQ(decoder.state.bad, spacing == 261) << g.rate << " " << g.lower << " " << spacing;
    }
  }
}

TEST(EvrcClassification, ABadEighthRateFrameKeepsItsLspsAndAveragesItsGains) {
  Decoder decoder;
  decoder.Decode(EighthRate(2, 3, 5));
  int16_t lsp[kOrder];
  std::memcpy(lsp, decoder.state.previousLsp, sizeof lsp);
  decoder.Decode(EighthRate(14, 3, 9));  // a falling vector
  EXPECT_TRUE(decoder.state.bad);
  EXPECT_TRUE(decoder.state.previousBad);
  EXPECT_EQ(std::memcmp(lsp, decoder.state.previousLsp, sizeof lsp), 0);
  EXPECT_EQ(decoder.state.eighthGainIndex, 5);  // the last good row, averaged
  const int16_t* row = kSyntheticTables.eighthRateGains[5];
  const int mean = int((2 * 10923 * (row[0] + row[1] + row[2]) + 0x8000) >> 16);
  for (int16_t g : decoder.state.eighthGains) EXPECT_EQ(g, mean);
  decoder.Decode(EighthRate(2, 3, 9));
  EXPECT_FALSE(decoder.state.bad);
  EXPECT_EQ(decoder.state.eighthGains[1], kSyntheticTables.eighthRateGains[9][1]);
}

TEST(EvrcClassification, EighthRateRunsAndTransitions) {
  // Two eighth-rate packets of 0xFFFF are erasures; the third on is decoded (with gain row 64).
  Decoder decoder;
  PacketWriter blank(kEighthRate);
  for (uint16_t& w : blank.words) w = 0xFFFF;
  blank.words[0] = kEighthRate;
  for (int i = 0; i < 4; ++i) {
    decoder.Decode(blank);
    EXPECT_EQ(decoder.state.erased, i < 2) << i;
    EXPECT_EQ(decoder.state.eighthErasureRun, std::min(i + 1, 3)) << i;
  }
  EXPECT_EQ(decoder.state.eighthGainIndex, 64);

  // Eighth rate straight after good full rate: a full-rate erasure. After half rate: decoded.
  const int full[4] = {1, 2, 3, 4}, half[3] = {1, 2, 3};
  FullSubframe fullSub[3];
  HalfSubframe halfSub[3];
  Decoder afterFull, afterHalf;
  afterFull.Decode(FullRate(full, 50, 0, fullSub));
  afterFull.Decode(EighthRate(1, 1, 1));
  EXPECT_TRUE(afterFull.state.erased);
  EXPECT_EQ(afterFull.state.lastRate, kFullRate);
  afterHalf.Decode(HalfRate(half, 50, halfSub));
  afterHalf.Decode(EighthRate(1, 1, 1));
  EXPECT_FALSE(afterHalf.state.erased || afterHalf.state.bad);
  EXPECT_EQ(afterHalf.state.lastRate, kEighthRate);
  // An erasure after a good eighth-rate frame is concealed as one.
  Decoder afterEighth;
  afterEighth.Decode(EighthRate(1, 1, 1));
  afterEighth.Decode(PacketWriter(0));
  EXPECT_TRUE(afterEighth.state.erased);
  EXPECT_EQ(afterEighth.state.lastRate, kEighthRate);
}

TEST(EvrcConcealment, ErasuresFadeAndTheNextGoodFrameDecodes) {
  Decoder decoder, reference;
  const int full[4] = {10, 20, 30, 40};
  FullSubframe sub[3];
  for (FullSubframe& s : sub) s.acb = 6, s.fcb[0] = 3, s.fcb[1] = 50, s.gain = 24;
  for (int i = 0; i < 3; ++i) decoder.Decode(FullRate(full, 45, 0, sub));
  std::vector<double> energies;
  for (int i = 0; i < 4; ++i) {
    const std::vector<int16_t> out = decoder.Decode(PacketWriter(0));
    double e = 0;
    for (int16_t v : out) e += double(v) * v;
    energies.push_back(e);
    EXPECT_EQ(decoder.state.postErasureCount, 3);
  }
  for (std::size_t i = 1; i < energies.size(); ++i) EXPECT_LT(energies[i], energies[i - 1]) << i;
  EXPECT_EQ(decoder.state.erasureGainQ15, std::max(0, 32767 - 12 * 1638));
  // The LSPs drift toward the even spread.
  for (int k = 0; k < kOrder; ++k) EXPECT_LT(std::abs(decoder.state.previousLsp[k] - (k + 1) * 1573), 900) << k;
  // A good frame with a delay step rebuilds the erased frame's excitation and decodes.
  decoder.Decode(FullRate(full, 45, 18, sub));
  EXPECT_FALSE(decoder.state.bad || decoder.state.erased);
  EXPECT_EQ(decoder.state.postErasureCount, 2);
  EXPECT_EQ(decoder.state.previousDelay, 45);
}

// What an erasure repeats, by the Part's numbers: the last good frame's mean adaptive gain (each subframe's gain
// times 10923, rounded) and its share of fixed gain (times 1365); the first erased frame keeps that mean and the
// next takes three quarters of it. Each erased frame moves the LSPs an eighth of the way to the even spread
// (k + 1) x 1573; the erasure gain falls by 1638 a concealed subframe and rises by 6554 (to full scale at most) a
// good one. A frame this periodic is concealed without noise, so the noise generator keeps the seed that the
// first erasure takes from the last LSP (doubled).
TEST(EvrcConcealment, RepeatsTheMeanGainsAndDriftsTheLsps) {
  const auto round = [](double x) { return int(std::floor(x + 0.5)); };
  const int acbIndex[3] = {7, 3, 1}, fcbIndex[3] = {20, 25, 22};
  const double acbGain[3] = {19661, 11469, 4915}, fcbGain[3] = {1525, 5321, 2514};  // Q14
  const int full[4] = {10, 20, 30, 40};
  FullSubframe sub[3];
  int acbMean = 0, fcbMean = 0;
  for (int i = 0; i < 3; ++i) {
    sub[i].acb = acbIndex[i], sub[i].fcb[0] = 3, sub[i].gain = fcbIndex[i];
    acbMean += round(acbGain[i] * 10923 / 32768), fcbMean += round(fcbGain[i] * 1365 / 32768);
  }
  Decoder decoder;
  decoder.Decode(FullRate(full, 45, 0, sub));
  EXPECT_EQ(decoder.state.averageAcbGainQ14, acbMean);
  EXPECT_EQ(decoder.state.averageFcbGainQ14, fcbMean);
  int16_t lsp[kOrder];
  std::memcpy(lsp, decoder.state.previousLsp, sizeof lsp);

  decoder.Decode(PacketWriter(0));
  EXPECT_EQ(decoder.state.averageAcbGainQ14, acbMean);
  EXPECT_EQ(decoder.state.erasureGainQ15, 32767 - 3 * 1638);
  EXPECT_EQ(decoder.state.concealSeed, 2 * lsp[kOrder - 1]);
  for (int k = 0; k < kOrder; ++k) {
    EXPECT_EQ(decoder.state.previousLsp[k], round(lsp[k] * 0.875 + (k + 1) * 1573 * 0.125)) << k;
    lsp[k] = decoder.state.previousLsp[k];
  }
  decoder.Decode(PacketWriter(0));
  EXPECT_EQ(decoder.state.averageAcbGainQ14, round(acbMean * 0.75));
  EXPECT_EQ(decoder.state.erasureGainQ15, 32767 - 6 * 1638);
  for (int k = 0; k < kOrder; ++k)
    EXPECT_EQ(decoder.state.previousLsp[k], round(lsp[k] * 0.875 + (k + 1) * 1573 * 0.125)) << k;
  FullSubframe one[3];
  one[0].acb = 7;
  decoder.Decode(FullRate(full, 45, 0, one));
  EXPECT_EQ(decoder.state.erasureGainQ15, 32767);  // 22939 + 6554 + 6554, then full scale
  // From a frame whose mean adaptive gain is exactly 0.4 (6554, from one subframe of 19661) an erasure adds no
  // noise; from one just below it (5462), it does, and the generator moves on.
  for (auto [index, noisy] : {std::pair{7, false}, {6, true}}) {
    Decoder d;
    FullSubframe single[3];
    single[0].acb = index;
    for (FullSubframe& s : single) s.fcb[0] = 3, s.gain = 25;
    d.Decode(FullRate(full, 45, 0, single));
    const int16_t last = d.state.previousLsp[kOrder - 1];
    d.Decode(PacketWriter(0));
    EXPECT_EQ(d.state.concealSeed != 2 * last, noisy) << index;
  }
}

TEST(EvrcConcealment, TheFirstGoodFrameRebuildsTheErasedExcitationWithoutItsFade) {
  // A pulse repeated at delay 40 by adaptive gain 1.2. The erasure repeats it on, faded by the erasure gain of
  // its subframes (32767, 31129, 29491: its last period carries 31129 x 29491 / 2^30 of the level). The good
  // frame after it, given a delta delay, first rebuilds the erased frame from the saved excitation without the
  // fade; what it repeats, and so its own excitation, is louder by the inverse of that product.
  auto decodeWithDelta = [](int delta, int acb) {
    Decoder decoder;
    const int full[4] = {10, 20, 30, 40};
    FullSubframe start[3], steady[3];
    for (FullSubframe& s : start) s.acb = acb;
    for (FullSubframe& s : steady) s.acb = acb;
    start[0].fcb[0] = 3, start[0].gain = 28;
    decoder.Decode(FullRate(full, 40, 0, start));
    for (int i = 0; i < 3; ++i) decoder.Decode(FullRate(full, 40, 0, steady));
    decoder.Decode(PacketWriter(0));
    decoder.Decode(FullRate(full, 40, delta, steady));
    EXPECT_EQ(decoder.state.postErasureCount, 2);
    double energy = 0;
    for (int n = 0; n < kHistory; ++n) energy += double(decoder.state.excitation[n]) * decoder.state.excitation[n];
    return std::sqrt(energy);
  };
  // Whatever the adaptive gain (1.2 or 1.0), the rebuild repeats with the erased frame's own mean gain.
  for (int acb : {7, 6}) {
    const double plain = decodeWithDelta(0, acb);
    ASSERT_GT(plain, 1000);
    EXPECT_NEAR(decodeWithDelta(16, acb) / plain, 32768.0 * 32768.0 / (31129.0 * 29491.0), 0.01) << acb;
  }
}

TEST(EvrcConcealment, AnAperiodicFrameIsConcealedWithNoiseThatStaysOutOfTheHistory) {
  // No adaptive gain: the erasure repeats nothing (fixed delays, gain 0), so its excitation is the noise alone,
  // at a tenth of the fixed-codebook gain.
  Decoder decoder;
  const int full[4] = {10, 20, 30, 40};
  FullSubframe sub[3];
  for (FullSubframe& s : sub) s.fcb[0] = 3, s.gain = 28;
  decoder.Decode(FullRate(full, 45, 0, sub));
  EXPECT_EQ(decoder.state.averageAcbGainQ14, 0);
  const std::vector<int16_t> out = decoder.Decode(PacketWriter(0));
  double energy = 0;
  for (int16_t v : out) energy += double(v) * v;
  EXPECT_GT(energy, 160.0 * 10 * 10);
  for (int n = 0; n < kHistory; ++n) ASSERT_EQ(decoder.state.excitation[n], 0) << n;
}

// The concealment noise's level: a tenth of the mean fixed-codebook gain (3277, rounded) times the Gaussian of
// deviation 4096 in Q15, an eighth of that level, through the synthesis filter of the evenly spread LSPs (set
// before the erasures, so that the drift keeps them) and the output's doubling. Its energy is (2 level / 8)^2 a
// sample times the filter's power gain, the sum of its squared impulse response; eight frames of noise (the mean
// gains hold, the adaptive one at 0) make the estimate good to a few tenths.
TEST(EvrcConcealment, TheNoiseOfAnAperiodicFrameHasATenthOfTheFixedGain) {
  Decoder decoder;
  const int full[4] = {10, 20, 30, 40};
  FullSubframe sub[3];
  for (FullSubframe& s : sub) s.fcb[0] = 3, s.gain = 28;
  decoder.Decode(FullRate(full, 45, 0, sub));
  ASSERT_EQ(decoder.state.averageAcbGainQ14, 0);
  int16_t even[kOrder];
  for (int k = 0; k < kOrder; ++k) even[k] = int16_t((k + 1) * 1573);
  std::memcpy(decoder.state.previousLsp, even, sizeof even);
  std::memset(decoder.state.synthesisMemory, 0, sizeof decoder.state.synthesisMemory);
  const double level = std::round(3277.0 * decoder.state.averageFcbGainQ14 / 32768);
  ASSERT_GT(level, 100);
  std::vector<double> impulse(kFrame, 0.0);
  impulse[0] = 1;
  double gain = 0;
  for (double h : ModelSynthesis(impulse, even, even)) gain += h * h;
  constexpr int kFrames = 8;
  double energy = 0;
  for (int f = 0; f < kFrames; ++f)
    for (int16_t v : decoder.Decode(PacketWriter(0))) energy += double(v) * v;
  EXPECT_NEAR(energy / (kFrames * kFrame * std::pow(2 * level / 8, 2) * gain), 1.0, 0.35);
}

// ---- The operations -----------------------------------------------------------------------------------------

struct Instance {
  void* handle = nullptr;
  explicit Instance(const EvrcCodeTables* tables = &kSyntheticTables, uint32_t postFilter = 0) {
    const CodecOpenDefaults defaults = {{32, 256, 0, 0, 1, 0, 0, 0}};
    const EvrcDecConfig config = {8, postFilter};
    EXPECT_EQ(EvrcDecOpenWith(tables, &handle, &defaults, &config, nullptr, 0), S_OK);
  }
  ~Instance() { kEvrcDecOps.close(handle); }
  Result Decode(const std::vector<uint8_t>& packet, std::vector<uint8_t>& out, uint32_t outSize = 320,
                uint32_t inSize = 24) {
    uint32_t used = 7, written = 7, flags = 0xFF;
    out.assign(outSize, 0);
    const Result r =
        kEvrcDecOps.decode(handle, nullptr, packet.data(), inSize, &used, out.data(), outSize, &written, 0, &flags);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(used, r == S_OK ? 24u : 0u);
    EXPECT_EQ(written, r == S_OK ? 320u : 0u);
    return r;
  }
};

TEST(EvrcOps, DecodesPacketsAndRefusesWhatItCannot) {
  const int full[4] = {1, 2, 3, 4};
  FullSubframe sub[3];
  sub[0].fcb[0] = 23, sub[0].gain = 20;
  const std::vector<uint8_t> packet = FullRate(full, 60, 0, sub).Bytes();
  std::vector<uint8_t> out, again;
  Instance instance;
  EXPECT_EQ(instance.Decode(packet, out, 319), CodecErrOutputTooSmall);
  EXPECT_EQ(instance.Decode(packet, out, 320, 23), CodecErrNeedInput);
  EXPECT_EQ(instance.Decode(packet, out), S_OK);
  EXPECT_EQ(instance.Decode(packet, again), S_OK);
  EXPECT_NE(out, again);  // the second frame has a past
  EXPECT_EQ(kEvrcDecOps.reset(instance.handle, 0), S_OK);
  EXPECT_EQ(instance.Decode(packet, again), S_OK);
  EXPECT_EQ(out, again);
  // The library as built has no code books: nothing is decoded, nothing written.
  Instance bare(kEvrcCodeTables);
  EXPECT_EQ(bare.Decode(packet, out), kEvrcCodeTables == nullptr ? CodecErrUnsupported : S_OK);
  EXPECT_EQ(kEvrcDecOps.decode(bare.handle, nullptr, nullptr, 24, nullptr, nullptr, 0, nullptr, 0, nullptr), E_POINTER);
}

TEST(EvrcOps, AnswersQueriesAndSettings) {
  Instance instance(&kSyntheticTables, 1);
  uint32_t words[5] = {99, 0, 0, 7, 7}, size = 0;
  EXPECT_EQ(kEvrcDecOps.getParam(nullptr, CodecParamBufferRequirements, words, 20, &size), S_OK);
  EXPECT_EQ(words[0], 99u);  // the size word is not written
  EXPECT_EQ(words[1], 24u);
  EXPECT_EQ(words[2], 320u);
  EXPECT_EQ(words[3], 0u);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(kEvrcDecOps.getParam(nullptr, CodecParamBufferRequirements, words, 19, &size), E_INVALIDARG);
  EvrcDecConfig config = {};
  EXPECT_EQ(kEvrcDecOps.getParam(instance.handle, CodecParamFormat, &config, 8, &size), S_OK);
  EXPECT_EQ(config.size, 8u);
  EXPECT_EQ(config.postFilter, 1u);
  EXPECT_EQ(kEvrcDecOps.getParam(nullptr, CodecParamFormat, &config, 8, &size), E_POINTER);
  EXPECT_EQ(kEvrcDecOps.getParam(instance.handle, CodecParamFormat, &config, 7, &size), E_INVALIDARG);
  EXPECT_EQ(kEvrcDecOps.getParam(instance.handle, CodecParamStatistics, &config, 8, &size), CodecErrParamNotFound);
  StreamDescription description;
  std::memset(&description, 0x5A, sizeof description);
  EXPECT_EQ(kEvrcDecOps.getParam(instance.handle, CodecParamStreamDescription, &description, 304, &size), S_OK);
  EXPECT_EQ(description.size, 0x5A5A5A5Au);
  EXPECT_EQ(description.sampleRate, 8000u);
  EXPECT_EQ(description.inputFrameBytes, 24u);
  EXPECT_EQ(description.bitRate, 0u);
  EXPECT_STREQ(description.codecName, "EVRC");
  EXPECT_STREQ(description.formatText, "1@8.000000KHz");
  char16_t list[8];
  EXPECT_EQ(kEvrcDecOps.getParam(nullptr, CodecParamExtensions, list, sizeof list, &size), S_OK);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::u16string(list), u".evrc");

  const EvrcDecConfig off = {8, 0};
  EXPECT_EQ(kEvrcDecOps.setParam(instance.handle, CodecParamStreamDescription, &off, 8), CodecErrParamNotFound);
  EXPECT_EQ(kEvrcDecOps.setParam(instance.handle, CodecParamFormat, &off, 7), E_INVALIDARG);
  EXPECT_EQ(kEvrcDecOps.setParam(instance.handle, CodecParamFormat, &off, 8), S_OK);
  EXPECT_EQ(kEvrcDecOps.reset(instance.handle, 0), S_OK);
  EXPECT_EQ(kEvrcDecOps.getParam(instance.handle, CodecParamFormat, &config, 8, &size), S_OK);
  EXPECT_EQ(config.postFilter, 0u);
}

TEST(EvrcOps, ProbesByNameAloneAndNeverWritesTheDescription) {
  Instance instance;
  StreamDescription description, untouched;
  std::memset(&description, 0x33, sizeof description);
  untouched = description;
  const uint8_t data[4] = {};
  uint32_t score = 5;
  EXPECT_EQ(kEvrcDecOps.probe(instance.handle, data, 4, 1, u".evrc", 0, &score, &description), S_OK);
  EXPECT_EQ(score, 0x7FFFu);
  EXPECT_EQ(kEvrcDecOps.probe(instance.handle, data, 4, 0, nullptr, 0, &score, &description), S_OK);
  EXPECT_EQ(score, 0u);
  EXPECT_EQ(kEvrcDecOps.probe(instance.handle, data, 4, 1, nullptr, 0, &score, &description), E_POINTER);
  EXPECT_EQ(kEvrcDecOps.probe(instance.handle, data, 4, 4, u".evrc", 0, &score, &description), E_INVALIDARG);
  EXPECT_EQ(std::memcmp(&description, &untouched, sizeof description), 0);
}

TEST(EvrcOps, OpenChecksItsArgumentsAndItsAllocation) {
  const CodecOpenDefaults defaults = {};
  const EvrcDecConfig config = {8, 0};
  void* handle = nullptr;
  EXPECT_EQ(kEvrcDecOps.open(&handle, &defaults, nullptr, nullptr, 0), E_POINTER);
  EXPECT_EQ(kEvrcDecOps.open(&handle, nullptr, &config, nullptr, 0), E_POINTER);
  const std::size_t live = zkaudec::testing::LiveBlocks();
  zkaudec::testing::FailAllocationsAfter(0);
  EXPECT_EQ(kEvrcDecOps.open(&handle, &defaults, &config, nullptr, 0), E_OUTOFMEMORY);
  zkaudec::testing::AllowAllocations();
  EXPECT_EQ(zkaudec::testing::LiveBlocks(), live);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
}  // namespace zkaudec::evrc::testing
