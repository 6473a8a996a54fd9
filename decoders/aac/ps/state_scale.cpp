// The block scale of the stereo processing's state: once a frame the state takes up its headroom and meets the
// frame's rows at one common scale, so that its delay lines keep as many of their 16 bits as the signal allows.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/basic_op.h"
#include "decoders/aac/ps/ps.h"
#include "platform/dsp.h"

namespace zkaudec::aac::ps {
namespace {

constexpr int kMaxHeadroom = 31;
constexpr int kHybridHeld = kHybridLine - 1;  // the lines' entries that carry over to the next slot

inline uint32_t Magnitude(int32_t x) { return x < 0 ? 0u - uint32_t(x) : uint32_t(x); }

// Redundant sign bits of `count` 16-bit values: 14 for all zero.
int AacDecPsHeadroom16(const int16_t* v, int count) {
  constexpr int kWordBits = 16;
  uint32_t bits = 1;
  for (int i = 0; i < count; ++i) bits |= Magnitude(v[i]);
  return std::max(dsp::Clz(bits) - kWordBits - 1, 0);
}

// Redundant sign bits of `count` 32-bit values: 30 for all zero.
int AacDecPsHeadroom32(const int32_t* v, int count) {
  uint32_t bits = 1;
  for (int i = 0; i < count; ++i) bits |= Magnitude(v[i]);
  return std::max(dsp::Clz(bits) - 1, 0);
}

// Left by d with 16-bit saturation (by at most 16 places), or arithmetically right by -d (at most 31).
void AacDecPsShift16(int16_t* v, int count, int d) {
  constexpr int kMaxUp = 16, kMaxDown = 31;
  if (d > 0) {
    const int up = std::min(d, kMaxUp);
    for (int i = 0; i < count; ++i) v[i] = Saturate16(int32_t(v[i]) * (1 << up));
  } else if (d < 0) {
    const int down = std::min(-d, kMaxDown);
    for (int i = 0; i < count; ++i) v[i] = int16_t(v[i] >> down);
  }
}

// Left by d without saturation (not at all for 32 places or more; the headroom never allows it), or right by -d.
void AacDecPsShift32(int32_t* v, int count, int d) {
  constexpr int kWordBits = 32, kMaxDown = 31;
  if (d > 0 && d < kWordBits) {
    for (int i = 0; i < count; ++i) v[i] = int32_t(uint32_t(v[i]) << d);
  } else if (d < 0) {
    const int down = std::min(-d, kMaxDown);
    for (int i = 0; i < count; ++i) v[i] >>= down;
  }
}

// Powers (0 or more) by 2 d. The state's headroom counts only the delay lines, and a peak that is still decaying
// from a loud passage can lack what they have: the left shift saturates.
void AacDecPsShiftPowers(int32_t* v, int count, int d) {
  constexpr int kMaxUp = 31;
  if (d <= 0) return AacDecPsShift32(v, count, 2 * d);
  const int up = std::min(2 * d, kMaxUp);
  for (int i = 0; i < count; ++i) v[i] = v[i] > (INT32_MAX >> up) ? INT32_MAX : v[i] << up;
}

template <typename T, std::size_t bytes>
constexpr int Count() {
  return int(bytes / sizeof(T));
}

}  // namespace

int AacDecPsHeadroom(const AacDecPsState& s) {
  int g = kMaxHeadroom;
  g = std::min(g, AacDecPsHeadroom16(&s.pingPong[0][0][0], Count<int16_t, sizeof s.pingPong>()));
  g = std::min(g, AacDecPsHeadroom16(&s.links[0][0][0], Count<int16_t, sizeof s.links>()));
  g = std::min(g, AacDecPsHeadroom16(&s.longDelay[0][0][0], Count<int16_t, sizeof s.longDelay>()));
  g = std::min(g, AacDecPsHeadroom16(&s.shortDelay[0][0], Count<int16_t, sizeof s.shortDelay>()));
  for (const auto& line : s.line) g = std::min(g, AacDecPsHeadroom32(&line[0][0], 2 * kHybridHeld));
  return g;
}

void AacDecPsRescale(AacDecPsState& s, int d) {
  AacDecPsShift16(&s.pingPong[0][0][0], Count<int16_t, sizeof s.pingPong>(), d);
  AacDecPsShift16(&s.links[0][0][0], Count<int16_t, sizeof s.links>(), d);
  AacDecPsShift16(&s.longDelay[0][0][0], Count<int16_t, sizeof s.longDelay>(), d);
  AacDecPsShift16(&s.shortDelay[0][0], Count<int16_t, sizeof s.shortDelay>(), d);
  for (auto& line : s.line) AacDecPsShift32(&line[0][0], 2 * kHybridHeld, d);
  AacDecPsShiftPowers(s.peak, kBands, d);
  AacDecPsShiftPowers(s.power, kBands, d);
  AacDecPsShiftPowers(s.peakDiff, kBands, d);
}

void AacDecPsFrameStart(AacDecPsState& s, sbr::AacDecSbrQmfScale& scale) {
  const int raised = s.scale + AacDecPsHeadroom(s);
  const int common = std::min({int(scale.lowBand), int(scale.prevLowBand), int(scale.highBand), raised}) - 1;
  AacDecPsRescale(s, common - s.scale);
  s.scale = common;
  scale.stereo = int16_t(common);
}

void AacDecPsHybridInit(AacDecPsState& s) { AacDecPsHybridReset(s); }

void AacDecPsHybridReset(AacDecPsState& s) { std::memset(s.line, 0, sizeof s.line); }

}  // namespace zkaudec::aac::ps
