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

}  // namespace
}  // namespace zkaudec::aac::testing
