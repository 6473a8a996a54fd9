// Frequency band tables, patches and limiter bands of an SBR element.
#include <algorithm>

#include "common/basic_op.h"
#include "decoders/aac/sbr/frame_data.h"
#include "decoders/aac/sbr/tables.h"

namespace zkaudec::aac::sbr {
namespace {

// Derives the band borders of an SBR element from its header fields and the output rate, with no
// border above 64. AacDecSbrDerivedTables must succeed first: it builds the master borders and
// picks the high, low and noise tables out of them. AacDecSbrBuildPatches then plans, from those
// borders, which low bands are copied into the range from kx to end. AacDecSbrLimiterTable comes
// last because it mixes low borders with patch starts. The steps share state only through
// AacDecSbrFreqTables, which a failing call may leave partly written.
struct AacDecSbrRateRow {
  int rate;
  uint8_t start[16];  // k0 by bs_start_freq
  int stopMin;
  int goal;  // the band that patches aim at
};

constexpr AacDecSbrRateRow kRates[] = {
    {16000, {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}, 48, 64},
    {22050, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 28, 30}, 35, 64},
    {24000, {11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 27, 29, 32}, 32, 64},
    {32000, {10, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 27, 29, 32}, 32, 64},
    {44100, {8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 23, 25, 28, 32}, 23, 46},
    {48000, {7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 27, 31}, 21, 43},
    {64000, {6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 21, 23, 26, 30}, 20, 32},
    {88200, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 18, 20, 23, 27, 31}, 15, 23},
    {96000, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 18, 20, 23, 27, 31}, 13, 21},
};

// Only an exact rate matches; for any other the null result makes both the table and the patch
// builder fail.
const AacDecSbrRateRow* AacDecSbrRateRowOf(int rate) {
  for (const AacDecSbrRateRow& row : kRates)
    if (row.rate == rate) return &row;
  return nullptr;
}

int AacDecSbrLog2Diff(int a, int b) { return kLog2Q12[b] - kLog2Q12[a]; }

// n band widths that split a to b geometrically, the top band last.
void AacDecSbrGeometricWidths(int* out, int a, int b, int n) {
  // Searches for the ratio d that takes b down to a in n multiplications. The step halves only
  // when the direction changes, so the search first walks, then bisects, and stops when the step
  // reaches zero or after 101 rounds.
  int32_t d = 0x3F000000, step = 0x20000000;
  bool up = true;
  for (int i = 0; i < 101 && step > 0; ++i) {
    int32_t e = b << 24;
    for (int k = 0; k < n; ++k) e = BasicOpLMult(static_cast<int16_t>(e >> 16), static_cast<int16_t>(d >> 16));
    if (e < (a << 24)) {
      if (!up) step >>= 1;
      d = BasicOpLAddSat(d, step);
      up = true;
    } else {
      if (up) step >>= 1;
      d = BasicOpLSubSat(d, step);
      up = false;
    }
  }
  const int16_t r = static_cast<int16_t>(d >> 16);
  // The band number sits in the top byte, so b must stay below 128; adding 0x800000 before the
  // shift rounds each border to the nearest band. Neighbouring borders may round to the same value
  // and give a zero width, which callers have to reject.
  int32_t x = b << 24;
  int previous = b;
  for (int k = n - 1; k >= 0; --k) {
    x = BasicOpLMult(static_cast<int16_t>(x >> 16), r);
    const int v = BasicOpLAddSat(x, 0x800000) >> 24;
    out[k] = previous - v;
    previous = v;
  }
}

// Rounds to an even number of bands. A log difference of 4096 (one octave) with 24576 gives d =
// 3072, which is 12 in units of 256; with 20480 it gives 10. Warping scales d by 25200/32768,
// about 1/1.3, for fewer and wider bands.
int AacDecSbrNumBands(int bandsQ11, int a, int b, bool warp) {
  int d = BasicOpMult(static_cast<int16_t>(AacDecSbrLog2Diff(a, b)), static_cast<int16_t>(bandsQ11));
  if (warp) d = BasicOpMult(static_cast<int16_t>(d), 25200);
  return 2 * (((d + 256) & ~0x100) >> 9);
}

Result AacDecSbrMasterTable(AacDecSbrFreqTables& t, const AacDecSbrHeader& h, const AacDecSbrRateRow& row) {
  const int k0 = row.start[h.startFreq];
  int k2;
  // Values 14 and 15 tie the stop band to k0 as its double or triple. Smaller ones start at
  // stopMin and add that many of the 13 sorted widths, so 0 yields stopMin itself.
  if (h.stopFreq >= 14) {
    k2 = (h.stopFreq == 14 ? 2 : 3) * k0;
  } else {
    int widths[13];
    AacDecSbrGeometricWidths(widths, row.stopMin, 64, 13);
    std::sort(widths, widths + 13);
    k2 = row.stopMin;
    for (int i = 0; i < h.stopFreq; ++i) k2 += widths[i];
  }
  k2 = std::min(k2, 64);
  // The permitted span shrinks as the rate rises: 48 bands in general, 35 at 44100 and 32 from
  // 48000 up.
  if (k2 - k0 > 48 || k0 >= k2) return CodecErrBadData;
  if (row.rate == 44100 && k2 - k0 >= 36) return CodecErrBadData;
  if (row.rate >= 48000 && k2 - k0 > 32) return CodecErrBadData;
  int widths[64];
  int n = 0;
  t.master[0] = static_cast<uint8_t>(k0);
  if (h.freqScale > 0) {
    static constexpr int kBandsPerOctave[4] = {0, 24576, 20480, 16384};
    const int bands = kBandsPerOctave[h.freqScale];
    // Above a ratio of 2.245 the range is split at 2 * k0, and only the upper part can be warped.
    // With k0 = 10, k2 = 23 splits (22450 < 23000) while k2 = 22 does not.
    if (2245 * k0 < 1000 * k2) {
      const int k1 = 2 * k0;
      const int n0 = AacDecSbrNumBands(bands, k0, k1, false), n1 = AacDecSbrNumBands(bands, k1, k2, h.alterScale != 0);
      if (n0 <= 0 || n1 <= 0 || n0 + n1 > kMaxHighBands) return CodecErrBadData;
      AacDecSbrGeometricWidths(widths, k0, k1, n0);
      std::sort(widths, widths + n0);
      if (widths[0] <= 0) return CodecErrBadData;
      int* upper = widths + n0;
      AacDecSbrGeometricWidths(upper, k1, k2, n1);
      std::sort(upper, upper + n1);
      // Keeps widths from shrinking across the split by moving bands from the widest upper width
      // to the narrowest, which leaves the sum unchanged. The cap of half their difference stops
      // the two from swapping roles: a lower width of 3 against upper extremes 1 and 7 gives 3 and
      // 5.
      if (upper[0] < widths[n0 - 1]) {
        const int change = std::min(widths[n0 - 1] - upper[0], (upper[n1 - 1] - upper[0]) >> 1);
        upper[0] += change;
        upper[n1 - 1] -= change;
        std::sort(upper, upper + n1);
      }
      n = n0 + n1;
    } else {
      n = AacDecSbrNumBands(bands, k0, k2, false);
      if (n <= 0 || n > kMaxHighBands) return CodecErrBadData;
      AacDecSbrGeometricWidths(widths, k0, k2, n);
      std::sort(widths, widths + n);
      if (widths[0] <= 0) return CodecErrBadData;
    }
  } else {
    const int dk = h.alterScale ? 2 : 1;
    // The count is forced even. With alterScale a span of 23 gives 12 bands of 2, one too many, so
    // the first narrows to 1; a span of 21 gives 10 bands and the last widens to 3.
    n = h.alterScale ? (((k2 - k0) >> 1) + 1) & ~1 : (k2 - k0) & ~1;
    if (n <= 0 || n > kMaxHighBands) return CodecErrBadData;
    for (int i = 0; i < n; ++i) widths[i] = dk;
    // Widths that overshoot the span are narrowed from the first band, widths that fall short widened from the
    // last, so that the table ends at k2.
    int diff = (k2 - k0) - n * dk;
    for (int k = 0; diff < 0; ++k, ++diff) --widths[k % n];
    for (int k = n - 1; diff > 0; --k, --diff) ++widths[(k % n + n) % n];
  }
  // Checks before the narrowing cast that borders rise strictly and stay within 64; this also
  // catches zero widths in the upper region, not tested earlier.
  for (int i = 0; i < n; ++i) {
    const int next = t.master[i] + widths[i];
    if (widths[i] <= 0 || next > 64) return CodecErrBadData;
    t.master[i + 1] = static_cast<uint8_t>(next);
  }
  t.nMaster = n;
  return 0;
}

// The largest master border at or below `band` (downwards), or the smallest at or above it.
int AacDecSbrFindMasterBorder(const AacDecSbrFreqTables& t, int band, bool upwards) {
  if (band <= t.master[0]) return t.master[0];
  if (band >= t.master[t.nMaster]) return t.master[t.nMaster];
  // The clamps above guarantee that band lies below the top border, so the scan ends inside the
  // table.
  int i = 0;
  while (t.master[i + 1] <= band) ++i;
  if (t.master[i] == band || !upwards) return t.master[i];
  return t.master[i + 1];
}

}  // namespace

Result AacDecSbrDerivedTables(AacDecSbrFreqTables& t, const AacDecSbrHeader& h, int outputRate) {
  const AacDecSbrRateRow* row = AacDecSbrRateRowOf(outputRate);
  if (!row || Failed(AacDecSbrMasterTable(t, h, *row)) || t.nMaster < h.xoverBand) return CodecErrBadData;
  t.nHigh = t.nMaster - h.xoverBand;
  for (int i = 0; i <= t.nHigh; ++i) t.high[i] = t.master[h.xoverBand + i];
  // With an odd count the lowest band stays single and the rest pair up: 5 high bands give low
  // borders at high indices 0, 1, 3, 5. Both tables thus share their first and last border.
  if (t.nHigh & 1) {
    t.nLow = (t.nHigh + 1) / 2;
    t.low[0] = t.high[0];
    for (int i = 1; i <= t.nLow; ++i) t.low[i] = t.high[2 * i - 1];
  } else {
    t.nLow = t.nHigh / 2;
    for (int i = 0; i <= t.nLow; ++i) t.low[i] = t.high[2 * i];
  }
  if (t.nLow <= 0 || t.nLow > 24) return CodecErrBadData;
  t.kx = t.low[0];
  t.end = t.low[t.nLow];
  if (t.kx > 32 || t.end <= t.kx) return CodecErrBadData;
  t.nQ = 1;
  if (h.noiseBands > 0) {
    const int g = AacDecSbrLog2Diff(t.high[0], t.high[t.nHigh]);
    // Noise bands per octave times octaves, in units of 1/2048, with 1024 added to round. For g =
    // 6144 (1.5 octaves) and noiseBands = 2 this is 7168, hence 3 bands.
    const int q = static_cast<int16_t>(1024 + 2 * (g >> 2) * h.noiseBands);
    if (q >> 11 > 0) t.nQ = q >> 11;
  }
  if (t.nQ > kMaxNoiseBands) return CodecErrBadData;
  int index = 0;
  t.noise[0] = t.low[0];
  for (int k = 1; k <= t.nQ; ++k) {
    // Shares the remaining low bands evenly over the remaining noise bands, so the last index is
    // exactly nLow. Seven low bands in three parts end at 2, 4 and 7.
    index += (t.nLow - index) / (t.nQ + 1 - k);
    t.noise[k] = t.low[index];
  }
  return 0;
}

Result AacDecSbrBuildPatches(AacDecSbrFreqTables& t, int outputRate) {
  const AacDecSbrRateRow* row = AacDecSbrRateRowOf(outputRate);
  const int k0 = t.master[0], kEnd = t.end, kx = t.kx;
  if (!row || k0 <= 4) return CodecErrBadData;
  const int h0 = AacDecSbrFindMasterBorder(t, row->goal, true);
  // A goal border within 3 bands of the end is replaced by the end, which avoids a tiny closing
  // patch.
  int target = std::abs(h0 - kEnd) < 4 ? kEnd : h0;
  // m is the lowest source band a patch may read: kx - k0 + 1 for the first attempt, 1 afterwards.
  int usb = kx, m = kx - k0 + 1;
  t.nPatches = 0;
  // A second pass that still finds no band for a patch ends the loop instead of repeating it for ever.
  for (int idle = 0; usb < kEnd && t.nPatches < kMaxPatches && idle < 2;) {
    int v = target - usb;
    // Too few source bands for the whole distance, so the patch stops at the highest master border
    // they can reach; v may then be zero or negative.
    if (v >= k0 - m) v = AacDecSbrFindMasterBorder(t, k0 + ((usb - m) & ~1), false) - usb;
    if (v > 0) {
      // Rounding the shift up to even keeps the parity of each band and ends the source at or
      // below k0. For k0 = 10, usb = 12, v = 6 the shift is 8, so bands 4 to 9 are copied.
      const int shift = (v + usb - k0 + 1) & ~1;
      t.patches[t.nPatches++] = {usb - shift, usb, v};
      usb += v;
      idle = 0;
    } else {
      ++idle;
    }
    m = 1;
    if (target - usb < 3) target = kEnd;
  }
  if (t.nPatches > 1 && t.patches[t.nPatches - 1].bands < 3) --t.nPatches;
  if (t.nPatches == 0) return CodecErrBadData;
  const int top = t.patches[t.nPatches - 1].targetStart + t.patches[t.nPatches - 1].bands;
  if (top > 64) return CodecErrBadData;
  return 0;
}

Result AacDecSbrLimiterTable(AacDecSbrFreqTables& t, const AacDecSbrHeader& h) {
  const int kEnd = t.end, kx = t.kx;
  // Limiter bands: the low-resolution borders and the inner patch borders, merged where narrower than 0.49
  // octave unless the border is a patch border.
  if (h.limiterBands == 0) {
    t.limiter[0] = static_cast<uint8_t>(kx);
    t.limiter[1] = static_cast<uint8_t>(kEnd);
    t.nLimiter = 1;
    return 0;
  }
  static constexpr int kLimiterBandsQ13[4] = {0, 9830, 16384, 24576};
  int lim[32];
  int n = 0;
  for (int i = 0; i <= t.nLow; ++i) lim[n++] = t.low[i];
  for (int p = 1; p < t.nPatches; ++p) lim[n++] = t.patches[p].targetStart;
  std::sort(lim, lim + n);
  auto patchBorder = [&](int band) {
    if (band == kEnd) return true;
    for (int p = 0; p < t.nPatches; ++p)
      if (t.patches[p].targetStart == band) return true;
    return false;
  };
  // Counts bands, one fewer than borders. Dropped borders are overwritten with kEnd so that the
  // final sort moves them behind the kept ones.
  int kept = n - 1, i = 0;
  for (int k = 1; k < n; ++k) {
    // The product measures the gap in limiter bands, 1024 per band, so the octave distance needed
    // depends on the header: with 16384, a log difference of 1004 just reaches 502.
    const int q = BasicOpMult(static_cast<int16_t>(AacDecSbrLog2Diff(lim[i], lim[k])),
                              static_cast<int16_t>(kLimiterBandsQ13[h.limiterBands]));
    if (q >= 502) {
      i = k;
      continue;
    }
    if (lim[k] != lim[i] && patchBorder(lim[k])) {
      // A patch border wins over an ordinary one before it; two close patch borders both stay.
      if (!patchBorder(lim[i])) lim[i] = kEnd, --kept;
      i = k;
    } else {  // a repeated border, or one that no patch starts at
      lim[k] = kEnd, --kept;
    }
  }
  std::sort(lim, lim + n);
  if (kept < 1 || kept > 12) return CodecErrBadData;
  for (int j = 0; j <= kept; ++j) t.limiter[j] = static_cast<uint8_t>(lim[j]);
  t.nLimiter = kept;
  return 0;
}

}  // namespace zkaudec::aac::sbr
