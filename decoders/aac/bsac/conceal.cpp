/*
 * Puts out each channel's spectrum one call late and, when the frame due was bad, stands in an
 * altered copy of the last good one. BsacDecConceal exchanges the incoming spectrum with the saved
 * one, steps the channel's fade state from the quality of three successive frames, then applies a
 * gain or noise to suit that state. The sign index and noise seed are shared, so the order of the
 * channel calls affects the output. BsacDecConcealConfigure must supply the band tables and
 * BsacDecConcealReset clear the delay line before the first frame.
 */
#include "decoders/aac/bsac/conceal.h"

#include "common/basic_op.h"
#include "common/invariant.h"
#include "decoders/aac/bsac/tables/formulas.h"
#include "decoders/aac/bsac/tables/signs.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::bsac {
namespace {

constexpr int kLongestFade = 30;
constexpr int kSigns = 512;
constexpr int16_t BsacDecInterpGain[4] = {16384, 19483, 23170, 27554};  // 2^(k/4) / 2, Q15
constexpr uint32_t kNoiseMultiplier = 196314165u, kNoiseIncrement = 907633515u;
constexpr int kFullLevel = 100;
constexpr int16_t kLevelStep = 327;

// Curves for lengths 1, 2, 3 and so on lie end to end, so the one for length 4 starts after 1 + 2
// + 3 = 6 entries. The length must be 1 to kLongestFade, which BsacDecConcealConfigure ensures.
const int16_t* Fade(int length) { return BsacDecFadeTable.data() + length * (length - 1) / 2; }

// Signs run from the top bit of each word down: index 33 is bit 30 of word 1.
bool SignNegative(int index) { return (BsacDecSignTable[index / 32] >> (31 - index % 32) & 1) != 0; }

struct Bands {
  int count;
  const int16_t* offsets;
};

// Band energies: E = 1 + the saturating sum of the squared upper halves. With `spread` 8, long bands are
// measured over one eighth of a spectrum, long position i reading value i / 8. Positions from `limit` on
// count as zero.
void BandEnergies(const int32_t* x, const Bands& bands, int spread, int limit, int32_t* energies) {
  for (int j = 0; j < bands.count; ++j) {
    int32_t e = 1;
    const int end = std::min<int>(bands.offsets[j + 1], limit * spread);
    for (int i = bands.offsets[j]; i < end; ++i) {
      const int32_t h = x[i / spread] >> 16;
      // The square of a 16-bit half is at most 2^30 and fits an int; only the sum needs
      // saturation.
      e = BasicOpLAddSat(e, h * h);
    }
    energies[j] = e;
  }
}

// The norm counts the shifts that would normalise a band's energy, so a louder band has the
// smaller norm. As energies start at 1, no norm is taken of zero.
void BsacDecConcealBandNorms(const int32_t* x, const Bands& bands, int spread, int limit, int16_t* norms) {
  int32_t energies[kMaxBandsPerWindow];
  BandEnergies(x, bands, spread, limit, energies);
  for (int j = 0; j < bands.count; ++j) norms[j] = int16_t(BasicOpNormL(energies[j]));
}

// Scales each band of `target` by 2^(k/4) / 2, k = (e1 - e2) mod 4.
void BsacDecConcealInterpolate(int32_t* target, const Bands& bands, int limit, const int16_t* e1, const int16_t* e2) {
  for (int j = 0; j < bands.count; ++j) {
    // The mask gives 0 to 3 for differences of either sign: norms 9 and 10 differ by -1 and pick
    // entry 3, while 10 and 8 pick entry 2.
    const int16_t gain = BsacDecInterpGain[BasicOpLSubSat(e1[j], e2[j]) & 3];
    const int end = std::min<int>(bands.offsets[j + 1], limit);
    for (int i = bands.offsets[j]; i < end; ++i) target[i] = BasicOpMulW(target[i], gain);
  }
}

// A single bad frame between good ones: the previous spectrum reshaped towards the next.
void Reshape(const BsacDecConcealment& c, int32_t* out, uint8_t& shape, uint8_t& sequence,
             const BsacDecConcealChannel& ch) {
  const Bands longBands{c.numLong, c.longOffsets}, shortBands{c.numShort, c.shortOffsets};
  Invariant(longBands.count > 0 && shortBands.count > 0);  // the band tables of a sampling rate
  const int n = c.frameLength, eighth = n / kWindows;
  // BsacDecConceal has already swapped the buffers, so `saved` holds the good frame after the gap
  // and `out` the one before it.
  const int32_t* next = ch.saved;
  const bool nextShort = ch.savedSequence == kEightShort;
  int16_t e1[kMaxBandsPerWindow], e2[kMaxBandsPerWindow];
  if (sequence != kEightShort) {
    BsacDecConcealBandNorms(out, longBands, 1, n, e1);
    // One assignment sets both: before eight short windows the frame becomes a start window with
    // shape 1, otherwise a plain long one with shape 0.
    shape = sequence = nextShort ? kLongStart : kOnlyLong;
    if (nextShort) {
      // Only the first short window, the one nearest the gap, is measured, spread over the long
      // bands.
      BsacDecConcealBandNorms(next, longBands, kWindows, eighth, e2);
    } else {
      BsacDecConcealBandNorms(next, longBands, 1, n, e2);
    }
    BsacDecConcealInterpolate(out, longBands, n, e1, e2);
  } else if (nextShort) {
    shape = 1;
    for (int w = 0; w < kWindows; ++w) {
      BsacDecConcealBandNorms(out + w * eighth, shortBands, 1, eighth, e1);
      BsacDecConcealBandNorms(next + w * eighth, shortBands, 1, eighth, e2);
      BsacDecConcealInterpolate(out + w * eighth, shortBands, eighth, e1, e2);
    }
  } else {
    // Here the next spectrum becomes the output, so its norms go into e1 and those of the last
    // short window into e2. In each branch e1 belongs to the spectrum being scaled.
    BsacDecConcealBandNorms(out + (kWindows - 1) * eighth, longBands, kWindows, eighth, e2);
    BsacDecConcealBandNorms(next, longBands, 1, n, e1);
    shape = 0;
    sequence = kLongStop;
    std::memcpy(out, next, sizeof(int32_t) * size_t(n));
    BsacDecConcealInterpolate(out, longBands, n, e1, e2);
  }
}

// `p`, `o` and `good` rate the frame before the one being output, that frame itself and the one
// after it. A bad frame between good ones leaves kNormal in place, so it is reshaped and not
// faded. With fadeOutFrames 3, a longer gap spends three frames in kFadingOut, with `frames` at 0,
// 1 and 2, and is muted from its fourth.
void BsacDecConcealStep(BsacDecConcealChannel& ch, const BsacDecConcealment& c, bool good) {
  const bool p = ch.previousGood, o = ch.outputGood;
  switch (ch.state) {
    case kNormal:
      // `frames` is already 0 here, because each way into kNormal clears it.
      if (!o && (!p || !good)) ch.state = kFadingOut;
      break;
    case kFadingIn:
      if (o || (p && good)) {
        if (++ch.frames >= c.fadeInFrames) ch.state = kNormal, ch.frames = 0;
      } else {
        ch.state = kFadingOut, ch.frames = 0;
      }
      break;
    case kFadingOut:
      // A good frame in mid-fade returns straight to full level; kFadingIn is entered only from
      // kMuted.
      if (o) {
        ch.state = kNormal, ch.frames = 0;
      } else if (++ch.frames >= c.fadeOutFrames) {
        ch.state = kMuted, ch.frames = 0;
      }
      break;
    default:
      if (o) ch.state = kFadingIn;
      ch.frames = 0;
      break;
  }
}

void StoreEnergies(BsacDecConcealChannel& ch, const BsacDecConcealment& c, const int32_t* x, uint8_t sequence) {
  const int n = c.frameLength, eighth = n / kWindows;
  ch.storedShort = sequence == kEightShort;
  if (ch.storedShort) {
    for (int w = 0; w < kWindows; ++w)
      BandEnergies(x + w * eighth, {c.numShort, c.shortOffsets}, 1, eighth, ch.energies[w]);
    ch.storedBands = c.numShort;
  } else {
    BandEnergies(x, {c.numLong, c.longOffsets}, 1, n, ch.energies[0]);
    ch.storedBands = c.numLong;
  }
}

// Noise for a muted frame, each band scaled by the root of the stored band's mean energy; silence when nothing
// was stored.
void FillNoise(BsacDecConcealment& c, const BsacDecConcealChannel& ch, int32_t* x) {
  const int n = c.frameLength;
  if (ch.storedBands == 0) {
    std::fill(x, x + n, 0);
    return;
  }
  for (int i = 0; i < n; ++i) {
    // Unsigned arithmetic lets the seed wrap at 2^32, and shifting the signed value leaves 20-bit
    // noise.
    c.noiseSeed = c.noiseSeed * kNoiseMultiplier + kNoiseIncrement;
    x[i] = BasicOpMpy32x16(int32_t(c.noiseSeed) >> 12, c.noiseLevel);
  }
  const int windows = ch.storedShort ? kWindows : 1, span = n / windows;
  const int16_t* offsets = ch.storedShort ? c.shortOffsets : c.longOffsets;
  for (int w = 0; w < windows; ++w) {
    for (int j = 0; j < ch.storedBands; ++j) {
      // Band tables for 1024 values can reach past a window of a 960-value frame, so bands are cut
      // at the window's end and those wholly beyond it skipped.
      const int begin = offsets[j], end = std::min<int>(offsets[j + 1], span);
      if (begin >= end) continue;
      // F = sqrt(E / width) in Q15.
      uint64_t x2 = (uint64_t(uint32_t(ch.energies[w][j])) << 30) / uint64_t(offsets[j + 1] - begin), root = 0;
      // Integer square root: `bit` steps down the powers of 4 while `x2` keeps the remainder. An
      // energy of 400 over a width of 4 gives x2 = 100 << 30 and root = 10 << 15, so the noise is
      // multiplied by 10.
      for (uint64_t bit = uint64_t(1) << 62; bit != 0; bit >>= 2) {
        if (x2 >= root + bit) {
          x2 -= root + bit;
          root = (root >> 1) + bit;
        } else {
          root >>= 1;
        }
      }
      int32_t* values = x + w * span;
      for (int i = begin; i < end; ++i) values[i] = Saturate32((int64_t(values[i]) * int64_t(root)) >> 15);
    }
  }
}

}  // namespace

Result BsacDecConcealConfigure(BsacDecConcealment& c, const BsacDecConcealSettings& s) {
  if (s.sampleRate <= 0 || s.frameLength <= 0) return E_UNEXPECTED;
  // Whole milliseconds per frame, at least 1: 1024 values at 44100 Hz give 23. A fade of 100 ms is
  // then 4 frames, 0 ms is raised to 1 and 1000 ms held at 30. The minimum of 1 also keeps the
  // divisions in BsacDecConcealQuery defined.
  const int d = std::max(1, s.frameLength * 1000 / s.sampleRate);
  const auto frames = [d](uint32_t ms) {
    const int64_t clamped = std::max<int64_t>(std::min<int64_t>(ms, int64_t(kLongestFade) * d), d);
    return int(clamped / d);
  };
  c.fadeOutFrames = frames(s.fadeOutMs);
  c.fadeInFrames = frames(s.fadeInMs);
  c.frameLength = s.frameLength;
  c.numShort = s.numShort;
  c.numLong = s.numLong;
  // The tables are kept by pointer, so they must outlive their use here.
  c.shortOffsets = s.shortOffsets;
  c.longOffsets = s.longOffsets;
  // 99 percent gives 32373; from 100 on the level is 32767, not 100 x 327 = 32700.
  c.noiseLevel = s.noiseLevel < uint32_t(kFullLevel) ? int16_t(s.noiseLevel * kLevelStep) : INT16_MAX;
  return S_OK;
}

// The settings stay. With a zeroed delay line and both flags good, the first frame output
// afterwards is silence and starts no fade.
void BsacDecConcealReset(BsacDecConcealment& c) {
  c.signIndex = 0;
  for (BsacDecConcealChannel& ch : c.channel) {
    std::memset(ch.saved, 0, sizeof ch.saved);
    ch.savedShape = ch.savedSequence = 0;
    ch.previousGood = ch.outputGood = true;
    ch.frames = 0;
    ch.state = kNormal;
    std::memset(ch.energies, 0, sizeof ch.energies);
    ch.storedBands = 0;
    ch.storedShort = false;
  }
  c.noiseSeed = 1;
}

int BsacDecConcealQuery(const BsacDecConcealment& c, int selector) {
  const BsacDecConcealChannel& ch = c.channel[0];
  switch (selector) {
    case 0:
      return c.channel[0].state == kMuted || c.channel[1].state == kMuted ? 1 : 0;
    case 1:
      switch (ch.state) {
        case kFadingIn:
          return (c.fadeInFrames - ch.frames + 1) * 4 / c.fadeInFrames;
        case kFadingOut:
          return ch.frames * 4 / c.fadeOutFrames;
        case kMuted:
          return 4;
        default:
          return 7;
      }
    case 2:
      return ch.state;
    default:
      return 0;
  }
}

Result BsacDecConceal(BsacDecConcealment& c, int32_t* spectrum, uint8_t& shape, uint8_t& sequence, int channel,
                      bool good) {
  if (spectrum == nullptr) return E_POINTER;
  if (channel < 0 || channel > 1) return E_UNEXPECTED;
  BsacDecConcealChannel& ch = c.channel[channel];
  const int n = c.frameLength;
  if (good) {
    for (int i = 0; i < n; ++i) std::swap(spectrum[i], ch.saved[i]);
    std::swap(shape, ch.savedShape);
    std::swap(sequence, ch.savedSequence);
  } else {
    // Copied, not swapped, so the same good frame is there again for the next bad one.
    std::memcpy(spectrum, ch.saved, sizeof(int32_t) * size_t(n));
    shape = ch.savedShape;
    sequence = ch.savedSequence;
  }
  // Must run before the flags move on below, since it reads them as the last call left them.
  BsacDecConcealStep(ch, c, good);
  if (!ch.outputGood) {
    if (ch.previousGood && good) Reshape(c, spectrum, shape, sequence, ch);
    for (int i = 0; i < n; ++i) {
      if (SignNegative(c.signIndex)) spectrum[i] = BasicOpLNegate(spectrum[i]);
      // A frame of 1024 values goes twice round the signs and leaves the index where it was; one
      // of 960 moves it on by 448.
      c.signIndex = (c.signIndex + 1) % kSigns;
    }
  }
  ch.previousGood = ch.outputGood;
  ch.outputGood = good;
  switch (ch.state) {
    case kFadingOut: {
      const int k = std::min(ch.frames, c.fadeOutFrames - 1);
      const int16_t gain = Fade(c.fadeOutFrames)[k];
      for (int i = 0; i < n; ++i) spectrum[i] = BasicOpMulW(spectrum[i], gain);
      // The last frame of the fade keeps the band energies that shape the noise of the muted frames after it.
      if (k == c.fadeOutFrames - 1) StoreEnergies(ch, c, spectrum, sequence);
      break;
    }
    case kFadingIn: {
      // The fade-in reads its curve backwards: over 4 frames, entries 3, 2, 1 and 0.
      const int k = std::clamp(c.fadeInFrames - ch.frames - 1, 0, c.fadeInFrames - 1);
      const int16_t gain = Fade(c.fadeInFrames)[k];
      for (int i = 0; i < n; ++i) spectrum[i] = BasicOpMulW(spectrum[i], gain);
      break;
    }
    case kMuted:
      // Only the values are replaced; shape and sequence stay those of the saved frame.
      FillNoise(c, ch, spectrum);
      break;
    default:
      break;
  }
  return S_OK;
}

}  // namespace zkaudec::bsac
