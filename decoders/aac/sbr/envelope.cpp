// Envelope and noise-floor data: delta decoding, concealment data, and the packed energies of a frame.
#include <algorithm>
#include <cstdint>

#include "decoders/aac/sbr/channel.h"
#include "decoders/aac/sbr/mant_exp.h"
#include "decoders/aac/sbr/tables.h"

namespace zkaudec::aac::sbr {
namespace {
// The high-resolution bands that low-resolution band j covers: first and count.
inline void AacDecSbrLowToHigh(const AacDecSbrFreqTables& t, int j, int& first, int& count) {
  const int a = 2 * t.nLow - t.nHigh;
  if (j < a) {
    first = j, count = 1;
  } else {
    first = 2 * j - a, count = 2;
  }
}

// The largest envelope value, 35 steps of 3 dB or 70 of 1.5 dB, and the largest noise value.
int AacDecSbrEnvelopeLimit(const AacDecSbrFrameData& d) { return d.ampRes ? 35 : 70; }
constexpr int kNoiseLimit = 35;

int16_t AacDecSbrToWord(int v) { return int16_t(std::clamp(v, int(INT16_MIN), int(INT16_MAX))); }

// The envelopes' values from their deltas, in time against `reference` (on the high-resolution bands, which
// take each envelope's values) or in frequency; the values are checked for range only afterwards.
void AacDecSbrEnvelopeDeltas(AacDecSbrFrameData& d, const AacDecSbrFreqTables& t, int* reference) {
  for (int e = 0; e < d.numEnv; ++e) {
    int16_t* v = d.envelope[e];
    const bool high = d.freqRes[e] != 0;
    const int bands = high ? t.nHigh : t.nLow;
    for (int j = 0; j < bands; ++j) {
      int first = j, count = 1;
      if (!high) AacDecSbrLowToHigh(t, j, first, count);
      const int value = d.dfEnv[e] ? v[j] + reference[first] : j == 0 ? v[0] : v[j] + v[j - 1];
      v[j] = AacDecSbrToWord(value);
      for (int c = 0; c < count; ++c) reference[first + c] = v[j];
    }
  }
}

// Negative values become 0; a value above the limit makes the frame unusable (CodecErrBadData) and stays. The
// reference is clamped to 0 to the limit.
Result AacDecSbrCheckEnvelopeRange(AacDecSbrFrameData& d, const AacDecSbrFreqTables& t, int* reference) {
  const int limit = AacDecSbrEnvelopeLimit(d);
  bool ok = true;
  for (int e = 0; e < d.numEnv; ++e)
    for (int j = 0; j < (d.freqRes[e] ? t.nHigh : t.nLow); ++j) {
      int16_t& v = d.envelope[e][j];
      if (v < 0) v = 0;
      if (v > limit) ok = false;
    }
  for (int b = 0; b < t.nHigh; ++b) reference[b] = std::clamp(reference[b], 0, limit);
  return ok ? 0 : CodecErrBadData;
}

// The noise floors from their deltas, in time (the first against the previous frame's last, the second against
// the first) or in frequency, then clamped to 0 to the limit.
void AacDecSbrNoiseDeltas(AacDecSbrFrameData& d, const AacDecSbrFreqTables& t, const AacDecSbrPrevFrame& prev) {
  for (int q = 0; q < d.numNoise; ++q) {
    int16_t* v = d.noise[q];
    for (int j = 0; j < t.nQ; ++j) {
      const int base = q == 0 ? (prev.valid ? prev.noise[j] : 0) : d.noise[0][j];
      v[j] = AacDecSbrToWord(d.dfNoise[q] ? v[j] + base : j == 0 ? v[0] : v[j] + v[j - 1]);
    }
  }
  for (int q = 0; q < d.numNoise; ++q)
    for (int j = 0; j < t.nQ; ++j) d.noise[q][j] = int16_t(std::clamp(int(d.noise[q][j]), 0, kNoiseLimit));
}

constexpr int kPackedMantissa = 0xFFC0;  // a packed word's 10-bit mantissa
constexpr int kPackedExponent = 63;      // and its 6-bit exponent field
constexpr int kMantissaRound = 32;       // half of the mantissa's last step
constexpr int kLargestMantissa = 0x7FC0;
constexpr int16_t kHalf = 0x4000;                          // a normalised 0.5
constexpr int kSqrtHalfMantissa = 23168;                   // 0.7071 in the packed word's 10 bits
constexpr int kEnvelopeBias = 23, kNoiseBias = 45;         // the fields of 64 x 2^0 and of 2^6
constexpr int kBalanceExponent = 34, kLevelExponent = 15;  // a balance word as a ratio; a level word doubled
constexpr int kNoiseLevelExponent = 37, kNoiseBalanceExponent = 11;

// A mantissa rounded to the packed word's 10 bits; the largest stays within the signed word.
int AacDecSbrRoundMantissa(int m) {
  return m >= kLargestMantissa + kMantissaRound ? kLargestMantissa : (m + kMantissaRound) & kPackedMantissa;
}

// The 16-bit word of a mantissa field and an exponent field added together.
int16_t AacDecSbrPacked(int mantissa, int field) {
  return BasicOpAdd(int16_t(int16_t(uint16_t(mantissa))), int16_t(field & kPackedExponent));
}

// The envelope values of envelope e and their band count.
int AacDecSbrEnvelopeBands(const AacDecSbrFrameData& d, const AacDecSbrFreqTables& t, int e) {
  return d.freqRes[e] ? t.nHigh : t.nLow;
}

}  // namespace

Result AacDecSbrDecodeDeltas(AacDecSbrFrameData& d, AacDecSbrPrevFrame& prev, const AacDecSbrFreqTables& t) {
  int reference[kMaxHighBands] = {};
  for (int b = 0; b < t.nHigh; ++b) {
    int v = prev.valid ? prev.envelope[b] : 0;
    if (prev.ampRes != d.ampRes) v = d.ampRes ? v >> 1 : v * 2;
    reference[b] = v;
  }
  AacDecSbrEnvelopeDeltas(d, t, reference);
  const Result range = AacDecSbrCheckEnvelopeRange(d, t, reference);
  AacDecSbrNoiseDeltas(d, t, prev);
  if (Failed(range)) return range;
  for (int b = 0; b < t.nHigh; ++b) prev.envelope[b] = int16_t(reference[b]);
  for (int j = 0; j < t.nQ; ++j) prev.noise[j] = d.noise[d.numNoise - 1][j];
  prev.ampRes = d.ampRes;
  return 0;
}

void AacDecSbrAlignFirstBorder(AacDecSbrFrameData& d, const AacDecSbrPrevFrame& prev, const AacDecSbrFreqTables& t,
                               int slots) {
  const int expected = prev.lastBorder - slots, h = d.tE[1] - expected, length = d.tE[1] - d.tE[0];
  if (h <= 0 || length <= 0 || h > 64 || length > 64 || expected == d.tE[0]) return;
  d.tE[0] = d.tQ[0] = expected;
  if (d.coupling == 2) return;
  // The first envelope's energy is spread over h slots instead of `length`: log2(length / h) in 3 dB steps, or
  // twice that in 1.5 dB steps.
  const int correction = (kLog2Q12[length] - kLog2Q12[h]) >> (12 - (d.ampRes ? 0 : 1));
  const int bands = d.freqRes[0] ? t.nHigh : t.nLow;
  for (int b = 0; b < bands; ++b) d.envelope[0][b] = static_cast<int16_t>(d.envelope[0][b] + correction);
}

void AacDecSbrAdoptCoupling(const AacDecSbrFrameData& d, AacDecSbrPrevFrame& prev, const AacDecSbrPrevFrame& other,
                            const AacDecSbrFreqTables& t) {
  if (d.coupling == prev.coupling) return;
  for (int b = 0; b < t.nHigh; ++b) {
    if (prev.coupling == 2)
      prev.envelope[b] = other.envelope[b];
    else if (d.coupling == 1)
      prev.envelope[b] = static_cast<int16_t>((other.envelope[b] + prev.envelope[b]) >> 1);
    else if (d.coupling == 2)
      prev.envelope[b] = static_cast<int16_t>(prev.ampRes ? 12 : 24);  // the centre
  }
}

void AacDecSbrConcealFrame(AacDecSbrFrameData& d, AacDecSbrPrevFrame& prev, const AacDecSbrFreqTables& t,
                           const AacDecSbrHeader& h, int slots) {
  const int coupling = prev.coupling;
  d = {};
  d.coupling = coupling;
  d.ampRes = prev.ampRes;
  d.numEnv = d.numNoise = 1;
  d.tE[0] = d.tQ[0] = prev.lastBorder - slots;
  d.tE[1] = d.tQ[1] = slots;
  d.freqRes[0] = 1;
  d.transient = -1;
  d.dfEnv[0] = d.dfNoise[0] = 1;
  for (int q = 0; q < kMaxNoiseBands; ++q) d.invf[q] = prev.invf[q];
  const int step = h.ampRes ? 1 : 2;
  const int target = coupling == 2 ? (h.ampRes ? 12 : 24) : 0;
  for (int b = 0; b < t.nHigh; ++b) d.envelope[0][b] = static_cast<int16_t>(prev.envelope[b] > target ? -step : step);
}

int16_t AacDecSbrPackEnvelope(int v, int ampRes) {
  const int mantissa = ampRes == 0 && (v & 1) ? kSqrtHalfMantissa : kHalf;
  return int16_t(mantissa | (((v >> (1 - ampRes)) + kEnvelopeBias) & kPackedExponent));
}

int16_t AacDecSbrPackNoise(int q) { return int16_t(kHalf | ((kNoiseBias - q) & kPackedExponent)); }

void AacDecSbrDequantize(const AacDecSbrFrameData& d, const AacDecSbrFreqTables& t, AacDecSbrEnergies& out) {
  for (int e = 0; e < d.numEnv; ++e)
    for (int b = 0; b < AacDecSbrEnvelopeBands(d, t, e); ++b)
      out.envelope[e][b] = AacDecSbrPackEnvelope(d.envelope[e][b], d.ampRes);
  if (d.coupling == 2) return;  // a balance channel's noise values stay integers until uncoupling
  for (int q = 0; q < d.numNoise; ++q)
    for (int b = 0; b < t.nQ; ++b) out.noise[q][b] = AacDecSbrPackNoise(d.noise[q][b]);
}

void AacDecSbrUncouple(const AacDecSbrFrameData& level, const AacDecSbrFrameData& balance, const AacDecSbrFreqTables& t,
                       AacDecSbrEnergies& left, AacDecSbrEnergies& right) {
  for (int e = 0; e < level.numEnv; ++e) {
    for (int b = 0; b < AacDecSbrEnvelopeBands(level, t, e); ++b) {
      const int l = left.envelope[e][b];
      const int w = AacDecSbrPackEnvelope(balance.envelope[e][b], level.ampRes);
      const int16_t bm = int16_t(w & kPackedMantissa), be = int16_t(w & kPackedExponent);
      // The ratio plus one, and twice the level over it: the right channel; the left one is the ratio times that.
      const AacDecSbrMantExp r1 = AacDecSbrAddMantExp(bm, int16_t(be - kBalanceExponent), kHalf, 1);
      const AacDecSbrMantExp q = AacDecSbrDivMantExp(int16_t(l & kPackedMantissa),
                                                     int16_t((l & kPackedExponent) - kLevelExponent), r1.m, r1.e);
      right.envelope[e][b] = AacDecSbrPacked(AacDecSbrRoundMantissa(q.m), q.e + 16);
      left.envelope[e][b] =
          AacDecSbrPacked(AacDecSbrRoundMantissa(BasicOpMult(bm, q.m)), be + q.e - (kBalanceExponent - 16));
    }
  }
  for (int n = 0; n < level.numNoise; ++n) {
    for (int b = 0; b < t.nQ; ++b) {
      const int l = left.noise[n][b], v = balance.noise[n][b];
      const AacDecSbrMantExp r1 = AacDecSbrAddMantExp(kHalf, int16_t(v - kNoiseBalanceExponent), kHalf, 1);
      const AacDecSbrMantExp q =
          AacDecSbrDivMantExp(kHalf, int16_t((l & kPackedExponent) - kNoiseLevelExponent), r1.m, r1.e);
      const int mantissa = AacDecSbrRoundMantissa(q.m);
      right.noise[n][b] = int16_t(mantissa | ((q.e - 26) & kPackedExponent));
      left.noise[n][b] = int16_t(mantissa | ((q.e + v + 26) & kPackedExponent));
    }
  }
}

}  // namespace zkaudec::aac::sbr
