// AMR-WB's excitation: lag concealment, the algebraic codebook, gains with their concealment, and the enhancers.
#include "decoders/amr/wb/excitation.h"

#include "decoders/amr/wb/tables_dispersion.h"
#include "decoders/amr/wb/tables_frames.h"
#include "decoders/amr/wb/tables_gains.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::amrwb {

namespace {

// Unpacks a subframe's pulse code vector, decodes or conceals its lag and gains, spreads sparse
// pulses and measures voicing. The pulse decoders split a track's index into smaller groups until
// one or two pulses remain, and AmrWbDecAddPulses writes them out. AmrWbDecDecodeGain needs the
// finished code vector, because it scales the code gain by that vector's energy. It shares
// s.decGain with AmrWbDecLagConceal, which judges the lag by the good pitch gains kept there.
constexpr int16_t kPitchAttUnusable[7] = {32767, 31130, 29491, 24576, 7537, 1638, 328};
// The four attenuation tables are in Q15 and indexed by bfiState, which must stay within 0 to 6.
constexpr int16_t kPitchAttBad[7] = {32767, 32113, 31457, 24576, 7537, 1638, 328};
constexpr int16_t kCodeAttUnusable[7] = {32767, 16384, 8192, 8192, 8192, 4915, 3277};
constexpr int16_t kCodeAttBad[7] = {32767, 32113, 32113, 32113, 32113, 32113, 22938};
// Q13 weights of 0.5, 0.4, 0.3 and 0.2, newest energy first.
constexpr int16_t kPredictor[4] = {4096, 3277, 2458, 1638};

void AmrWbDecSortLags(int16_t* v) {
  for (int i = 1; i < 5; ++i) {
    const int16_t x = v[i];
    int j = i - 1;
    while (j >= 0 && BasicOpSub(x, v[j]) < 0) {
      v[j + 1] = v[j];
      --j;
    }
    v[j + 1] = x;
  }
}

// ---- Codebook ------------------------------------------------------------------------------------------------------

void AmrWbDecDec1pN1(int32_t index, int n, int offset, int* pos) {
  // The low n bits are the place and bit n the sign, carried as 16 in the result. Higher bits are
  // masked off, so callers may pass an index with other fields above.
  int p = int(index & ((1 << n) - 1)) + offset;
  if ((index >> n) & 1) p += 16;
  pos[0] = p;
}

// Two pulses share one sign bit, since the order of their places tells whether the signs differ.
// With n = 4, index 49 holds places 3 and 1; the second is smaller and the sign bit is 0, so the
// second is negative: 3 and 17.
void AmrWbDecDec2p2N1(int32_t index, int n, int offset, int* pos) {
  const int mask = (1 << n) - 1;
  int p1 = int((index >> n) & mask) + offset, p2 = int(index & mask) + offset;
  const int sign = (index >> (2 * n)) & 1;
  if (p2 < p1) {
    if (sign) {
      p1 += 16;
    } else {
      p2 += 16;
    }
  } else if (sign) {
    p1 += 16;
    p2 += 16;
  }
  pos[0] = p1;
  pos[1] = p2;
}

// Of three pulses two must share a half of the track, so their places need one bit less each; bit
// 2n - 1 names the half. The third ranges over the whole track. That takes 3n + 1 bits, 13 for n =
// 4.
void AmrWbDecDec3p3N1(int32_t index, int n, int offset, int* pos) {
  const int j = (index >> (2 * n - 1)) & 1 ? offset + (1 << (n - 1)) : offset;
  AmrWbDecDec2p2N1(index & ((1 << (2 * n - 1)) - 1), n - 1, j, pos);
  AmrWbDecDec1pN1((index >> (2 * n)) & ((1 << (n + 1)) - 1), n, offset, pos + 2);
}

void AmrWbDecDec4p4N1(int32_t index, int n, int offset, int* pos) {
  const int j = (index >> (2 * n - 1)) & 1 ? offset + (1 << (n - 1)) : offset;
  AmrWbDecDec2p2N1(index & ((1 << (2 * n - 1)) - 1), n - 1, j, pos);
  AmrWbDecDec2p2N1((index >> (2 * n)) & ((1 << (2 * n + 1)) - 1), n, offset, pos + 2);
}

// The top two of the 4n bits count the pulses in the lower half: 1, 2 or 3. Zero means all four
// lie in one half, which a further bit picks.
void AmrWbDecDec4p4N(int32_t index, int n, int offset, int* pos) {
  const int k = n - 1, j = offset + (1 << k);
  switch ((index >> (4 * n - 2)) & 3) {
    case 0:
      AmrWbDecDec4p4N1(index, k, (index >> (4 * k + 1)) & 1 ? j : offset, pos);
      break;
    case 1:
      AmrWbDecDec1pN1(index >> (3 * k + 1), k, offset, pos);
      AmrWbDecDec3p3N1(index, k, j, pos + 1);
      break;
    case 2:
      AmrWbDecDec2p2N1(index >> (2 * k + 1), k, offset, pos);
      AmrWbDecDec2p2N1(index, k, j, pos + 2);
      break;
    default:
      AmrWbDecDec3p3N1(index >> (k + 1), k, offset, pos);
      AmrWbDecDec1pN1(index, k, j, pos + 3);
      break;
  }
}

// Three of the five pulses share the half that the top bit names; the low 2n + 1 bits place the
// other two anywhere.
void AmrWbDecDec5p5N(int32_t index, int n, int offset, int* pos) {
  const int k = n - 1, j = offset + (1 << k);
  AmrWbDecDec3p3N1(index >> (2 * n + 1), k, (index >> (5 * n - 1)) & 1 ? j : offset, pos);
  AmrWbDecDec2p2N1(index, n, offset, pos + 3);
}

void AmrWbDecDec6p6N2(int32_t index, int n, int offset, int* pos) {
  const int k = n - 1, j = offset + (1 << k);
  int a = offset, b = j;
  if ((index >> (6 * n - 5)) & 1) std::swap(a, b);
  switch ((index >> (6 * n - 4)) & 3) {
    case 0:
      AmrWbDecDec5p5N(index >> n, k, a, pos);
      AmrWbDecDec1pN1(index, k, a, pos + 5);
      break;
    case 1:
      AmrWbDecDec5p5N(index >> n, k, a, pos);
      AmrWbDecDec1pN1(index, k, b, pos + 5);
      break;
    case 2:
      AmrWbDecDec4p4N(index >> (2 * k + 1), k, a, pos);
      AmrWbDecDec2p2N1(index, k, b, pos + 4);
      break;
    default:
      // With three pulses in each half there is nothing to swap: bit 6n - 5 is part of the first
      // triple's index here, so the fixed halves are used instead of a and b.
      AmrWbDecDec3p3N1(index >> (3 * k + 1), k, offset, pos);
      AmrWbDecDec3p3N1(index, k, j, pos + 3);
      break;
  }
}

void AmrWbDecAddPulses(const int* pos, int count, int track, int16_t* code) {
  for (int k = 0; k < count; ++k) {
    // The four tracks interleave: place 3 on track 2 is sample 14. Pulses add up, so two equal
    // ones on a sample make 1024.
    const int i = (pos[k] & 15) * 4 + track;
    code[i] = int16_t(code[i] + ((pos[k] & 16) ? -512 : 512));
  }
}

void AmrWbDecDecAcelp4p(const int32_t* ind, int bits, int16_t* code) {
  std::memset(code, 0, kSubframe * sizeof(int16_t));
  int pos[6];
  for (int t = 0; t < 4; ++t) {
    switch (bits) {
      case 20:
        AmrWbDecDec1pN1(ind[t], 4, 0, pos), AmrWbDecAddPulses(pos, 1, t, code);
        break;
      case 36:
        AmrWbDecDec2p2N1(ind[t], 4, 0, pos), AmrWbDecAddPulses(pos, 2, t, code);
        break;
      case 44:
        if (t < 2) {
          AmrWbDecDec3p3N1(ind[t], 4, 0, pos), AmrWbDecAddPulses(pos, 3, t, code);
        } else {
          AmrWbDecDec2p2N1(ind[t], 4, 0, pos), AmrWbDecAddPulses(pos, 2, t, code);
        }
        break;
      case 52:
        AmrWbDecDec3p3N1(ind[t], 4, 0, pos), AmrWbDecAddPulses(pos, 3, t, code);
        break;
      case 64:
        // Two high bits and 14 low ones join into the 16 that four pulses take.
        AmrWbDecDec4p4N((ind[t] << 14) + ind[t + 4], 4, 0, pos), AmrWbDecAddPulses(pos, 4, t, code);
        break;
      case 72:
        if (t < 2) {
          AmrWbDecDec5p5N((ind[t] << 10) + ind[t + 4], 4, 0, pos), AmrWbDecAddPulses(pos, 5, t, code);
        } else {
          AmrWbDecDec4p4N((ind[t] << 14) + ind[t + 4], 4, 0, pos), AmrWbDecAddPulses(pos, 4, t, code);
        }
        break;
      case 88:
        AmrWbDecDec6p6N2((ind[t] << 11) + ind[t + 4], 4, 0, pos), AmrWbDecAddPulses(pos, 6, t, code);
        break;
      default:
        break;
    }
  }
}

// ---- Gains and enhancers
// ---------------------------------------------------------------------------------------------

int16_t AmrWbDecMedian5(const int16_t* x) {
  int16_t v[5];
  std::memcpy(v, x, sizeof v);
  std::sort(v, v + 5);
  return v[2];
}

void AmrWbDecPushHistory(int16_t* history, int16_t value) {
  std::memmove(history, history + 1, 4 * sizeof(int16_t));
  history[4] = value;
}

}  // namespace

// With unusable set the incoming lag is ignored; otherwise it is kept if it fits the history.
// Gains above 8192, 0.5 in Q14, count as strong pitch.
void AmrWbDecLagConceal(AmrWbDecState& s, int16_t* t0, bool unusable) {
  const int16_t* gains = s.decGain + 17;
  const int16_t* lags = s.lagHist;
  int16_t minLag = lags[0], maxLag = lags[0], minGain = gains[0];
  for (int i = 1; i < 5; ++i) {
    minLag = std::min(minLag, lags[i]);
    maxLag = std::max(maxLag, lags[i]);
    minGain = std::min(minGain, gains[i]);
  }
  const int16_t lastGain = gains[4], secLastGain = gains[3];
  const int lagDif = maxLag - minLag;
  auto randomised = [&]() {
    int16_t sorted[5];
    std::memcpy(sorted, lags, sizeof sorted);
    AmrWbDecSortLags(sorted);
    const int16_t d = std::min<int16_t>(int16_t(sorted[4] - sorted[2]), 40);
    const int16_t D = BasicOpRandom(&s.seed3);
    // The mean of the three largest lags plus noise of up to half their spread: sorted lags 40,
    // 50, 60, 70, 80 give 70 and an offset from -10 to 9.
    return BasicOpAdd(BasicOpMult(int16_t(sorted[2] + sorted[3] + sorted[4]), 10923), BasicOpMult(int16_t(d >> 1), D));
  };
  if (unusable) {
    if (minGain > 8192 && lagDif < 10) {
      *t0 = s.oldT0;
    } else if (lastGain > 8192 && secLastGain > 8192) {
      *t0 = lags[0];
    } else {
      *t0 = randomised();
    }
  } else {
    int32_t total = 0;
    for (int i = 0; i < 5; ++i) total += lags[i];
    const int16_t meanLag = BasicOpMult(BasicOpSaturate(total), 6554);
    const int T = *t0;
    const bool keep = (lagDif < 10 && minLag - 5 < T && T - maxLag < 5) ||
                      (lastGain > 8192 && secLastGain > 8192 && T - lags[0] > -10 && T - lags[0] < 10) ||
                      (minGain < 6554 && lastGain == minGain && T > minLag && T < maxLag) ||
                      (lagDif < 70 && T > minLag && T < maxLag) || (T > meanLag && T < maxLag);
    // A kept lag skips the clamp below, so it may lie a few samples outside the history's range.
    if (keep) return;
    if ((minGain > 8192 && lagDif < 10) || (lastGain > 8192 && secLastGain > 8192)) {
      *t0 = lags[0];
    } else {
      *t0 = randomised();
    }
  }
  *t0 = std::clamp(*t0, minLag, maxLag);
}

void AmrWbDecReadCodebook(AmrWbDecReader& r, int mode, int16_t* code) {
  if (mode == 0) {
    const int index = AmrWbDecSerialParm(r, 12);
    std::memset(code, 0, kSubframe * sizeof(int16_t));
    // Even samples use bits 6 to 10 with sign bit 11, odd ones bits 0 to 4 with sign bit 5. Index
    // 2115 puts -512 at 2 and 512 at 7.
    code[(index >> 5) & 0x3E] = (index >> 11) & 1 ? -512 : 512;
    code[2 * (index & 0x1F) + 1] = (index >> 5) & 1 ? -512 : 512;
    return;
  }
  static constexpr int kFields[9][8] = {{0},
                                        {5, 5, 5, 5},
                                        {9, 9, 9, 9},
                                        {13, 13, 9, 9},
                                        {13, 13, 13, 13},
                                        {2, 2, 2, 2, 14, 14, 14, 14},
                                        {10, 10, 2, 2, 10, 10, 14, 14},
                                        {11, 11, 11, 11, 11, 11, 11, 11},
                                        {11, 11, 11, 11, 11, 11, 11, 11}};
  // Each total is the sum of its kFields row and selects the pulse layout, so the two tables must
  // change together.
  static constexpr int kCodeBits[9] = {0, 20, 36, 44, 52, 64, 72, 88, 88};
  int32_t ind[8] = {};
  for (int k = 0; k < 8 && kFields[mode][k] != 0; ++k) ind[k] = AmrWbDecSerialParm(r, kFields[mode][k]);
  AmrWbDecDecAcelp4p(ind, kCodeBits[mode], code);
}

void AmrWbDecDecodeGain(AmrWbDecState& s, int index, int bits, const int16_t* code, int16_t* gainPit, int32_t* gainCode,
                        bool bfi, bool unusable) {
  // Entries 0 to 3 are past energies, 4 the latest pitch gain, 5 the latest code gain and 6 the
  // last good code gain. Five-entry histories follow: pitch gains at 7, code gains at 12 and good
  // pitch gains at 17.
  int16_t* mem = s.decGain;
  int16_t e;
  int32_t L = AmrWbDecDotProduct12(code, code, kSubframe, &e);
  // 24 is 18 for the squared Q9 samples plus 6 for the 64 of them, which makes gInov one over the
  // vector's RMS.
  e = int16_t(e - 24);
  BasicOpIsqrtN(&L, &e);
  const int16_t gInov = BasicOpExtractHigh(BasicOpLShl(L, e - 3));
  if (bfi) {
    // The median is capped at 0.95 in Q14. This unattenuated value enters the history; only the
    // returned gain is reduced by bfiState.
    mem[4] = std::min<int16_t>(AmrWbDecMedian5(mem + 7), 15565);
    *gainPit = BasicOpMult((unusable ? kPitchAttUnusable : kPitchAttBad)[s.bfiState], mem[4]);
    const int16_t t = AmrWbDecMedian5(mem + 12);
    mem[5] = s.vadHist > 2 ? t : BasicOpMult((unusable ? kCodeAttUnusable : kCodeAttBad)[s.bfiState], t);
    int32_t sum = 0;
    for (int i = 0; i < 4; ++i) sum = BasicOpLMac(sum, 8192, mem[i]);
    // The mean of the four energies less 3 dB in Q10, floored at -14 dB, so the prediction sinks
    // during losses.
    const int16_t energy = std::max<int16_t>(BasicOpSub(BasicOpExtractHigh(sum), 3072), -14336);
    std::memmove(mem + 1, mem, 3 * sizeof(int16_t));
    mem[0] = energy;
    AmrWbDecPushHistory(mem + 12, mem[5]);
    AmrWbDecPushHistory(mem + 7, mem[4]);
    *gainCode = BasicOpLMult(mem[5], gInov);
    return;
  }
  L = 30 << 24;
  for (int i = 0; i < 4; ++i) L = BasicOpLMac(L, kPredictor[i], mem[i]);
  int16_t g0 = BasicOpExtractHigh(L);
  // 5443 is log2(10) / 20 in Q15, which turns dB into a power of two. With zero energies the 30 dB
  // base gives an exponent of 4.98, a gain of about 31.6.
  L = BasicOpLShr(BasicOpLMult(g0, 5443), 8);
  int16_t exponent, fraction;
  BasicOpLExtract(L, &exponent, &fraction);
  g0 = BasicOpExtractLow(BasicOpPow2(14, fraction));
  exponent = int16_t(exponent - 14);
  const int16_t* entry = bits == 6 ? kGain6bit[index & 63] : kGain7bit[index & 127];
  *gainPit = entry[0];
  const int16_t gCode = entry[1];
  *gainCode = BasicOpLShl(BasicOpLMult(gCode, g0), exponent + 4);
  if (s.prevBfi) {
    // After a bad frame, a gain above 100 in Q16 may not exceed 1.25 times the last good one.
    const int32_t limit = BasicOpLMult(mem[6], 5120);
    if (*gainCode > limit && *gainCode > 6553600) *gainCode = limit;
  }
  mem[5] = mem[6] = BasicOpRound(BasicOpLShl(*gainCode, 3));
  mem[4] = *gainPit;
  AmrWbDecPushHistory(mem + 12, mem[5]);
  AmrWbDecPushHistory(mem + 7, mem[4]);
  AmrWbDecPushHistory(mem + 17, mem[4]);
  int16_t hi, lo;
  BasicOpLExtract(*gainCode, &hi, &lo);
  *gainCode = BasicOpLShl(BasicOpMpy32x16Dpf(hi, lo, gInov), 3);
  BasicOpLog2(gCode, &exponent, &fraction);
  exponent = int16_t(exponent - 11);
  // 24660 is 20 * log10(2) in Q12: a table gain of 4096, 2.0 in Q11, stores 6165, or 6.02 dB in
  // Q10.
  const int16_t energy = BasicOpExtractLow(BasicOpLShr(BasicOpMpy32x16Dpf(exponent, fraction, 24660), 3));
  std::memmove(mem + 1, mem, 3 * sizeof(int16_t));
  mem[0] = energy;
}

void AmrWbDecPhaseDispersion(int16_t gainCode, int16_t gainPit, int16_t* code, int level, int16_t* mem) {
  int state = gainPit < 9830 ? 0 : gainPit < 14746 ? 1 : 2;
  std::memmove(mem + 3, mem + 2, 5 * sizeof(int16_t));
  mem[2] = gainPit;
  // A code gain over three times the last one is taken as an onset and lessens the spreading.
  if (BasicOpSub(gainCode, mem[1]) > BasicOpShl(mem[1], 1)) {
    if (state < 2) ++state;
  } else {
    int low = 0;
    for (int i = 0; i < 6; ++i) low += mem[2 + i] < 9830;
    if (low > 2) state = 0;
    // The state climbs one step at a time here: after 0, a strong pitch gain gives 1, not 2.
    if (state - mem[0] > 1) --state;
  }
  // Stored before the early return, so the memory also follows subframes that are not spread.
  mem[1] = gainCode;
  mem[0] = int16_t(state);
  const int total = state + level;
  if (total >= 2) return;
  const int16_t* response = total == 0 ? kDispLow : kDispMid;
  int16_t buffer[2 * kSubframe] = {};
  for (int i = 0; i < kSubframe; ++i) {
    if (code[i] == 0) continue;
    for (int j = 0; j < kSubframe; ++j) buffer[i + j] = BasicOpAdd(buffer[i + j], BasicOpMultR(code[i], response[j]));
  }
  // Folding the tail back makes the convolution circular over the subframe.
  for (int i = 0; i < kSubframe; ++i) code[i] = BasicOpAdd(buffer[i], buffer[i + kSubframe]);
}

int16_t AmrWbDecVoiceFactor(const int16_t* exc, int qExc, int16_t gainPit, const int16_t* code, int16_t gainCode) {
  int16_t x1, x2;
  int16_t e1 = BasicOpExtractHigh(AmrWbDecDotProduct12(exc, exc, kSubframe, &x1));
  x1 = int16_t(x1 - 2 * qExc);
  const int32_t p = BasicOpLMult(gainPit, gainPit);
  int k = BasicOpNormL(p);
  e1 = BasicOpMult(e1, BasicOpExtractHigh(BasicOpLShl(p, k)));
  x1 = int16_t(x1 - k - 10);
  int16_t e2 = BasicOpExtractHigh(AmrWbDecDotProduct12(code, code, kSubframe, &x2));
  k = BasicOpNormS(gainCode);
  const int16_t t = BasicOpShl(gainCode, k);
  e2 = BasicOpMult(e2, BasicOpMult(t, t));
  x2 = int16_t(x2 - 2 * k);
  const int d = x1 - x2;
  if (d >= 0) {
    // Both energies are halved as well as aligned, so that their sum fits 16 bits.
    e1 = int16_t(e1 >> 1);
    e2 = BasicOpShr(e2, d + 1);
  } else {
    e1 = BasicOpShr(e1, 1 - d);
    e2 = int16_t(e2 >> 1);
  }
  // The added 1 keeps the divisor above zero when both energies are zero. Energies of 12000 and
  // 4000 give 8000 / 16001, or 16382 in Q15.
  const int16_t diff = BasicOpSub(e1, e2), sum = BasicOpAdd(BasicOpAdd(e1, e2), 1);
  return diff >= 0 ? BasicOpDivS(std::min(diff, sum), sum)
                   : BasicOpNegate(BasicOpDivS(std::min<int16_t>(BasicOpNegate(diff), sum), sum));
}

}  // namespace zkaudec::amrwb
