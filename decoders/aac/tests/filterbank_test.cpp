// The window sequences that switch between long and short blocks against the standard's windows and the inverse
// transform in doubles, for the 1024-line frame (whose LONG_START and LONG_STOP run fused with the transform) and
// the 960-line one.
#include "decoders/aac/filterbank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zkaudec::aac::testing {
namespace {

// The inverse transform of `len` lines at output i (of 2 len), in the decoder's units: 8 times the standard's
// value over the length.
double Imdct(const int32_t* x, int len, int i) {
  double sum = 0;
  for (int k = 0; k < len; ++k)
    if (x[k]) sum += double(x[k]) / len * std::cos(M_PI / len * (i + 0.5 + len / 2.0) * (k + 0.5));
  return sum;
}

// Value i of the rising half of the sine window of `len`.
double Sine(int len, int i) { return std::sin(M_PI * (i + 0.5) / (2 * len)); }

// The rising half of the Kaiser-Bessel-derived window of `len` (alpha 4): the root of the running sum of the
// Kaiser window over its whole sum.
std::vector<double> Kbd(int len) {
  const auto bessel = [](double x) {  // I0 by its series
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) term *= (x / (2 * k)) * (x / (2 * k)), sum += term;
    return sum;
  };
  std::vector<double> running(static_cast<size_t>(len) + 1);
  double total = 0;
  for (int j = 0; j <= len; ++j) {
    const double r = 2.0 * j / len - 1;
    total += bessel(M_PI * 4 * std::sqrt(1 - r * r));
    running[size_t(j)] = total;
  }
  std::vector<double> window(static_cast<size_t>(len));
  for (int i = 0; i < len; ++i) window[size_t(i)] = std::sqrt(running[size_t(i)] / total);
  return window;
}

// The 2N windowed output samples of one frame, in PCM units. LONG_START: the long rise, N/2 - N/16 ones, the short
// fall, zeros; LONG_STOP the mirror image; EIGHT_SHORT eight short windows from 7N/16 on, each N/8 after the last.
std::vector<double> Windowed(int n, int sequence, const std::vector<int32_t>& spectrum) {
  const int s = n / 8, q = 7 * n / 16;
  std::vector<double> out(size_t(2 * n), 0);
  if (sequence == kEightShort) {
    for (int w = 0; w < 8; ++w)
      for (int i = 0; i < 2 * s; ++i) {
        const double window = i < s ? Sine(s, i) : Sine(s, 2 * s - 1 - i);
        const int at = q + w * s + i;
        out[size_t(at)] += Imdct(spectrum.data() + w * s, s, i) * window / 8;
      }
    return out;
  }
  for (int i = 0; i < 2 * n; ++i) {
    const int j = i - n;
    double window;
    if (i < n) {
      window = sequence != kLongStop ? Sine(n, i) : i < q ? 0 : i < q + s ? Sine(s, i - q) : 1;
    } else {
      window = sequence != kLongStart ? Sine(n, n - 1 - j) : j < q ? 1 : j < q + s ? Sine(s, s - 1 - (j - q)) : 0;
    }
    out[size_t(i)] = Imdct(spectrum.data(), n, i) * window / 8;
  }
  return out;
}

// A frame of each switching sequence after an overlap of its own: its PCM is the old overlap plus the first half
// of the windowed output; a silent frame after it outputs the second half, the overlap it kept.
TEST(AacFilterBank, SwitchingSequencesAreTheWindowedTransforms) {
  for (const int n : {1024, 960}) {
    for (const int sequence : {kLongStart, kLongStop, kEightShort}) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " sequence " << sequence);
      const int s = n / 8;
      std::vector<int32_t> overlap(static_cast<size_t>(n)), spectrum(size_t(n), 0), work(size_t(2 * n)),
          scratch(size_t(3 * n));
      for (int i = 0; i < n; ++i) overlap[size_t(i)] = int32_t(std::lround(8 * 3000 * std::sin(0.013 * i)));
      const std::vector<int32_t> before = overlap;
      if (sequence == kEightShort) {
        for (int w = 0; w < 8; ++w) {
          const int line = w * s + w + 1;
          spectrum[size_t(line)] = (w % 2 ? -1 : 1) * (1 << 23);
        }
      } else {
        spectrum[7] = 1 << 26, spectrum[300] = -(1 << 25);
      }
      const std::vector<double> expected = Windowed(n, sequence, spectrum);
      AacDecFilterBankChannel state{overlap.data(), 0};
      std::vector<int16_t> pcm(static_cast<size_t>(n));
      AacDecFilterBank(state, spectrum.data(), sequence, 0, pcm.data(), n, false, work.data(), scratch.data(), nullptr);
      double worst = 0;
      for (int i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(pcm[size_t(i)] - (before[size_t(i)] / 8.0 + expected[size_t(i)])));
      EXPECT_LT(worst, 3);
      std::vector<int32_t> silence(size_t(n), 0);
      AacDecFilterBank(state, silence.data(), kOnlyLong, 0, pcm.data(), n, false, work.data(), scratch.data(), nullptr);
      worst = 0;
      for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(pcm[size_t(i)] - expected[size_t(n) + size_t(i)]));
      EXPECT_LT(worst, 3);
    }
  }
}

// A frame of the KBD shape after one of the sine shape still rises with the sine window: its PCM up to the first
// sample that the new shape's fall reaches (N, or 9N/16 for EIGHT_SHORT, whose later short windows fall with it)
// matches the sine model, and the shape is kept for the next frame; the long fall of ONLY_LONG and LONG_STOP is
// the KBD window's.
TEST(AacFilterBank, TheRisingWindowKeepsTheShapeOfTheFrameBefore) {
  for (const int n : {1024, 960}) {
    for (const int sequence : {kOnlyLong, kLongStart, kEightShort, kLongStop}) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " sequence " << sequence);
      const int s = n / 8, q = 7 * n / 16;
      std::vector<int32_t> overlap(static_cast<size_t>(n), 0), spectrum(static_cast<size_t>(n), 0);
      std::vector<int32_t> work(size_t(2 * n)), scratch(size_t(3 * n));
      if (sequence == kEightShort) {
        spectrum[3] = 1 << 23;
      } else {
        spectrum[7] = 1 << 26;
      }
      const std::vector<double> expected = Windowed(n, sequence, spectrum);
      AacDecFilterBankChannel state{overlap.data(), 0};
      std::vector<int16_t> pcm(static_cast<size_t>(n));
      AacDecFilterBank(state, spectrum.data(), sequence, 1, pcm.data(), n, false, work.data(), scratch.data(), nullptr);
      const int end = sequence == kEightShort ? q + s : n;
      double worst = 0;
      for (int i = 0; i < end; ++i) worst = std::max(worst, std::fabs(pcm[size_t(i)] - expected[size_t(i)]));
      EXPECT_LT(worst, 3);
      EXPECT_EQ(state.previousShape, 1);
      if (sequence != kOnlyLong && sequence != kLongStop) continue;
      // Its long fall is the KBD window's: a silent frame outputs the kept half.
      std::vector<int32_t> silence(static_cast<size_t>(n), 0);
      AacDecFilterBank(state, silence.data(), kOnlyLong, 1, pcm.data(), n, false, work.data(), scratch.data(), nullptr);
      worst = 0;
      const std::vector<double> kbd = Kbd(n);
      for (int i = 0; i < n; ++i) {
        const double fall = kbd[size_t(n - 1 - i)] / Sine(n, n - 1 - i);  // the model's sine fall replaced
        worst = std::max(worst, std::fabs(pcm[size_t(i)] - expected[size_t(n) + size_t(i)] * fall));
      }
      EXPECT_LT(worst, 3);
    }
  }
}

}  // namespace
}  // namespace zkaudec::aac::testing
