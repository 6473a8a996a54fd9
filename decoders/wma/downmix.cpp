/*
 * Builds the Q14 gains that carry one speaker layout to another, and adds a channel at a given
 * gain into 16-bit output. The gains are first worked out in floating point over the speakers
 * other than the low-frequency one, then converted with the low-frequency row and column put back
 * in. Mixing accumulates, so the output must hold its starting values, such as zeros, before the
 * first channel is added, and each pair of input and output channels takes its own call.
 */
#include "decoders/wma/downmix.h"

#include "common/basic_op.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace zkaudec::wma {
namespace {

constexpr uint32_t kLfeBit = 3;
constexpr uint32_t kKnownSpeakers = 0x7FF;
// Speaker angles in degrees by mask bit; the low-frequency channel is never panned.
constexpr int kAngle[11] = {330, 30, 0, 0, 225, 135, 345, 15, 180, 250, 110};

using Working = float[kMaxChannels][kMaxChannels];

// The two arrays run in parallel: after sorting by angle, `index` still leads back to the
// speaker's row or column in the working matrix.
struct Speakers {
  uint32_t count = 0;
  int angle[kMaxChannels] = {};
  uint32_t index[kMaxChannels] = {};  // position among the mask's channels other than the low-frequency one
};

// The channels of a mask without the low-frequency one, sorted by angle (neighbours exchanged, so stable).
Speakers SortedSpeakers(uint32_t mask) {
  Speakers s;
  for (uint32_t bit = 0; bit < 11; ++bit) {
    if ((mask >> bit & 1) == 0 || bit == kLfeBit) continue;
    s.angle[s.count] = kAngle[bit];
    s.index[s.count] = s.count;
    ++s.count;
  }
  // Mask 0x3 starts as angles 330, 30 with indices 0, 1 and ends as 30, 330 with indices 1, 0.
  for (uint32_t pass = 0; pass + 1 < s.count; ++pass) {
    for (uint32_t k = 0; k + 1 < s.count - pass; ++k) {
      if (s.angle[k] > s.angle[k + 1]) {
        std::swap(s.angle[k], s.angle[k + 1]);
        std::swap(s.index[k], s.index[k + 1]);
      }
    }
  }
  return s;
}

// Sets the diagonal only, so the rest of the matrix must already be zero.
void Identity(Working& w) {
  for (uint32_t k = 0; k < kMaxChannels; ++k) w[k][k] = 1.0f;
}

// Gains over the channels other than the low-frequency one, each row normalised to a largest sum of 1.
void WmaDecPanMatrix(uint32_t inputMask, uint32_t outputMask, Working& w) {
  const uint32_t in = inputMask & ~(1u << kLfeBit), out = outputMask & ~(1u << kLfeBit);
  // These two layouts differ only in the angles of their surround pair, so channels pass straight
  // through; panning would smear each surround over two speakers.
  if (std::popcount(in) == 5 && std::popcount(out) == 5 &&
      ((in == 0x607 && out == 0x37) || (in == 0x37 && out == 0x607))) {
    Identity(w);
    return;
  }
  const Speakers inputs = SortedSpeakers(in), outputs = SortedSpeakers(out);
  const uint32_t o = outputs.count;
  int gap[kMaxChannels];
  for (uint32_t k = 0; k + 1 < o; ++k) gap[k] = outputs.angle[k + 1] - outputs.angle[k];
  // The last gap closes the circle. For stereo at 30 and 330 degrees it is 60, so a centre at 0
  // lies 30 degrees into it, phi is 45 degrees and both sides get 0.707.
  gap[o - 1] = outputs.angle[0] - outputs.angle[o - 1] + 360;
  const float pi = 4.0f * std::atan(1.0f);
  for (uint32_t n = 0; n < inputs.count; ++n) {
    const uint32_t column = inputs.index[n];
    const int theta = inputs.angle[n];
    if (o == 1) {
      w[outputs.index[0]][column] = 1.0f;
      continue;
    }
    uint32_t i = 0;
    while (i < o && outputs.angle[i] < theta) ++i;
    if (theta <= outputs.angle[0] || theta > outputs.angle[o - 1]) i = 0;
    const uint32_t d = i == 0 ? o - 1 : i - 1;
    int e = theta - outputs.angle[d];
    while (e < 0) e += 360;
    const float phi = (float(e) / float(gap[d])) * pi * 0.5f;
    // Cosine and sine keep the summed power at 1; the clamp removes the tiny negative value that
    // rounding gives near 90 degrees.
    w[outputs.index[d]][column] = std::max(std::cos(phi), 0.0f);
    w[outputs.index[i]][column] = std::max(std::sin(phi), 0.0f);
  }
  float largest = 0;
  for (uint32_t r = 0; r < kMaxChannels; ++r) {
    float sum = 0;
    for (uint32_t c = 0; c < kMaxChannels; ++c) sum += w[r][c];
    largest = std::max(largest, sum);
  }
  if (largest <= 0) {
    std::memset(w, 0, sizeof(Working));
    Identity(w);
    return;
  }
  // One scale for all rows keeps the balance between outputs. Left, right and centre into stereo
  // sum to 1.707 per row, giving 0.586 and 0.414 after rounding to thousandths.
  const float scale = 1.0f / largest;
  for (auto& row : w) {
    for (float& g : row) g = float(std::lround(g * scale * 1000.0f)) * 0.001f;
  }
}

// Position of the low-frequency channel among a mask's channels, or -1.
int LfePosition(uint32_t mask) {
  if ((mask >> kLfeBit & 1) == 0) return -1;
  return std::popcount(mask & ((1u << kLfeBit) - 1));
}

}  // namespace

int16_t WmaDecQ14(float x) {
  const float y = 16384.0f * x;
  if (y > 16383.0f) return 16383;
  if (y < -16384.0f) return -16384;
  return int16_t(y);
}

void WmaDecDownmixMatrix(uint32_t inputMask, uint32_t inputChannels, uint32_t outputMask, uint32_t outputChannels,
                         WmaDecMixMatrix& matrix) {
  std::memset(matrix, 0, sizeof(WmaDecMixMatrix));
  const uint32_t lfe = 1u << kLfeBit;
  // The masks allow eleven speakers but the arrays hold eight, so the count checks also keep the
  // indexing in bounds.
  const bool valid = (inputMask & ~kKnownSpeakers) == 0 && (outputMask & ~kKnownSpeakers) == 0 &&
                     uint32_t(std::popcount(inputMask)) == inputChannels &&
                     uint32_t(std::popcount(outputMask)) == outputChannels && (inputMask & ~lfe) != 0 &&
                     (outputMask & ~lfe) != 0 && inputChannels <= kMaxChannels && outputChannels <= kMaxChannels;
  if (!valid) {
    for (uint32_t k = 0; k < kMaxChannels; ++k) matrix[k][k] = kUnityGain;
    return;
  }
  Working w = {};
  WmaDecPanMatrix(inputMask, outputMask, w);
  const int h = LfePosition(outputMask), l = LfePosition(inputMask);
  // Working rows and columns skip the low-frequency channels; `Row` and `Column` map back.
  auto row = [h](uint32_t r) { return h >= 0 && int(r) > h ? r - 1 : r; };
  auto column = [l](uint32_t c) { return l >= 0 && int(c) > l ? c - 1 : c; };
  const float o = float(outputChannels);
  for (uint32_t r = 0; r < outputChannels; ++r) {
    for (uint32_t c = 0; c < inputChannels; ++c) {
      const bool lfeRow = int(r) == h, lfeColumn = int(c) == l;
      if (lfeRow || lfeColumn) {
        if (lfeRow && lfeColumn) {
          matrix[r][c] = WmaDecQ14(1.0f);
        } else if (lfeColumn && h < 0) {
          // Without a low-frequency output, that channel is spread over all the others: for stereo
          // 0.2 / 2.2, or 1489 in Q14. The other gains shrink by 2 / 2.2, so a row still sums to
          // at most about 1.
          matrix[r][c] = WmaDecQ14(0.2f / (o + 0.2f));
        }
        continue;
      }
      const float gain = w[row(r)][column(c)];
      matrix[r][c] = l >= 0 && h < 0 ? WmaDecQ14(o * gain / (o + 0.2f)) : WmaDecQ14(gain);
    }
  }
}

void WmaDecMixAdd(int16_t* out, const int32_t* samples, uint32_t length, int16_t gain, uint32_t stride, int shift,
                  uint32_t lead, uint32_t trail) {
  // The second test also keeps `length - trail` from wrapping below zero.
  if (gain == 0 || lead + trail >= length) return;
  for (uint32_t k = lead; k < length - trail; ++k, out += stride) {
    const int32_t x = samples[k] >> shift;
    // A gain of 0x4000 adds the sample unchanged, whereas 16383 turns 16384 into 16383.
    const int32_t y = gain == 0x4000 ? *out + x : *out + (int32_t(uint32_t(x) * uint32_t(int32_t(gain))) >> 14);
    *out = Saturate16(y);
  }
}

}  // namespace zkaudec::wma
