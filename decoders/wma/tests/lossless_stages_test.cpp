// The 9 Lossless engine's stages against their plain forms.
#include "decoders/wma/lossless.h"
#include "decoders/wma/state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace zkaudec::wma {
namespace {

int32_t Sign(int64_t v) { return (v > 0) - (v < 0); }

// The filter across two channels as plainly written: histories newest first, shifted one place per sample.
struct PlainCross {
  uint32_t order, shift;
  int16_t coefficient[2][2][kMaxCrossOrder];  // channel a's taps on channel b's past
  int16_t current;                            // channel 1's on channel 0's current output
  int32_t history[2][kMaxCrossOrder];
  int32_t limit = 32767;  // the largest output the history keeps: 16-bit or 24-bit samples
  void Step(int32_t& x0, int32_t& x1, bool coded0, bool coded1) {
    const int32_t residual[2] = {x0, x1};
    int32_t y[2];
    for (int a = 0; a < 2; ++a) {
      int64_t sum = shift > 0 ? 1 << (shift - 1) : 0;
      for (int b = 0; b < 2; ++b) {
        for (uint32_t k = 0; k < order; ++k) sum += int64_t(coefficient[a][b][k]) * history[b][k];
      }
      if (a == 1) sum += int64_t(current) * y[0];
      y[a] =
          (a == 0 ? coded0 : coded1) ? int32_t(uint32_t(residual[a]) + uint32_t(int32_t(uint32_t(sum)) >> shift)) : 0;
    }
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) {
        for (uint32_t k = 0; k < order; ++k) {
          coefficient[a][b][k] = int16_t(coefficient[a][b][k] + Sign(residual[a]) * Sign(history[b][k]));
        }
      }
    }
    current = int16_t(current + Sign(residual[1]) * Sign(y[0]));
    for (int b = 0; b < 2; ++b) {
      for (uint32_t k = order; k-- > 1;) history[b][k] = history[b][k - 1];
      history[b][0] = std::clamp(y[b], -limit - 1, limit);
    }
    x0 = y[0];
    x1 = y[1];
  }
};

TEST(WmaLosslessStages, CrossFilterOfTwoChannelsMatchesThePlainForm) {
  // Every order, from any place in the ring, over subframes of lengths that do and do not fill the window,
  // with coefficients that wrap, outputs that clip, and a channel left uncoded; channels 0 and 2 of three, of 16-bit
  // and of 24-bit samples. Asked for the two-channel step, the filter's outputs come out stepped, whether it took
  // the step or left it.
  std::mt19937 random(11);
  const struct {
    bool coded0, coded1, step;
  } codings[] = {{true, true, false}, {true, true, true}, {true, false, false}, {false, true, true}};
  for (int32_t bits : {16, 24}) {
    for (uint32_t order = 2; order <= kMaxCrossOrder; order += 2) {
      for (const auto coding : codings) {
        for (uint32_t position = 0; position <= order; position += order / 2) {
          WmaDecState s = {};
          s.channels = 3;
          s.bitsPerSample = bits;
          WmaDecLosslessEngine e = {};
          e.channel = MakeArrayOnHeap<WmaDecLosslessChannel>(3);
          ASSERT_NE(e.channel, nullptr);
          std::vector<int32_t> samples[3];
          for (auto& x : samples) x.resize(200);
          for (uint32_t c = 0; c < 3; ++c) e.channel[c].samples = samples[c].data();
          e.channel[0].coded = coding.coded0;
          e.channel[2].coded = coding.coded1;
          e.crossOrder = order;
          e.crossShift = 9;
          e.crossPosition = position;
          PlainCross plain = {order, 9, {}, int16_t(random()), {}, bits == 16 ? 32767 : 8388607};
          e.currentCoefficient[2][0] = plain.current;
          for (uint32_t a = 0; a < 2; ++a) {
            for (uint32_t b = 0; b < 2; ++b) {
              for (uint32_t k = 0; k < order; ++k) {
                plain.coefficient[a][b][k] = int16_t(k == 0 ? 32767 - a : random());
                e.crossCoefficient[2 * a][2 * b][k] = plain.coefficient[a][b][k];
              }
            }
            for (uint32_t k = 0; k < order; ++k) {
              plain.history[a][k] = int32_t(random() % 65536) - 32768;
              e.crossHistory[2 * a][position + k] = plain.history[a][k];
              e.crossSign[2 * a][position + k] = int16_t(Sign(plain.history[a][k]));
            }
          }
          uint32_t start = 0;
          for (uint32_t length : {1u, order + 1, 3u, 61u, order}) {
            std::vector<int32_t> expected[2];
            for (uint32_t c = 0; c < 3; c += 2) {
              const bool coded = c == 0 ? coding.coded0 : coding.coded1;
              for (uint32_t j = start; j < start + length; ++j) {
                const int32_t big = random() % 8 == 0 ? (bits == 16 ? 40000 : 9000000) : 3000;
                samples[c][j] = coded ? int32_t(random() % (2 * big + 1)) - big : 0;
              }
            }
            samples[1].assign(samples[1].size(), 7);
            for (uint32_t j = start; j < start + length; ++j) {
              int32_t x0 = samples[0][j], x1 = samples[2][j];
              plain.Step(x0, x1, coding.coded0, coding.coded1);
              if (coding.step) x0 -= x1 >> 1, x1 += x0;
              expected[0].push_back(x0);
              expected[1].push_back(x1);
            }
            if (!WmaDecLosslessCrossFilter(s, e, WmaDecTile{start, length, 0b101}, coding.step) && coding.step) {
              for (uint32_t j = start; j < start + length; ++j)
                samples[0][j] -= samples[2][j] >> 1, samples[2][j] += samples[0][j];
            }
            for (uint32_t c = 0; c < 3; c += 2) {
              const std::vector<int32_t> got(samples[c].begin() + start, samples[c].begin() + start + length);
              EXPECT_EQ(got, expected[c / 2]) << bits << " " << order << " " << position << " " << length << " " << c;
            }
            EXPECT_EQ(samples[1], std::vector<int32_t>(samples[1].size(), 7));
            start += length;
          }
        }
      }
    }
  }
}

TEST(WmaLosslessStages, PrefilterKeepsItsLastFourOutputsForTheNextSet) {
  // Subframes shorter and longer than the history, with tap counts that change between them as a refused set's
  // may: each set reads the outputs that came before it, whichever set made them.
  std::mt19937 random(13);
  WmaDecLosslessEngine e = {};
  WmaDecLosslessChannel ch = {};
  e.prefilterShift = 6;
  for (uint32_t k = 0; k < kMaxPrefilterOrder; ++k) {
    e.prefilterCoefficient[k] = int32_t(random() % 16) + 1;
    ch.prefilterHistory[k] = int32_t(random() % 20001) - 10000;
  }
  int32_t plain[kMaxPrefilterOrder];
  std::copy(ch.prefilterHistory, ch.prefilterHistory + kMaxPrefilterOrder, plain);
  const struct { uint32_t count, length; } subframes[] = {{1, 2}, {1, 1}, {4, 3}, {2, 7}, {4, 1}, {3, 5}, {4, 4}};
  for (const auto sub : subframes) {
    e.prefilterCount = sub.count;
    std::vector<int32_t> x(sub.length), expected(sub.length);
    for (uint32_t j = 0; j < sub.length; ++j) {
      x[j] = int32_t(random() % 2001) - 1000;
      int32_t sum = 0;
      for (uint32_t k = 0; k < sub.count; ++k) sum += plain[k] * e.prefilterCoefficient[k];
      expected[j] = x[j] + (sum >> 6);
      std::copy_backward(plain, plain + kMaxPrefilterOrder - 1, plain + kMaxPrefilterOrder);
      plain[0] = expected[j];
    }
    WmaDecLosslessPrefilter(e, ch, x.data(), sub.length);
    EXPECT_EQ(x, expected) << sub.count << " " << sub.length;
    EXPECT_TRUE(std::equal(plain, plain + kMaxPrefilterOrder, ch.prefilterHistory)) << sub.count << " " << sub.length;
  }
}

}  // namespace
}  // namespace zkaudec::wma
