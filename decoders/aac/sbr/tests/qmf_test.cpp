#include "decoders/aac/sbr/qmf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "decoders/aac/sbr/scale.h"
#include "decoders/aac/sbr/tables.h"

namespace zkaudec::aac::sbr {
namespace {

// An index of the model's vectors, from the int arithmetic the formulas are written in.
size_t Index(int i) { return static_cast<size_t>(i); }

constexpr double kPi = 3.14159265358979323846;

// Output sample n of the synthesis's window stage over the model's 20m delay-line values v, newest first: five
// pairs of taps of the 640-value window, read every 64 / m values.
double WindowStage(const std::vector<double>& v, int m, int n) {
  const int step = 64 / m;
  double sample = 0;
  for (int i = 0; i < 5; ++i)
    sample += v[Index(4 * m * i + n)] * kQmfWindow[step * (2 * m * i + n)] / 32768 +
              v[Index(4 * m * i + 3 * m + n)] * kQmfWindow[step * (2 * m * i + m + n)] / 32768;
  return sample;
}

std::vector<int16_t> Sine(int count, double period, double amplitude) {
  std::vector<int16_t> x(count);
  for (int i = 0; i < count; ++i) x[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * i / period)));
  return x;
}

double Amplitude(const int16_t* x, int count) {
  double power = 0;
  for (int i = 0; i < count; ++i) power += double(x[i]) * x[i];
  return std::sqrt(2 * power / count);
}

// Analysis and synthesis with nothing in between, at the scales the analysis records, give the input back at unit
// gain, at either output rate.
TEST(SbrQmf, RoundTripKeepsAmplitude) {
  struct Variant {
    bool complexValued;
    int bands;
  };
  for (const Variant variant : {Variant{true, 64}, Variant{false, 64}, Variant{true, 32}, Variant{false, 32}}) {
    SCOPED_TRACE(testing::Message() << "complex " << variant.complexValued << " bands " << variant.bands);
    const int frames = 6, slots = 32;
    const std::vector<int16_t> in = Sine(frames * 1024, 1024.0 / 37, 8000);
    AacDecSbrQmfAnalysisBank analysis;
    AacDecSbrQmfSynthesisBank synthesis;
    AacDecSbrQmfScale scale;
    AacDecSbrQmfAnalysisInit(analysis, scale, nullptr);
    AacDecSbrQmfSynthesisInit(synthesis, scale, nullptr);
    std::vector<AacDecSbrQmfRow> rows(slots);
    std::vector<int16_t> out(size_t(frames) * slots * variant.bands);
    for (int f = 0; f < frames; ++f) {
      AacDecSbrQmfAnalysis(analysis, scale, in.data() + 1024 * f, slots, rows.data(), variant.complexValued);
      EXPECT_EQ(scale.lowBand, variant.complexValued ? -8 : -10);
      scale.highBand = scale.lowBand;  // the bands from kx on as the analysis wrote them
      AacDecSbrQmfSynthesis(synthesis, scale, {rows.data(), 0, slots, variant.bands, 20, false},
                            out.data() + size_t(f) * slots * variant.bands, variant.complexValued);
    }
    const int perFrame = slots * variant.bands;
    EXPECT_NEAR(Amplitude(out.data() + 2 * perFrame, 3 * perFrame) / 8000, 1.0, 0.002);
  }
}

// Bands of both analyses follow the standard's closed forms computed in double precision: complex-valued rows hold
// 2^8 times the subband samples, real-valued ones 2^6 times them (2^7 times the sum), as their scale words say.
// The complex-valued bank leaves the bands from kx on without their last rotation by e^(-i pi (6k + 3) / 256).
TEST(SbrQmf, AnalysisMatchesClosedForm) {
  for (const bool complexValued : {true, false}) {
    SCOPED_TRACE(complexValued ? "complex" : "real");
    constexpr int kx = 20;
    // A sine in band 2 and one in band 25, above kx.
    std::vector<int16_t> in = Sine(2048, 61.3, 12000);
    const std::vector<int16_t> high = Sine(2048, 64 / 25.4, 8000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(in[i] + high[i]);
    AacDecSbrQmfAnalysisBank analysis{};
    AacDecSbrQmfScale scale;
    scale.lowBand = 31, scale.analysis = 7;
    // Rows left over from other use: the analysis clears bands 32 to 63 and, with real values, leaves the
    // imaginary parts alone.
    constexpr int32_t kLeftOver = 0x5A5A5A5A;
    AacDecSbrQmfRow leftOver;
    std::fill(std::begin(leftOver.re), std::end(leftOver.re), kLeftOver);
    std::fill(std::begin(leftOver.im), std::end(leftOver.im), kLeftOver);
    std::vector<AacDecSbrQmfRow> rows(32, leftOver);
    AacDecSbrQmfAnalysis(analysis, scale, in.data(), 32, rows.data(), complexValued, kx);
    AacDecSbrQmfAnalysis(analysis, scale, in.data() + 1024, 32, rows.data(), complexValued, kx);
    EXPECT_EQ(scale.lowBand, complexValued ? -8 : -10);
    EXPECT_EQ(scale.analysis, 0);
    const double perSample = complexValued ? 256.0 : 64.0;
    for (int l = 0; l < 32; ++l)
      for (int k = 32; k < 64; ++k) {
        ASSERT_EQ(rows[Index(l)].re[k], 0) << l << " " << k;
        ASSERT_EQ(rows[Index(l)].im[k], complexValued ? 0 : kLeftOver) << l << " " << k;
      }
    if (!complexValued)
      for (AacDecSbrQmfRow& row : rows) std::fill(std::begin(row.im), std::end(row.im), 0);
    double worst[2] = {}, largest[2] = {};  // below kx, and from kx on
    for (int l = 0; l < 32; l += 5) {       // slot 0 windows 288 samples of the frame before
      double u[64] = {};
      for (int n = 0; n < 320; ++n) {
        const int at = 1024 + 32 * l + 31 - n;  // newest first
        u[n % 64] += in[at] * (kQmfWindow[2 * n] / 32768.0);
      }
      for (int k = 0; k < 32; ++k) {
        double re = 0, im = 0;
        for (int n = 0; n < 64; ++n) {
          const double a = kPi * (k + 0.5) * (complexValued ? 2 * n - 0.5 : 2 * n - 96) / 64;
          re += 2 * u[n] * std::cos(a);
          im += complexValued ? 2 * u[n] * std::sin(a) : 0;
        }
        if (complexValued && k >= kx) {
          const double phi = kPi * (6 * k + 3) / 256, x = re, y = im;
          re = x * std::cos(phi) - y * std::sin(phi), im = x * std::sin(phi) + y * std::cos(phi);
        }
        const int side = k >= kx;
        largest[side] = std::max({largest[side], std::fabs(re), std::fabs(im)});
        worst[side] = std::max(
            {worst[side], std::fabs(rows[l].re[k] / perSample - re), std::fabs(rows[l].im[k] / perSample - im)});
      }
    }
    for (int side = 0; side < 2; ++side) {
      EXPECT_GT(largest[side], 1e5) << side;
      EXPECT_LT(worst[side], 1e-4 * largest[side]) << side;
    }
  }
}

// The synthesis of given rows against the standard's formulas in double precision, in all four variants, with
// the low band of the history rows, the low band of the new rows and the high band at three scales e: for
// X = q x 2^-(e + 8), v[n] = 1/64 sum Re(X[k] e^(i pi (k + 1/2)(2n - 4m + 1) / 2m)), or with real values
// 1/64 sum X[k] cos(pi (k + 1/2)(2n - m) / 2m); v, taken by 2^-8 (complex) or 2^-7 (real), enters the delay line of 20m
// values rounded down and saturated to 16 bits; g from v as the standard builds it, windowed by the 640 coefficients
// (every second one for 32 bands), ten terms a sample, rounded at a quarter: floor(y + 1/4), saturated. One loud slot a
// frame clips in the delay line, and its outputs saturate. Within 2 units of the 16-bit output (the Q15 rotation
// factors), and the output lies a quarter below the exact sum on average.
TEST(SbrQmf, SynthesisMatchesTheFormulas) {
  constexpr int kHistory = 6, kx = 20, kLoudSlot = 9, kLoudSlots = 10;
  for (int m : {64, 32})
    for (bool complexValued : {true, false}) {
      SCOPED_TRACE(::testing::Message() << m << " bands, complex " << complexValued);
      AacDecSbrQmfSynthesisBank bank;
      AacDecSbrQmfScale scale;
      AacDecSbrQmfSynthesisInit(bank, scale, nullptr);
      scale.prevLowBand = -5, scale.lowBand = -9, scale.highBand = -7;
      const double gain = complexValued ? 1.0 / 256 : 1.0 / 128;
      std::vector<double> v(Index(20 * m), 0.0);  // newest first
      uint32_t seed = 17;
      double worst = 0, largest = 0, bias = 0;
      int clipped = 0, saturated = 0, count = 0;
      std::vector<AacDecSbrQmfRow> rows(32);
      std::vector<int16_t> out(static_cast<size_t>(32 * m));
      for (int frame = 0; frame < 3; ++frame) {
        for (int l = 0; l < 32; ++l)
          for (int k = 0; k < 64; ++k) {
            const int loud = l >= kLoudSlot && l < kLoudSlot + kLoudSlots ? 5 : 0;
            seed = seed * 1664525u + 1013904223u;
            rows[Index(l)].re[k] = k < m ? int32_t(seed) >> (9 - loud) : 0;
            seed = seed * 1664525u + 1013904223u;
            rows[Index(l)].im[k] = k < m && complexValued ? int32_t(seed) >> (9 - loud) : 0;
          }
        AacDecSbrQmfSynthesis(bank, scale, {rows.data(), kHistory, 32, m, kx, false}, out.data(), complexValued);
        for (int l = 0; l < 32; ++l) {
          v.insert(v.begin(), Index(2 * m), 0.0);
          v.resize(Index(20 * m));
          for (int n = 0; n < 2 * m; ++n) {
            double sum = 0;
            for (int k = 0; k < m; ++k) {
              const int e = k >= kx ? scale.highBand : l < kHistory ? scale.prevLowBand : scale.lowBand;
              const double unit = std::ldexp(1.0, -(e + 8));
              const double x = rows[size_t(l)].re[k] * unit, y = rows[size_t(l)].im[k] * unit;
              sum += complexValued ? (x * std::cos(kPi * (k + 0.5) * (2 * n - 4 * m + 1) / (2 * m)) -
                                      y * std::sin(kPi * (k + 0.5) * (2 * n - 4 * m + 1) / (2 * m))) /
                                         64
                                   : x * std::cos(kPi * (k + 0.5) * (2 * n - m) / (2 * m)) / 64;
            }
            const double value = std::floor(sum * gain);
            clipped += value > 32767 || value < -32768;
            v[size_t(n)] = std::clamp(value, -32768.0, 32767.0);
          }
          for (int n = 0; n < m; ++n) {
            const double sample = WindowStage(v, m, n);
            const int16_t got = out[Index(l * m + n)];
            if (sample > 32767 || sample < -32768) {
              ++saturated;
              EXPECT_EQ(got, sample > 0 ? 32767 : -32768);
              continue;
            }
            largest = std::max(largest, std::abs(sample));
            worst = std::max(worst, std::abs(got - sample));
            bias += got - sample, ++count;
          }
        }
      }
      EXPECT_GT(largest, 1000);
      EXPECT_GT(clipped, 0);
      EXPECT_GT(saturated, 0);
      EXPECT_LE(worst, 5.0);
      EXPECT_NEAR(bias / count, -0.25, 0.1);
    }
}

// One slot of complex values of 2^30 in two bands at scale word -14 (the complex bank takes them unshifted): the
// fold's sums and differences of the two transforms pass 32 bits and saturate, every delay-line value that the
// formulas put beyond 16 bits is clipped with its sign, and the following slots' outputs follow the formulas with
// the clipped values. Outputs within 1/64 of full scale of the formulas: where a value of some 2^22 units crosses
// zero the Q15 rotation factors leave it a few hundred units off.
TEST(SbrQmf, LoudSlotSaturatesTheFold) {
  constexpr int kx = 20, kLoudSlot = 3;
  for (int m : {64, 32}) {
    SCOPED_TRACE(m);
    AacDecSbrQmfSynthesisBank bank;
    AacDecSbrQmfScale scale;
    AacDecSbrQmfSynthesisInit(bank, scale, nullptr);
    scale.prevLowBand = scale.lowBand = scale.highBand = -14;
    std::vector<AacDecSbrQmfRow> rows(32);
    rows[kLoudSlot].re[5] = 1 << 30, rows[kLoudSlot].im[5] = -(1 << 30);
    rows[kLoudSlot].re[m - 9] = -(1 << 30), rows[kLoudSlot].im[m - 9] = 1 << 30;
    std::vector<int16_t> out(static_cast<size_t>(32 * m));
    AacDecSbrQmfSynthesis(bank, scale, {rows.data(), 0, 32, m, kx, false}, out.data(), true);
    std::vector<double> v(Index(20 * m), 0.0);  // newest first
    int clipped = 0;
    double worst = 0;
    for (int l = 0; l < 32; ++l) {
      v.insert(v.begin(), Index(2 * m), 0.0);
      v.resize(Index(20 * m));
      for (int n = 0; n < 2 * m; ++n) {
        double sum = 0;
        for (int k = 0; k < m; ++k) {
          const double unit = std::ldexp(1.0, 14 - 8), angle = kPi * (k + 0.5) * (2 * n - 4 * m + 1) / (2 * m);
          sum += (rows[Index(l)].re[k] * unit * std::cos(angle) - rows[Index(l)].im[k] * unit * std::sin(angle)) / 64;
        }
        const double value = std::floor(sum / 256);
        clipped += value > 32767 || value < -32768;
        v[Index(n)] = std::clamp(value, -32768.0, 32767.0);
      }
      for (int n = 0; n < m; ++n) {
        const double sample = WindowStage(v, m, n);
        worst = std::max(worst, std::abs(out[Index(l * m + n)] - std::clamp(sample, -32768.0, 32767.0)));
      }
    }
    EXPECT_GT(clipped, 3 * m / 2);
    EXPECT_LE(worst, 512);
  }
}

// Bands whose scale lies far below the synthesis's (scale word 30) are shifted right by 31 at most and leave only
// their signs: the output is the same as that of the signs themselves (0 or -1) at the scale word that the variant
// takes unshifted. The standard complex bank takes a band by 2^(s - 8), the real-valued banks by 2^(s - 4), the
// low-delay complex bank its low band by 2^(s - 3) and its high band by 2^(s - 5), s = -6 - the band's word. The
// high band (from kx = 20) lies far below with the low band silent above the output scale (word -20, a left shift),
// or both lie far below. The low-delay banks take a flat prototype of 12000 here.
TEST(SbrQmf, BandsFarBelowTheOutputScaleLeaveOnlyTheirSigns) {
  struct Variant {
    bool lowDelay, complexValued;
    int16_t lowSignsWord, highSignsWord;
  };
  const std::vector<int16_t> flat(640, 12000);
  for (const Variant& variant : {Variant{false, true, -14, -14}, Variant{false, false, -10, -10},
                                 Variant{true, true, -9, -11}, Variant{true, false, -10, -10}})
    for (const bool bothFar : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "low delay " << variant.lowDelay << ", complex " << variant.complexValued
                                        << ", both far " << bothFar);
      AacDecSbrQmfSynthesisBank far, signs;
      AacDecSbrQmfScale farScale, signsScale;
      AacDecSbrQmfSynthesisInit(far, farScale, variant.lowDelay ? flat.data() : nullptr);
      AacDecSbrQmfSynthesisInit(signs, signsScale, variant.lowDelay ? flat.data() : nullptr);
      farScale.prevLowBand = farScale.lowBand = int16_t(bothFar ? 30 : -20);
      signsScale.prevLowBand = signsScale.lowBand = bothFar ? variant.lowSignsWord : int16_t(-20);
      farScale.highBand = 30, signsScale.highBand = variant.highSignsWord;
      constexpr int kx = 20;
      const int history = variant.lowDelay ? 0 : 6;
      std::vector<AacDecSbrQmfRow> rows(32), signRows(32);
      uint32_t seed = 23;
      for (size_t l = 0; l < rows.size(); ++l)
        for (int k = bothFar ? 0 : kx; k < 64; ++k) {
          seed = seed * 1664525u + 1013904223u;
          rows[l].re[k] = int32_t(seed), rows[l].im[k] = variant.complexValued ? int32_t(seed * 3) : 0;
          signRows[l].re[k] = rows[l].re[k] < 0 ? -1 : 0, signRows[l].im[k] = rows[l].im[k] < 0 ? -1 : 0;
        }
      std::vector<int16_t> out(32 * 64), expected(32 * 64);
      for (int frame = 0; frame < 2; ++frame) {
        AacDecSbrQmfSynthesis(far, farScale, {rows.data(), history, 32, 64, kx, false}, out.data(),
                              variant.complexValued);
        AacDecSbrQmfSynthesis(signs, signsScale, {signRows.data(), history, 32, 64, kx, false}, expected.data(),
                              variant.complexValued);
        EXPECT_EQ(out, expected) << frame;
      }
    }
}

}  // namespace
}  // namespace zkaudec::aac::sbr
