/*
 * Holds each channel's spectrum back one frame and covers bad frames from the held copy. On a good
 * frame AacDecConcealChannel swaps the new spectrum and window with the held ones, so the output
 * is the frame before. On a bad frame it copies the held spectrum out, then may alter it with
 * random signs, a fade gain or comfort noise. AacDecConcealUpdateState picks the phase from the
 * good flags of the two frames before, so those flags are shifted last.
 */
#include "decoders/aac/conceal.h"

#include "decoders/aac/arith.h"
#include "decoders/aac/filterbank.h"
#include "decoders/aac/tools.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace zkaudec::aac {
namespace {

constexpr uint16_t kRandomSigns[32] = {0x3CE9, 0xDEE2, 0xD738, 0x96C8, 0x0BCA, 0x2F88, 0xB737, 0x9D54,
                                       0x563E, 0xA4EB, 0x3DA8, 0xD9EA, 0xAA2B, 0xC291, 0x35F3, 0x4753,
                                       0x1586, 0x3FAC, 0x8568, 0x4EB4, 0x925B, 0x7093, 0x5631, 0xB610,
                                       0xDF81, 0xE2CF, 0x5481, 0xF3AB, 0x1686, 0x63CC, 0x6AEC, 0x458D};
// 32 words of 16 sign bits; the wrap at this count keeps index / 16 inside the table.
constexpr int kRandomBits = 512;

// Picks the fade-in step whose gain is nearest to the current fade-out gain, then moves one step
// louder unless it is louder already. With the default gains, step 4 matches step 4 and yields 3,
// so the level rises from 5792 to 8192.
int AacDecConcealFadeInStep(const AacDecConcealSettings& s, int step) {
  const int target = s.fadeOutGain[step] / 2;
  int best = 0;
  for (int i = 1; i < s.fadeInFrames; ++i)
    if (std::abs(s.fadeInGain[i] / 2 - target) < std::abs(s.fadeInGain[best] / 2 - target)) best = i;
  if (s.fadeInGain[best] / 2 > target) return best;
  return best > 0 ? best - 1 : 0;
}

// The reverse mapping, which moves one step quieter: by default step 1 matches step 1 and yields
// 2, from 16384 to 11585.
int AacDecConcealFadeOutStep(const AacDecConcealSettings& s, int step) {
  const int target = s.fadeInGain[step] / 2;
  int best = 0;
  for (int i = 1; i < s.fadeOutFrames; ++i)
    if (std::abs(s.fadeOutGain[i] / 2 - target) < std::abs(s.fadeOutGain[best] / 2 - target)) best = i;
  if (s.fadeOutGain[best] / 2 >= target && best < s.fadeOutFrames - 1) return best + 1;
  return best;
}

// A lone bad frame leaves the normal phase alone: good1 still holds on its own turn, and good2
// with g holds on the next. Two bad frames in a row start the fade-out.
void AacDecConcealUpdateState(AacDecConcealChannelState& c, const AacDecConcealSettings& s, bool g) {
  if (c.state != kConcealNormal) c.count = (c.good1 || (c.good2 && g)) ? static_cast<uint8_t>(c.count + 1) : 0;
  switch (c.state) {
    case kConcealNormal:
      if (!(c.good1 || (c.good2 && g))) c.state = kConcealFadeOut, c.step = 0, c.count = 0;
      break;
    case kConcealFadeIn:
      --c.step;
      if (g || c.good1) {
        if (c.step < 0) c.state = kConcealNormal;
      } else {
        c.state = kConcealFadeOut;
        c.step = static_cast<int8_t>(AacDecConcealFadeOutStep(s, c.step < 0 ? 0 : c.step));
      }
      break;
    case kConcealMuted:
      if (c.count > s.goodThreshold) c.state = kConcealFadeIn, c.step = static_cast<int8_t>(s.fadeInFrames - 1);
      break;
    case kConcealFadeOut:
      ++c.step;
      // Fading out goes on until the run of good frames passes the threshold; by default a count
      // of 3 is not enough and 4 turns to fade-in.
      if (c.count <= s.goodThreshold) {
        if (c.step >= s.fadeOutFrames) c.state = kConcealMuted;
      } else {
        c.state = kConcealFadeIn;
        c.step =
            static_cast<int8_t>(AacDecConcealFadeInStep(s, c.step >= s.fadeOutFrames ? s.fadeOutFrames - 1 : c.step));
      }
      break;
    default:
      c.state = kConcealNormal;
      break;
  }
}

void AacDecConcealScale(int32_t* values, int count, int16_t gain) {
  for (int i = 0; i < count; ++i) values[i] = BasicOpMulW(values[i], gain);
}

// Comfort noise: one long window whose bands all carry noise at the settings' level.
void AacDecConcealComfortNoise(AacDecChannel& channel, const AacDecConcealSettings& s, const AacDecBandTables& bands,
                               int n, uint32_t& seed) {
  AacDecIcsInfo& ics = channel.ics;
  // A start or short window ends in a short slope, so the noise window must open with the matching
  // one.
  ics.windowSequence = ics.windowSequence == kLongStart || ics.windowSequence == kEightShort ? kLongStop : kOnlyLong;
  ics.numWindowGroups = 1;
  ics.windowGroupLength[0] = 1;
  std::memset(channel.spectrum, 0, sizeof(int32_t) * n);
  const int level = 91 - s.noiseLevel > 0 ? 91 - s.noiseLevel : 0;
  for (int b = 0; b < bands.numLong; ++b) {
    const int start = bands.longOffsets[b];
    AacDecPnsGenerate(channel.spectrum + start, bands.longOffsets[b + 1] - start, seed, level);
  }
}

}  // namespace

void AacDecConcealDefaults(AacDecConcealSettings& s) {
  s.mode = 2;
  s.fadeOutFrames = 5;
  s.fadeInFrames = 5;
  s.goodThreshold = 3;
  s.noiseLevel = 46;
  static constexpr int16_t kGains[5] = {23170, 16384, 11585, 8192, 5792};
  for (int i = 0; i < 5; ++i) s.fadeOutGain[i] = s.fadeInGain[i] = kGains[i];
}

// Both flags start as good, so one bad first frame does not start a fade. The storage is not
// cleared here, and the first good frame outputs its contents.
void AacDecConcealInitChannel(AacDecConcealChannelState& c, int32_t* storage) {
  std::memset(&c, 0, sizeof c);
  c.stored = storage;
  c.good1 = c.good2 = 1;
}

void AacDecConcealRandomSigns(uint16_t& index, int32_t* values, int count) {
  for (int i = 0; i < count; ++i) {
    // Index 20 reads bit 4 of word 1. A frame of 1024 lines walks the table twice and ends at the
    // index it began with.
    if (kRandomSigns[index / 16] >> (index % 16) & 1) values[i] = WrapSub(0, values[i]);
    index = static_cast<uint16_t>((index + 1) % kRandomBits);
  }
}

int AacDecConcealChannel(AacDecConcealChannelState& c, const AacDecConcealSettings& s, AacDecChannel& channel, int n,
                         bool good, const AacDecBandTables& bands, uint32_t& seed) {
  if (good || channel.filterBankKind == c.filterBankKind) {
    c.filterBankKind = channel.filterBankKind;
  } else {
    // The held spectrum belongs to the earlier filter bank, so a bad frame must not switch it.
    channel.filterBankKind = c.filterBankKind;
  }
  if (good) {
    // The delay line: the channel outputs the previous good frame, this one is held.
    std::swap(c.windowSequence, channel.ics.windowSequence);
    std::swap(c.windowShape, channel.ics.windowShape);
    // The pointers trade places, so the channel and the state must each own a distinct buffer of n
    // values.
    std::swap(c.stored, channel.spectrum);
    c.randomIndex = 0;
  }
  AacDecConcealUpdateState(c, s, good);
  int changed = 0;
  if (!good) {
    channel.ics.windowShape = c.windowShape;
    channel.ics.windowSequence = c.windowSequence;
    // A copy, not a swap: the held spectrum stays unaltered, so gains and signs do not pile up
    // over a run of bad frames.
    std::memcpy(channel.spectrum, c.stored, sizeof(int32_t) * n);
    if (!c.good1) AacDecConcealRandomSigns(c.randomIndex, channel.spectrum, n);
    switch (c.state) {
      case kConcealFadeIn:
        AacDecConcealScale(channel.spectrum, n, s.fadeInGain[c.step < 0 ? 0 : c.step]);
        break;
      case kConcealFadeOut:
        AacDecConcealScale(channel.spectrum, n, s.fadeOutGain[c.step < 5 ? c.step : 4]);
        break;
      case kConcealMuted:
        AacDecConcealComfortNoise(channel, s, bands, n, seed);
        break;
      default:
        break;
    }
    // Still normal means that the pending good frame went out untouched.
    changed = c.state != kConcealNormal;
  }
  c.good2 = c.good1;
  c.good1 = good;
  return changed;
}

}  // namespace zkaudec::aac
