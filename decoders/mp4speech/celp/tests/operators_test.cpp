// The CELP operator set at its edges, and the numeric building blocks against plain mathematics.
#include "decoders/mp4speech/celp/basic_ops.h"
#include "decoders/mp4speech/celp/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

namespace zkaudec::mp4celp {
namespace {

TEST(CelpOperators, EdgesDepartFromTheSharedSet) {
  EXPECT_EQ(BasicOpMult(-32768, -32768), 32768);
  EXPECT_EQ(BasicOpMulW(INT32_MIN, -32768), INT32_MAX);
  EXPECT_EQ(BasicOpMulW(INT32_MAX, 32767), 2147418110);
  for (auto [x, n] : {std::pair{0, 32}, {-1, 30}, {1, 30}, {0x40000000, 0}, {INT32_MIN, 0}, {-0x40000000, 0}})
    EXPECT_EQ(BasicOpNormL(x), n) << x;
  EXPECT_EQ(BasicOpLSubSat(0, INT32_MIN), INT32_MIN);
  EXPECT_EQ(BasicOpLSubSat(1, INT32_MIN), INT32_MAX);
  EXPECT_EQ(BasicOpLSubSat(INT32_MIN, 1), INT32_MIN);
  EXPECT_EQ(BasicOpLShl(1, 31), INT32_MAX);
  EXPECT_EQ(BasicOpLShl(-1, 31), INT32_MIN);
  EXPECT_EQ(BasicOpLShl(0, 40), 0);
  EXPECT_EQ(BasicOpLShl(5, -1), INT32_MAX);
  for (auto [a, n, r] : {std::tuple{-1, 15, -32768},
                         {0, 16, 0},
                         {0, 17, -32768},
                         {1, 14, 16384},
                         {1, 15, 32767},
                         {100, 8, 25600},
                         {200, 8, 32767},
                         {5, -1, 0}})
    EXPECT_EQ(BasicOpShl(a, n), r) << a << " " << n;
  EXPECT_EQ(BasicOpDivL(1 << 30, 16384), 32767);
  EXPECT_EQ(BasicOpDivL(-12345678, 4000), -1543);
  EXPECT_EQ(BasicOpDivL(1048576, 100), 5242);
  EXPECT_EQ(BasicOpDivL(5, 0), 0);
  EXPECT_EQ(BasicOpDiv32(1, 3), 0);
  EXPECT_EQ(BasicOpDiv32(1000, 3000), 715827882);
  EXPECT_EQ(BasicOpDiv32(0x40000000, 0x7FFFFFFF), 1073741825);
  EXPECT_EQ(BasicOpDiv32(2, 3), INT32_MIN);
}

TEST(CelpOperators, PairsAddAndTakeRoots) {
  auto same = [](Mp4CelpDecPair p, int m, int e) { return p.m == m && p.e == e; };
  EXPECT_TRUE(same(Mp4CelpDecPseudoFloatAdd({16384, 1}, {16384, 1}), 16384, 0));
  EXPECT_TRUE(same(Mp4CelpDecPseudoFloatAdd({16384, 0}, {16384, 2}), 20480, 0));
  EXPECT_TRUE(same(Mp4CelpDecPseudoFloatAdd({-16384, 0}, {16384, 0}), 0, 16));
  EXPECT_TRUE(same(Mp4CelpDecSqrt(1 << 30, 0), 23172, 0));
  EXPECT_TRUE(same(Mp4CelpDecSqrt(1, 0), 23172, 15));
  EXPECT_TRUE(same(Mp4CelpDecSqrt(7, 0), 30651, 14));
}

TEST(CelpNoise, GeneratorFollowsItsRecurrence) {
  int16_t seed = 21845;
  EXPECT_EQ(Mp4CelpDecGaussian(seed), 7971);
  EXPECT_EQ(seed, 8137);
  // A field wider than 16 bits takes a second draw as its high half.
  int16_t a = 21845, b = 21845;
  const int32_t wide = Mp4CelpDecRandomField(a, 20);
  const uint32_t low = uint16_t(Mp4CelpDecNextSeed(b)), high = uint16_t(Mp4CelpDecNextSeed(b));
  EXPECT_EQ(uint32_t(wide), (low | high << 16) & 0xFFFFF);
}

// Multi-pulse noise: in each 40-sample block one pulse of +-8192 on each track {i, i + 10, i + 20, i + 30}; a block
// that the subframe cuts short (60 samples, configuration 27) keeps the pulses inside it and writes nothing
// beyond, and draws its fields as a whole block does.
TEST(CelpNoise, PulsesOfACutShortBlockStayInside) {
  for (int16_t start : {int16_t(21845), int16_t(-1234), int16_t(7)}) {
    int16_t seed80 = start, seed60 = start;
    int16_t whole[80], cut[80];
    std::fill(cut, cut + 80, int16_t(0x7777));
    Mp4CelpDecNoisePulses(80, -1, seed80, whole);
    Mp4CelpDecNoisePulses(60, -1, seed60, cut);
    EXPECT_EQ(seed60, seed80);
    for (int block = 0; block < 80; block += 40)
      for (int track = 0; track < 10; ++track) {
        int count = 0;
        for (int q = 0; q < 4; ++q) {
          const int16_t x = whole[block + track + 10 * q];
          EXPECT_TRUE(x == 0 || x == 8192 || x == -8192) << x;
          count += x != 0;
        }
        EXPECT_EQ(count, 1) << block << " " << track;
      }
    EXPECT_TRUE(std::equal(cut, cut + 60, whole)) << start;
    EXPECT_EQ(std::count(cut + 60, cut + 80, int16_t(0x7777)), 20) << start;
  }
}

TEST(CelpNoise, RmsFollowsItsFormulaOnBothScales) {
  // rms = (M / mu) ((1 + mu)^x - 1), x = (index + 1) / 64: (7932, 1024) for signal mode 0, (15864, 512) for the
  // others. A second frame of the same index starts from the first one's last subframe, read back on the log
  // scale; the truncations of that way back leave it a little lower (measured: 0.5% at index 10, 3.3% at 0).
  for (bool other : {false, true}) {
    const double m = other ? 15864 : 7932, mu = other ? 512 : 1024;
    for (int index : {0, 10, 40, 63}) {
      const double expected = m / mu * (std::pow(1 + mu, (index + 1) / 64.0) - 1);
      Mp4CelpDecRmsTrack track = {};
      int32_t rms[4];
      Mp4CelpDecDecodeRms(track, index, other, 4, rms);
      EXPECT_NEAR(rms[3] / 65536.0, expected, expected * (index == 0 ? 0.02 : 0.003)) << index;
      Mp4CelpDecDecodeRms(track, index, other, 4, rms);
      for (int32_t r : rms) EXPECT_NEAR(r / 65536.0, expected, expected * (index == 0 ? 0.04 : 0.006)) << index;
    }
  }
  // From silence the subframes climb along x: the first takes a quarter of the way at 4 subframes.
  Mp4CelpDecRmsTrack track = {};
  int32_t rms[4];
  Mp4CelpDecDecodeRms(track, 63, false, 4, rms);
  const double quarter = 7932.0 / 1024 * (std::pow(1025.0, 0.25) - 1);
  EXPECT_NEAR(rms[0] / 65536.0, quarter, quarter * 0.003);
  EXPECT_LT(rms[0], rms[1]);
  EXPECT_LT(rms[2], rms[3]);
}

TEST(CelpOperators, DecimalLogarithmAndPowerOfTen) {
  EXPECT_EQ(Mp4CelpDecLog10({16384, 0}), -1234);
  EXPECT_EQ(Mp4CelpDecLog10({16384, -1}), 0);
  EXPECT_EQ(Mp4CelpDecLog10({0, 0}), -32768);
  EXPECT_EQ(Mp4CelpDecDb({16384, 0}), -772);
  EXPECT_EQ(Mp4CelpDecDb({32767, 0}), -4);
  EXPECT_EQ(Mp4CelpDecDb({16384, -15}), 10788);
  EXPECT_EQ(Mp4CelpDecDb({0, 0}), -32768);
  const Mp4CelpDecPair one = Mp4CelpDecPow10(0, 0);
  EXPECT_EQ(one.m, 16384);
  EXPECT_EQ(one.e, -1);
  const Mp4CelpDecPair out = Mp4CelpDecPow10(1, -29);
  EXPECT_EQ(out.m, 32767);
  EXPECT_EQ(out.e, 32767);
  // 10^(x 2^-15) for x = 2^15 is 10: 2^15 x 10 = 20480 x 2^4.
  const Mp4CelpDecPair ten = Mp4CelpDecPow10(32768, 0);
  EXPECT_NEAR(std::ldexp(ten.m, -ten.e), 327680, 327680 * 0.001);
}

TEST(CelpNoise, ALevelTwiceTheLastOneIsThreeDecibelsAway) {
  // The noise refreshes on a change of 3 dB (768 in Q8) or more. An exact doubling or halving is 3.01 dB away, so it
  // refreshes whatever the exponents (for 16-bit mantissas that halve exactly: an odd one loses its low bit); the
  // same level, or 1.9 times it (2.79 dB), does not.
  for (const int32_t last : {1000, 3000, 12345, 16384, 1 << 20, 0x3FFF0000}) {
    EXPECT_GE(std::abs(Mp4CelpDecRatioDb(2 * last, last)), 768) << last;
    EXPECT_GE(std::abs(Mp4CelpDecRatioDb(last, 2 * last)), 768) << last;
    EXPECT_LT(std::abs(Mp4CelpDecRatioDb(last, last)), 768) << last;
    EXPECT_LT(std::abs(Mp4CelpDecRatioDb(int32_t(last * 1.9), last)), 768) << last;
  }
}

}  // namespace
}  // namespace zkaudec::mp4celp

namespace zkaudec::mp4celp {
namespace {

TEST(CelpLpc, NegativeFrequencyIsReadAtZeroAndLoudSamplesSaturate) {
  int16_t lsp[10], clamped[10];
  for (int i = 0; i < 10; ++i) lsp[i] = clamped[i] = int16_t((i + 1) * 2979);
  lsp[0] = -500;
  clamped[0] = 0;
  int16_t a[10], b[10];
  Mp4CelpDecLspToLpc(lsp, 10, a);
  Mp4CelpDecLspToLpc(clamped, 10, b);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a[i], b[i]);
  // Equally spaced frequencies are the flat predictor.
  for (int i = 0; i < 10; ++i) clamped[i] = int16_t((i + 1) * 32768 / 11);
  Mp4CelpDecLspToLpc(clamped, 10, b);
  for (int i = 0; i < 10; ++i) EXPECT_LE(std::abs(b[i]), 2) << i;

  int32_t memory[20] = {}, x[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  int16_t zero[10] = {}, out[4];
  Mp4CelpDecSynthesise(x, out, zero, 10, 4, memory);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[2], -32768);
}

// Without a predictor the filter's 32-bit output is its input; each sample is then (y + 2^14) / 2^15 truncated
// toward zero, so that a negative value just below a multiple of 2^15 rounds up to it, not down.
TEST(CelpLpc, OutputSamplesRoundTowardZero) {
  int32_t x[] = {-16384, -16400, -40000, -49152, -50000, -1048592, 16368, 49152};
  int16_t zero[10] = {}, out[std::size(x)];
  int32_t memory[10] = {};
  Mp4CelpDecSynthesise(x, out, zero, 10, int(std::size(x)), memory);
  for (size_t i = 0; i < std::size(x); ++i) EXPECT_EQ(out[i], std::trunc((x[i] + 16384) / 32768.0)) << x[i];
}

// With a resonant pair of taps (c1 = 1.6, c2 = -0.8 in Q11) the filter is y[n] = x[n] + sum c_k y[n - k] / 2^11 in
// double precision, over two subframes that carry the memory from one to the next.
TEST(CelpLpc, SynthesisFilterRunsThePredictorOverItsMemory) {
  int16_t c[10] = {3277, -1638};
  int32_t memory[10] = {}, x[40] = {1 << 24};
  x[7] = -(1 << 23);
  double y[42] = {};
  for (int n = 0; n < 40; ++n) {
    y[n + 2] = x[n] + (c[0] * y[n + 1] + c[1] * y[n]) / 2048;
  }
  int16_t out[40];
  Mp4CelpDecSynthesise(x, out, c, 10, 20, memory);
  Mp4CelpDecSynthesise(x + 20, out + 20, c, 10, 20, memory);
  for (int n = 0; n < 40; ++n) EXPECT_NEAR(out[n], (y[n + 2] + 16384) / 32768, 1.0) << n;
}

TEST(CelpLpc, StabilisationSpacesTheLines) {
  int16_t zeros[10] = {};
  Mp4CelpDecStabilise(zeros, 10, 256);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(zeros[i], 256 * (i + 1));
  int16_t close[10] = {1000, 1100, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000};
  Mp4CelpDecStabilise(close, 10, 256);
  EXPECT_EQ(close[1] - close[0], 256);
}

// The step-down recursion on predictors given as a1 .. aN in Q11. The exact values are the recursion's Q15 steps
// worked by hand (order 2: k2 = 8192; t = -16384 2^9 + 16384 8192 / 2^6 = -6291456, normalised by 7; d = 30719;
// floor(402653184 / 30719) = 13107, negated); each also lies within a few steps of the recursion in doubles.
TEST(CelpLpc, ReflectionCoefficientsByTheStepDownRecursion) {
  struct Case {
    std::vector<int16_t> a, k;  // k empty: only the double-precision bound
    double tolerance;           // in steps of 2^-15
  };
  const std::vector<Case> cases = {
      {{-1024, 512}, {-13107, 8192}, 1},
      {{-2458, 1946, -819}, {-20510, 18342, -13104}, 2},
      {{3390, 2188, -932, -3746, -4116, -2032, 555, 1878, 1596, 603},
       {25040, 12744, -2734, -14098, -17166, -12262, -2923, 5861, 10474, 9648},
       10},
      {{3675, 2767,  -633,  -4489, -6053, -4194, -192, 3574, 5126, 3967,
        1181, -1511, -2824, -2482, -1146, 189,   861,  818,  435,  113},
       {},
       32},
  };
  for (const Case& c : cases) {
    const int order = int(c.a.size());
    std::vector<int16_t> negated(c.a.size()), k(c.a.size());
    for (int i = 0; i < order; ++i) negated[std::size_t(i)] = int16_t(-c.a[std::size_t(i)]);
    Mp4CelpDecReflection(negated.data(), order, k.data());
    if (!c.k.empty()) {
      EXPECT_EQ(k, c.k) << "order " << order;
    }
    std::vector<double> a(std::size_t(order) + 1);
    for (int i = 1; i <= order; ++i) a[std::size_t(i)] = c.a[std::size_t(i - 1)] / 2048.0;
    for (int m = order; m >= 1; --m) {
      const double km = a[std::size_t(m)];
      EXPECT_NEAR(k[std::size_t(m - 1)], km * 32768, c.tolerance) << "order " << order << ", k" << m;
      std::vector<double> next = a;
      for (int i = 1; i < m; ++i)
        next[std::size_t(i)] = (a[std::size_t(i)] - km * a[std::size_t(m - i)]) / (1 - km * km);
      a = next;
    }
  }
}

// The recursion's fixed-point steps written out one by one, with the sixteen restoring division steps, against the
// decoder's on predictors of every shape, stable or not (the decoder forms the same quotients another way).
std::vector<int16_t> StepDownByTheSteps(const std::vector<int16_t>& a) {
  const int order = int(a.size());
  std::vector<int64_t> A(std::size_t(order) + 1);
  for (int i = 1; i <= order; ++i) A[std::size_t(i)] = 16 * a[std::size_t(i - 1)];
  std::vector<int16_t> k(a.size());
  const auto clz = [](uint64_t x) { return x == 0 ? 32 : __builtin_clz(uint32_t(x)); };
  for (int m = order; m >= 1; --m) {
    const int64_t km = int16_t(uint16_t(A[std::size_t(m)]));
    k[std::size_t(m - 1)] = int16_t(km);
    const int64_t d = 32767 - ((km * km) >> 15);
    std::vector<int64_t> next = A;
    for (int i = 1; i < m; ++i) {
      const int64_t shifted = int32_t(uint32_t(A[std::size_t(i)]) << 9);
      const int64_t product = int32_t(uint32_t(uint64_t(A[std::size_t(m - i)] * km >> 6)));
      const int64_t t = std::clamp<int64_t>(shifted - product, INT32_MIN, INT32_MAX);
      const int nt = clz(uint64_t(std::abs(t))) - 2;
      const int64_t tn = nt < 0 ? t >> 1 : t * (int64_t(1) << nt);
      const int nd = clz(uint64_t(std::abs(d))) - 17;
      int64_t x = std::abs(tn) >> 1, q = 0;
      const int64_t y = d * (int64_t(1) << nd) * 32768;
      for (int step = 0; step < 16; ++step) {
        q <<= 1;
        if (x >= y) x -= y, q |= 1;
        x <<= 1;
      }
      if (t < 0) q = -q;
      const int s = nt - nd - 7;
      next[std::size_t(i)] =
          s >= 0 ? q >> s : std::clamp<int64_t>(q * (int64_t(1) << std::min(-s, 40)), INT32_MIN, INT32_MAX);
    }
    A = next;
  }
  return k;
}

TEST(CelpLpc, StepDownFormsTheRestoringQuotients) {
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int trial = 0; trial < 400; ++trial) {
    const int order = trial % 2 == 0 ? 10 : 20;
    const int spread = trial % 4 < 2 ? 4096 : 32767;  // small, or anything a 16-bit coefficient holds
    const auto size = static_cast<std::size_t>(order);
    std::vector<int16_t> a(size), negated(size), k(size);
    for (int i = 0; i < order; ++i) {
      a[std::size_t(i)] = int16_t(int32_t(next() >> 8) % (spread + 1) - (trial % 8 == 7 ? 0 : spread / 2));
      negated[std::size_t(i)] = int16_t(-a[std::size_t(i)]);
    }
    Mp4CelpDecReflection(negated.data(), order, k.data());
    ASSERT_EQ(k, StepDownByTheSteps(a)) << "trial " << trial;
  }
}

// The RPE post-filter with a flat predictor (every coefficient 0) is out = G (x - 0.3 x[-1]) with G in Q15; after
// each subframe G = 0.9375 G + sqrt(Ein / Eout) / 16, over the samples where x + out is not 0, and with no output
// energy the ratio is 1. G starts at 0, so the first subframe after Open is silent.
TEST(CelpPostFilter, RegularPulseGainFollowsTheEnergyRatio) {
  // A loud subframe's energies pass 2^31 (80 samples near 16000): they are summed without saturation, which would
  // make every loud ratio 1. At 9700 the second subframe's input energy is near 2^31.9 and its output energy 235
  // times less, below 2^30: the two must be normalised to the same range before they are divided.
  // Every other input sample 0: the energies take the samples where x + out is not 0, so the outputs there count.
  for (auto [loud, sparse] : {std::pair{6000.0, false}, {9700.0, false}, {16000.0, false}, {6000.0, true}}) {
    Mp4CelpDecRpePostFilter f{};
    const int16_t c[20] = {};
    double gain = 0, last = 0;
    for (int k = 0; k < 6; ++k) {
      int16_t x[80], out[80];
      for (int i = 0; i < 80; ++i)
        x[i] = sparse && i % 2 != 0 ? int16_t(0)
                                    : int16_t(loud * std::sin(0.21 * (80 * k + i)) + loud / 4 * std::sin(1.3 * i + k));
      Mp4CelpDecFilterRpe(x, out, c, 20, 80, f);
      double in = 0, energy = 0, worst = 0;
      for (int i = 0; i < 80; ++i) {
        const double expected = gain / 32768 * (x[i] - 0.3 * (i > 0 ? x[i - 1] : last));
        worst = std::max(worst, std::abs(out[i] - expected));
        if (x[i] + out[i] != 0) in += double(x[i]) * x[i], energy += double(out[i]) * out[i];
      }
      last = x[79];
      EXPECT_LT(worst, 2 + 0.002 * gain / 32768 * loud) << loud << " " << k;
      if (k == 0) {
        EXPECT_EQ(energy, 0);
      }
      gain = 0.9375 * gain + (energy > 0 ? std::sqrt(in / energy) : 1.0) / 16 * 32768;
      EXPECT_NEAR(std::ldexp(f.gain.m, -f.gain.e), gain, 0.002 * gain + 2) << loud << " " << k;
    }
  }
}

// The multi-pulse post-filter with a flat predictor passes x to its tilt stage: y = x - mu x[-1] with mu = t / 4,
// t = 0.75 t + 0.25 r1 per subframe and r1 = sum x[i] x[i + 1] / sum x[i]^2; then g = (1638 h + 31130 g) / 2^15
// per sample towards h = sqrt((1 + sum x^2) / (1 + sum y^2)) in Q14, and out = g y. The loud subframes' energies
// pass 2^31, where a sum that stops at its limit would read h as 1.
TEST(CelpPostFilter, MultiPulseTiltAndGainFollowTheirFormulas) {
  for (double loud : {300.0, 16000.0}) {
    Mp4CelpDecMpePostFilter f{};
    const int16_t flat[10] = {};
    double tilt = 0, gain = 0, last = 0;
    for (int k = 0; k < 6; ++k) {
      int16_t x[80], out[80];
      for (int i = 0; i < 80; ++i)
        x[i] = int16_t(loud * std::sin(0.15 * (80 * k + i) + 0.4 * k) + loud / 8 * std::sin(2.1 * i + k));
      Mp4CelpDecFilterMpe(x, out, flat, 10, 80, f);
      double energy = 0, correlation = 0;
      for (int i = 0; i < 80; ++i) {
        energy += double(x[i]) * x[i];
        if (i < 79) correlation += double(x[i]) * x[i + 1];
      }
      tilt = 0.75 * tilt + 0.25 * std::min(correlation / energy, 32767 / 32768.0);
      EXPECT_NEAR(f.tilt, tilt * 32768, 2) << loud << " " << k;
      double y[80], ex = 1, ey = 1;
      for (int i = 0; i < 80; ++i) {
        y[i] = x[i] - f.tilt / 4.0 / 32768 * (i > 0 ? x[i - 1] : last);
        ex += double(x[i]) * x[i];
        ey += y[i] * y[i];
      }
      last = x[79];
      const double h = std::min(std::sqrt(ex / ey), 32767 / 16384.0);
      if (loud > 1000 && k > 0) {
        ASSERT_GT(h, 1.1) << "the tilt takes energy out";
      }
      for (int i = 0; i < 80; ++i) {
        gain = (1638 * h + 31130 * gain) / 32768;
        EXPECT_NEAR(out[i], gain * y[i], 2 + 0.003 * std::abs(y[i])) << loud << " " << k << " " << i;
      }
    }
  }
}

// A subframe whose tilted output is all zero has no energy to match: the gain moves towards 1 (h = 16384) by
// g = (1638 h + 31130 g) >> 15 a sample, exactly. A constant input of 1 does that once the tilt is up:
// 1 - mu x 1 rounds down to 0.
TEST(CelpPostFilter, MultiPulseGainTendsToOneOverASilentOutput) {
  Mp4CelpDecMpePostFilter f{};
  const int16_t flat[10] = {};
  int16_t ones[80], out[80];
  std::fill_n(ones, 80, int16_t(1));
  Mp4CelpDecFilterMpe(ones, out, flat, 10, 80, f);
  ASSERT_GT(f.tilt, 0);
  int32_t g = f.gain;
  Mp4CelpDecFilterMpe(ones, out, flat, 10, 80, f);
  for (int i = 0; i < 80; ++i) {
    g = (16384 * 1638 + g * 31130) >> 15;
    ASSERT_EQ(out[i], 0) << i;
  }
  EXPECT_EQ(f.gain, g);
}

// With a predictor A(z) = 1 + a1 / z + a2 / z^2 (Q11), the multi-pulse post-filter first takes x through
// A(z / 0.55) / A(z / 0.7), then through the tilt and gain above (the tilt and the input energy still from x).
TEST(CelpPostFilter, MultiPulsePoleZeroStageWeighsThePredictor) {
  const double a[2] = {-1.2, 0.5};
  const int16_t negated[2] = {int16_t(std::lround(-a[0] * 2048)), int16_t(std::lround(-a[1] * 2048))};
  Mp4CelpDecMpePostFilter f{};
  std::vector<double> xs, y2s;  // the whole input and pole-zero output so far
  double tilt = 0, gain = 0;
  for (int k = 0; k < 4; ++k) {
    int16_t x[80], out[80];
    for (int i = 0; i < 80; ++i) x[i] = int16_t(2000 * std::sin(0.3 * (80 * k + i)) + 700 * std::sin(1.9 * i + k));
    Mp4CelpDecFilterMpe(x, out, negated, 2, 80, f);
    double energy = 0, correlation = 0, ex = 1, ey = 1;
    std::vector<double> y3(80);
    for (int i = 0; i < 80; ++i) {
      const size_t n = xs.size();
      xs.push_back(x[i]);
      double y1 = x[i], y2 = 0;
      for (int j = 0; j < 2; ++j)
        if (n > size_t(j)) y1 += a[j] * std::pow(0.55, j + 1) * xs[n - 1 - j];
      y2 = y1;
      for (int j = 0; j < 2; ++j)
        if (n > size_t(j)) y2 -= a[j] * std::pow(0.7, j + 1) * y2s[n - 1 - j];
      y2s.push_back(y2);
      energy += double(x[i]) * x[i];
      if (i > 0) correlation += double(x[i - 1]) * x[i];
    }
    tilt = 0.75 * tilt + 0.25 * std::min(correlation / energy, 32767 / 32768.0);
    for (int i = 0; i < 80; ++i) {
      const size_t n = y2s.size() - 80 + i;
      y3[i] = y2s[n] - tilt / 4 * (n > 0 ? y2s[n - 1] : 0);
      ex += double(x[i]) * x[i];
      ey += y3[i] * y3[i];
    }
    const double h = std::min(std::sqrt(ex / ey), 32767 / 16384.0);
    for (int i = 0; i < 80; ++i) {
      gain = (1638 * h + 31130 * gain) / 32768;
      EXPECT_NEAR(out[i], gain * y3[i], 4 + 0.01 * std::abs(y3[i])) << k << " " << i;
    }
  }
}

}  // namespace
}  // namespace zkaudec::mp4celp
