// Comfort noise: the SID frame's envelope and level, a random excitation scaled to the smoothed level.
#include "decoders/speech/g723/basic_ops.h"
#include "decoders/speech/g723/core.h"

namespace zkaudec::g723 {
namespace {

// Produces the excitation and LPC sets for frames without speech. G723DecComfortNoise takes the
// level from a SID frame or from the energy left by the last speech frame, smooths it, and has
// G723DecNoiseExcitation draw random parameters and solve for the pulse height that meets that
// level. Every draw advances the one seed in the state, so the number and order of draws are part
// of the result.
constexpr int32_t kSegmentBounds[3] = {2048, 18432, 231233};
constexpr int16_t kSegmentBases[3] = {0, 32, 96};
constexpr int kBlock = 120;
constexpr int kBlockPulses = 11;
constexpr int kPulses[4] = {6, 5, 6, 5};

int16_t G723DecRandomBelow(int16_t* seed, int n) { return int16_t(((G723DecRandom(seed) & 0x7FFF) * n) >> 15); }

int32_t G723DecSquare(int16_t t) { return BasicOpLMult(t, t); }

void G723DecNoiseExcitation(G723DecState& state, int16_t rate, int16_t gain, int16_t* out) {
  int16_t* seed = &state.noiseSeed;
  G723DecFrameParameters p = {};
  p.rate = rate;
  // With the offsets below, the longest periods are 143 + 1 - 1 and 141 + 3 - 1, both 143, the
  // furthest G723DecAdaptiveVector can reach in the history.
  p.lags[0] = int16_t(G723DecRandomBelow(seed, 21) + 123);
  p.lags[1] = int16_t(G723DecRandomBelow(seed, 19) + 123);
  const int16_t offsets[4] = {1, 0, 1, 3};
  for (int i = 0; i < 4; ++i) {
    p.subframes[i].adaptiveGain = int16_t(G723DecRandomBelow(seed, 50) + 1);
    p.subframes[i].lagOffset = offsets[i];
  }
  int grid[4];
  int16_t signs[2][kBlockPulses];
  for (int b = 0; b < 2; ++b) {
    // One 13-bit draw supplies two grid bits and eleven signs. The second grid includes the
    // subframe's offset of 60, as positions count within the block of 120.
    int t = G723DecRandomBelow(seed, 8192);
    grid[2 * b] = t & 1;
    t >>= 1;
    grid[2 * b + 1] = kSubframe + (t & 1);
    for (int16_t& sign : signs[b]) {
      sign = int16_t(((t & 2) - 1) << 14);
      t >>= 1;
    }
  }
  int positions[2][kBlockPulses];
  for (int i = 0; i < 4; ++i) {
    int slots[kSubframe / 2];
    for (int j = 0; j < kSubframe / 2; ++j) slots[j] = j;
    int left = kSubframe / 2;
    int* place = positions[i >> 1] + (i & 1 ? kPulses[i - 1] : 0);
    for (int k = 0; k < kPulses[i]; ++k) {
      const int j = G723DecRandomBelow(seed, left);
      place[k] = 2 * slots[j] + grid[i];
      // The last free slot replaces the one taken, so no position is drawn twice in a subframe.
      slots[j] = slots[--left];
    }
  }

  for (int b = 0; b < 2; ++b) {
    int16_t buffer[kMaxLag + kBlock];
    BasicOpCopy(state.excitation, buffer, kMaxLag);
    int16_t* block = buffer + kMaxLag;
    for (int half = 0; half < 2; ++half) {
      const int i = 2 * b + half;
      G723DecAdaptiveVector(rate, block + kSubframe * half, p.lags[b], p.subframes[i], block + kSubframe * half);
    }
    int16_t largest = 0;
    for (int i = 0; i < kBlock; ++i) {
      const int16_t magnitude = BasicOpAbs(block[i]);
      if (magnitude > largest) largest = magnitude;
    }
    // Scales the peak to at most 2048, so that the energy, up to 2 x 120 x 2048 x 2048, fits in 32
    // bits. The floor of -2 keeps the later shift count 2 x shift + 4 from going negative.
    int shift = largest == 0 ? 0 : 4 - BasicOpNormS(largest);
    if (shift < -2) shift = -2;
    int16_t scaled[kBlock];
    int32_t energy = 0;
    for (int i = 0; i < kBlock; ++i) {
      scaled[i] = BasicOpShr(block[i], shift);
      energy = BasicOpLMac(energy, scaled[i], scaled[i]);
    }
    int32_t sum = 0;
    for (int k = 0; k < kBlockPulses; ++k) sum = BasicOpLMac(sum, scaled[positions[b][k]], signs[b][k]);
    const int16_t b1 = BasicOpExtractHigh(BasicOpLShl(sum, 1));
    // The energy of 120 samples at a level of gain / 32, doubled and shifted like the measured
    // energy.
    const int32_t target =
        BasicOpLShr(BasicOpLMult(BasicOpExtractLow(BasicOpLShr(BasicOpLMult(gain, 60), 6)), gain), 2 * shift + 4);
    // 2979 / 32768 is 1/11, for the eleven pulses. The pulse height x solves x^2 + 2 b0 x + c = 0,
    // with c and d held doubled. Without a real root, -b0 comes closest to the target; otherwise
    // the root of smaller magnitude is taken.
    const int32_t c = BasicOpMpy32x16(BasicOpLSubSat(energy, target), 2979);
    const int16_t b0 = BasicOpMultR(b1, 2979);
    const int32_t d = BasicOpLNegate(BasicOpLMsu(c, b0, b0));
    int16_t x = 0;
    if (d <= 0) {
      x = BasicOpNegate(b0);
    } else {
      const int16_t q = BasicOpSqrt(d);
      const int16_t x1 = BasicOpSub(q, b0), x2 = BasicOpAdd(b0, q);
      x = BasicOpAbs(x2) < BasicOpAbs(x1) ? BasicOpNegate(x2) : x1;
    }
    // Undoes the scaling; the extra doubling offsets the signs, which are stored as half of full
    // scale.
    int16_t g = BasicOpShl(x, shift + 1);
    g = g > 10000 ? int16_t(10000) : g < -10000 ? int16_t(-10000) : g;
    for (int k = 0; k < kBlockPulses; ++k) {
      int16_t& word = block[positions[b][k]];
      word = BasicOpAdd(word, BasicOpMult(g, signs[b][k]));
    }
    BasicOpCopy(block, out + kBlock * b, kBlock);
    BasicOpCopy(buffer + kBlock, state.excitation, kMaxLag);
  }
}

}  // namespace

int16_t G723DecSidGainQuantise(int16_t energy, int16_t shift) {
  const int32_t x = BasicOpMpy32x16(BasicOpLShl(energy, 16 - 2 * shift), 273);
  // 231233 is the first value nearer to level 344 (2 x 344^2 = 236672) than to level 336 (225792),
  // so the search below cannot run past index 63.
  if (x >= kSegmentBounds[2]) return 63;
  int segment = 0, steps = 3;
  if (x >= kSegmentBounds[1]) {
    segment = 2;
    steps = 4;
  } else if (x >= kSegmentBounds[0]) {
    segment = 1;
  }
  auto square = [segment](int j) { return G723DecSquare(int16_t(kSegmentBases[segment] + (j << (segment + 1)))); };
  int j = 1 << steps;
  int k = j >> 1;
  for (int step = 0; step < steps; ++step) {
    j = x >= square(j) ? j + k : j - k;
    k >>= 1;
  }
  const int32_t y = square(j) - x;
  int index = 0;
  // The search ends next to x, and this picks the nearer square: 250 stops at j = 5 (200), but 288
  // is closer, so the index is 6.
  if (y <= 0) {
    index = x - square(j + 1) < y ? j : j + 1;
  } else {
    index = y < x - square(j - 1) ? j : j - 1;
  }
  return int16_t(16 * segment + index);
}

int16_t G723DecSidGainDecode(int16_t index) {
  int segment = index >> 4;
  // The last segment has 32 levels and covers two values of index >> 4: index 63 gives 96 + 31 x 8
  // = 344, times 32 = 11008.
  if (segment == 3) segment = 2;
  const int16_t m = int16_t(index - 16 * segment);
  return BasicOpShl(BasicOpAdd(BasicOpShl(m, segment + 1), kSegmentBases[segment]), 5);
}

void G723DecComfortNoise(G723DecState& state, const G723DecFrameParameters& p, int16_t* excitation,
                         int16_t (*lpc)[kOrder]) {
  if (p.type == kSid) {
    state.sidGain = G723DecSidGainDecode(p.sidGainIndex);
    G723DecLspDecode(state.previousLsp, p.lspIndex, true, state.sidLsp);
  } else if (state.previousType == kSpeech) {
    // Here the two words still hold the speech energy and its shift; this turns them into a gain
    // before noiseGain is overwritten.
    state.sidGain = G723DecSidGainDecode(G723DecSidGainQuantise(state.sidGain, state.noiseGain));
  }
  if (state.previousType == kSpeech) {
    state.noiseGain = state.sidGain;
  } else {
    // Moves an eighth of the way to the new level each frame: 800 with a target of 1600 gives 900.
    state.noiseGain =
        BasicOpExtractHigh(BasicOpLAddSat(BasicOpLMult(state.noiseGain, 0x7000), BasicOpLMult(state.sidGain, 0x1000)));
  }
  G723DecNoiseExcitation(state, p.rate, state.noiseGain, excitation);
  G723DecLspInterpolate(state.previousLsp, state.sidLsp, lpc);
  BasicOpCopy(state.sidLsp, state.previousLsp, kOrder);
}

}  // namespace zkaudec::g723
