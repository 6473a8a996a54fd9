// AMR-WB's discontinuous transmission: the receive state machine and comfort noise.
#include "decoders/amr/wb/dtx.h"

#include "decoders/amr/dtx_steps.h"
#include "decoders/amr/wb/lpc.h"
#include "decoders/amr/wb/tables_isf.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::amrwb {

namespace {

// Turns each frame's receive type into a speech, noise or mute state, and in noise frames builds
// random excitation and ISFs that glide between two targets. AmrWbDecDtxHandler must run before
// AmrWbDecDtxDecode, which reads the sidFrame, validData, hangoverAdded and sinceLastSid it sets.
// AmrWbDecDtxActivityUpdate fills the eight-entry history that Decode averages. The handler only
// returns the new state; the caller has to store it in globalState.
void AmrWbDecCnDithering(int16_t* isf, int32_t* logEn, int16_t* seed) {
  auto random = [&]() {
    const int16_t a = int16_t(BasicOpRandom(seed) >> 1);
    const int16_t b = int16_t(BasicOpRandom(seed) >> 1);
    return BasicOpAdd(a, b);
  };
  *logEn = std::max(BasicOpLAddSat(*logEn, BasicOpLMult(random(), 75)), 0);
  int16_t factor = 256;
  isf[0] = std::max<int16_t>(BasicOpAdd(isf[0], BasicOpMultR(random(), factor)), 128);
  // The dither grows with the index, from about 256 either way at isf[0] to 284 at isf[14];
  // isf[15] is left alone.
  for (int i = 1; i < kOrder - 1; ++i) {
    factor = int16_t(factor + 2);
    isf[i] = BasicOpAdd(isf[i], BasicOpMultR(random(), factor));
    // The gap of 448 restores ascending order after the independent offsets.
    if (isf[i] < isf[i - 1] + 448) isf[i] = BasicOpAdd(isf[i - 1], 448);
  }
  isf[kOrder - 2] = std::min<int16_t>(isf[kOrder - 2], 16384);
}

}  // namespace

void AmrWbDecDtxReset(AmrWbDecDtxState& d) {
  std::memset(&d, 0, sizeof d);
  d.trueSidPeriodInv = 8192;
  d.logEn = d.oldLogEn = 3500;
  std::memcpy(d.isf, kIsfInit, sizeof d.isf);
  std::memcpy(d.isfOld, kIsfInit, sizeof d.isfOld);
  d.cngSeed = 21845;
  for (auto& row : d.isfHist) std::memcpy(row, kIsfInit, sizeof row);
  std::fill_n(d.logEnHist, 8, int16_t(3500));
  d.hangoverCount = 7;
  // At the ceiling, the handler's saturating count stays put until the first SID update clears it.
  d.elapsedCount = 32767;
  d.ditherSeed = 21845;
}

AmrWbDecDtxMode AmrWbDecDtxHandler(AmrWbDecDtxState& d, AmrWbDecRxType rx) {
  const bool inDtx = d.globalState == kDtx || d.globalState == kDtxMute;
  AmrWbDecDtxMode state;
  if (rx == kSidFirst || rx == kSidUpdate || rx == kSidBad ||
      (inDtx && (rx == kNoData || rx == kSpeechBad || rx == kSpeechLost))) {
    state = kDtx;
    if (d.globalState == kDtxMute && (rx == kSidBad || rx == kSidFirst || rx == kSpeechLost || rx == kNoData)) {
      state = kDtxMute;
    }
    d.sinceLastSid = BasicOpAdd(d.sinceLastSid, 1);
    // The count includes this frame, so mute starts when it reaches 51 without an update.
    if (rx != kSidUpdate && d.sinceLastSid > 50) state = kDtxMute;
  } else {
    state = kDtxSpeech;
    d.sinceLastSid = 0;
  }
  if (d.dataUpdated == 0 && rx == kSidUpdate) d.elapsedCount = 0;
  d.elapsedCount = BasicOpAdd(d.elapsedCount, 1);
  d.hangoverAdded = 0;
  if (rx == kSidFirst || rx == kSidUpdate || rx == kSidBad || rx == kNoData) {
    d.hangoverAdded = amr::AmrCountHangover(d.elapsedCount, d.hangoverCount);
  } else {
    d.hangoverCount = 7;
  }
  if (state != kDtxSpeech) {
    d.sidFrame = d.validData = 0;
    if (rx == kSidFirst) {
      d.sidFrame = 1;
    } else if (rx == kSidUpdate) {
      d.sidFrame = d.validData = 1;
    } else if (rx == kSidBad) {
      d.sidFrame = 1;
      // With hangoverAdded cleared, a bad SID neither averages the history nor restarts the glide;
      // Decode just holds the last target.
      d.hangoverAdded = 0;
    }
  }
  return state;
}

void AmrWbDecDtxDecode(AmrWbDecDtxState& d, int16_t* exc, AmrWbDecDtxMode state, int16_t* isfOut, AmrWbDecReader& r) {
  if (d.hangoverAdded && d.sidFrame) {
    // The newest entry overwrites the oldest, so it counts twice among the eight; histIndex does
    // not move.
    const int next = (d.histIndex + 1) & 7;
    std::memcpy(d.isfHist[next], d.isfHist[d.histIndex], sizeof d.isfHist[0]);
    d.logEnHist[next] = d.logEnHist[d.histIndex];
    int32_t sum = 0;
    for (int16_t v : d.logEnHist) sum += v;
    // The history is in Q7 and logEn in Q9, so four times the mean is sum / 2: eight entries of
    // 3500 give 14000 + 1024 = 15024.
    d.logEn = int16_t(std::max<int32_t>((sum >> 1) + 1024, 0));
    for (int i = 0; i < kOrder; ++i) {
      int32_t total = 0;
      for (const auto& row : d.isfHist) total += row[i];
      d.isf[i] = int16_t(total >> 3);
    }
  }
  if (d.sidFrame) {
    // The present target becomes the starting point before a new one is read over it.
    std::memcpy(d.isfOld, d.isf, sizeof d.isf);
    d.oldLogEn = d.logEn;
    if (d.validData) {
      d.trueSidPeriodInv = d.sinceLastSid >= 2 ? amr::AmrSidPeriodInverse(d.sinceLastSid) : 16384;
      int16_t index[5];
      constexpr int kWidths[5] = {6, 6, 6, 5, 5};
      for (int i = 0; i < 5; ++i) index[i] = AmrWbDecSerialParm(r, kWidths[i]);
      const int16_t* parts[5] = {kDico1IsfNoise[index[0] & 63], kDico2IsfNoise[index[1] & 63],
                                 kDico3IsfNoise[index[2] & 63], kDico4IsfNoise[index[3] & 31],
                                 kDico5IsfNoise[index[4] & 31]};
      constexpr int kStart[5] = {0, 2, 5, 8, 12}, kLength[5] = {2, 3, 3, 4, 4};
      for (int p = 0; p < 5; ++p)
        for (int i = 0; i < kLength[p]; ++i) d.isf[kStart[p] + i] = parts[p][i];
      for (int i = 0; i < kOrder; ++i) d.isf[i] = BasicOpAdd(d.isf[i], kMeanIsfNoise[i]);
      AmrWbDecReorderIsf(d.isf, 128, kOrder);
      const int16_t energyIndex = AmrWbDecSerialParm(r, 6);
      // Index 63 gives 32256 * 12483 >> 15 = 12287, just under 24 in Q9.
      d.logEn = BasicOpMult(int16_t(energyIndex * 512), 12483);
      d.cnDith = AmrWbDecSerialParm(r, 1);
      // With no earlier noise to glide from, the new target also serves as the start.
      if (d.dataUpdated == 0 || d.globalState == kDtxSpeech) {
        std::memcpy(d.isfOld, d.isf, sizeof d.isf);
        d.oldLogEn = d.logEn;
      }
    }
  }
  // This must follow the period computed above, which needs the old count, and precede the weight,
  // which starts from zero.
  if (d.sidFrame && d.validData) d.sinceLastSid = 0;
  const int16_t weight = amr::AmrSidWeight(d.sinceLastSid, d.trueSidPeriodInv);
  int32_t L = amr::AmrInterpolateSid(weight, d.isf, d.isfOld, kOrder, d.logEn, d.oldLogEn, isfOut);
  if (d.cnDith) AmrWbDecCnDithering(isfOut, &L, &d.ditherSeed);
  L = BasicOpLShr(L, 9);
  const int16_t e = BasicOpExtractHigh(L);
  const int16_t m = BasicOpExtractLow((L - (int32_t(e) << 16)) >> 1);
  const int32_t level32 = BasicOpPow2(int16_t(e + 15), m);
  const int k = BasicOpNormL(level32);
  const int16_t level = BasicOpExtractHigh(BasicOpLShl(level32, k));
  const int ek = 15 - k;
  for (int i = 0; i < kFrame; ++i) exc[i] = int16_t(BasicOpRandom(&d.cngSeed) >> 4);
  int16_t ee;
  // Dividing by the root of the noise's own energy makes the loudness depend on level, not on the
  // random draw.
  int32_t E = AmrWbDecDotProduct12(exc, exc, kFrame, &ee);
  BasicOpIsqrtN(&E, &ee);
  const int16_t gain = BasicOpMult(level, BasicOpExtractHigh(E));
  const int shift = ek + ee + 4;
  for (int i = 0; i < kFrame; ++i) exc[i] = BasicOpShl(BasicOpMult(exc[i], gain), shift);
  // Muting shows from the next frame on: each pass lowers the target by 64, an eighth in Q9, and
  // restarts the glide.
  if (state == kDtxMute) {
    d.trueSidPeriodInv = amr::AmrSidPeriodInverse(d.sinceLastSid > 0 ? d.sinceLastSid : 8);
    d.sinceLastSid = 0;
    d.oldLogEn = d.logEn;
    d.logEn = BasicOpSub(d.logEn, 64);
  }
  if (d.sidFrame && (d.validData || d.hangoverAdded)) {
    d.sinceLastSid = 0;
    d.dataUpdated = 1;
  }
}

void AmrWbDecDtxActivityUpdate(AmrWbDecDtxState& d, const int16_t* isf, const int16_t* exc) {
  // Advancing before the write leaves histIndex on the newest entry, which Decode copies.
  d.histIndex = int16_t((d.histIndex + 1) & 7);
  std::memcpy(d.isfHist[d.histIndex], isf, sizeof d.isfHist[0]);
  int32_t E = 0;
  for (int i = 0; i < kFrame; ++i) E = BasicOpLMac(E, exc[i], exc[i]);
  E >>= 1;
  int16_t exponent, fraction;
  BasicOpLog2(E, &exponent, &fraction);
  // A sum of squares of 2^20 gives 20 * 128 - 1024 = 1536 in Q7.
  d.logEnHist[d.histIndex] = int16_t(exponent * 128 + (fraction >> 8) - 1024);
}

}  // namespace zkaudec::amrwb
