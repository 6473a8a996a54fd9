// DRA reconstruction: dequantisation, joint intensity, sum/difference, short-block order, the inverse MDCT,
// the window shapes, the overlap and the output.
#include "common/basic_op.h"
#include "common/const_math.h"
#include "common/fft_radix4_passes.h"
#include "common/transform.h"
#include "decoders/transform/dra/frame.h"
#include "decoders/transform/dra/tables/dra_tables.h"
#include "platform/dsp.h"

#include <algorithm>

namespace zkaudec::dra {
namespace {

using const_math::kPi;

// Turns the parsed indices of a frame into interleaved 16-bit samples. Both spectra are
// dequantised first, because the stereo steps that follow read and write the pair. Then one
// channel at a time is put in block order, transformed, windowed and added to the half frame kept
// from the previous call. The channels share one work area, so a channel's output must be finished
// before the next starts. The overlap and the last window type are what passes between frames.
constexpr int kJointReferenceStep = 57;
constexpr int32_t kJointScale = 24837;  // Q15

// The right shift that goes with a step's mantissa. From 10 on it falls by one every five steps:
// 57 gives 20 - 47 / 5 = 11. Step 115 has its own case, as the formula would give -1.
constexpr int StepShift(int k) { return k <= 2 ? 22 : k <= 9 ? 21 : k <= 114 ? 20 - (k - 10) / 5 : 0; }
static_assert(StepShift(110) == 0 && StepShift(10) == 20 && StepShift(114) == 0);

// 2 floor(x w / 2^16), wrapping.
inline int32_t P(int32_t x, int32_t w) { return WrapDouble(dsp::SmulWB(x, w)); }
// floor(x w / 2^14), wrapping.
inline int32_t P14(int32_t x, int32_t w) { return int32_t(uint32_t(uint64_t(int64_t(x) * w >> 14))); }
// These two sign-extend a half of a rotation word: 0xFFFF gives -1. The cosine is read from the
// low half and the negated sine from the high one.
inline int32_t Low(uint32_t word) { return int16_t(uint16_t(word)); }
inline int32_t High(uint32_t word) { return int16_t(uint16_t(word >> 16)); }
// The limit matters at 1.0: 32768 becomes 32767, where a plain conversion would turn it into
// -32768.
constexpr int16_t Q15(double x) { return int16_t(const_math::Limit(const_math::Round(x), -32768, 32767)); }

// A rising slope of L entries: 32768 sin(pi (k + 0.5) / 2L).
template <int L>
struct Slope {
  // Only the rising half is stored; a fall reads it backwards.
  int16_t values[L];
  constexpr Slope() : values{} {
    for (int k = 0; k < L; ++k) values[k] = Q15(32768 * const_math::Sin(kPi * (k + 0.5) / (2 * L)));
  }
};
constexpr Slope<1024> kLong;
constexpr Slope<128> kShort;
constexpr Slope<32> kBrief;

// Words (c, s) of scale x (cos t, -sin t), t = 2 pi (k + phase) / period.
template <int count>
struct Rotation {
  uint32_t words[count];
  constexpr Rotation(double phase, double period, double scale) : words{} {
    for (int k = 0; k < count; ++k) {
      const double t = 2 * kPi * (k + phase) / period;
      words[k] = FftTwiddleWord(Q15(scale * const_math::Cos(t)), Q15(-scale * const_math::Sin(t)));
    }
  }
};
// The post-rotation needs a gain of sqrt 2, which Q15 cannot hold. The words carry 1 / sqrt 2, or
// 23170, and P14 doubles the product: 23170 / 16384 is about 1.414.
constexpr double kInvSqrt2 = 0.70710678118654752440;
constexpr Rotation<512> kPre2048(0.25, 2048, 32768), kPost2048(0, 2048, 32768 * kInvSqrt2), kFft512(0, 512, 32768);
constexpr Rotation<64> kPre256(0.25, 256, 32768), kPost256(0, 256, 32768 * kInvSqrt2), kFft64(0, 64, 32768);

// In place on 2^log2 complex values stored as pairs; the reordering has to come before the passes.
void Fft(int32_t* data, int log2, const uint32_t* twiddles) {
  FftBitReverse(data, 1 << log2);
  FftBitReversed(data, uint32_t(log2), twiddles);
}

// y[from + i] x slope[i] for i < L (rise), or x slope[L - 1 - i] (fall).
template <int L>
void Shape(int32_t* y, int from, const Slope<L>& slope, bool rise) {
  for (int i = 0; i < L; ++i) y[from + i] = P(y[from + i], slope.values[rise ? i : L - 1 - i]);
}
void Zero(int32_t* y, int from, int to) { std::fill(y + from, y + to, 0); }

// Bins run on from band to band within a cluster. A band covers its width once per block of the
// cluster: width 4 and length 3 make 12 bins. Bins outside the coded bands stay 0 from the fill.
void DraDequantise(const DraFrameHeader& header, const DraChannel& ch, const std::array<int32_t, kBins>& q,
                   std::array<int32_t, kBins>& spectrum) {
  spectrum.fill(0);
  const DraBandWidths widths = DraBandWidthsOf(ch.isLong, header.rateIndex);
  for (int k = 0; k < ch.clusters; ++k) {
    int bin = ch.clusterStart[k];
    for (int j = 0; j < ch.bands[k]; ++j) {
      const int step = ch.stepIndex[k][j], shift = StepShift(step);
      for (int n = ch.clusterLength[k] * widths.widths[j]; n > 0; --n, ++bin) {
        // Escaped indices reach 2^24: the product is widened and saturated.
        const int64_t m = std::clamp<int64_t>(int64_t(kStepMantissa[step]) * q[bin] * 16, INT32_MIN, INT32_MAX);
        // The factor 16 above keeps four more fraction bits, and the net scale is 2^(5 - shift).
        // Shift 11 moves right by 10; shifts 1 and 0 move left by 0 and 1, so the result is
        // saturated again.
        spectrum[bin] = shift < 2 ? int32_t(std::clamp<int64_t>(m << (1 - shift), INT32_MIN, INT32_MAX))
                                  : int32_t(m >> (shift - 1));
      }
    }
  }
}

// Rebuilds the second channel from the first, from jicStartBand up, with a gain for each band of
// each cluster. The layout is the first channel's; only the gain steps come from the second.
void DraJointIntensity(const DraFrameHeader& header, std::array<std::array<int32_t, kBins>, 2>& spectrum) {
  const DraChannel& first = header.channel[0];
  const DraChannel& second = header.channel[1];
  const DraBandWidths widths = DraBandWidthsOf(first.isLong, header.rateIndex);
  const int start = header.jicStartBand;
  for (int k = 0; k < first.clusters; ++k) {
    // A first band at or past the first channel's last rebuilds nothing; otherwise the widths read below lie
    // within the channel's bands, which the width table holds.
    if (start >= first.bands[k]) continue;
    int below = 0;
    for (int j = 0; j < start; ++j) below += widths.widths[j];
    // The skipped bands count once per block: 10 bins below the start in a cluster of 2 blocks put
    // the first rebuilt bin 20 past the cluster's start.
    int bin = first.clusterStart[k] + first.clusterLength[k] * below;
    for (int j = start; j < first.bands[k]; ++j) {
      const int h = second.jointStep[k][j];
      const int32_t g = (kStepMantissa[h] * kJointScale) >> 15;
      // Relative to the reference step, whose shift is 11: step 57 gives -1, a doubling, and step
      // 0 gives 22 - 12 = 10, a right shift.
      const int t = StepShift(h) - StepShift(kJointReferenceStep) - 1;
      for (int n = first.clusterLength[k] * widths.widths[j]; n > 0; --n, ++bin) {
        const int32_t v = P(spectrum[0][bin], g);
        // The left shift goes through unsigned, so large values wrap instead of overflowing.
        spectrum[1][bin] = t < 0 ? int32_t(uint32_t(v) << -t) : v >> t;
      }
    }
  }
}

void DraSumDiff(const DraFrameHeader& header, std::array<std::array<int32_t, kBins>, 2>& spectrum) {
  const DraChannel& second = header.channel[1];
  const DraBandWidths widths = DraBandWidthsOf(second.isLong, header.rateIndex);
  for (int k = 0; k < second.clusters; ++k) {
    // The larger count is used because a band coded in one channel alone still has to reach both:
    // a = 100 and b = 0 give 100 and 100.
    int count = std::max(header.channel[0].bands[k], second.bands[k]);
    // Bands from the joint start up were rebuilt from the first channel and are not sum/difference
    // pairs; a start of 0 sets no limit.
    if (header.jicStartBand > 0 && header.jicStartBand < count) count = header.jicStartBand;
    // Keeps the width reads below within the row.
    count = std::min(count, widths.count);
    int bin = second.clusterStart[k];
    for (int j = 0; j < count; ++j) {
      const int n = second.clusterLength[k] * widths.widths[j];
      if (second.sumDiffOn[k][j]) {
        for (int i = bin; i < bin + n; ++i) {
          const int32_t a = spectrum[0][i], b = spectrum[1][i];
          // There is no halving: 5 and 3 become 8 and 2. Both inputs were read beforehand, since
          // the first store replaces one of them.
          spectrum[0][i] = WrapAdd(a, b), spectrum[1][i] = WrapSub(a, b);
        }
      }
      // Advances past bands with the flag off too, or later bands would be mixed at the wrong
      // bins.
      bin += n;
    }
  }
}

// Leaves 2048 windowed samples in work.time, the first half for this frame and the second for the
// next, and records the window type that the next frame's short blocks depend on.
void DraChannelSynthesis(const DraFrameHeader& header, const DraChannel& ch, uint8_t& previousWindow, DraWork& work) {
  int32_t* y = work.time.data();
  if (ch.isLong) {
    DraImdct(2048, work.ordered.data(), y, work);
    DraApplyWindow(ch.windowType, y);
    previousWindow = uint8_t(ch.windowType);
    return;
  }
  std::array<int, 8> types;
  DraAssignShortWindows(ch.windowType, previousWindow, ch, header.shortBlocks, types);
  // The short blocks are added in, so the buffer must start clear; samples 0 to 447 and 1600 to
  // 2047 get nothing else.
  Zero(y, 0, 2048);
  // Eight windows of 256, spaced 128 apart, then end at 448 + 896 + 256 = 1600, centred in the
  // 2048 samples.
  constexpr int kFirst = 448;
  for (int b = 0; b < 8; ++b) {
    DraImdct(256, work.ordered.data() + kShortBins * b, work.shortTime.data(), work);
    DraApplyWindow(types[b], work.shortTime.data());
    for (int k = 0; k < 256; ++k) {
      int32_t& sample = y[kFirst + kShortBins * b + k];
      sample = WrapAdd(sample, work.shortTime[k]);
    }
  }
  // The last block's type is kept, not the coded one, because its falling slope is what the next
  // frame meets.
  previousWindow = uint8_t(types[7]);
}

}  // namespace

// A row starts with its band count, followed by the widths. The rate index is used unchecked.
DraBandWidths DraBandWidthsOf(bool isLong, int rateIndex) {
  const uint16_t* row = isLong ? kLongBands[rateIndex] : kShortBands[rateIndex];
  return {row[0], row + 1};
}

// Makes n samples from n / 2 coefficients through a complex FFT of n / 4 points between two
// rotations. Sizes are 2048 and 256; any other n would get the tables for 256. It overwrites
// work.z and work.w, so neither may be the input or output.
void DraImdct(int n, const int32_t* x, int32_t* y, DraWork& work) {
  const int b = n / 2, quarter = n / 4;
  const bool large = n == 2048;
  const uint32_t* pre = large ? kPre2048.words : kPre256.words;
  const uint32_t* post = large ? kPost2048.words : kPost256.words;
  int32_t* z = work.z.data();
  int32_t* w = work.w.data();
  for (int i = 0; i < b / 2; ++i) {
    // Even coefficients from the front pair with odd ones from the back, so each is used once: for
    // 2048, x[0] with x[1023], then x[2] with x[1021].
    const int32_t u = x[2 * i], v = x[b - 1 - 2 * i];
    z[2 * i] = WrapSub(P(u, Low(pre[i])), P(v, High(pre[i])));
    z[2 * i + 1] = WrapAdd(P(u, High(pre[i])), P(v, Low(pre[i])));
  }
  Fft(z, large ? 9 : 6, large ? kFft512.words : kFft64.words);
  for (int i = 0; i < b / 2; ++i) {
    const int32_t r = z[2 * i], m = z[2 * i + 1];
    w[2 * i] = WrapSub(P14(r, Low(post[i])), P14(m, High(post[i])));
    w[b - 1 - 2 * i] = WrapSub(int32_t(0u - uint32_t(P14(r, High(post[i])))), P14(m, Low(post[i])));
  }
  (void)quarter;
  // Unfolds n / 2 values into n by symmetry: the first half is odd about its middle, the second
  // even. For 2048, y[0] = w[512] and y[1023] = -w[512], while y[1535] and y[1536] are both -w[0].
  for (int i = 0; i < b / 2; ++i) {
    const int32_t negative = int32_t(0u - uint32_t(w[i]));
    y[3 * b / 2 + i] = negative;
    y[3 * b / 2 - 1 - i] = negative;
    y[i] = w[b / 2 + i];
    y[b - 1 - i] = int32_t(0u - uint32_t(w[b / 2 + i]));
  }
}

// Types 0 to 8 need 2048 samples, the others 256. Samples that are neither shaped nor cleared pass
// at full weight. A fall lines up with the rise it overlaps in the next window: 1472 - 1024 = 448
// and 1520 - 1024 = 496 for long windows, 176 - 128 = 48 for short ones.
void DraApplyWindow(int type, int32_t* y) {
  switch (type) {
    case 0:
      Shape(y, 0, kLong, true), Shape(y, 1024, kLong, false);
      break;
    case 1:
      // Samples 1024 to 1471 stay as they are, ahead of a 128-sample fall.
      Shape(y, 0, kLong, true), Shape(y, 1472, kShort, false), Zero(y, 1600, 2048);
      break;
    case 2:
      Zero(y, 0, 448), Shape(y, 448, kShort, true), Shape(y, 1024, kLong, false);
      break;
    case 3:
      Zero(y, 0, 448), Shape(y, 448, kShort, true), Shape(y, 1472, kShort, false), Zero(y, 1600, 2048);
      break;
    case 4:
      Shape(y, 0, kLong, true), Shape(y, 1520, kBrief, false), Zero(y, 1552, 2048);
      break;
    case 5:
      Zero(y, 0, 496), Shape(y, 496, kBrief, true), Shape(y, 1024, kLong, false);
      break;
    case 6:
      Zero(y, 0, 496), Shape(y, 496, kBrief, true), Shape(y, 1520, kBrief, false), Zero(y, 1552, 2048);
      break;
    case 7:
      Zero(y, 0, 448), Shape(y, 448, kShort, true), Shape(y, 1520, kBrief, false), Zero(y, 1552, 2048);
      break;
    case 8:
      Zero(y, 0, 496), Shape(y, 496, kBrief, true), Shape(y, 1472, kShort, false), Zero(y, 1600, 2048);
      break;
    case 9:
      Shape(y, 0, kShort, true), Shape(y, 128, kShort, false);
      break;
    case 10:
      Shape(y, 0, kShort, true), Shape(y, 176, kBrief, false), Zero(y, 208, 256);
      break;
    case 11:
      // The narrowest short window: 32-sample slopes around a flat part from 80 to 175.
      Zero(y, 0, 48), Shape(y, 48, kBrief, true), Shape(y, 176, kBrief, false), Zero(y, 208, 256);
      break;
    default:
      Zero(y, 0, 48), Shape(y, 48, kBrief, true), Shape(y, 128, kShort, false);
      break;
  }
}

// Works out the window of each short block from the coded type c, the previous window p and the
// cluster starts, so that neighbouring slopes match. If c and p do not fit together, every block
// takes c.
void DraAssignShortWindows(int c, int p, const DraChannel& ch, int shortBlocks, std::array<int, 8>& types) {
  const int blocks = std::min(shortBlocks, 8);
  auto fail = [&] { types.fill(c); };
  int first;
  // The first block must rise as the previous window fell: the types listed here end in the
  // 128-sample slope, while 11, below, ends in the 32-sample one.
  if ((c == 9 || c == 10) && (p == 1 || p == 3 || p == 8 || p == 9 || p == 12)) {
    first = 9;
  } else if ((c == 9 || c == 10) && p == 11) {
    first = 12;
  } else if ((c == 11 || c == 12) && (p == 4 || p == 6 || p == 7 || p == 10 || p == 11)) {
    first = 11;
  } else {
    return fail();
  }
  types.fill(9);
  types[0] = first;
  // A cluster after the first begins with the narrow window: a start of 384 marks block 3.
  for (int k = 1; k < ch.clusters; ++k)
    if (ch.clusterStart[k] / kShortBins < blocks) types[ch.clusterStart[k] / kShortBins] = 11;
  if (types[0] == 11 && types[1] == 9) types[1] = 12;
  // Fits the neighbours of a narrow block to its 32-sample slopes: the one before must fall that
  // way, the one after rise that way. With eight blocks, a first type of 9 and a cluster at block
  // 3, the row becomes 9 9 10 11 12 9 9 9.
  for (int i = 1; i <= blocks - 2; ++i) {
    if (types[i] != 11) continue;
    if (types[i - 1] == 9)
      types[i - 1] = 10;
    else if (types[i - 1] == 12)
      types[i - 1] = 11;
    if (types[i + 1] == 9) types[i + 1] = 12;
  }
  int& last = types[blocks - 1];
  // Types 10 and 11 end in the 32-sample slope, so the last block must as well.
  const bool tailShort = c == 10 || c == 11;
  if (last == 9) {
    if (tailShort) last = 10;
  } else if (last == 11) {
    // The loop above stops one block short of the last, so the block before it is fitted here.
    if (types[blocks - 2] == 9)
      types[blocks - 2] = 10;
    else if (types[blocks - 2] == 12)
      types[blocks - 2] = 11;
  } else if (last == 12) {
    if (tailShort) last = 11;
  } else {
    return fail();
  }
}

// Rounds to nearest on division by 32, then saturates: a sum of 48 gives 2 and 47 gives 1. The sum
// is 64-bit so that two large terms cannot overflow.
int16_t DraOutputSample(int32_t overlap, int32_t y) { return Saturate16((int64_t(overlap) + y + 16) >> 5); }

void DraReconstruct(const DraFrameHeader& header, const std::array<std::array<int32_t, kBins>, 2>& indices,
                    DraHistory& history, DraWork& work, int16_t* out) {
  const int channels = header.normalChannels;
  for (int c = 0; c < channels; ++c) DraDequantise(header, header.channel[c], indices[c], work.spectrum[c]);
  // Joint intensity runs before sum/difference, which stops at the joint start band.
  if (channels == 2 && header.jointIntensity) DraJointIntensity(header, work.spectrum);
  if (channels == 2 && header.sumDiff) DraSumDiff(header, work.spectrum);
  for (int c = 0; c < channels; ++c) {
    const DraChannel& ch = header.channel[c];
    // Short blocks are coded interleaved within their cluster; a long frame keeps its order.
    if (ch.isLong) {
      work.ordered = work.spectrum[c];
    } else {
      for (int k = 0; k < ch.clusters; ++k) {
        // Bin j of block b lies at b + j * a from the cluster's start: with a = 2, the coded bins
        // 0, 1, 2, 3 are bin 0 of blocks 0 and 1, then bin 1 of both.
        const int a = ch.clusterLength[k], start = ch.clusterStart[k];
        for (int b = 0; b < a; ++b)
          for (int j = 0; j < kShortBins; ++j)
            work.ordered[start + kShortBins * b + j] = work.spectrum[c][start + b + j * a];
      }
    }
    DraChannelSynthesis(header, ch, history.previousWindow[c], work);
    auto& overlap = history.overlap[c];
    for (int k = 0; k < kBins; ++k) {
      // The stored half must be read before this pass replaces it with the new second half.
      const int16_t sample = DraOutputSample(overlap[k], work.time[k]);
      out[2 * k + c] = sample;
      // Mono is copied to the right channel, so the caller's buffer is filled whole.
      if (channels == 1) out[2 * k + 1] = sample;
      overlap[k] = work.time[kBins + k];
    }
  }
}

}  // namespace zkaudec::dra
