#include "decoders/aac/sbr/qmf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "decoders/aac/sbr/tables.h"

namespace zkaudec::aac::sbr {
namespace {

constexpr double kPi = 3.14159265358979323846;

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

// Analysis and synthesis with nothing in between give the input back at unit gain, at either output rate.
TEST(SbrQmf, RoundTripKeepsAmplitude) {
  struct Variant {
    bool complexValued;
    int bands;
  };
  for (const Variant variant : {Variant{true, 64}, Variant{false, 64}, Variant{true, 32}, Variant{false, 32}}) {
    SCOPED_TRACE(testing::Message() << "complex " << variant.complexValued << " bands " << variant.bands);
    const int frames = 6, slots = 32;
    const std::vector<int16_t> in = Sine(frames * 1024, 1024.0 / 37, 8000);
    AacDecSbrQmfAnalysisBank analysis{};
    AacDecSbrQmfSynthesisBank synthesis{};
    std::vector<AacDecSbrQmfRow> rows(slots);
    std::vector<int16_t> out(size_t(frames) * slots * variant.bands);
    for (int f = 0; f < frames; ++f) {
      AacDecSbrQmfAnalysis(analysis, in.data() + 1024 * f, slots, rows.data(), variant.complexValued);
      AacDecSbrQmfSynthesis(synthesis, rows.data(), slots, variant.bands,
                            out.data() + size_t(f) * slots * variant.bands, variant.complexValued);
    }
    const int perFrame = slots * variant.bands;
    EXPECT_NEAR(Amplitude(out.data() + 2 * perFrame, 3 * perFrame) / 8000, 1.0, 0.002);
  }
}

// Bands of both analyses follow the standard's closed forms computed in double precision.
TEST(SbrQmf, AnalysisMatchesClosedForm) {
  for (const bool complexValued : {true, false}) {
    SCOPED_TRACE(complexValued ? "complex" : "real");
    const std::vector<int16_t> in = Sine(2048, 61.3, 12000);
    AacDecSbrQmfAnalysisBank analysis{};
    std::vector<AacDecSbrQmfRow> rows(32);
    AacDecSbrQmfAnalysis(analysis, in.data(), 32, rows.data(), complexValued);
    AacDecSbrQmfAnalysis(analysis, in.data() + 1024, 32, rows.data(), complexValued);
    double worst = 0, largest = 0;
    for (int l = 0; l < 32; l += 5) {  // slot 0 windows 288 samples of the frame before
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
        largest = std::max({largest, std::fabs(re), std::fabs(im)});
        worst = std::max({worst, std::fabs(rows[l].re[k] / 256.0 - re), std::fabs(rows[l].im[k] / 256.0 - im)});
      }
    }
    EXPECT_LT(worst, 1e-4 * largest);
  }
}

// A loud full-band slot saturates the output instead of wrapping.
TEST(SbrQmf, SynthesisSaturates) {
  AacDecSbrQmfSynthesisBank synthesis{};
  std::vector<AacDecSbrQmfRow> rows(32);
  for (auto& row : rows)
    for (int k = 0; k < 64; ++k) row.re[k] = (k & 1 ? -1 : 1) * (1 << 29), row.im[k] = 0;
  std::vector<int16_t> out(32 * 64);
  AacDecSbrQmfSynthesis(synthesis, rows.data(), 32, 64, out.data(), true);
  int extremes = 0;
  for (int16_t s : out) extremes += s == 32767 || s == -32768;
  EXPECT_GT(extremes, 0);
}

}  // namespace
}  // namespace zkaudec::aac::sbr
