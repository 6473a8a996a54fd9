// The AMR-NB post-filter (formant filter, tilt compensation, gain control) and post-processing (high-pass
// filter with up-scaling by two).
#include "decoders/amr/nb/excitation.h"
#include "decoders/amr/nb/ops.h"
#include "decoders/amr/nb/speech.h"
#include "decoders/amr/nb/tables_math.h"

#include <cstring>

namespace zkaudec::amrnb {
namespace {

// Shapes the synthesised speech in two passes over a frame: AmrNbDecPostFilter writes a filtered
// copy, and AmrNbDecPostProcess high-passes and doubles its buffer in place. For each subframe the
// post-filter takes a residual through weighted coefficients, reduces its spectral tilt,
// resynthesises it and matches the level to the input. Filter memories, the past gain and the last
// input samples pass from frame to frame in the two state structs, so frames must be processed in
// order.
constexpr int kImpulse = 22;

void AmrNbDecWeightAi(const int16_t* a, const int16_t* gamma, int16_t* ap) {
  ap[0] = a[0];
#pragma GCC unroll 10
  for (int i = 1; i <= kOrder; ++i) ap[i] = int16_t((int32_t(a[i]) * gamma[i - 1] + 0x4000) >> 15);
}

// Whether no partial sum of doubled products of `a` with 16-bit values can leave 32 bits: then a plain sum
// equals the saturating one.
bool AmrNbDecSumsFit(const int16_t* a) {
  int32_t total = 0;
#pragma GCC unroll 10
  for (int j = 0; j <= kOrder; ++j) total += a[j] < 0 ? -a[j] : a[j];
  // The bound holds after doubling: 32767 x 32768 x 2 = 2147418112, just below 2^31.
  return total < 32768;
}

void AmrNbDecResidu(const int16_t* a, const int16_t* x, int16_t* y, int n) {
  const bool fits = AmrNbDecSumsFit(a);
  for (int i = 0; i < n; ++i) {
    int32_t s;
    if (fits) {
      s = 0;
#pragma GCC unroll 10
      // x[i - j] reaches ten samples before x, so the caller must supply that history.
      for (int j = 0; j <= kOrder; ++j) s += int32_t(a[j]) * x[i - j];
      s *= 2;
    } else {
      s = BasicOpLMult(x[i], a[0]);
#pragma GCC unroll 10
      for (int j = 1; j <= kOrder; ++j) s = BasicOpLMac(s, a[j], x[i - j]);
    }
    y[i] = BasicOpExtractLow(BasicOpLAddSat(s, 0x1000) >> 13);
  }
}

void AmrNbDecSynFiltPost(const int16_t* a, const int16_t* x, int16_t* y, int n, int16_t* mem, bool update) {
  int16_t buffer[kSubframe + kOrder];
  std::memcpy(buffer, mem, kOrder * sizeof(int16_t));
  int16_t* yy = buffer + kOrder;
  const bool fits = AmrNbDecSumsFit(a);
  for (int i = 0; i < n; ++i) {
    int32_t s;
    if (fits) {
      s = int32_t(a[0]) * x[i];
#pragma GCC unroll 10
      for (int j = 1; j <= kOrder; ++j) s -= int32_t(a[j]) * yy[i - j];
      s *= 2;
    } else {
      s = BasicOpLMult(a[0], x[i]);
#pragma GCC unroll 10
      for (int j = 1; j <= kOrder; ++j) s = BasicOpLMsu(s, a[j], yy[i - j]);
    }
    // Q12 coefficients and the doubling give Q13; three more places, with saturation, bring the
    // sample into the high half.
    yy[i] = BasicOpRound(BasicOpLShl(s, 3));
  }
  std::memcpy(y, yy, n * sizeof(int16_t));
  if (update) std::memcpy(mem, yy + n - kOrder, kOrder * sizeof(int16_t));
}

int32_t AmrNbDecAgcEnergy(const int16_t* x) {
  int64_t sum = 0;
  for (int i = 0; i < kSubframe; ++i) sum += 2 * int64_t(int32_t(x[i]) * x[i]);
  if (sum <= INT32_MAX) return int32_t(sum >> 4);
  int32_t total = 0;
  for (int i = 0; i < kSubframe; i += 2) {
    // Here the doubled sum exceeds signed 32 bits, so pairs are scaled down before adding; the
    // result keeps the scale of the return above and saturates.
    const int64_t pair = (int64_t(x[i]) * x[i] + int64_t(x[i + 1]) * x[i + 1]) >> 4;
    total = BasicOpLAddSat(total, Saturate32(2 * int64_t(pair)));
  }
  return total;
}

void AmrNbDecAgc(int16_t* pastGain, const int16_t* in, int16_t* out, int16_t factor) {
  const int32_t energy = AmrNbDecAgcEnergy(out);
  if (energy == 0) {
    *pastGain = 0;
    return;
  }
  const int16_t g0 = BasicOpMult(AmrNbDecAgcGain(energy, AmrNbDecAgcEnergy(in)), int16_t(32767 - factor));
  int16_t gain = *pastGain;
  for (int i = 0; i < kSubframe; ++i) {
    gain = BasicOpAdd(BasicOpMult(gain, factor), g0);
    // The gain is Q12, so 4096 leaves a sample as it is: 1000 x 4096 x 2, shifted up 3, has 1000
    // in its high half.
    out[i] = BasicOpExtractHigh(BasicOpLShl(BasicOpLMult(out[i], gain), 3));
  }
  *pastGain = gain;
}

}  // namespace

void AmrNbDecPostFilter(AmrNbDecPostFilterState& st, const int16_t* az, const int16_t* synth, int16_t* out, int mode) {
  const bool high = mode == 6 || mode == 7;
  const int16_t* gamma3 = high ? kGamma070 : kGamma055;
  const int16_t* gamma4 = high ? kGamma075 : kGamma070;
  int16_t history[kOrder + kFrame];
  std::memcpy(history, st.synthHist, sizeof st.synthHist);
  std::memcpy(history + kOrder, synth, kFrame * sizeof(int16_t));
  for (int sub = 0; sub < 4; ++sub) {
    const int16_t* a = az + 11 * sub;
    int16_t ap3[kOrder + 1], ap4[kOrder + 1];
    AmrNbDecWeightAi(a, gamma3, ap3);
    AmrNbDecWeightAi(a, gamma4, ap4);
    int16_t res2[kSubframe];
    AmrNbDecResidu(ap3, history + kOrder + sub * kSubframe, res2, kSubframe);
    int16_t h[kImpulse] = {};
    std::memcpy(h, ap3, sizeof ap3);
    int16_t zeros[kOrder] = {};
    // Starting from ap3's coefficients padded with zeros and an empty memory, this gives the first
    // 22 samples of the combined filter's impulse response.
    AmrNbDecSynFiltPost(ap4, h, h, kImpulse, zeros, false);
    int32_t r0 = 0, r1 = 0;
    for (int i = 0; i < kImpulse; ++i) r0 = BasicOpLMac(r0, h[i], h[i]);
    for (int i = 0; i < kImpulse - 1; ++i) r1 = BasicOpLMac(r1, h[i], h[i + 1]);
    const int16_t t0 = BasicOpExtractHigh(r0);
    int16_t t1 = BasicOpExtractHigh(r1);
    int16_t tilt = 0;
    if (t1 > 0) {
      t1 = BasicOpMult(t1, 26214);
      // BasicOpDivS needs a numerator no larger than its denominator, so a ratio of one or more is
      // capped. The 26214 above is 0.8 in Q15, and a correlation of zero or less leaves the tilt
      // at 0.
      tilt = t1 >= t0 ? 32767 : BasicOpDivS(t1, t0);
    }
    const int16_t last = res2[kSubframe - 1];
    // Runs backwards so that res2[i - 1] is still unfiltered; the last sample is saved beforehand
    // for the next subframe.
    for (int i = kSubframe - 1; i > 0; --i) res2[i] = int16_t(res2[i] - BasicOpMult(tilt, res2[i - 1]));
    res2[0] = int16_t(res2[0] - BasicOpMult(tilt, st.memPre));
    st.memPre = last;
    int16_t* o = out + sub * kSubframe;
    AmrNbDecSynFiltPost(ap4, res2, o, kSubframe, st.memSynPst, true);
    AmrNbDecAgc(&st.pastGain, synth + sub * kSubframe, o, 29491);
  }
  std::memcpy(st.synthHist, synth + kFrame - kOrder, sizeof st.synthHist);
}

void AmrNbDecPostProcess(AmrNbDecPostProcessState& st, int16_t* x) {
  // Q13 coefficients; b0 + b1 + b2 = 7699 - 15398 + 7699 = 0, so a constant offset is filtered
  // out.
  constexpr int16_t a1 = 15836, a2 = -7667, b0 = 7699, b1 = -15398, b2 = 7699;
  for (int i = 0; i < kFrame; ++i) {
    const int16_t x2 = st.x1;
    st.x1 = st.x0;
    st.x0 = x[i];
    int16_t hi, lo;
    BasicOpLExtract(st.y1, &hi, &lo);
    int32_t y = BasicOpMpy32x16Dpf(hi, lo, a1);
    BasicOpLExtract(st.y2, &hi, &lo);
    y = BasicOpLAddSat(y, BasicOpMpy32x16Dpf(hi, lo, a2));
    y = BasicOpLMac(y, st.x0, b0);
    y = BasicOpLMac(y, st.x1, b1);
    y = BasicOpLMac(y, x2, b2);
    y = BasicOpLShl(y, 2);
    // Only the output is doubled; the recursion stores y undoubled.
    x[i] = BasicOpRound(BasicOpLShl(y, 1));
    st.y2 = st.y1;
    st.y1 = y;
  }
}

}  // namespace zkaudec::amrnb
