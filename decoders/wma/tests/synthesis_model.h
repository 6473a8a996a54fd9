// The synthesis of the transform engines in double precision, for their tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zkaudec::wma::test {

// The synthesis in double precision: each block's IMDCT (2M samples centred on its M), windowed by sines over
// the overlaps with its neighbours and flat between, summed; in PCM units.
struct SynthesisModel {
  std::vector<uint32_t> lengths;
  std::vector<std::vector<double>> coefficients;  // per block, `length` values in PCM units
  uint32_t firstPrevious;
  int64_t lead;  // where the first block starts

  int64_t Start(size_t j) const {
    int64_t s = lead;
    for (size_t i = 0; i < j; ++i) s += lengths[i];
    return s;
  }
  double Window(size_t j, int64_t p) const {
    const int64_t s = Start(j), m = lengths[j];
    const int64_t left = std::min<int64_t>(j == 0 ? firstPrevious : lengths[j - 1], m) / 2;
    const int64_t right = j + 1 < lengths.size() ? std::min<int64_t>(m, lengths[j + 1]) / 2 : 0;
    const double quarter = std::numbers::pi / 2;
    if (p < s - left) return 0;
    if (p < s + left) return std::sin(quarter * (double(p - (s - left)) + 0.5) / double(2 * left));
    if (right == 0 || p < s + m - right) return 1;
    if (p < s + m + right) return std::cos(quarter * (double(p - (s + m - right)) + 0.5) / double(2 * right));
    return 0;
  }
  double Expected(int64_t p) const {
    double sum = 0;
    for (size_t j = 0; j < lengths.size(); ++j) {
      const int64_t m = lengths[j], n = p - (Start(j) - m / 2);
      if (n < 0 || n >= 2 * m) continue;
      const double w = Window(j, p);
      if (w == 0) continue;
      double y = 0;
      for (int64_t k = 0; k < m; ++k) {
        if (coefficients[j][k] == 0) continue;
        y += coefficients[j][k] *
             std::cos(std::numbers::pi / double(m) * (double(n) + 0.5 + double(m) / 2) * (double(k) + 0.5));
      }
      sum += w * 2 * y / double(m);
    }
    return -sum;
  }
};

}  // namespace zkaudec::wma::test
