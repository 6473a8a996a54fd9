// The multi-pulse excitation: the rms of the frame, the fractional-lag adaptive code book, the pulse tracks, the
// gains with their concealment, the enhancement layers, and the bandwidth layer's excitation at 16 kHz. Every
// excitation is Q15 of sample units in 32 bits.
#include "decoders/mp4speech/celp/basic_ops.h"
#include "decoders/mp4speech/celp/core.h"
#include "decoders/mp4speech/celp/gain.h"
#include "decoders/mp4speech/celp/tables.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::mp4celp {
namespace {

// Interpolation filters in sixths of a sample (Q15), 8 kHz and 16 kHz.
constexpr int16_t kInterpolation8[37] = {32767, 31236, 26910, 20534, 13174, 5989, 0,    -4097, -6045, -6016,
                                         -4528, -2286, 0,     1768,  2700,  2750, 2100, 1068,  0,     -822,
                                         -1246, -1253, -942,  -469,  0,     346,  509,  498,   363,   176,
                                         0,     -123,  -181,  -180,  -138,  -72,  0};
constexpr int16_t kInterpolation16[67] = {
    32767, 31275, 27042, 20763, 13437, 6177,  0,     -4356, -6550, -6664, -5142, -2668, 0,    2202, 3490, 3703, 2957,
    1578,  0,     -1357, -2185, -2349, -1896, -1020, 0,     890,   1439,  1552,  1255,  677,  0,    -588, -951, -1023,
    -825,  -443,  0,     383,   616,   659,   528,   282,   0,     -239,  -381,  -404,  -321, -169, 0,    142,  224,
    236,   186,   98,    0,     -80,   -126,  -132,  -105,  -55,   0,     48,    77,    84,   70,   39,   0};

constexpr int16_t kSharpening[4] = {0, 0, 19661, 26214};
// The enhancement layers' gains of signal mode 0 (the other modes come with the code books).
constexpr int16_t kEnhancementGains0[16] = {460,  5049, 3328, 8745,  2155, 6211, 4199, 15087,
                                            1199, 5562, 3775, 11112, 2832, 7228, 4615, 23253};
// The bandwidth layer's gains of the upsampled base contribution, Q12, by signal mode.
constexpr int16_t kBaseGains[4][16] = {
    {-9890, -3715, -1164, 180, 1124, 1717, 2378, 3013, 3519, 4213, 5112, 6184, 8150, 11196, 16806, 26264},
    {-334, 429, 1003, 1442, 1802, 2116, 2403, 2684, 3001, 3349, 3750, 4275, 5030, 6491, 9366, 27589},
    {-1119, -55, 557, 1137, 1625, 2059, 2470, 2915, 3408, 3914, 4541, 5297, 6450, 8837, 14863, 31529},
    {-6181, -2339, -996, -261, 243, 708, 1157, 1641, 2180, 2802, 3361, 4052, 5008, 6691, 10432, 22189}};

// The lag of an 8 kHz or 16 kHz delay index: integer part and sixths; false for no pitch.
bool LagOf(int index, bool wide, int& lag, int& phase) {
  phase = 0;
  if (!wide) {
    if (index >= 255) return false;
    if (index < 162)
      lag = 17 + index / 3, phase = 2 * (index % 3);
    else if (index < 200)
      lag = 71 + (index - 162) / 2, phase = 3 * ((index - 162) % 2);
    else
      lag = 90 + (index - 200);
    return true;
  }
  if (index >= 511) return false;
  if (index < 216)
    lag = 20 + index / 3, phase = 2 * (index % 3);
  else if (index < 398)
    lag = 92 + (index - 216) / 2, phase = 3 * ((index - 216) % 2);
  else
    lag = 183 + (index - 398);
  return true;
}

// Pitch sharpening of the pulse vector: c'[i] = 2^13 c[i] + beta c'[i - T].
void Sharpen(const int8_t* pulses, int n, int lag, int16_t beta, int32_t* out) {
  for (int i = 0; i < n; ++i) {
    int32_t value = pulses[i] * 8192;
    if (lag > 0 && i >= lag) value = BasicOpSaturate(value + BasicOpMult(beta, int16_t(out[i - lag])));
    out[i] = value;
  }
}

// Places the pulses of a positions field and a signs field on the tracks, pulse p - 1 in the lowest bits.
void PlacePulses(const Mp4CelpDecTracks& t, const int* trackOf, int p, uint32_t positions, uint32_t signs,
                 int8_t* pulses, int16_t* placed) {
  for (int i = p - 1; i >= 0; --i) {
    const int track = trackOf ? trackOf[i] : i;
    const int bits = t.bits[track];
    const int index = int(positions & ((1u << bits) - 1));
    positions = bits >= 32 ? 0 : positions >> bits;
    const int position = t.positions[t.start[track] + index];
    pulses[position] = int8_t(signs & 1 ? -1 : 1);
    signs >>= 1;
    if (placed) placed[i] = int16_t(position);
  }
}

// The attenuation of a repeated rms: by rate and subframe length, up to and beyond 320 concealed samples.
int16_t Attenuation(bool wide, int n, int concealed) {
  const bool beyond = concealed > 320;
  if (!wide || n > 80) return beyond ? 28540 : 31294;
  if (n <= 40) return beyond ? 32207 : 32580;
  return beyond ? 31656 : 32393;
}

// The right shift that brings every sample below 2^24 in magnitude.
int Headroom(const int32_t* x, int n) {
  uint32_t peak = 0;
  for (int i = 0; i < n; ++i) peak = std::max(peak, uint32_t(x[i] < 0 ? -int64_t(x[i]) : x[i]));
  return peak == 0 ? 0 : std::max(0, 32 - __builtin_clz(peak) - 24);
}

}  // namespace

void Mp4CelpDecAdaptiveVector(const int32_t* history, int length, int lag, int phase, bool wide, int n, int32_t* v) {
  const int half = wide ? 10 : 5;
  const int16_t* filter = wide ? kInterpolation16 : kInterpolation8;
  // The samples within reach of the filter, followed by v as it is made: a lag shorter than n repeats them.
  int32_t line[kHistory + kMaxPulseSubframe];
  const int reach = std::min(length, lag + half + 1);
  std::memcpy(line, history + length - reach, sizeof(int32_t) * reach);
  int32_t* out = line + reach;
  if (phase == 0) {
    // Whole samples: every tap but the centre one is 0.
    for (int i = 0; i < n; ++i) out[i] = 2 * int32_t((int64_t(out[i - lag]) * filter[0]) >> 16);
  } else {
    int16_t taps[2 * 10 + 1];
    const int count = 2 * half + 1;
    for (int j = 0; j < count; ++j) taps[j] = filter[std::abs(6 * (j - half + 1) - phase)];
    for (int i = 0; i < n; ++i) {
      // Term j reads the sample lag + (j - half + 1) back; each doubled product is added with saturation.
      const int32_t* u = out + i - lag + half - 1;
      int32_t sum = 0;
      for (int j = 0; j < count; ++j) sum = BasicOpLAddSat(sum, int32_t(2 * ((int64_t(u[-j]) * taps[j]) >> 16)));
      out[i] = sum;
    }
  }
  std::memcpy(v, out, sizeof(int32_t) * n);
}

Mp4CelpDecGain Mp4CelpDecNormOf(const int32_t* x, int n) {
  const int shift = Headroom(x, n);
  uint64_t energy = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t v = x[i] >> shift;
    energy += uint64_t(v * v);
  }
  return Mp4CelpDecGainOf(int64_t(Mp4CelpDecSquareRoot(energy)), shift - 15);
}

Mp4CelpDecGain Mp4CelpDecInnerProduct(const int32_t* a, const int32_t* b, int n) {
  const int sa = Headroom(a, n), sb = Headroom(b, n);
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += int64_t(a[i] >> sa) * (b[i] >> sb);
  return Mp4CelpDecGainOf(sum, sa + sb - 30);
}

void Mp4CelpDecDecodeRms(Mp4CelpDecRmsTrack& track, int rmsIndex, bool otherScale, int subframes, int32_t* rms) {
  // rms = (M / mu') ((1 + mu')^x - 1) with x = (index + 1) / 64, met from the last rms of the previous frame:
  // (M, mu') = (7932, 1024) in signal mode 0 and (15864, 512) in the others; mu below is 2^16 / log10(1 + mu').
  const int s0 = otherScale ? 0 : 1;
  const int32_t mu = otherScale ? 24182 : 21768;
  constexpr int32_t kScale = 31728;  // 4 M / mu' in Q12 of signal mode 0 (the others differ by 2^(2 s0))
  // The previous frame's x in Q12: log10(1 + mu' rms / M) / log10(1 + mu').
  const int32_t y = BasicOpDivL(track.m * 32768, kScale);
  const int n = BasicOpNormL(y);
  const Mp4CelpDecPair previous = {int16_t(n >= 16 ? int32_t(uint32_t(y) << (n - 16)) : y >> (16 - n)),
                                   int16_t(track.e + n - 2 * s0 - 12)};
  const int32_t level = int16_t(BasicOpMult(Mp4CelpDecLog10(Mp4CelpDecPseudoFloatAdd(previous, {16384, -1})), mu)) >> 1;
  const int32_t target = (rmsIndex + 1) * 64;
  for (int k = 0; k < subframes; ++k) {
    const int16_t w = Mp4CelpDecWeight(k, subframes);
    const int32_t t = (BasicOpMult(w, target) + BasicOpMult(32767 - w, level)) * 2048;
    const int norm = BasicOpNormL(t);
    int32_t v = BasicOpDivL(norm >= 1 ? int32_t(uint32_t(t) << (norm - 1)) : t >> 1, mu);
    int q = norm - 10;
    if (q >= 0) v = int16_t(v >> q), q = 0;
    const Mp4CelpDecPair power = Mp4CelpDecPseudoFloatAdd(Mp4CelpDecPow10(v, q), {-16384, -1});
    const int32_t a = BasicOpMult(power.m, kScale);
    const int j = BasicOpNormL(a);
    track.m = int16_t(j >= 16 ? int32_t(uint32_t(a) << (j - 16)) : a >> (16 - j));
    track.e = int16_t(2 * s0 + j + power.e - 21);
    // Q16 of sample units.
    const int shift = 1 - track.e;
    rms[k] = shift >= 0 ? int32_t(std::min<int64_t>(int64_t(track.m) << std::min(shift, 32), INT32_MAX))
                        : track.m >> std::min(-shift, 31);
  }
}

void Mp4CelpDecRestartRms(Mp4CelpDecRmsTrack& track, int32_t rms) {
  // The track already ends on this rms unless a concealment or a pause changed it since: then it is normalised
  // again, so that an unchanged rms keeps every bit of its pair.
  const int shift = 1 - track.e;
  const int32_t last = shift >= 0 ? int32_t(std::min<int64_t>(int64_t(track.m) << std::min(shift, 32), INT32_MAX))
                                  : track.m >> std::min(-shift, 31);
  if (rms == last) return;
  if (rms <= 0) {
    track = {};
    return;
  }
  const int j = BasicOpNormL(rms);
  track.m = int16_t(int32_t(uint32_t(rms) << j) >> 16);
  track.e = int16_t(j - 15);
}

bool Mp4CelpDecBuildTracks(int n, int p, Mp4CelpDecTracks& t) {
  if (p < 1 || n < 2 * p || p > kMaxPulses || n > kMaxPulseSubframe) return false;
  int8_t widths[kMaxPulseSubframe / 2] = {};
  int count = n / 2;
  std::fill(widths, widths + count, int8_t(1));
  while (count > p) {
    int out = 0, remaining = count;
    bool merged = false;
    for (int i = 0; i < count;) {
      if (remaining > p && i + 1 < count && widths[i] == widths[i + 1]) {
        widths[out++] = int8_t(widths[i] + 1);
        i += 2;
        --remaining;
        merged = true;
      } else {
        widths[out++] = widths[i++];
      }
    }
    count = out;
    if (!merged) return false;
  }
  const int b = *std::min_element(widths, widths + p);
  const int slots = n >> b;
  bool taken[kMaxPulseSubframe] = {};
  int at = 0;
  t.count = p;
  for (int i = 0; i < p; ++i) {
    t.bits[i] = widths[i];
    t.start[i] = int16_t(at);
    const int share = widths[i] - b;
    int own[kMaxPulseSubframe];
    int owned = 0;
    int slot = 0;
    while (slot < slots && taken[slot]) ++slot;
    const int step = share > 0 ? (slots + (1 << (share - 1))) >> share : 0;
    for (int j = 0; j < (1 << share); ++j) {
      if (j > 0) {
        slot = (slot + step) % slots;
        for (int tries = 0; taken[slot] && tries < slots; ++tries) slot = (slot + 1) % slots;
      }
      if (taken[slot]) return false;
      taken[slot] = true;
      own[owned++] = slot;
    }
    std::sort(own, own + owned);
    for (int j = 0; j < owned; ++j)
      for (int r = 0; r < (1 << b); ++r) t.positions[at++] = int16_t(own[j] + r * slots);
  }
  return at == n;
}

int16_t Mp4CelpDecWeight(int k, int n) { return k + 1 == n ? 32767 : int16_t(((k + 1) * 65536 / n + 1) / 2); }

Mp4CelpDecGain Mp4CelpDecPredictionLevel(const int16_t* negatedLpc, int order, int n) {
  int16_t reflection[kMaxOrder];
  Mp4CelpDecReflection(negatedLpc, order, reflection);
  int64_t prediction = int64_t(1) << 30;
  for (int j = 0; j < order; ++j)
    prediction = (prediction * ((int64_t(1) << 30) - int64_t(reflection[j]) * reflection[j])) >> 30;
  return Mp4CelpDecGainOf(int64_t(Mp4CelpDecSquareRoot(uint64_t(std::max<int64_t>(prediction, 0)) * uint64_t(n))), -15);
}

namespace {

// The subframe's rms, repeated and attenuated in a run of bad frames, and l = rms sqrt(n prod(1 - k^2)), the level
// that the gain pairs share out. `fade` (Q15) is the gains' fade in the run.
Mp4CelpDecGain SubframeLevel(const Mp4CelpDecMpeInput& in, Mp4CelpDecMpeMemory& memory, bool bad, uint32_t flags,
                             int16_t& fade) {
  const Mp4CelpDecLayerDesc& g = *in.geometry;
  const int n = in.length;
  const bool concealing = in.conceal.mode != 2;
  if (concealing) memory.run = int16_t(bad ? std::min(memory.run + 1, 1000) : 0);
  const auto attenuation = [&](int concealed) {
    return in.bandwidthLayer ? int16_t(concealed > 320 ? 28540 : 31294)
                             : Attenuation(g.sampleRateMode == 1, n, concealed);
  };
  // The rms fades by whole frames of the run (the machine's state counts them, up to 4); the gains by the
  // subframes concealed so far.
  fade = attenuation(n * memory.run);
  int32_t rms = memory.rms[in.subframe];
  if (flags & 1u) {
    rms = memory.savedRms;
    if (flags & 2u) rms = int32_t((int64_t(rms) * attenuation(in.subframes * n * in.conceal.bfiState)) >> 15);
  }
  if (concealing) memory.savedRms = rms;
  return Mp4CelpDecGainMultiply(Mp4CelpDecGainOf(rms, -16), Mp4CelpDecPredictionLevel(in.lpc, in.order, n));
}

// The adaptive code book's lag and phase: the base layer's delay index, or the bandwidth layer's lag code. False
// where the subframe has no pitch.
bool PitchOf(const Mp4CelpDecMpeInput& in, int& lag, int& phase) {
  lag = phase = 0;
  if (in.lagCode < 0) return LagOf(int(in.fields[0].delay), in.wide, lag, phase);
  if (in.lagCode == 778) return false;
  const int a = in.lagCode;
  lag = a < 2 ? 32 : 32 + (2 * (a - 2)) / 6;
  phase = a < 2 ? 2 * a - 6 * ((2 * (a + 1)) / 6) + 2 : 2 * a - 6 * ((2 * (a - 2)) / 6) - 4;
  return true;
}

// The gains of a concealed or recovering subframe, in place: limited, faded or eased as the machine's state
// asks; the gains are kept for the next subframe.
void ConcealGains(const Mp4CelpDecMpeInput& in, Mp4CelpDecMpeMemory& memory, bool bad, uint32_t flags,
                  int16_t attenuation, Mp4CelpDecGain normV, Mp4CelpDecGain normC, Mp4CelpDecGain& ga,
                  Mp4CelpDecGain& gf) {
  const Mp4CelpDecGain one = Mp4CelpDecGainOf(1, 0);
  if (flags & (1u << 5)) {
    if (in.conceal.lastSignalMode >= 2) {
      const Mp4CelpDecGain fade = Mp4CelpDecGainOf(attenuation, -15);
      ga = Mp4CelpDecGainMultiply(Mp4CelpDecGainOf(31128, -15), fade);
      gf = Mp4CelpDecGainMultiply(
          Mp4CelpDecGainMultiply(Mp4CelpDecGainOf(1636, -15), Mp4CelpDecGainDivide(normV, normC)), fade);
    } else {
      const Mp4CelpDecGain limit = Mp4CelpDecGainOf(20624, -14);
      if (Mp4CelpDecGainGreater(ga, limit))
        gf = Mp4CelpDecGainMultiply(gf, Mp4CelpDecGainDivide(limit, ga)), ga = limit;
      const Mp4CelpDecGain fixedLimit = Mp4CelpDecGainMultiply(limit, memory.storedGf);
      if (Mp4CelpDecGainGreater(gf, fixedLimit))
        ga = Mp4CelpDecGainMultiply(ga, Mp4CelpDecGainDivide(fixedLimit, gf)), gf = fixedLimit;
      const Mp4CelpDecGain floor = Mp4CelpDecGainMultiply(Mp4CelpDecGainOf(26024, -15), memory.storedGa);
      if (in.conceal.lastSignalMode == 1 && Mp4CelpDecGainGreater(limit, memory.storedGa) &&
          Mp4CelpDecGainGreater(floor, ga)) {
        ga = floor;
        gf = Mp4CelpDecGainMultiply(Mp4CelpDecGainOf(26024, -15), memory.storedGf);
      }
    }
  }
  if (bad) {
    memory.recovery = 0;
  } else {
    if (in.conceal.bfiState == 5 && memory.recovery == 0) memory.recovery = 1;
    const int span = in.length * memory.recovery;
    if (memory.recovery > 0 && Mp4CelpDecGainGreater(ga, one)) {
      if (span <= 80) {
        gf = Mp4CelpDecGainDivide(gf, ga), ga = one;
      } else if (span <= 160) {
        const Mp4CelpDecGain eased = Mp4CelpDecGainMultiply(Mp4CelpDecGainAdd(ga, one), Mp4CelpDecGainOf(1, -1));
        gf = Mp4CelpDecGainMultiply(gf, Mp4CelpDecGainDivide(eased, ga)), ga = eased;
      }
    }
    if (memory.recovery > 0 && ++memory.recovery > 4) memory.recovery = 0;
  }
  memory.storedGa = ga;
  memory.storedGf = gf;
}

// Adaptive excitation enhancement, in place: e = (e + c v') / (1 + c), c = 0.4 max(r, 0), r = <e, v'> / <v', v'>,
// with v' the adaptive vector read again from the history that now holds e.
void EnhanceAdaptive(const Mp4CelpDecMpeMemory& memory, int historyLength, int lag, int phase, bool wide, int n,
                     int32_t* e) {
  int32_t again[kMaxPulseSubframe];
  Mp4CelpDecAdaptiveVector(memory.history + kHistory - historyLength, historyLength, lag, phase, wide, n, again);
  const Mp4CelpDecGain cross = Mp4CelpDecInnerProduct(e, again, n);
  if (cross.m <= 0) return;
  const Mp4CelpDecGain mix = Mp4CelpDecGainMultiply(
      Mp4CelpDecGainOf(13107, -15), Mp4CelpDecGainDivide(cross, Mp4CelpDecInnerProduct(again, again, n)));
  const int64_t c15 = Mp4CelpDecGainApply(mix, 32768);  // c in Q15
  for (int i = 0; i < n; ++i) {
    const int64_t mixed = int64_t(e[i]) * 32768 + c15 * again[i];
    e[i] = int32_t(std::clamp<int64_t>(mixed / (32768 + c15), INT32_MIN, INT32_MAX));
  }
}

// The enhancement layers: ten tracks shared out among the pulses of the layers so far; their pulses add to the
// output (`e` and `fixed`) alone. `placed` holds the base layer's pulse positions.
void AddEnhancementLayers(const Mp4CelpDecMpeInput& in, const int16_t* placed, int signalMode, int lag,
                          Mp4CelpDecGain level, uint32_t flags, int32_t* e, int32_t* fixed) {
  const int n = in.length;
  const Mp4CelpDecTracks& ten = *in.tenTracks;
  int trackAt[kMaxPulseSubframe];
  for (int t = 0; t < 10; ++t)
    for (int j = 0; j < (1 << ten.bits[t]); ++j) trackAt[ten.positions[ten.start[t] + j]] = t;
  int counts[10] = {};
  for (int i = 0; i < in.pulses; ++i) ++counts[trackAt[placed[i]]];
  const int16_t* gains = signalMode == 0 ? kEnhancementGains0 : in.enhancementGains[signalMode - 1];
  for (int layer = 1; layer <= in.enhLayers; ++layer) {
    const int p = in.enhPulses;
    int trackOf[kMaxPulses];
    bool used[10] = {};
    for (int i = 0; i < p; ++i) {
      int best = -1;
      for (int t = 0; t < 10; ++t)
        if (!used[t] && (best < 0 || counts[t] < counts[best])) best = t;
      used[best] = true;
      trackOf[i] = best;
    }
    int8_t enhPulses[kMaxPulseSubframe] = {};
    int16_t enhPlaced[kMaxPulses];
    PlacePulses(ten, trackOf, p, in.fields[layer].positions, in.fields[layer].signs, enhPulses, enhPlaced);
    for (int i = 0; i < p; ++i) ++counts[trackAt[enhPlaced[i]]];
    int32_t ce[kMaxPulseSubframe];
    Sharpen(enhPulses, n, lag, kSharpening[signalMode], ce);
    Mp4CelpDecGain ge = Mp4CelpDecGainDivide(
        Mp4CelpDecGainMultiply(Mp4CelpDecGainOf(gains[in.fields[layer].gain & 15], -in.gainQ), level),
        Mp4CelpDecNormOf(ce, n));
    if (flags & (1u << 5)) ge = {};
    for (int i = 0; i < n; ++i) {
      const int32_t f = Mp4CelpDecGainApply(ge, ce[i]);
      e[i] = BasicOpLAddSat(e[i], f);
      fixed[i] = BasicOpLAddSat(fixed[i], f);
    }
  }
}

}  // namespace

void Mp4CelpDecMpeSubframe(const Mp4CelpDecMpeInput& in, Mp4CelpDecMpeMemory& memory, int32_t* e, int32_t* fixed) {
  const int n = in.length;
  const bool wide = in.wide;
  const int historyLength = wide ? 306 : 150;
  const bool concealing = in.conceal.mode != 2;
  const uint32_t flags = concealing ? in.conceal.flags : 0;
  if (in.subframe == 0) {
    if (in.previousTx != 1) std::fill(memory.history, memory.history + kHistory, 0);
    Mp4CelpDecDecodeRms(memory.track, in.rmsIndex, in.signalMode != 0, in.subframes, memory.rms);
  }
  int signalMode = in.signalMode;
  if (in.conceal.mode == 0 && (flags & (1u << 5)) && signalMode <= 1) signalMode = in.conceal.savedSignalMode;
  const bool bad = in.conceal.bfiState >= 1 && in.conceal.bfiState <= 4;
  int16_t fade;
  const Mp4CelpDecGain level = SubframeLevel(in, memory, bad, flags, fade);

  // Adaptive code book, and the base layer's pulses, sharpened.
  int32_t v[kMaxPulseSubframe] = {};
  int lag, phase;
  const bool pitch = PitchOf(in, lag, phase);
  if (pitch) Mp4CelpDecAdaptiveVector(memory.history + kHistory - historyLength, historyLength, lag, phase, wide, n, v);
  int8_t pulses[kMaxPulseSubframe] = {};
  int16_t placed[kMaxLayers * kMaxPulses];
  PlacePulses(*in.tracks, nullptr, in.pulses, in.fields[0].positions, in.fields[0].signs, pulses, placed);
  int32_t c[kMaxPulseSubframe];
  Sharpen(pulses, n, pitch ? lag : 0, kSharpening[signalMode], c);

  // Gains: ga = t_a l / |v|, gf = t_f l / |c|.
  const int16_t* pair = in.gainTable + 2 * (signalMode * in.gainEntries + int(in.fields[0].gain % in.gainEntries));
  const Mp4CelpDecGain normV = Mp4CelpDecNormOf(v, n), normC = Mp4CelpDecNormOf(c, n);
  Mp4CelpDecGain ga = Mp4CelpDecGainDivide(Mp4CelpDecGainMultiply(Mp4CelpDecGainOf(pair[0], -in.gainQ), level), normV);
  Mp4CelpDecGain gf = Mp4CelpDecGainDivide(Mp4CelpDecGainMultiply(Mp4CelpDecGainOf(pair[1], -in.gainQ), level), normC);
  if (concealing) ConcealGains(in, memory, bad, flags, fade, normV, normC, ga, gf);
  for (int i = 0; i < n; ++i) {
    fixed[i] = Mp4CelpDecGainApply(gf, c[i]);
    e[i] = BasicOpLAddSat(Mp4CelpDecGainApply(ga, v[i]), fixed[i]);
    if (in.addend) e[i] = BasicOpLAddSat(e[i], in.addend[i]);
  }

  // The history takes the base layer's excitation alone: before its enhancement, and without the enhancement
  // layers, so that the adaptive code book does not depend on the layers decoded.
  std::memmove(memory.history, memory.history + n, sizeof(int32_t) * (kHistory - n));
  std::memcpy(memory.history + kHistory - n, e, sizeof(int32_t) * n);
  if (in.postFilter && signalMode != 0 && pitch) EnhanceAdaptive(memory, historyLength, lag, phase, wide, n, e);
  if (in.enhLayers > 0) AddEnhancementLayers(in, placed, signalMode, pitch ? lag : 0, level, flags, e, fixed);
}

void Mp4CelpDecBwsBaseContribution(const int32_t* baseFixed, int signalMode, int gainIndex, int n, int32_t* out) {
  // The fixed contribution of the base layer upsampled by zeros, with a gain of its own in Q12.
  const int16_t g = kBaseGains[signalMode & 3][gainIndex & 15];
  for (int i = 0; i < n; ++i) {
    const int64_t u = (i & 1) ? 0 : baseFixed[i / 2];
    out[i] = int32_t(std::clamp<int64_t>((u * g) >> 12, INT32_MIN, INT32_MAX));
  }
}

int Mp4CelpDecBwsLagCode(int baseDelay, int field) {
  const int c = baseDelay;
  int e, d;
  if (c < 162) {
    e = 2 * (c / 3) + 34, d = 2 * (c % 3);
  } else if (c <= 199) {
    const int c2 = 3 * c - 486;
    e = 2 * (c2 / 6) + 142, d = c2 % 6;
  } else {
    e = c == 255 ? 0 : 2 * (c - 110), d = 0;
  }
  const int f = d != 0 ? e + 1 : e;
  if (f == 0) return 778;
  const int code = (f - 32) * 3 + 2;
  return std::clamp(code - 4, 0, 770) + field;
}

}  // namespace zkaudec::mp4celp
