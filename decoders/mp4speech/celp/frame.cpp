// One CELP access unit: the fields of every layer, the bad-frame machine and the parameter concealment, the LSP
// vectors, and the subframes of each excitation path through the synthesis filter and the post-filters; with the
// comfort noise of the non-speech frames of silence compression.
#include "common/invariant.h"
#include "decoders/mp4speech/celp/basic_ops.h"
#include "decoders/mp4speech/celp/core.h"
#include "decoders/mp4speech/celp/tables.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::mp4celp {
namespace {

constexpr int16_t kSeedStart = 21845;
constexpr int kRpePath = 0, kMpePath = 1, kBwsPath = 2;

// Mp4CelpDecConcealment flags by machine state: bit 0 repeat the rms, 1 attenuate it, 3 keep the LSP, 4 the delay, 5
// the gains, 6 the signal mode, 7 random pulses, 8 the LSP predictor; bit 2 marks the recovery frame.
uint32_t FlagsOf(int bfiState) {
  if (bfiState >= 1 && bfiState <= 4) return 0x1FB;
  return bfiState == 5 ? 0x004 : 0;
}
constexpr uint32_t kRepeatRms = 1u << 0, kKeepLsp = 1u << 3, kKeepDelay = 1u << 4, kKeepGain = 1u << 5,
                   kKeepSignalMode = 1u << 6, kRandomPulses = 1u << 7;

// How a layer's comfort noise is laid out.
struct NoiseLayout {
  int subframes, n, frameLength, rateMode;
  int rpeConfiguration;  // -1: multi-pulse noise pulses
  int path;
};

NoiseLayout BaseNoise(const Mp4CelpDecLayerDesc& g) {
  const int core = g.bwsLayer ? g.coreFrameLength : g.frameLength;
  return {g.subframes,
          g.subframeLength,
          core,
          g.sampleRateMode,
          g.excitationMode == 1 ? g.rpeConfiguration : -1,
          g.excitationMode == 1 ? kRpePath : kMpePath};
}

// The refresh rule: a fresh noise gain after speech, for the first frames of a pause, and on a 3 dB change.
bool Refresh(const NoiseLayout& l, Mp4CelpDecFrameState& s, const Mp4CelpDecComfortNoise& noise, int32_t current) {
  const int unit = l.rateMode ? 160 : 80;
  const int frames = 4 / std::max(l.frameLength / unit, 1);
  int16_t& counter = s.frameCounter[l.rateMode];
  bool refresh = false;
  if (s.pathPreviousTx[l.path] == 1 && frames > 0) {
    counter = 1;
    return true;
  }
  if (counter < frames) {
    refresh = true;
    ++counter;
  } else if (counter == frames) {
    counter = int16_t(frames + 1);
  }
  const int32_t last = noise.lastRms;
  if (last > 0 && current > 0) {
    // Within 3 dB (10 log10 of the ratio, Q8): no refresh.
    if (std::abs(int32_t(Mp4CelpDecRatioDb(current, last))) < 768) refresh = false;
  }
  return refresh;
}

// The comfort-noise excitation of one subframe (Q15 of sample units).
Result NoiseSubframe(const NoiseLayout& l, Mp4CelpDecFrameState& s, Mp4CelpDecMpeMemory& memory, int txFlag,
                     uint32_t mode, uint32_t flags, int rmsIndex, int k, const int16_t* negatedLpc, int order,
                     int32_t* e) {
  Mp4CelpDecComfortNoise& noise = memory.noise;
  if (k == 0) {
    if (txFlag == 0) {
      std::fill(noise.rms, noise.rms + l.subframes, noise.lastRms);
      noise.refresh = false;
    } else {
      Mp4CelpDecDecodeRms(memory.track, rmsIndex, false, l.subframes, noise.rms);
      if (flags & kRepeatRms) std::fill(noise.rms, noise.rms + l.subframes, memory.savedRms);
      noise.refresh = Refresh(l, s, noise, noise.rms[0]);
      noise.lastRms = noise.rms[0];
    }
    if (mode != 2) memory.savedRms = noise.rms[l.subframes - 1];
    if (s.pathPreviousTx[l.path] == 1) noise.seed = kSeedStart;
  }
  const int n = l.n;
  int16_t gauss[kMaxFrame], pulse[kMaxFrame];
  for (int i = 0; i < n; ++i) gauss[i] = Mp4CelpDecGaussian(noise.seed);
  Mp4CelpDecNoisePulses(l.n, l.rpeConfiguration, noise.seed, pulse);

  // Target level: 0.8 rms sqrt(prod(1 - k^2)), smoothed 7 : 1 unless refreshed.
  const Mp4CelpDecGain root = Mp4CelpDecPredictionLevel(negatedLpc, order, 1);
  const int32_t target = int32_t((int64_t(noise.rms[k]) * Mp4CelpDecGainApply(root, 32768) * 26214) >> 30);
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
  if (eg == 0) return CodecErrBadData;
  const int64_t pulseGain = int64_t(noise.gain) * 2;
  const int64_t level = (16 * ep * (eg / 25) + 9 * epg * (epg / 25));
  const int64_t numerator = 5 * int64_t(Mp4CelpDecSquareRoot(uint64_t(std::max<int64_t>(level, 0)))) - 3 * epg;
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
  return S_OK;
}

// The bad-frame machine: one step with a good or a bad frame.
void StepMachine(Mp4CelpDecFrameState& s, bool bad) {
  static constexpr int8_t kNext[6][2] = {{0, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 4}, {0, 1}};
  static constexpr uint8_t kStatus[6][2] = {{0, 7}, {2, 1}, {2, 2}, {2, 3}, {4, 4}, {16, 1}};
  const int before = s.bfiState;
  s.bfiState = kNext[before][bad ? 1 : 0];
  s.status[0] = kStatus[s.bfiState][0];
  s.status[1] = kStatus[s.bfiState][1];
  if (s.bfiState == 0 && before == 5) s.status[0] = 16, s.status[1] = 0;
}

// The delays of a concealed frame with signal mode 1: kept when they move smoothly, else each one that strays
// more than 9 from the last one kept takes it.
void SmoothDelays(Mp4CelpDecPulseFields* fields, int count, int32_t& last) {
  bool smooth = true;
  for (int k = 1; k < count; ++k)
    if (std::abs(int(fields[k].delay) - int(fields[k - 1].delay)) >= 10) smooth = false;
  if (smooth) {
    last = int32_t(fields[count - 1].delay);
    return;
  }
  int32_t d = last;
  for (int k = 0; k < count; ++k) {
    if (std::abs(int(fields[k].delay) - d) > 9) fields[k].delay = uint32_t(d);
    d = int32_t(fields[k].delay);
  }
  last = d;
}

// The concealment of one layer group's indices: the base layer with its enhancement layers, or the bandwidth
// layer. `gainWords` are the concealment memory's words of the layers in order.
struct IndexGroup {
  Mp4CelpDecPulseFields* fields[kMaxLayers];
  int layers, subframes;
  int32_t* gainWords;
  int32_t* delayWord;
  int positionBits[kMaxLayers], pulses[kMaxLayers];
};

void ConcealIndices(IndexGroup& group, Mp4CelpDecFrameState& s, uint32_t mode, uint32_t flags, int signalMode,
                    bool previousSpeech) {
  const int last = group.subframes - 1;
  Mp4CelpDecPulseFields* base = group.fields[0];
  if (mode == 1 || !previousSpeech) {
    for (int j = 0; j < group.layers; ++j) {
      if (mode == 1 && (flags & kKeepGain) && previousSpeech) {
        for (int k = 0; k < group.subframes; ++k) group.fields[j][k].gain = uint32_t(group.gainWords[j]);
      } else if (mode == 1 && !(flags & kKeepGain)) {
        group.gainWords[j] = int32_t(group.fields[j][last].gain);
      }
    }
  }
  if (flags & kKeepDelay) {
    if (!previousSpeech) {
      for (int k = 0; k < group.subframes; ++k) base[k].delay = 0;
    } else if (mode == 1 || signalMode >= 2) {
      for (int k = 0; k < group.subframes; ++k) base[k].delay = uint32_t(*group.delayWord);
    } else if (signalMode == 1) {
      SmoothDelays(base, group.subframes, *group.delayWord);
    } else {
      *group.delayWord = int32_t(base[last].delay);
    }
  } else {
    *group.delayWord = int32_t(base[last].delay);
  }
  if ((flags & kRandomPulses) && (mode == 1 || !previousSpeech)) {
    for (int j = 0; j < group.layers; ++j)
      for (int k = 0; k < group.subframes; ++k) {
        group.fields[j][k].positions = uint32_t(Mp4CelpDecRandomField(s.concealmentSeed, group.positionBits[j]));
        group.fields[j][k].signs = uint32_t(Mp4CelpDecRandomField(s.concealmentSeed, group.pulses[j]));
      }
  }
}

// The subframe LPC (negated) of the base layer, from this frame's LSP vector; `vector` receives it.
void BaseLpc(const Mp4CelpDecLayerDesc& g, const Mp4CelpDecFrameSettings& settings, Mp4CelpDecFrameState& s,
             Mp4CelpDecLayerState& layer, const Mp4CelpDecFrameFields& f, int txFlag, uint32_t flags,
             int16_t (*lpc)[kMaxOrder], int16_t* vector) {
  const int order = g.lpcOrder;
  const bool wide = order == 20;
  const size_t bytes = sizeof(int16_t) * order;
  const int16_t* from;
  const int16_t* to;
  if (g.excitationMode == 1 || g.fineRateControl) {
    // The interpolation-flag scheme: a vector sent ahead (flag 1) is met halfway by this frame's.
    Mp4CelpDecLspPath& path = g.excitationMode == 1 && !g.fineRateControl ? s.lsp16 : s.fineLsp;
    const int flag = txFlag == 1 && g.fineRateControl ? f.interpolationFlag : 0;
    const int previousFlag = txFlag == 1 ? layer.previousInterpolation : 0;
    const auto decode = [&](int16_t* into) {
      if (txFlag == 1 && !f.lpcPresent) {
        // No LSP indices: the last decoded vector stands.
        if (!path.started) Mp4CelpDecInitialLsp(order, path.previous);
        std::memcpy(into, path.previous, bytes);
      } else {
        Mp4CelpDecDecodeLsp(settings.books, wide, false, false, txFlag, f.lsp, path, into);
      }
    };
    if (flag == 1) {
      decode(layer.lspNext);
      for (int i = 0; i < order; ++i) layer.lspMiddle[i] = int16_t((layer.lspPrevious[i] + layer.lspNext[i]) >> 1);
    } else if (previousFlag == 0) {
      decode(layer.lspMiddle);
    }
    std::memcpy(vector, layer.lspMiddle, bytes);
    from = layer.lspPrevious;
    to = vector;
    layer.previousInterpolation = int16_t(flag);
  } else {
    Mp4CelpDecDecodeLsp(settings.books, wide, (flags & kKeepLsp) != 0, settings.mode != 2, txFlag, f.lsp,
                        wide ? s.lsp16 : s.lsp8, vector);
    from = s.interpolationStart;
    to = vector;
  }
  for (int k = 0; k < g.subframes; ++k) {
    const int16_t w = Mp4CelpDecWeight(k, g.subframes);
    int16_t lsp[kMaxOrder];
    for (int i = 0; i < order; ++i) lsp[i] = BasicOpSaturate((from[i] * (32767 - w) + w * to[i]) >> 15);
    Mp4CelpDecLspToLpc(lsp, order, lpc[k]);
  }
  if (g.excitationMode == 1 || g.fineRateControl) {
    std::memcpy(layer.lspPrevious, layer.lspMiddle, bytes);
    std::memcpy(layer.lspMiddle, layer.lspNext, bytes);
  } else {
    std::memcpy(s.interpolationStart, vector, bytes);
  }
}

// Synthesis of one subframe, then the post-filter of its path or a plain copy.
void Output(const Mp4CelpDecLayerDesc& g, const Mp4CelpDecFrameSettings& settings, Mp4CelpDecFrameState& s,
            Mp4CelpDecLayerState& layer, const int32_t* e, const int16_t* lpc, int order, int n, int16_t* at) {
  int16_t synthesised[kMaxFrame];
  Mp4CelpDecSynthesise(e, synthesised, lpc, order, n, layer.synthesis);
  if (!settings.postFilter) {
    std::memcpy(at, synthesised, sizeof(int16_t) * n);
  } else if (g.excitationMode == 1) {
    Mp4CelpDecFilterRpe(synthesised, at, lpc, order, n, layer.rpePost);
  } else {
    Mp4CelpDecFilterMpe(synthesised, at, lpc, order, n, s.mpePost);
  }
}

}  // namespace

// The pulses of a noise subframe: random ternary regular pulses, or ten random signed pulses per 40 samples.
void Mp4CelpDecNoisePulses(int n, int rpeConfiguration, int16_t& seed, int16_t* p) {
  std::fill(p, p + n, int16_t(0));
  if (rpeConfiguration >= 0) {
    static constexpr int16_t kAmplitude[4] = {14188, 14188, 11217, 10033};
    static constexpr int16_t kSpacing[4] = {8, 8, 5, 4};
    static constexpr int16_t kCount[4] = {5, 5, 6, 6};
    const int c = rpeConfiguration;
    int32_t shape = Mp4CelpDecRandomField(seed, c < 2 ? 11 : 12);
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
    uint32_t positions = uint32_t(Mp4CelpDecRandomField(seed, 20));
    uint32_t signs = uint32_t(Mp4CelpDecRandomField(seed, 10));
    for (int i = 9; i >= 0; --i) {
      const int position = block + i + 10 * int(positions & 3);
      if (position < n) p[position] = int16_t(signs & 1 ? -8192 : 8192);
      positions >>= 2;
      signs >>= 1;
    }
  }
}

int16_t Mp4CelpDecNextSeed(int16_t& seed) {
  seed = int16_t(uint16_t(uint32_t(uint16_t(seed)) * 31821u + 13849u));
  return seed;
}

int16_t Mp4CelpDecGaussian(int16_t& seed) {
  int32_t sum = 0;
  for (int i = 0; i < 12; ++i) sum += Mp4CelpDecNextSeed(seed);
  return int16_t(sum >> 3);
}

int32_t Mp4CelpDecRandomField(int16_t& seed, int width) {
  uint32_t value = uint16_t(Mp4CelpDecNextSeed(seed));
  if (width > 16) value |= uint32_t(uint16_t(Mp4CelpDecNextSeed(seed))) << 16;
  return int32_t(width >= 32 ? value : value & ((1u << width) - 1));
}

void Mp4CelpDecStartFrameState(const Mp4CelpDecLayerDesc& g, Mp4CelpDecFrameState& s) {
  s = {};
  Mp4CelpDecInitialLsp(g.lpcOrder, s.interpolationStart);
  for (Mp4CelpDecMpeMemory* m : {&s.base, &s.bws}) {
    m->noise.seed = kSeedStart;
    m->storedGa = m->storedGf = Mp4CelpDecGainOf(1, 0);
  }
  s.concealmentSeed = kSeedStart;
  s.pathPreviousTx[0] = s.pathPreviousTx[1] = s.pathPreviousTx[2] = 1;
  s.currentTx = s.previousTx = 1;
}

void Mp4CelpDecStartLayerState(const Mp4CelpDecLayerDesc& g, Mp4CelpDecLayerState& layer) {
  layer = {};
  Mp4CelpDecInitialLsp(g.lpcOrder, layer.lspPrevious);
  Mp4CelpDecInitialLsp(g.lpcOrder, layer.lspMiddle);
  Mp4CelpDecInitialLsp(g.lpcOrder, layer.lspNext);
  Mp4CelpDecInitialLsp(20, layer.bwsPrevious);
}

namespace {

// What the first fields of a frame and the bad-frame machine decide for the whole frame.
struct FrameStart {
  uint32_t mode;   // the error-protection mode; 2 never conceals
  int decodedTx;   // the transmission flag the frame decodes as
  uint32_t flags;  // the concealment flags of the machine's state
  int enhLayers;   // the enhancement layers decoded
};

// Reads the transmission flag, steps the bad-frame machine and reads the fields of every layer as they were sent.
Result ReadFrame(const Mp4CelpDecLayerDesc& g, const Mp4CelpDecFrameSettings& settings, BitReader* readers,
                 Mp4CelpDecFrameState& s, FrameStart& start, Mp4CelpDecFrameFields& f) {
  BitReader& r = readers[0];
  if (r.start == nullptr) return CodecErrBadData;
  const uint32_t mode = g.erFlag ? settings.mode : 2;  // object type 8 never conceals
  const int txFlag = g.erFlag && g.silenceCompression ? int(BitReaderRead(r, 2)) : 1;
  if (mode != 2) {
    if (!settings.badFrame || txFlag == 1 || s.currentTx == 1) {
      s.previousTx = s.currentTx;
      s.currentTx = txFlag;
      StepMachine(s, settings.badFrame);
    } else {
      s.previousTx = s.currentTx;
      s.currentTx = 0;
    }
  }
  // LSP indices and gains need the code books, and so does the bandwidth layer's predictor even in a pause.
  // A multi-pulse frame decodes as the machine took it: a damaged unit in a pause counts as one not sent. Its
  // fields are still read as they were sent.
  const int decodedTx = mode != 2 && g.excitationMode == 0 ? s.currentTx : txFlag;
  if (settings.books == nullptr && (decodedTx == 1 || decodedTx == 2 || g.bwsLayer)) return CodecErrUnsupported;
  start = {mode, decodedTx, mode != 2 ? FlagsOf(s.bfiState) : 0, g.excitationMode == 0 ? settings.enhLayers : 0};

  f = {};
  if (txFlag == 1) {
    if (Result result = Mp4CelpDecReadBaseFields(g, readers, f); Failed(result)) return result;
    if (Result result = Mp4CelpDecReadEnhancementFields(g, start.enhLayers, readers, f); Failed(result)) return result;
    if (mode != 2 && g.excitationMode == 0) {
      if (mode == 0) s.savedSignalMode = f.signalMode;
      if (start.flags & kKeepSignalMode) {
        f.signalMode = s.lastSignalMode;
      } else {
        s.lastSignalMode = f.signalMode;
      }
    }
  } else {
    Mp4CelpDecReadNoiseFields(g, txFlag, r, f);
    if (mode != 2 && !(start.flags & kKeepSignalMode)) s.lastSignalMode = 0;
  }
  if (g.bwsLayer) {
    if (Result result = Mp4CelpDecReadBwsFields(g, txFlag, readers, f); Failed(result)) return result;
  }
  for (int k = 0; k <= g.lastBlock; ++k)
    if (readers[k].bitsLeft < 0) return CodecErrBadData;
  return S_OK;
}

// The parameter concealment of the bandwidth layer's and the base layer's speech indices.
void ConcealFrameIndices(const Mp4CelpDecLayerDesc& g, const FrameStart& start, Mp4CelpDecFrameState& s,
                         Mp4CelpDecFrameFields& f) {
  Invariant(start.enhLayers >= 0);
  if (start.mode == 2) return;
  if (start.decodedTx == 1 && g.bwsLayer) {
    IndexGroup bws = {{f.bws}, 1, g.bwsSubframes, &s.lastGain[4], &s.lastDelay[1], {g.bwsPositionBits}, {g.bwsPulses}};
    ConcealIndices(bws, s, start.mode, start.flags, f.signalMode, s.previousTx == 1);
  }
  if (g.excitationMode == 0 && s.currentTx == 1) {
    IndexGroup base = {{}, start.enhLayers + 1, g.subframes, s.lastGain, &s.lastDelay[0], {}, {}};
    for (int j = 0; j <= start.enhLayers; ++j) {
      base.fields[j] = f.mpe[j];
      base.positionBits[j] = j == 0 ? g.positionBits : g.enhPositionBits;
      base.pulses[j] = j == 0 ? g.pulses : g.enhPulses;
    }
    ConcealIndices(base, s, start.mode, start.flags, f.signalMode, s.previousTx == 1);
  }
}

// The subframes of the regular-pulse path.
Result DecodeRpeFrame(const Mp4CelpDecLayerDesc& g, const Mp4CelpDecFrameSettings& settings, const FrameStart& start,
                      Mp4CelpDecFrameState& s, Mp4CelpDecLayerState& layer, const Mp4CelpDecFrameFields& f,
                      const int16_t (*lpc)[kMaxOrder], int16_t* out) {
  const NoiseLayout noise = BaseNoise(g);
  const int n = g.subframeLength, txFlag = start.decodedTx;
  if (s.pathPreviousTx[kRpePath] != 1) std::fill(layer.rpeHistory, layer.rpeHistory + kRpeHistory, 0);
  for (int k = 0; k < g.subframes; ++k) {
    int32_t e[kMaxFrame];
    if (txFlag == 1) {
      Mp4CelpDecRpeSubframe(f.rpe[k], k, n, g.rpeConfiguration, layer, e);
    } else if (Result r = NoiseSubframe(noise, s, s.base, txFlag, start.mode, start.flags, f.rmsIndex, k, lpc[k],
                                        g.lpcOrder, e);
               Failed(r)) {
      return r;
    }
    Output(g, settings, s, layer, e, lpc[k], g.lpcOrder, n, out + k * n);
  }
  s.pathPreviousTx[kRpePath] = int16_t(txFlag);
  return S_OK;
}

// What every multi-pulse subframe of the base layer shares.
Mp4CelpDecMpeInput BaseMpeInput(const Mp4CelpDecLayerDesc& g, const Mp4CelpDecFrameSettings& settings,
                                const FrameStart& start, const Mp4CelpDecFrameState& s,
                                const Mp4CelpDecFrameFields& f) {
  Mp4CelpDecMpeInput in = {.geometry = &g,
                           .length = g.subframeLength,
                           .subframe = 0,
                           .subframes = g.subframes,
                           .order = g.lpcOrder,
                           .wide = g.sampleRateMode == 1,
                           .bandwidthLayer = false,
                           .pulses = g.pulses,
                           .enhLayers = start.enhLayers,
                           .enhPulses = g.enhPulses,
                           .lagCode = -1,
                           .rmsIndex = f.rmsIndex,
                           .signalMode = f.signalMode,
                           .previousTx = s.pathPreviousTx[kMpePath],
                           .postFilter = settings.postFilter,
                           .lpc = nullptr,
                           .tracks = &g.baseTracks,
                           .tenTracks = &g.enhTracks,
                           .fields = nullptr,
                           .gainTable = nullptr,
                           .gainEntries = 0,
                           .gainQ = 0,
                           .enhancementGains = nullptr,
                           .addend = nullptr,
                           .conceal = {start.flags, start.mode, s.bfiState, s.lastSignalMode, s.savedSignalMode}};
  if (const Mp4CelpDecCodeBooks* books = settings.books; books != nullptr) {
    const int table = g.subframeLength == 40 ? 0 : 1;
    in.gainTable = in.wide ? &books->gains16[table][0][0][0] : &books->gains8[table][0][0][0];
    in.gainEntries = in.wide ? 128 : 64;
    in.gainQ = books->gainQ;
    in.enhancementGains = books->enhancementGains;
  }
  return in;
}

// The subframes of the multi-pulse base layer; `baseFixed` keeps their fixed contributions for the bandwidth layer.
Result DecodeMpeFrame(const Mp4CelpDecLayerDesc& g, const Mp4CelpDecFrameSettings& settings, const FrameStart& start,
                      Mp4CelpDecFrameState& s, Mp4CelpDecLayerState& layer, const Mp4CelpDecFrameFields& f,
                      const int16_t (*lpc)[kMaxOrder], const Mp4CelpDecMpeInput& in, int32_t* baseFixed, int16_t* out) {
  const NoiseLayout noise = BaseNoise(g);
  const int n = g.subframeLength, txFlag = start.decodedTx;
  // The rms that the last frame left (concealed, or the level a pause repeated) starts this frame's.
  if (start.mode != 2) Mp4CelpDecRestartRms(s.base.track, s.base.savedRms);
  for (int k = 0; k < g.subframes; ++k) {
    int32_t e[kMaxFrame];
    if (txFlag == 1) {
      Mp4CelpDecPulseFields layers[kMaxLayers];
      for (int j = 0; j <= start.enhLayers; ++j) layers[j] = f.mpe[j][k];
      Mp4CelpDecMpeInput subframe = in;
      subframe.subframe = k;
      subframe.lpc = lpc[k];
      subframe.fields = layers;
      Mp4CelpDecMpeSubframe(subframe, s.base, e, baseFixed + k * n);
    } else if (Result r = NoiseSubframe(noise, s, s.base, txFlag, start.mode, start.flags, f.rmsIndex, k, lpc[k],
                                        g.lpcOrder, e);
               Failed(r)) {
      return r;
    }
    if (!g.bwsLayer) Output(g, settings, s, layer, e, lpc[k], g.lpcOrder, n, out + k * n);
  }
  s.pathPreviousTx[kMpePath] = int16_t(txFlag);
  return S_OK;
}

// The bandwidth layer at 16 kHz, order 20, in subframes of 80 samples; its output replaces the base layer's.
// `base` is what the base layer's subframes share.
Result DecodeBandwidthLayer(const Mp4CelpDecLayerDesc& g, const Mp4CelpDecFrameSettings& settings,
                            const FrameStart& start, Mp4CelpDecFrameState& s, Mp4CelpDecLayerState& layer,
                            const Mp4CelpDecFrameFields& f, const int16_t* baseVector, const Mp4CelpDecMpeInput& base,
                            const int32_t* baseFixed, int16_t* out) {
  const Mp4CelpDecCodeBooks* books = settings.books;
  const int txFlag = start.decodedTx, m = g.bwsSubframes;
  int16_t vector[20];
  Mp4CelpDecDecodeBwsLsp(books, baseVector, txFlag, start.flags, f.bwsLsp, s.bwsLsp, vector);
  if (start.mode != 2) Mp4CelpDecRestartRms(s.bws.track, s.bws.savedRms);
  const NoiseLayout noise = {m, 80, 2 * g.coreFrameLength, 1, -1, kBwsPath};
  Mp4CelpDecMpeInput bws = base;
  bws.length = 80;
  bws.subframes = m;
  bws.order = 20;
  bws.wide = true;
  bws.bandwidthLayer = true;
  bws.pulses = g.bwsPulses;
  bws.tracks = &g.bwsTracks;
  bws.enhLayers = 0;
  bws.previousTx = s.pathPreviousTx[kBwsPath];
  bws.gainTable = &books->bwsGains[0][0][0];
  bws.gainEntries = 128;
  for (int k = 0; k < m; ++k) {
    const int16_t w = Mp4CelpDecWeight(k, m);
    int16_t lsp[20], bwsLpc[20];
    for (int i = 0; i < 20; ++i) lsp[i] = BasicOpSaturate((layer.bwsPrevious[i] * (32767 - w) + w * vector[i]) >> 15);
    Mp4CelpDecLspToLpc(lsp, 20, bwsLpc);
    int32_t e[80], fixed[80], addend[80];
    if (txFlag == 1) {
      const Mp4CelpDecPulseFields& fields = f.bws[k];
      const int baseDelay = int(f.mpe[0][k * g.subframes / m].delay);
      Mp4CelpDecPulseFields own = fields;
      own.gain = fields.gain & 127;
      Mp4CelpDecBwsBaseContribution(baseFixed + 40 * k, f.signalMode, int(fields.gain >> 7), 80, addend);
      bws.subframe = k;
      bws.lpc = bwsLpc;
      bws.fields = &own;
      bws.lagCode = Mp4CelpDecBwsLagCode(baseDelay, int(fields.delay & 7));
      bws.addend = addend;
      Mp4CelpDecMpeSubframe(bws, s.bws, e, fixed);
    } else if (Result r = NoiseSubframe(noise, s, s.bws, txFlag, start.mode, start.flags, f.rmsIndex, k, bwsLpc, 20, e);
               Failed(r)) {
      return r;
    }
    Output(g, settings, s, layer, e, bwsLpc, 20, 80, out + 80 * k);
  }
  std::memcpy(layer.bwsPrevious, vector, sizeof vector);
  s.pathPreviousTx[kBwsPath] = int16_t(txFlag);
  return S_OK;
}

}  // namespace

Result Mp4CelpDecDecodeFrame(const Mp4CelpDecLayerDesc& g, const Mp4CelpDecFrameSettings& settings, BitReader* readers,
                             Mp4CelpDecFrameState& s, Mp4CelpDecLayerState& layer, int16_t* out) {
  FrameStart start;
  Mp4CelpDecFrameFields f;
  if (Result r = ReadFrame(g, settings, readers, s, start, f); Failed(r)) return r;
  ConcealFrameIndices(g, start, s, f);
  int16_t lpc[kMaxSubframes][kMaxOrder];
  int16_t baseVector[kMaxOrder];
  BaseLpc(g, settings, s, layer, f, start.decodedTx, start.flags, lpc, baseVector);
  if (g.excitationMode == 1) {
    if (Result r = DecodeRpeFrame(g, settings, start, s, layer, f, lpc, out); Failed(r)) return r;
  } else {
    int32_t baseFixed[kMaxFrame] = {};
    Mp4CelpDecMpeInput in = BaseMpeInput(g, settings, start, s, f);
    if (Result r = DecodeMpeFrame(g, settings, start, s, layer, f, lpc, in, baseFixed, out); Failed(r)) return r;
    if (g.bwsLayer) {
      if (Result r = DecodeBandwidthLayer(g, settings, start, s, layer, f, baseVector, in, baseFixed, out); Failed(r))
        return r;
    }
  }
  ++s.frameCount;
  return S_OK;
}

}  // namespace zkaudec::mp4celp
