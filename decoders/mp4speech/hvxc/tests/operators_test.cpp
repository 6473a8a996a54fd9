// HVXC's operators and numeric kernels at their edges, and against double-precision mathematics.
#include "decoders/mp4speech/hvxc/basic_ops.h"
#include "decoders/mp4speech/hvxc/core.h"
#include "decoders/mp4speech/hvxc/tests/synthetic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace zkaudec::hvxc {
namespace {

TEST(HvxcOperators, EdgesOfTheBasicOperators) {
  EXPECT_EQ(BasicOpMult(-32768, -32768), 32767);
  EXPECT_EQ(BasicOpMulW(INT32_MIN, -32768), INT32_MAX);
  for (auto [x, n] : {std::pair{0, 31}, {-1, 30}, {1, 30}, {0x40000000, 0}, {INT32_MIN, 0}})
    EXPECT_EQ(BasicOpNormL(x), n) << x;
  EXPECT_EQ(BasicOpDivL(1 << 30, 16384), 32767);
  EXPECT_EQ(BasicOpDivL(-12345678, 4000), -1543);
  EXPECT_EQ(BasicOpDivL(1048576, 100), 5242);
  EXPECT_EQ(BasicOpDivL(1000, 0), 0);  // a silent band divides by 0
  EXPECT_EQ(BasicOpDiv32(1, 3), 0x2AAAAAAA);
  EXPECT_EQ(BasicOpDiv32(16384, 32767), 0x40008001);
  for (auto [x, n, r] : {std::tuple{-1, 15, -32768}, {0, 16, -32768}, {1, 14, 16384}, {1, 15, 32767}, {0, 3, 0}})
    EXPECT_EQ(BasicOpShl(x, n), r) << x << " " << n;
}

TEST(HvxcOperators, NumericRoutines) {
  for (auto [x, e, m, k] : {std::tuple{1 << 30, 0, 23172, 0}, {1, 0, 23172, 15}, {7, 0, 30651, 14}}) {
    const Mp4HvxcDecRoot r = Mp4HvxcDecSqrt(x, e);
    EXPECT_EQ(r.mantissa, m) << x;
    EXPECT_EQ(r.exponent, k) << x;
  }
  EXPECT_EQ(Mp4HvxcDecCos(0), 32767);
  EXPECT_EQ(Mp4HvxcDecCos(32768), -32768);
  EXPECT_EQ(Mp4HvxcDecSin(-128), -402);
  EXPECT_EQ(Mp4HvxcDecLog(16384, 0), -178);
  for (int phase = -32768; phase < 32768; phase += 97) {
    EXPECT_NEAR(Mp4HvxcDecCos(phase), 32768 * std::cos(M_PI * phase / 32768), 3) << phase;
    EXPECT_NEAR(Mp4HvxcDecSin(phase), 32768 * std::sin(M_PI * phase / 32768), 3) << phase;
  }
  for (int x = 16384; x < 32768; x += 331) EXPECT_NEAR(Mp4HvxcDecLog(x, 3), 256 * std::log(x / 32768.0 / 8), 2) << x;
}

TEST(HvxcOperators, RandomGenerator) {
  Mp4HvxcDecRandomState r{};
  Mp4HvxcDecSeedRandom(r, 0, 0);
  EXPECT_EQ(Mp4HvxcDecRandom(r), 1103527590u);
  EXPECT_EQ(Mp4HvxcDecRandom(r), 377401575u);
  EXPECT_EQ(Mp4HvxcDecRandom(r), 662824084u);
  Mp4HvxcDecSeedRandom(r, 0, 2);  // re-seeded every second draw
  const uint32_t first = Mp4HvxcDecRandom(r);
  EXPECT_EQ(Mp4HvxcDecRandom(r), first);
  EXPECT_NE(Mp4HvxcDecRandom(r), first);
}

TEST(HvxcLsp, StabiliseSortsAndSpaces) {
  int16_t lsp[kOrder] = {9000, 100, 8800, 20000, 20100, 32700, 32600, 15000, 15200, 3000};
  Mp4HvxcDecLspStabilise(lsp, 512, kOrder);
  for (int i = 1; i < kOrder; ++i) EXPECT_GE(lsp[i] - lsp[i - 1], 512) << i;
  EXPECT_LE(lsp[kOrder - 1], 32255);
  EXPECT_GE(lsp[0], 512);
}

TEST(HvxcLsp, EnhancementAddsItsRowAndRepairsOrder) {
  const Mp4HvxcDecBooks& books = testing::SyntheticBooks();
  for (int index : {5, 200}) {  // all eight bits of LSP5 choose the row
    int16_t lsp[kOrder], expected[kOrder];
    for (int k = 0; k < kOrder; ++k)
      lsp[k] = int16_t(2979 * (k + 1)), expected[k] = int16_t(lsp[k] + books.lspEnhancement[index][k]);
    Mp4HvxcDecLspEnhance(books, index, lsp);
    for (int k = 0; k < kOrder; ++k) EXPECT_EQ(lsp[k], expected[k]) << index << " " << k;  // nothing to repair
  }
  int16_t close[kOrder] = {1000, 1100, 1200, 5000, 5100, 9000, 20000, 20100, 25000, 24000};
  Mp4HvxcDecLspEnhance(books, 0, close);
  // The low pairs push up, the high ones down; the middle ones split about their mean.
  for (int i : {2, 9}) EXPECT_GE(close[i] - close[i - 1], 655) << i;
  // By hand, for a sum that row 0 takes to `target`: 1100 rises to 1655, then swaps with 1200 and 1655 rises to
  // 1855; 5000 and 5101 split about 5050 (their mean, rounded down) to 5050 -+ 328; 20000 falls to 20100 - 655;
  // 25000 and 24000 swap.
  const int16_t target[kOrder] = {1000, 1100, 1200, 5000, 5101, 9000, 20000, 20100, 25000, 24000};
  const int16_t repaired[kOrder] = {1000, 1200, 1855, 4722, 5378, 9000, 19445, 20100, 24000, 25000};
  int16_t lsp[kOrder];
  for (int k = 0; k < kOrder; ++k) lsp[k] = int16_t(target[k] - books.lspEnhancement[0][k]);
  Mp4HvxcDecLspEnhance(books, 0, lsp);
  for (int k = 0; k < kOrder; ++k) EXPECT_EQ(lsp[k], repaired[k]) << k;
}

// A(z) from LSP angles: (P(z) + Q(z)) / 2 with P, Q the products over the odd and even LSPs.
std::vector<double> LpcFromLsp(const double* w) {
  std::vector<double> p{1}, q{1};
  for (int k = 0; k < kOrder; ++k) {
    std::vector<double>& poly = k % 2 == 0 ? p : q;
    std::vector<double> next(poly.size() + 2, 0);
    for (std::size_t i = 0; i < poly.size(); ++i)
      next[i] += poly[i], next[i + 1] -= 2 * std::cos(w[k]) * poly[i], next[i + 2] += poly[i];
    poly = next;
  }
  std::vector<double> a(kOrder + 1);
  for (int k = 0; k <= kOrder; ++k) {
    const double pk = p[std::size_t(k)] + (k > 0 ? p[std::size_t(k - 1)] : 0);
    const double qk = q[std::size_t(k)] - (k > 0 ? q[std::size_t(k - 1)] : 0);
    a[std::size_t(k)] = (pk + qk) / 2;
  }
  return a;
}

TEST(HvxcLpc, LspToLpcMatchesTheProductForm) {
  const int16_t half[kOrder] = {1200, 2500, 4300, 5900, 7600, 8800, 10400, 12100, 13300, 15000};
  double w[kOrder];
  for (int k = 0; k < kOrder; ++k) w[k] = M_PI * half[k] / 16384.0;
  const std::vector<double> a = LpcFromLsp(w);
  int16_t out[kOrder + 1] = {};
  Mp4HvxcDecLspToLpc(half, out);
  for (int k = 1; k <= kOrder; ++k) EXPECT_NEAR(-out[k] / 2048.0, a[std::size_t(k)], 0.01) << k;
}

TEST(HvxcFft, InverseTransformOfBothSizes) {
  std::mt19937 random(5);
  for (int m : {7, 8}) {
    const std::size_t n = std::size_t(1) << m;
    std::vector<int32_t> re(n), im(n);
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < n; ++i) {
      re[i] = int32_t(random() % 200001) - 100000;
      im[i] = int32_t(random() % 200001) - 100000;
      x[i] = {double(re[i]), double(im[i])};
    }
    Mp4HvxcDecInverseFft(re.data(), im.data(), m);
    double worst = 0;
    for (std::size_t t = 0; t < n; ++t) {
      std::complex<double> sum = 0;
      for (std::size_t i = 0; i < n; ++i) sum += x[i] * std::polar(1.0, 2 * M_PI * double(i * t) / double(n));
      sum /= double(n);
      worst = std::max({worst, std::abs(sum.real() - re[t]), std::abs(sum.imag() - im[t])});
    }
    EXPECT_LT(worst, 40) << n;
  }
}

TEST(HvxcNoise, NormalisationKeepsTheSignOfLargeNegativeSamples) {
  int16_t v[80] = {};
  v[0] = -32768;
  v[1] = 20000;
  v[2] = -5;
  Mp4HvxcDecNormalizeNoise(v, 80);
  EXPECT_LT(v[0], 0);
  EXPECT_GT(v[1], 0);
  EXPECT_LT(v[2], 0);
  EXPECT_GT(-v[0], v[1]);
  int16_t quiet[80] = {};
  Mp4HvxcDecNormalizeNoise(quiet, 80);
  for (int16_t s : quiet) EXPECT_EQ(s, 0);
}

TEST(HvxcNoise, GaussianNoiseHasUnitShape) {
  Mp4HvxcDecRandomState r{};
  Mp4HvxcDecSeedRandom(r, 0, 0);
  std::vector<int16_t> g(4000);
  Mp4HvxcDecGaussNoise(r, g.data(), int(g.size()));
  double sum = 0, square = 0;
  for (int16_t s : g) sum += s, square += double(s) * s;
  const double mean = sum / double(g.size()), rms = std::sqrt(square / double(g.size()));
  EXPECT_LT(std::abs(mean), 0.1 * rms);
  int within = 0;
  for (int16_t s : g) within += std::abs(s) < rms;
  EXPECT_NEAR(double(within) / double(g.size()), 0.683, 0.03);  // one standard deviation of a normal law
}

}  // namespace
}  // namespace zkaudec::hvxc

namespace zkaudec::hvxc {
namespace {

// The noise of voiced frames: each band that the envelope gives a value N carries about the power of a harmonic
// of amplitude N (an inference of this decoder; the standard's scaling of the shaped spectrum is not at hand).
TEST(HvxcNoise, VoicedNoiseFollowsTheNoiseEnvelope) {
  struct Row {
    int16_t vb;
    int harmonics;  // of 20 at lag 40 that carry noise
    double share;   // of the amplitude: 0.625 times the class's factor
  };
  for (const Row& row : {Row{1, 11, 0.625 * 0.4}, Row{3, 6, 0.625 * 0.2}}) {
    Mp4HvxcDecSynthesis syn{};
    Mp4HvxcDecRandomState random{};
    Mp4HvxcDecSeedRandom(random, 0, 0);
    int16_t amplitudes[kHarmonics] = {};
    for (int k = 1; k <= 20; ++k) amplitudes[k] = 1000;
    const int16_t pitch[2] = {40, 40}, vuv[2] = {row.vb, row.vb};
    double power = 0;
    for (int frame = 0; frame < 8; ++frame) {
      int16_t out[kFrame];
      Mp4HvxcDecVoicedNoise(pitch, amplitudes, vuv, 0, out, syn, random);
      for (int16_t s : out) power += frame >= 2 ? double(s) * s : 0;
    }
    const double expected = std::sqrt(row.harmonics * std::pow(1000 * row.share, 2) / 2);
    EXPECT_NEAR(std::sqrt(power / (6 * kFrame)) / expected, 1.0, 0.2) << row.vb;
  }
  // After an unvoiced frame the noise starts at sample 32; between two unvoiced frames there is none, but the
  // generator still moves on.
  Mp4HvxcDecSynthesis syn{};
  Mp4HvxcDecRandomState random{};
  Mp4HvxcDecSeedRandom(random, 0, 0);
  int16_t amplitudes[kHarmonics] = {}, out[kFrame];
  for (int k = 1; k <= 20; ++k) amplitudes[k] = 1000;
  const int16_t pitch[2] = {40, 40}, rising[2] = {0, 1}, silent[2] = {0, 0};
  Mp4HvxcDecVoicedNoise(pitch, amplitudes, rising, 0, out, syn, random);
  for (int n = 0; n < 32; ++n) EXPECT_EQ(out[n], 0) << n;
  EXPECT_NE(std::count(out + 32, out + kFrame, 0), kFrame - 32);
  const uint32_t seed = random.seed;
  Mp4HvxcDecVoicedNoise(pitch, amplitudes, silent, 0, out, syn, random);
  EXPECT_EQ(std::count(out, out + kFrame, 0), kFrame);
  EXPECT_NE(random.seed, seed);
}

}  // namespace
}  // namespace zkaudec::hvxc

namespace zkaudec::hvxc {
namespace {

Mp4HvxcDecState EnvelopeState(int frameMode) {
  Mp4HvxcDecLayout layout{};
  const Mp4HvxcDecStreamConfig stream{9, 11, 8000, 1, 1, 0, uint8_t(frameMode), 0, 0, 0, 3};
  EXPECT_EQ(Mp4HvxcDecGroupLayers(&stream, 1, layout), 0);
  Mp4HvxcDecState s{};
  Mp4HvxcDecStateInit(s, layout, &testing::SyntheticBooks());
  return s;
}

// A flat envelope (shape row 0 of the synthetic books) stays flat on every harmonic of the lag.
TEST(HvxcEnvelope, HarmonicsOfTheLagCarryTheEnvelope) {
  const Mp4HvxcDecEnvelopeIndices flat{0, 0, 20, {0, 0, 0, 0}};
  const double level = 8000.0 * 12642 / 32768;  // shape times gain 20
  for (auto [lag, harmonics] : {std::pair{20, 9}, {40, 19}, {147, 69}}) {
    Mp4HvxcDecState s = EnvelopeState(0);
    int16_t pitch = int16_t(lag), rms = 0, a[kHarmonics];
    Mp4HvxcDecDecodeEnvelope(s, pitch, 2, flat, rms, a);
    EXPECT_EQ(pitch, lag);  // written back, within 8..147
    EXPECT_EQ(a[0], 0);
    // Away from the rising edge that the envelope's zero at DC makes, three input points wide.
    for (int k = 1; k <= harmonics; ++k) {
      if (k * 44 >= 3 * harmonics) {
        EXPECT_NEAR(a[k], level, 0.03 * level) << lag << " " << k;
      }
      EXPECT_GT(a[k], 0.6 * level) << lag << " " << k;
    }
    for (int k = harmonics + 1; k < kHarmonics; ++k) ASSERT_EQ(a[k], 0) << lag << " " << k;
    EXPECT_NEAR(rms, level, 0.01 * level);
  }
  // An unvoiced frame has no envelope, and the one after it must carry twice the silence level by itself.
  Mp4HvxcDecState s = EnvelopeState(0);
  int16_t pitch = 148, rms = 0, a[kHarmonics];
  Mp4HvxcDecDecodeEnvelope(s, pitch, 0, flat, rms, a);
  EXPECT_EQ(pitch, 147);  // the unvoiced lag, limited
  EXPECT_EQ(rms, 0);
  EXPECT_EQ(std::count(a, a + kHarmonics, 0), kHarmonics);
  const Mp4HvxcDecEnvelopeIndices quiet{0, 0, 1, {0, 0, 0, 0}};  // 8000 x 98 / 32768 = 23: above 16, below 44
  Mp4HvxcDecDecodeEnvelope(s, pitch, 2, quiet, rms, a);
  EXPECT_EQ(std::count(a, a + kHarmonics, 0), kHarmonics);
  Mp4HvxcDecDecodeEnvelope(s, pitch, 2, quiet, rms, a);
  EXPECT_GT(a[5], 0);
}

TEST(HvxcEnvelope, ResidualAndClassErrors) {
  const Mp4HvxcDecEnvelopeIndices indices{0, 0, 20, {5, 300, 100, 9}};
  int16_t base[kHarmonics], upper[kHarmonics], narrow[kHarmonics], rms = 0;
  Mp4HvxcDecState s0 = EnvelopeState(0), s1 = EnvelopeState(1), s2 = EnvelopeState(2);
  int16_t pitch = 26;  // 12 harmonics
  Mp4HvxcDecDecodeEnvelope(s0, pitch, 2, indices, rms, base);
  pitch = 26;
  Mp4HvxcDecDecodeEnvelope(s1, pitch, 2, indices, rms, upper);
  pitch = 26;
  Mp4HvxcDecDecodeEnvelope(s2, pitch, 2, indices, rms, narrow);
  const Mp4HvxcDecBooks& b = testing::SyntheticBooks();
  const int expected[13] = {0,
                            b.residual0[5][0] >> 2,
                            b.residual0[5][1] >> 2,
                            b.residual1[300][0] >> 2,
                            b.residual1[300][1] >> 2,
                            b.residual1[300][2] >> 2,
                            b.residual1[300][3] >> 2,
                            b.residual2[100][0] >> 1,
                            b.residual2[100][1] >> 1,
                            b.residual2[100][2] >> 1,
                            b.residual2[100][3] >> 1,
                            b.residual3[9][0] >> 2,
                            b.residual3[9][1] >> 2};
  // An error in the enhancement layer drops the residual.
  Mp4HvxcDecState lost = EnvelopeState(1);
  lost.conceal.enhancementError = 1;
  int16_t without[kHarmonics];
  pitch = 26;
  Mp4HvxcDecDecodeEnvelope(lost, pitch, 2, indices, rms, without);
  for (int k = 1; k <= 12; ++k) {
    EXPECT_EQ(without[k], base[k]) << k;
    EXPECT_EQ(upper[k] - base[k], expected[k]) << k;
    EXPECT_EQ(narrow[k] - base[k], k <= 10 ? expected[k] : 0) << k;  // 3.7 kbit/s: ten harmonics
  }
  // Errors in the classes damp the five lowest envelope values by 0.25 to 0.85.
  Mp4HvxcDecState damped = EnvelopeState(0);
  damped.conceal.classError = 1;
  int16_t a[kHarmonics];
  pitch = 147;
  const Mp4HvxcDecEnvelopeIndices flat{0, 0, 20, {0, 0, 0, 0}};
  Mp4HvxcDecDecodeEnvelope(damped, pitch, 2, flat, rms, a);
  EXPECT_LT(a[1], 0.5 * a[30]);
  EXPECT_NEAR(a[30], 8000.0 * 12642 / 32768, 100);
}

// Errors in the classes scale the five lowest envelope values by 8192, 13107, 18022, 22938 and 27853 (Q15,
// truncating): the same as an error-free frame whose shape book gives those five values scaled already.
TEST(HvxcEnvelope, ClassErrorsScaleTheFiveLowestValues) {
  const Mp4HvxcDecEnvelopeIndices flat{0, 0, 20, {0, 0, 0, 0}};  // gain 12642
  auto books = std::make_unique<Mp4HvxcDecBooks>(testing::SyntheticBooks());
  const int16_t scales[5] = {8192, 13107, 18022, 22938, 27853};
  for (int i = 0; i < 5; ++i) {
    const int value = (books->envelopeShape1[0][i] + books->envelopeShape2[0][i]) * 12642 >> 15;
    const int target = value * scales[i] >> 15;
    const int shape = int(std::ceil(target * 32768.0 / 12642));
    ASSERT_EQ(shape * 12642 >> 15, target) << i;
    books->envelopeShape1[0][i] = int16_t(shape - books->envelopeShape2[0][i]);
  }
  Mp4HvxcDecState damped = EnvelopeState(0), scaled = EnvelopeState(0);
  damped.conceal.classError = 1;
  scaled.books = books.get();
  int16_t a[kHarmonics], b[kHarmonics], rms = 0, pitch = 147;
  Mp4HvxcDecDecodeEnvelope(damped, pitch, 2, flat, rms, a);
  pitch = 147, rms = 0;
  Mp4HvxcDecDecodeEnvelope(scaled, pitch, 2, flat, rms, b);
  EXPECT_EQ(std::vector<int16_t>(a, a + kHarmonics), std::vector<int16_t>(b, b + kHarmonics));
}

// The silence test at its edges: a frame is silent when its rms r is below 16 or the mean of r and the last
// frame's (rounded down) is below 22. The envelope holds c and, at nine of its 44 places, c + 1, so that
// r = floor(sqrt(c^2 + 9 (2c + 1) / 44)) = c lies a fifth of a unit clear of the truncation of the root.
TEST(HvxcEnvelope, SilenceStartsBelowAnRmsOfSixteenOrAMeanOfTwentyTwo) {
  struct Row {
    int c;
    int16_t previous;
    bool silent;
  };
  const Row rows[] = {
      {16, 28, false},  // both edges exactly: 16 and (28 + 16) / 2 = 22
      {16, 40, false},  // 16 with a mean well above 22
      {22, 22, false},  // a mean of exactly 22 from a loud enough frame
      {15, 40, true},   // below 16, though the mean is 27
      {16, 27, true},   // the mean (27 + 16) / 2 = 21
  };
  for (const Row& row : rows) {
    // Shape values that give c and c + 1 with gain 20 (12642): s x 12642 >> 15.
    const auto shape = [](int c) {
      const int v = int(std::ceil(c * 32768.0 / 12642));
      EXPECT_EQ(v * 12642 >> 15, c);
      return int16_t(v);
    };
    auto books = std::make_unique<Mp4HvxcDecBooks>(testing::SyntheticBooks());
    for (int i = 0; i < 44; ++i) books->envelopeShape1[1][i] = shape(i % 5 == 0 ? row.c + 1 : row.c);
    std::fill_n(books->envelopeShape2[0], 44, int16_t(0));
    double energy = 0;
    for (int i = 0; i < 44; ++i) energy += std::pow(books->envelopeShape1[1][i] * 12642 >> 15, 2);
    ASSERT_EQ(int(std::sqrt(energy / 44)), row.c);
    Mp4HvxcDecState s = EnvelopeState(0);
    s.books = books.get();
    int16_t a[kHarmonics], rms = row.previous, pitch = 40;
    Mp4HvxcDecDecodeEnvelope(s, pitch, 2, {1, 0, 20, {0, 0, 0, 0}}, rms, a);
    EXPECT_EQ(rms, row.c);
    EXPECT_EQ(std::count(a, a + kHarmonics, 0) == kHarmonics, row.silent) << row.c << " after " << row.previous;
  }
}

TEST(HvxcHarmonics, RandomPhasesAfterTwoUnvoicedFrames) {
  Mp4HvxcDecSynthesis syn{};
  Mp4HvxcDecRandomState random{};
  Mp4HvxcDecSeedRandom(random, 0, 0);
  int16_t amplitudes[kHarmonics] = {};
  const int16_t pitch[2] = {kUnvoicedLag, 60}, vuv[2] = {0, 3};
  int32_t out[kFrame];
  uint32_t expected = random.seed;
  for (int k = 0; k < kHarmonics; ++k) expected = expected * 1103515245u + 12345u;
  Mp4HvxcDecHarmonicSynthesis(pitch, amplitudes, vuv, 0, out, syn, random);
  EXPECT_EQ(random.seed, expected);
  // A voiced frame after it advances the phases instead and leaves the seed alone.
  const int16_t voiced[2] = {3, 3}, lags[2] = {60, 60};
  Mp4HvxcDecHarmonicSynthesis(lags, amplitudes, voiced, 0, out, syn, random);
  EXPECT_EQ(random.seed, expected);
}

// The old and the new period read out, each in a frame where the other is silent: the old period after a voiced
// frame with no new amplitudes, or the new one (as the call leaves it for the next frame) after silence. Lags whose
// distance 10 |p0 - p1| is not below p0 resample each period at 128 / p points a sample (Q10; 2047 for p = 64,
// from the normalised reciprocal), the new one aligned
// to end the frame (its point (160 f1 + 512) >> 10, modulo 128, at the frame's end), and cross-fade them by the
// window between samples 51 and 110. Closer lags fade from the old period to the aligned new one over the first e
// points and read the result at a step gliding from 128 / p0 to 128 / p1 along the falling ramp. Between two points
// a reading is the linear interpolation of its neighbours.
TEST(HvxcHarmonics, PeriodsAreReadAtTheirRates) {
  auto interpolate = [](const std::vector<double>& v, int64_t position, int fractionBits) {
    const int64_t i0 = position >> fractionBits;
    const double t = double(position - (i0 << fractionBits)) / double(int64_t(1) << fractionBits);
    return v[size_t(i0)] * (1 - t) + v[size_t(i0 + 1)] * t;
  };
  for (const auto& [p0, p1] : {std::pair<int16_t, int16_t>{40, 64}, {60, 64}, {40, 44}}) {
    for (const bool oldOne : {true, false}) {
      const int16_t pitch[2] = {p0, p1}, vuv[2] = {3, int16_t(oldOne ? 0 : 3)};
      Mp4HvxcDecSynthesis syn{};
      Mp4HvxcDecRandomState random{};
      syn.vuvMemory = 3;
      int16_t amplitudes[kHarmonics] = {};
      if (oldOne) {
        for (int j = 0; j < kHarmonics; ++j)
          syn.lastPeriod[j] = int32_t(std::lround(8000 * std::sin(2 * M_PI * j / 128) + 3000 * std::cos(0.37 * j)));
      } else {
        for (int k = 1; k <= 6; ++k) amplitudes[k] = int16_t(3000 + 500 * k);
      }
      std::vector<double> old(kHarmonics);
      for (int j = 0; j < kHarmonics; ++j) old[size_t(j)] = syn.lastPeriod[j];
      int32_t out[kFrame];
      Mp4HvxcDecHarmonicSynthesis(pitch, amplitudes, vuv, 0, out, syn, random);
      std::vector<double> fresh(kHarmonics);
      for (int j = 0; j < kHarmonics; ++j) fresh[size_t(j)] = syn.lastPeriod[j];
      if (!oldOne) {
        ASSERT_GT(*std::max_element(fresh.begin(), fresh.end()), 1000);
      }

      std::vector<double> expected(kFrame), w1(1040), w2(1040);
      if (10 * std::abs(p0 - p1) >= p0) {
        // 2^30 / (p 2^k) by the 16-bit division, whose quotient of a normalised 2^14 is 32767, then >> (12 - k).
        const auto rate = [](int64_t p) {
          if (p <= 0) return int64_t(0);  // pitches are positive; this keeps the division defined
          const int k = std::countl_zero(uint32_t(p)) - 17;
          const int64_t d = p << k;
          return (d == (1 << 14) ? 32767 : (int64_t(1) << 30) / (2 * d)) >> (12 - k);
        };
        const int64_t f0 = rate(p0), f1 = rate(p1);
        const int64_t m0 = (160 * f0 + 1023) >> 10, m1 = (160 * f1 + 1023) >> 10, s = ((160 * f1 + 512) >> 10) & 127;
        for (int64_t i = 0; i <= m0; ++i) w1[size_t(i)] = old[size_t(i & 127)];
        for (int64_t i = 0; i <= m1; ++i) w2[size_t(i)] = fresh[size_t((128 - s + i) & 127)];
        for (int n = 0; n < kFrame; ++n) {
          const double w = n <= 50 ? 32767 : n < 110 ? std::round(32768.0 * (110 - n) / 60) : 0;
          expected[size_t(n)] = (interpolate(w1, n * f0, 10) * w + interpolate(w2, n * f1, 10) * (32767 - w)) / 32768;
        }
      } else {
        const int64_t f0 = 131072 / p0, f1 = 131072 / p1;
        const int64_t f = (f0 + f1) >> 1, count = (161 * f + 1023) >> 10, e = (160 * f + 1023) >> 10;
        const int64_t s = (160 * f + 512) >> 10, inc = 32768 / e;
        for (int64_t i = 0; i < count; ++i) {
          const double from = old[size_t(i & 127)], to = fresh[size_t((128 - (s & 127) + i) & 127)];
          w1[size_t(i)] = i < e ? (from * double(32767 - i * inc) + to * double(i * inc)) / 32768 : to;
        }
        int64_t position = 0;
        for (int n = 0; n < kFrame; ++n) {
          if (n > 0) {
            const int64_t w = std::min<int64_t>(32767, std::lround(32768.0 * (kFrame - n) / kFrame));
            position += (f0 * w + f1 * (32767 - w)) >> 10;
          }
          expected[size_t(n)] = interpolate(w1, position, 15);
        }
      }
      double worst = 0;
      for (int n = 0; n < kFrame; ++n) worst = std::max(worst, std::abs(out[n] - expected[size_t(n)]));
      EXPECT_LT(worst, 6) << p0 << " " << p1 << (oldOne ? " old" : " new");
    }
  }
}

}  // namespace
}  // namespace zkaudec::hvxc

namespace zkaudec::hvxc {
namespace {

TEST(HvxcConceal, GainsOfTheMachine) {
  Mp4HvxcDecConceal c{};
  c.gain = 16384;
  const int16_t gains[] = {13107, 11469, 8192, 4096, 2048, 0, 0};
  for (int16_t gain : gains) {
    c.currentFlag = 1;
    Mp4HvxcDecConcealStep(c);
    EXPECT_EQ(c.gain, gain);
  }
  c.currentFlag = 0;
  Mp4HvxcDecConcealStep(c);
  EXPECT_EQ(c.state, 7);
  EXPECT_EQ(c.gain, 8192);  // half way back from silence
  Mp4HvxcDecConcealStep(c);
  EXPECT_EQ(c.state, 0);
  EXPECT_EQ(c.gain, 16384);
  c.currentFlag = 1;
  Mp4HvxcDecConcealStep(c);
  c.currentFlag = 0;
  Mp4HvxcDecConcealStep(c);
  EXPECT_EQ(c.gain, 13107);  // (13107 + 16384) / 2, limited
}

// The frame as the parameter reader takes it: 10 bytes, the rest zero.
std::vector<uint8_t> TenBytes(std::vector<uint8_t> frame) {
  frame.resize(kFrameBytes);
  return frame;
}

// The start set of the LSP history, as the format gives it.
constexpr int16_t kStartSet[kOrder] = {2979, 5958, 8937, 11916, 14895, 17873, 20852, 23831, 26810, 29789};

// The predictive second stage with lower-half indices (vectors added): (0.7 previous + 0.3 first + 2^12 v) >> 15.
std::vector<int16_t> Predicted(const int16_t* previous, const testing::FrameFields& f) {
  const Mp4HvxcDecBooks& b = testing::SyntheticBooks();
  std::vector<int16_t> lsp(kOrder);
  for (int k = 0; k < kOrder; ++k) {
    const int64_t v = k < 5 ? b.lspPredictive1[f.lsp2][k] : b.lspPredictive2[f.lsp3][k - 5];
    lsp[std::size_t(k)] =
        int16_t((22938 * int64_t(previous[k]) + 9829 * int64_t(b.lspFirst[f.lsp1][k]) + 4096 * v) >> 15);
  }
  return lsp;
}

std::vector<int16_t> Previous(const Mp4HvxcDecState& s) {
  return {s.params.previousLsp, s.params.previousLsp + kOrder};
}

// Fixed rate: the history starts from the uniform set on the first frame only (not whenever the frame count
// passes 0), a flagged frame repeats the last LSPs, and the frame after a flagged one blends towards the last
// LSPs within its voicing class and keeps its first stage across a class change. The synthetic first stages are
// spaced far more than 819 apart, so a class change leaves them as they are; every expected set below is spaced
// wider than 512, so the stabiliser leaves it alone.
TEST(HvxcLsp, FixedRateHistoryAndConcealment) {
  testing::FrameFields voiced;
  voiced.lsp1 = 16, voiced.lsp2 = 3, voiced.lsp3 = 2, voiced.lsp4 = 1;
  testing::FrameFields other = voiced;
  other.lsp1 = 20, other.lsp4 = 0;
  testing::FrameFields unvoiced = voiced;
  unvoiced.vuv = 0, unvoiced.lsp1 = 25;
  const Mp4HvxcDecBooks& b = testing::SyntheticBooks();
  const std::vector<uint8_t> v = TenBytes(testing::Mp4HvxcDecFixedFrameExcitation(voiced, false));
  const std::vector<uint8_t> o = TenBytes(testing::Mp4HvxcDecFixedFrameExcitation(other, false));
  const std::vector<uint8_t> u = TenBytes(testing::Mp4HvxcDecFixedFrameExcitation(unvoiced, false));

  Mp4HvxcDecState s = EnvelopeState(0);
  ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(v.data(), s), 0);
  const std::vector<int16_t> first = Previous(s);
  EXPECT_EQ(first, Predicted(kStartSet, voiced));
  for (uint32_t counter : {0u, 65536u}) {  // a frame count that has wrapped restarts nothing
    Mp4HvxcDecState t = s;
    t.params.counter = counter;
    ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(v.data(), t), 0);
    EXPECT_EQ(Previous(t), Predicted(first.data(), voiced)) << counter;
  }

  // A flagged frame: the fields of the last frame again, so its LSPs are the last ones, whatever it carries.
  s.conceal.currentFlag = 1;
  ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(o.data(), s), 0);
  EXPECT_EQ(Previous(s), first);
  EXPECT_EQ(s.params.vuv[1], 2);

  // The good frame after it, in the same class: (a' previous + (32767 - a') first stage) >> 15, with
  // a' = 22938 - mult(3277, 10) = 22937 after ten bad frames.
  s.conceal.previousFlag = 1, s.conceal.currentFlag = 0, s.conceal.badFrames = 10;
  Mp4HvxcDecState changed = s;
  ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(v.data(), s), 0);
  for (int k = 0; k < kOrder; ++k)
    EXPECT_EQ(s.params.previousLsp[k], (22937 * first[std::size_t(k)] + 9830 * b.lspFirst[voiced.lsp1][k]) >> 15) << k;
  // ... and across a change of class: the first stage alone.
  ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(u.data(), changed), 0);
  EXPECT_EQ(Previous(changed), std::vector<int16_t>(b.lspFirst[unvoiced.lsp1], b.lspFirst[unvoiced.lsp1] + kOrder));
}

// Across a change of class after a flagged frame, a first stage whose closest neighbours are less than 819 apart
// is drawn towards the start set by v = divL(0x8700000, 2979 - gap) = floor(2^27 x 1.0546875 / (2 (2979 - gap))):
// (start (32767 - v) + first v) >> 15. At a gap of 819 it stands as it is.
TEST(HvxcLsp, AClassChangeDrawsCrowdedLspsTowardsTheStartSet) {
  struct Row {
    int16_t first[kOrder];
    int gap;
  };
  const Row rows[] = {
      {{2000, 5000, 8000, 11000, 11600, 14600, 17600, 20600, 23600, 26600}, 600},
      {{2000, 5000, 8000, 11000, 11819, 14819, 17819, 20819, 23819, 26819}, 819},
  };
  for (const Row& row : rows) {
    auto books = std::make_unique<Mp4HvxcDecBooks>(testing::SyntheticBooks());
    std::copy_n(row.first, kOrder, books->lspFirst[25]);
    Mp4HvxcDecState s = EnvelopeState(0);
    s.books = books.get();
    testing::FrameFields voiced, unvoiced;
    voiced.lsp4 = unvoiced.lsp4 = 1;
    unvoiced.vuv = 0, unvoiced.lsp1 = 25;
    ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(TenBytes(testing::Mp4HvxcDecFixedFrameExcitation(voiced, false)).data(), s),
              0);
    s.conceal.previousFlag = 1, s.conceal.currentFlag = 0, s.conceal.badFrames = 1;
    ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(TenBytes(testing::Mp4HvxcDecFixedFrameExcitation(unvoiced, false)).data(), s),
              0);
    const int64_t v = 141557760 / (2 * (2979 - row.gap));
    for (int k = 0; k < kOrder; ++k) {
      const int64_t expected = row.gap < 819 ? (kStartSet[k] * (32767 - v) + row.first[k] * v) >> 15 : row.first[k];
      EXPECT_EQ(s.params.previousLsp[k], expected) << row.gap << " " << k;
    }
  }
}

// The first good frame after bad ones (state 7) scales the envelope by its gain, and by 0.6 more when the
// voicing class changed: gain 8192 (0.5) gives 8192 x 0.6 = 4915 in Q14.
TEST(HvxcConceal, RecoveryScalesTheEnvelope) {
  testing::FrameFields voiced, unvoiced;
  unvoiced.vuv = 0;
  const std::vector<uint8_t> v = TenBytes(testing::Mp4HvxcDecFixedFrameExcitation(voiced, false));
  const std::vector<uint8_t> u = TenBytes(testing::Mp4HvxcDecFixedFrameExcitation(unvoiced, false));
  for (auto [before, gain] : {std::pair{&u, 4915}, {&v, 8192}}) {
    Mp4HvxcDecState normal = EnvelopeState(0);
    ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(before->data(), normal), 0);
    Mp4HvxcDecState recovering = normal;
    recovering.conceal.state = 7, recovering.conceal.gain = 8192;
    ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(v.data(), normal), 0);
    ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(v.data(), recovering), 0);
    int nonzero = 0;
    for (int i = 0; i < kHarmonics; ++i) {
      const int a = normal.params.amplitudes[1][i];
      nonzero += a != 0;
      ASSERT_EQ(recovering.params.amplitudes[1][i], (a * gain) >> 14) << gain << " " << i;
    }
    EXPECT_GT(nonzero, 5);
  }
}

// Variable 2.0 kbit/s: an unvoiced frame right after eight pauses whose first VX gain is at most the last VX gain
// + 2 keeps the spectrum of the frame before the pause; a louder one, or one after another count of pauses,
// takes its own.
TEST(HvxcLsp, VariableRateHoldsThePauseSpectrum) {
  testing::FrameFields before, after;
  before.vuv = after.vuv = 0;
  before.lsp1 = 10, after.lsp1 = 22;  // distinct first stages: the held set is told from the frame's own
  before.vxGain[0] = 4;               // the last VX gain is that of the second half
  const std::vector<uint8_t> pause = TenBytes({0x40});
  struct Row {
    int pauses, gain;
    bool held;
  };
  for (const Row& row : {Row{8, 12, true}, Row{8, 13, false}, Row{7, 12, false}, Row{9, 12, false}}) {
    Mp4HvxcDecLayout layout{};
    const Mp4HvxcDecStreamConfig stream{9, 11, 8000, 1, 1, 1, 0, 0, 0, 0, 3};
    ASSERT_EQ(Mp4HvxcDecGroupLayers(&stream, 1, layout), 0);
    Mp4HvxcDecState s{};
    Mp4HvxcDecStateInit(s, layout, &testing::SyntheticBooks());
    const auto slot = [&s](uint32_t counter) {
      const int16_t* lsp = s.params.lspRing[(counter - 2) & 3];
      return std::vector<int16_t>(lsp, lsp + kOrder);
    };
    ASSERT_EQ(
        Mp4HvxcDecDecodeVariableParams(TenBytes(testing::Mp4HvxcDecVariableFrameExcitation(before, false)).data(), s),
        0);
    const std::vector<int16_t> spectrum = slot(s.params.counter - 1);
    for (int i = 0; i < row.pauses; ++i) ASSERT_EQ(Mp4HvxcDecDecodeVariableParams(pause.data(), s), 0);
    after.vxGain[0] = row.gain;  // the last VX gain is 10
    ASSERT_EQ(
        Mp4HvxcDecDecodeVariableParams(TenBytes(testing::Mp4HvxcDecVariableFrameExcitation(after, false)).data(), s),
        0);
    EXPECT_EQ(slot(s.params.counter - 1) == spectrum, row.held) << row.pauses << " " << row.gain;
  }
}

// The direct second stage (LSP4 0): (first + v / 8) rounded down, v the split's vector, added for indices of the
// lower half and subtracted (the vector of index - 64, or - 16) for the upper. Vectors that are not multiples of
// 8 show the rounding.
TEST(HvxcLsp, DirectSecondStageAddsAnEighthOfItsVector) {
  auto books = std::make_unique<Mp4HvxcDecBooks>(testing::SyntheticBooks());
  for (int k = 0; k < 5; ++k) books->lspDirect1[5][k] += 3, books->lspDirect1[9][k] += 5;
  for (int k = 0; k < 5; ++k) books->lspDirect2[3][k] += 6, books->lspDirect2[7][k] -= 3;
  const Mp4HvxcDecBooks& b = *books;
  for (auto [lsp2, lsp3] : {std::pair{5, 3}, {64 + 9, 16 + 7}}) {
    testing::FrameFields f;
    f.lsp1 = 12, f.lsp2 = lsp2, f.lsp3 = lsp3, f.lsp4 = 0;
    Mp4HvxcDecState s = EnvelopeState(0);
    s.books = books.get();
    ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(TenBytes(testing::Mp4HvxcDecFixedFrameExcitation(f, false)).data(), s), 0);
    for (int k = 0; k < kOrder; ++k) {
      const int v = k < 5 ? (lsp2 < 64 ? b.lspDirect1[lsp2][k] : -b.lspDirect1[lsp2 - 64][k])
                          : (lsp3 < 16 ? b.lspDirect2[lsp3][k - 5] : -b.lspDirect2[lsp3 - 16][k - 5]);
      EXPECT_EQ(s.params.previousLsp[k], int(std::floor(b.lspFirst[12][k] + v / 8.0))) << lsp2 << " " << k;
    }
  }
}

// At 2.0 kbit/s variable rate a pause interpolates between the last two frames' LSPs, w = (2k + 1) / 24 of the
// way from the older to the newer for the k-th pause: (older (32767 - w) + w newer) >> 15 with w = 1365, 4096,
// 6827 in Q15, filed at half scale.
TEST(HvxcLsp, PausesInterpolateBetweenTheLastTwoFrames) {
  Mp4HvxcDecLayout layout{};
  const Mp4HvxcDecStreamConfig stream{9, 11, 8000, 1, 1, 1, 0, 0, 0, 0, 3};
  ASSERT_EQ(Mp4HvxcDecGroupLayers(&stream, 1, layout), 0);
  Mp4HvxcDecState s{};
  Mp4HvxcDecStateInit(s, layout, &testing::SyntheticBooks());
  testing::FrameFields a, b;
  a.lsp1 = 6, b.lsp1 = 27;
  for (const testing::FrameFields* f : {&a, &b})
    ASSERT_EQ(Mp4HvxcDecDecodeVariableParams(TenBytes(testing::Mp4HvxcDecVariableFrameExcitation(*f, false)).data(), s),
              0);
  const std::vector<int16_t> older(s.params.beforePreviousLsp, s.params.beforePreviousLsp + kOrder);
  const std::vector<int16_t> newer = Previous(s);
  ASSERT_NE(older, newer);
  const std::vector<uint8_t> pause = TenBytes({0x40});
  for (int w : {1365, 4096, 6827}) {
    const uint32_t counter = s.params.counter;
    ASSERT_EQ(Mp4HvxcDecDecodeVariableParams(pause.data(), s), 0);
    const int16_t* slot = s.params.lspRing[(counter - 2) & 3];
    for (int k = 0; k < kOrder; ++k)
      EXPECT_EQ(slot[k], ((older[std::size_t(k)] * (32767 - w) + w * newer[std::size_t(k)]) >> 15) >> 1)
          << w << " " << k;
  }
}

// A state of the ER form (extension flag 1), which takes the error flags of the side record.
Mp4HvxcDecState ErState(int varMode, int rateMode) {
  Mp4HvxcDecLayout layout{};
  const Mp4HvxcDecStreamConfig stream{9, 11, 8000, 1, 1, uint8_t(varMode), uint8_t(rateMode), 1, 0, 0, 3};
  EXPECT_EQ(Mp4HvxcDecGroupLayers(&stream, 1, layout), 0);
  Mp4HvxcDecState s{};
  Mp4HvxcDecStateInit(s, layout, &testing::SyntheticBooks());
  return s;
}

// The side record's error flags as the frame driver takes them: the class error is flags 1 and 2 both set (2
// and 3 at 4.0 kbit/s, where flag 1 is the enhancement error), and the bad-frame count counts the frames flagged
// before this one, up to 10.
TEST(HvxcConceal, ErrorFlagsOfTheSideRecord) {
  struct Row {
    int rateMode;
    int16_t flags[4];
    int16_t classError, enhancementError;
  };
  const Row rows[] = {
      {0, {0, 1, 1, 0}, 1, 0}, {0, {0, 1, 0, 1}, 0, 0}, {0, {0, 0, 1, 1}, 0, 0},
      {1, {0, 1, 1, 0}, 0, 1}, {1, {0, 0, 1, 1}, 1, 0}, {1, {0, 1, 0, 1}, 0, 1},
  };
  for (const Row& row : rows) {
    Mp4HvxcDecState s = ErState(0, row.rateMode);
    std::vector<uint8_t> frame = TenBytes(testing::Mp4HvxcDecFixedFrameExcitation({}, row.rateMode != 0));
    int16_t out[kFrame];
    ASSERT_EQ(Mp4HvxcDecDecodeFrame(s, frame.data(), row.flags, true, out), S_OK);
    EXPECT_EQ(s.conceal.classError, row.classError) << row.rateMode << " " << row.flags[1] << row.flags[2];
    EXPECT_EQ(s.conceal.enhancementError, row.enhancementError) << row.rateMode << " " << row.flags[1];
  }
  Mp4HvxcDecState s = ErState(0, 0);
  const int16_t bad[4] = {1}, good[4] = {};
  for (int i = 0; i < 14; ++i) {
    std::vector<uint8_t> frame = TenBytes(testing::Mp4HvxcDecFixedFrameExcitation({}, false));
    int16_t out[kFrame];
    ASSERT_EQ(Mp4HvxcDecDecodeFrame(s, frame.data(), i < 12 ? bad : good, true, out), S_OK);
    EXPECT_EQ(s.conceal.badFrames, i <= 12 ? std::min(i, 10) : 0) << i;
  }
}

// A flagged 4.0 kbit/s frame repeats the last LSPs without the enhancement stage, and its unvoiced gains are
// the last frame's VX_gain1[1] for both halves and VX_gain2[3] for all four quarters.
TEST(HvxcConceal, AFlaggedFourKilobitFrameRepeatsWithoutEnhancement) {
  testing::FrameFields unvoiced;
  unvoiced.vuv = 0, unvoiced.lsp4 = 1, unvoiced.lsp5 = 3;
  unvoiced.vxGain[0] = 3, unvoiced.vxGain[1] = 9;
  unvoiced.vx2Gain[0] = 1, unvoiced.vx2Gain[1] = 2, unvoiced.vx2Gain[2] = 5, unvoiced.vx2Gain[3] = 6;
  const std::vector<uint8_t> u = TenBytes(testing::Mp4HvxcDecFixedFrameExcitation(unvoiced, true));
  Mp4HvxcDecState s = EnvelopeState(1);
  ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(u.data(), s), 0);
  s.conceal.currentFlag = 1;
  const uint32_t counter = s.params.counter;
  ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(u.data(), s), 0);
  const int16_t* slot = s.params.lspRing[(counter - 2) & 3];
  for (int k = 0; k < kOrder; ++k) EXPECT_EQ(slot[k], s.params.previousLsp[k] >> 1) << k;
  const int16_t* indices = s.params.excitationIndices[counter & 1];
  EXPECT_EQ(indices[2], 9);
  EXPECT_EQ(indices[3], 9);
  for (int q = 0; q < 4; ++q) EXPECT_EQ(indices[8 + q], 6) << q;
}

// VUV 2 and 3 are both voiced, one class: after a flagged frame the LSPs blend as within a class,
// (22938 previous + 9829 first stage) >> 15 after one bad frame.
TEST(HvxcLsp, BothVoicedKindsAreOneClass) {
  testing::FrameFields voiced;
  voiced.lsp1 = 16, voiced.lsp2 = 3, voiced.lsp3 = 2, voiced.lsp4 = 1;
  testing::FrameFields mixed = voiced;
  mixed.vuv = 3, mixed.lsp1 = 20;
  const std::vector<uint8_t> v = TenBytes(testing::Mp4HvxcDecFixedFrameExcitation(voiced, false));
  const std::vector<uint8_t> m = TenBytes(testing::Mp4HvxcDecFixedFrameExcitation(mixed, false));
  Mp4HvxcDecState s = EnvelopeState(0);
  ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(v.data(), s), 0);
  const std::vector<int16_t> first = Previous(s);
  s.conceal.previousFlag = 1, s.conceal.currentFlag = 0, s.conceal.badFrames = 1;
  ASSERT_EQ(Mp4HvxcDecDecodeFixedParams(m.data(), s), 0);
  const Mp4HvxcDecBooks& b = testing::SyntheticBooks();
  for (int k = 0; k < kOrder; ++k)
    EXPECT_EQ(s.params.previousLsp[k], (22938 * first[std::size_t(k)] + 9829 * b.lspFirst[20][k]) >> 15) << k;
}

// At 4.0 kbit/s variable rate only voiced frames take the enhancement stage: an unvoiced one files its decoded
// LSPs as they are (halved), even though the fields still hold the last voiced frame's LSP5.
TEST(HvxcLsp, VariableRateEnhancesOnlyVoicedFrames) {
  Mp4HvxcDecLayout layout{};
  const Mp4HvxcDecStreamConfig stream{9, 11, 8000, 1, 1, 1, 1, 0, 0, 0, 3};
  ASSERT_EQ(Mp4HvxcDecGroupLayers(&stream, 1, layout), 0);
  Mp4HvxcDecState s{};
  Mp4HvxcDecStateInit(s, layout, &testing::SyntheticBooks());
  testing::FrameFields voiced, unvoiced;
  voiced.lsp5 = 7, unvoiced.vuv = 0;
  for (auto [f, enhanced] : {std::pair{&voiced, true}, {&unvoiced, false}}) {
    const uint32_t counter = s.params.counter;
    ASSERT_EQ(Mp4HvxcDecDecodeVariableParams(TenBytes(testing::Mp4HvxcDecVariableFrameExcitation(*f, true)).data(), s),
              0);
    const int16_t* slot = s.params.lspRing[(counter - 2) & 3];
    bool same = true;
    for (int k = 0; k < kOrder; ++k) same = same && slot[k] == s.params.previousLsp[k] >> 1;
    EXPECT_EQ(same, !enhanced) << f->vuv;
  }
}

// Pauses count up to 11 and stay there, at 2.0 kbit/s and at 4.0 kbit/s alike: the weight index of the
// interpolation never passes the last of the twelve weights.
TEST(HvxcLsp, PausesCountUpToEleven) {
  for (int rateMode : {0, 1}) {
    Mp4HvxcDecLayout layout{};
    const Mp4HvxcDecStreamConfig stream{9, 11, 8000, 1, 1, 1, uint8_t(rateMode), 0, 0, 0, 3};
    ASSERT_EQ(Mp4HvxcDecGroupLayers(&stream, 1, layout), 0);
    Mp4HvxcDecState s{};
    Mp4HvxcDecStateInit(s, layout, &testing::SyntheticBooks());
    testing::FrameFields voiced;
    ASSERT_EQ(Mp4HvxcDecDecodeVariableParams(
                  TenBytes(testing::Mp4HvxcDecVariableFrameExcitation(voiced, rateMode != 0)).data(), s),
              0);
    const std::vector<uint8_t> pause = TenBytes({0x40});  // VUV 1 (and at 4.0 kbit/s no update)
    for (int i = 0; i < 14; ++i) {
      ASSERT_EQ(Mp4HvxcDecDecodeVariableParams(pause.data(), s), 0);
      EXPECT_EQ(s.params.backgroundCounter, std::min(i + 1, 11)) << rateMode << " " << i;
    }
  }
}

// At 4.0 kbit/s variable rate a pause with an update moves the history on (the older set takes the last frame's
// LSPs, the newer the update's) and restarts the count; every pause then interpolates with the weight of index
// i = count + (r mod 7) - 3, r the third generator value of the pause (after the two VX shape draws), i taken
// back to the count outside 0..11. The generator is set before each pause to a seed whose r gives the jitter of
// the row; the edges are an index below 0, exactly 0 from a count of 3, 11 from a count of 10 and 12 from 11.
TEST(HvxcLsp, WidePausesJitterTheirWeightAroundTheCount) {
  constexpr int kWeight[12] = {1365, 4096, 6827, 9557, 12288, 15019, 17749, 20480, 23211, 25941, 28672, 31403};
  const auto state = [] {
    Mp4HvxcDecLayout layout{};
    const Mp4HvxcDecStreamConfig stream{9, 11, 8000, 1, 1, 1, 1, 0, 0, 0, 3};
    EXPECT_EQ(Mp4HvxcDecGroupLayers(&stream, 1, layout), 0);
    auto s = std::make_unique<Mp4HvxcDecState>();
    Mp4HvxcDecStateInit(*s, layout, &testing::SyntheticBooks());
    return s;
  };
  // The generator of the format: seed x 1103515245 + 12345, keeping 31 bits.
  const auto third = [](uint32_t seed) {
    for (int i = 0; i < 3; ++i) seed = seed * 1103515245u + 12345u;
    return seed & 0x7FFFFFFF;
  };
  testing::FrameFields voiced, update, pause;
  voiced.lsp1 = 6;
  update.vuv = pause.vuv = 1, update.update = 1, update.lsp1 = 27, update.vxGain[0] = 5;
  update.vuv = 2;
  const std::vector<uint8_t> updateAsVoiced = TenBytes(testing::Mp4HvxcDecVariableFrameExcitation(update, true));
  update.vuv = 1;
  auto alone = state();
  ASSERT_EQ(Mp4HvxcDecDecodeVariableParams(updateAsVoiced.data(), *alone), 0);
  const std::vector<int16_t> newer = Previous(*alone);  // the update's LSPs: a direct stage, whatever came before

  auto s = state();
  ASSERT_EQ(
      Mp4HvxcDecDecodeVariableParams(TenBytes(testing::Mp4HvxcDecVariableFrameExcitation(voiced, true)).data(), *s), 0);
  const std::vector<int16_t> older = Previous(*s);
  ASSERT_NE(older, newer);
  struct Row {
    bool update;
    int count, jitter;  // count before the pause (after an update's restart); r mod 7
  };
  const Row rows[] = {{true, 0, 1},   {false, 1, 0},  {false, 2, 6},  {false, 3, 0}, {false, 4, 5},
                      {false, 5, 2},  {false, 6, 4},  {false, 7, 0},  {false, 8, 6}, {false, 9, 5},
                      {false, 10, 4}, {false, 11, 4}, {false, 11, 1}, {true, 0, 6}};
  const std::vector<uint8_t> updated = TenBytes(testing::Mp4HvxcDecVariableFrameExcitation(update, true));
  const std::vector<uint8_t> paused = TenBytes(testing::Mp4HvxcDecVariableFrameExcitation(pause, true));
  std::vector<int16_t> from;
  for (const Row& row : rows) {
    if (row.update) from = Previous(*s);  // the older set of the interpolation until the next update
    uint32_t seed = 1;
    while (int(third(seed) % 7) != row.jitter) ++seed;
    s->random.seed = s->random.reseed = seed;
    const uint32_t counter = s->params.counter;
    ASSERT_EQ(Mp4HvxcDecDecodeVariableParams((row.update ? updated : paused).data(), *s), 0);
    if (row.update) {
      EXPECT_EQ(std::vector<int16_t>(s->params.beforePreviousLsp, s->params.beforePreviousLsp + kOrder), from);
      EXPECT_EQ(Previous(*s), newer);
    }
    int i = row.count + row.jitter - 3;
    if (i < 0 || i > 11) i = row.count;
    const int w = kWeight[i];
    const int16_t* slot = s->params.lspRing[(counter - 2) & 3];
    for (int k = 0; k < kOrder; ++k)
      ASSERT_EQ(slot[k], ((from[std::size_t(k)] * (32767 - w) + w * newer[std::size_t(k)]) >> 15) >> 1)
          << "count " << row.count << " jitter " << row.jitter << " k " << k;
    EXPECT_EQ(s->params.backgroundCounter, std::min(row.count + 1, 11));
  }
}

}  // namespace
}  // namespace zkaudec::hvxc
