// One CELP access unit: the fields of every layer, the bad-frame machine, and the non-speech frames of silence
// compression (comfort noise through the synthesis filter and the post-filters). Speech frames and non-speech
// frames that carry LSP indices need the code books, which this build does not hold.
#include "decoders/mp4speech/celp/basic_ops.h"
#include "decoders/mp4speech/celp/core.h"
#include "decoders/mp4speech/celp/tables.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::mp4celp {
namespace {

constexpr int16_t kSeedStart = 21845;
constexpr int kRpePath = 0, kMpePath = 1;

// Q15 interpolation weight of subframe k of n: (k + 1) 32768 / n rounded, the last one 32767.
int16_t Weight(int k, int n) { return k + 1 == n ? 32767 : int16_t(((k + 1) * 65536 / n + 1) / 2); }

void InitialLsp(int order, int16_t* lsp) {
  for (int i = 0; i < order; ++i) lsp[i] = int16_t((i + 1) * 32768 / (order + 1));
}

// (a 28672 + b 4096) >> 15: seven parts of the last vector to one of the last non-speech one.
void Blend(const int16_t* a, const int16_t* b, int order, int16_t* out) {
  for (int i = 0; i < order; ++i) out[i] = BasicOpSaturate((a[i] * 28672 + b[i] * 4096) >> 15);
}

// The non-speech vector of a frame without LSP indices.
void NonSpeechLsp(LspPath& path, int order, int16_t* vector) {
  if (!path.started) {
    InitialLsp(order, path.nonSpeech);
    InitialLsp(order, path.previous);
    std::memcpy(path.savedGood, path.previous, sizeof path.savedGood);
    path.started = true;
  }
  Blend(path.previous, path.nonSpeech, order, vector);
  std::memcpy(path.previous, vector, sizeof(int16_t) * order);
  std::memcpy(path.savedGood, vector, sizeof(int16_t) * order);
}

// The subframes' LPC (negated) of a non-speech frame without LSP indices.
void NonSpeechLpc(const Geometry& g, FrameState& s, LayerState& layer, int16_t (*lpc)[kMaxOrder]) {
  const int order = g.lpcOrder;
  int16_t vector[kMaxOrder];
  const int16_t* from;
  if (g.excitationMode == 1 || g.fineRateControl) {
    // Interpolation-flag scheme, a non-speech frame counting as one without interpolation.
    NonSpeechLsp(g.excitationMode == 1 && !g.fineRateControl ? s.lsp16 : s.fineLsp, order, layer.lspMiddle);
    std::memcpy(vector, layer.lspMiddle, sizeof vector);
    from = layer.lspPrevious;
  } else {
    NonSpeechLsp(g.sampleRateMode ? s.lsp16 : s.lsp8, order, vector);
    if (g.sampleRateMode) {
      Stabilise(s.lsp16.nonSpeech, order, 128);
      Stabilise(vector, order, 128);
    }
    from = s.interpolationStart;
  }
  for (int k = 0; k < g.subframes; ++k) {
    const int16_t w = Weight(k, g.subframes);
    int16_t lsp[kMaxOrder];
    for (int i = 0; i < order; ++i) lsp[i] = BasicOpSaturate((from[i] * (32767 - w) + w * vector[i]) >> 15);
    LspToLpc(lsp, order, lpc[k]);
  }
  if (g.excitationMode == 1 || g.fineRateControl) {
    std::memcpy(layer.lspPrevious, layer.lspMiddle, sizeof layer.lspPrevious);
    std::memcpy(layer.lspMiddle, layer.lspNext, sizeof layer.lspMiddle);
    layer.previousInterpolation = 0;
  } else {
    std::memcpy(s.interpolationStart, vector, sizeof vector);
  }
}

// The noise rms of a frame's energy scale: 7932 / 1024 ((1 + 1024)^x - 1) in Q16, x in Q15.
int32_t RmsAt(int32_t x) {
  const int32_t y = int32_t((int64_t(x) * 655452) >> 15);  // x log2(1025) in Q16
  const int whole = y >> 16, fraction = y & 0xFFFF;
  const int at = fraction >> 8;
  const int32_t p = kPow2[at] + (((kPow2[at + 1] - kPow2[at]) * (fraction & 255)) >> 8);  // Q14
  return int32_t((int64_t(7932) * ((int64_t(p) << whole) - 16384)) >> 8);
}

// The refresh rule: a fresh noise gain after speech, for the first frames of a pause, and on a 3 dB change.
bool Refresh(const Geometry& g, FrameState& s, int32_t current) {
  const int unit = g.sampleRateMode ? 160 : 80;
  const int frames = 4 / std::max(g.frameLength / unit, 1);
  int16_t& counter = s.frameCounter[g.sampleRateMode];
  const int path = g.excitationMode == 1 ? kRpePath : kMpePath;
  bool refresh = false;
  if (s.pathPreviousTx[path] == 1 && frames > 0) {
    counter = 1;
    return true;
  }
  if (counter < frames) {
    refresh = true;
    ++counter;
  } else if (counter == frames) {
    counter = int16_t(frames + 1);
  }
  const int64_t last = s.noise.lastRms;
  if (last != 0) {
    // Within 3 dB (10 log10 of the ratio): no refresh.
    const int64_t cur = current;
    if (cur * 100000 < last * 199526 && last * 100000 < cur * 199526) refresh = false;
  }
  return refresh;
}

// The pulses of a noise subframe: random ternary regular pulses, or ten random signed pulses per 40 samples.
void NoisePulses(const Geometry& g, int16_t& seed, int16_t* p) {
  const int n = g.subframeLength;
  std::fill(p, p + n, int16_t(0));
  if (g.excitationMode == 1) {
    static constexpr int16_t kAmplitude[4] = {14188, 14188, 11217, 10033};
    static constexpr int16_t kSpacing[4] = {8, 8, 5, 4};
    static constexpr int16_t kCount[4] = {5, 5, 6, 6};
    const int c = g.rpeConfiguration;
    int32_t shape = RandomField(seed, c < 2 ? 11 : 12);
    const int phase = shape % kSpacing[c];
    shape /= kSpacing[c];
    for (int k = kCount[c] - 1; k >= 0; --k) {
      const int position = phase + k * kSpacing[c];
      if (position < n) p[position] = int16_t(kAmplitude[c] * (shape % 3 - 1));
      shape /= 3;
    }
    return;
  }
  // Each 40-sample block: pulse i on {i, i + 10, i + 20, i + 30}, two position bits and one sign bit each, the
  // last pulse in the lowest bits. A block cut short by the subframe keeps only the pulses inside it.
  for (int block = 0; block < n; block += 40) {
    uint32_t positions = uint32_t(RandomField(seed, 20));
    uint32_t signs = uint32_t(RandomField(seed, 10));
    for (int i = 9; i >= 0; --i) {
      const int position = block + i + 10 * int(positions & 3);
      if (position < n) p[position] = int16_t(signs & 1 ? -8192 : 8192);
      positions >>= 2;
      signs >>= 1;
    }
  }
}

// The comfort-noise excitation of one base-layer subframe (Q15 of sample units).
bool NoiseSubframe(const Geometry& g, FrameState& s, int txFlag, uint32_t mode, int rmsIndex, int k,
                   const int16_t* negatedLpc, int32_t* e) {
  ComfortNoise& noise = s.noise;
  const int path = g.excitationMode == 1 ? kRpePath : kMpePath;
  if (k == 0) {
    if (txFlag == 0) {
      std::fill(noise.rms, noise.rms + g.subframes, noise.lastRms);
      noise.refresh = false;
    } else {
      const int32_t target = (rmsIndex + 1) * 512;
      for (int j = 0; j < g.subframes; ++j) {
        const int16_t w = Weight(j, g.subframes);
        noise.rms[j] = RmsAt((w * target + (32767 - w) * noise.logRms) >> 15);
      }
      noise.logRms = (32767 * target) >> 15;
      noise.refresh = Refresh(g, s, noise.rms[0]);
      noise.lastRms = noise.rms[0];
    }
    if (mode != 2) s.savedRms = noise.rms[g.subframes - 1];
    if (s.pathPreviousTx[path] == 1) noise.seed = kSeedStart;
  }
  const int n = g.subframeLength;
  int16_t gauss[kMaxFrame], pulse[kMaxFrame];
  for (int i = 0; i < n; ++i) gauss[i] = Gaussian(noise.seed);
  NoisePulses(g, noise.seed, pulse);

  // Target level: 0.8 rms sqrt(prod(1 - k^2)), smoothed 7 : 1 unless refreshed.
  int16_t reflection[kMaxOrder];
  Reflection(negatedLpc, g.lpcOrder, reflection);
  int64_t prediction = int64_t(1) << 30;
  for (int j = 0; j < g.lpcOrder; ++j)
    prediction = (prediction * ((int64_t(1) << 30) - int64_t(reflection[j]) * reflection[j])) >> 30;
  const int64_t root = int64_t(SquareRoot(uint64_t(std::max<int64_t>(prediction, 0))));  // Q15
  const int32_t target = int32_t((int64_t(noise.rms[k]) * root * 26214) >> 30);
  noise.gain = noise.refresh ? target : int32_t((int64_t(noise.gain) * 28672 + int64_t(target) * 4096) >> 15);

  // Mix 0.6 Gp p + gn g with the energy of Gp p; Gp gives the pulses (a quarter of the samples' energy) the
  // target level.
  int64_t ep = 0, eg = 0, epg = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t a = pulse[i] >> 2, b = gauss[i] >> 2;
    ep += a * a;
    eg += b * b;
    epg += a * b;
  }
  if (eg == 0) return false;
  const int64_t pulseGain = int64_t(noise.gain) * 2;
  const int64_t l = (16 * ep * (eg / 25) + 9 * epg * (epg / 25));
  const int64_t numerator = 5 * int64_t(SquareRoot(uint64_t(std::max<int64_t>(l, 0)))) - 3 * epg;
  int64_t gn = 0, gp = pulseGain;
  if (numerator > 0) {
    const int64_t ratio = (numerator << 16) / (5 * eg);  // Q16
    gn = (pulseGain * ratio) >> 16;
    gp = (pulseGain * 19660) >> 15;
  }
  for (int i = 0; i < n; ++i) {
    const int64_t v = (gn * gauss[i] + gp * pulse[i]) >> 14;
    e[i] = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  }
  return true;
}

// The bad-frame machine: one step with a good or a bad frame.
void StepMachine(FrameState& s, bool bad) {
  static constexpr int8_t kNext[6][2] = {{0, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 4}, {0, 1}};
  static constexpr uint8_t kStatus[6][2] = {{0, 7}, {2, 1}, {2, 2}, {2, 3}, {4, 4}, {16, 1}};
  const int before = s.bfiState;
  s.bfiState = kNext[before][bad ? 1 : 0];
  s.status[0] = kStatus[s.bfiState][0];
  s.status[1] = kStatus[s.bfiState][1];
  if (s.bfiState == 0 && before == 5) s.status[0] = 16, s.status[1] = 0;
}

}  // namespace

int16_t NextSeed(int16_t& seed) {
  seed = int16_t(uint16_t(uint32_t(uint16_t(seed)) * 31821u + 13849u));
  return seed;
}

int16_t Gaussian(int16_t& seed) {
  int32_t sum = 0;
  for (int i = 0; i < 12; ++i) sum += NextSeed(seed);
  return int16_t(sum >> 3);
}

int32_t RandomField(int16_t& seed, int width) {
  uint32_t value = uint16_t(NextSeed(seed));
  if (width > 16) value |= uint32_t(uint16_t(NextSeed(seed))) << 16;
  return int32_t(width >= 32 ? value : value & ((1u << width) - 1));
}

int32_t NoiseRms(int32_t position) { return RmsAt(position); }

void StartFrameState(const Geometry& g, FrameState& s) {
  s = {};
  InitialLsp(g.lpcOrder, s.interpolationStart);
  s.noise.seed = kSeedStart;
  s.pathPreviousTx[0] = s.pathPreviousTx[1] = s.pathPreviousTx[2] = 1;
  s.currentTx = s.previousTx = 1;
}

void StartLayerState(const Geometry& g, LayerState& layer) {
  layer = {};
  InitialLsp(g.lpcOrder, layer.lspPrevious);
  InitialLsp(g.lpcOrder, layer.lspMiddle);
  InitialLsp(g.lpcOrder, layer.lspNext);
}

FrameResult DecodeFrame(const Geometry& g, int32_t postFilter, uint32_t mode, bool badFrame, BitReader* readers,
                        FrameState& s, LayerState& layer, int16_t* out) {
  // Code books are needed by every object type 8 frame, every speech frame and every frame of the bandwidth layer.
  if (!g.erFlag || g.bwsLayer) return FrameResult::kNeedsTables;
  BitReader& r = readers[0];
  if (r.start == nullptr) return FrameResult::kBadData;
  const int txFlag = g.silenceCompression ? int(BitReaderRead(r, 2)) : 1;
  if (mode != 2) {
    if (!badFrame || txFlag == 1 || s.currentTx == 1) {
      s.previousTx = s.currentTx;
      s.currentTx = txFlag;
      StepMachine(s, badFrame);
    } else {
      s.previousTx = s.currentTx;
      s.currentTx = 0;
    }
  }
  if (txFlag == 1 || txFlag == 2) return FrameResult::kNeedsTables;
  const int rmsIndex = int(BitReaderRead(r, 6));
  const bool signalModeConcealed = mode != 2 && s.bfiState >= 1 && s.bfiState <= 4;
  if (mode != 2 && !signalModeConcealed) s.lastSignalMode = 0;
  if (r.bitsLeft < 0) return FrameResult::kBadData;

  int16_t lpc[kMaxSubframes][kMaxOrder];
  NonSpeechLpc(g, s, layer, lpc);
  const int path = g.excitationMode == 1 ? kRpePath : kMpePath;
  const int n = g.subframeLength;
  for (int k = 0; k < g.subframes; ++k) {
    int32_t e[kMaxFrame];
    if (!NoiseSubframe(g, s, txFlag, mode, rmsIndex, k, lpc[k], e)) return FrameResult::kBadData;
    int16_t synthesised[kMaxFrame];
    Synthesise(e, synthesised, lpc[k], g.lpcOrder, n, layer.synthesis);
    int16_t* at = out + k * n;
    if (!postFilter) {
      std::memcpy(at, synthesised, sizeof(int16_t) * n);
    } else if (g.excitationMode == 1) {
      FilterRpe(synthesised, at, lpc[k], g.lpcOrder, n, layer.rpePost);
    } else {
      FilterMpe(synthesised, at, lpc[k], g.lpcOrder, n, s.mpePost);
    }
  }
  s.pathPreviousTx[path] = int16_t(txFlag);
  ++s.frameCount;
  return FrameResult::kDecoded;
}

}  // namespace zkaudec::mp4celp
