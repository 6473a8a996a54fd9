// Error concealment: the output runs one frame late, so that a bad frame can be replaced by a continuation taken
// from the history where it best matches the last good frame, cross-faded in and faded out; then a low noise;
// and a fade back in when good frames return.
#include "common/memory.h"
#include "decoders/mpa/decoder.h"
#include "decoders/mpa/fixed.h"

#include <array>
#include <cstring>

namespace zkaudec::mpa {
namespace {

constexpr int kMaxFrame = kMaxChannels * 1152;  // values of one frame
constexpr int kRampLength = 1152;
constexpr int32_t kUnity = 32767;
constexpr int kMaxFrames = 15;
constexpr uint32_t kNoiseMultiplier = 196314165, kNoiseIncrement = 907633515;

enum class Mode : uint8_t { kNormal = 0, kFading = 1, kRecovering = 2, kMuted = 3 };

// min(32767, floor(32768 cos(pi n / 2304))): from 32,767 down to 44 over a frame of 1,152 samples.
constexpr std::array<int16_t, kRampLength> kRamp = [] {
  std::array<int16_t, kRampLength> r{};
  for (int n = 0; n < kRampLength; ++n) {
    const double v = 32768.0 * math::Cos(math::kPi * n / 2304.0);
    const int64_t floored = int64_t(v);
    r[n] = int16_t(floored > kUnity ? kUnity : floored);
  }
  return r;
}();

constexpr int32_t Step(int n) { return n <= 1 ? kUnity : 32768 / n; }

// Q15 product of a sample and a gain.
constexpr int32_t Gain(int32_t sample, int32_t gain) { return (sample * gain) >> 15; }
constexpr int16_t Clamp16(int32_t v) { return int16_t(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v); }

}  // namespace

struct MpaDecConcealState {
  int16_t history[3 * kMaxFrame];  // three frames, oldest first
  int16_t next[kMaxFrame];         // the frame that becomes the newest in the history
  Mode mode;
  Mode previous;
  int counter;
  int recoveryFrames;
  int fadeFrames;
  uint32_t seed;
  int32_t noiseLevel;  // Q15
  int32_t saved[kMaxChannels][kSubbands];
  int32_t gain;  // Q15
};

namespace {

// Frame k of the cross-fade takes ramp value k (2 or 3 entries a frame for the shorter frames).
void MpaDecCrossFade(int16_t* out, const int16_t* from, const int16_t* to, int channels, int samples) {
  const int stride = kRampLength / samples;
  for (int k = 0; k < samples; ++k) {
    const int32_t r = kRamp[k * stride];
    for (int c = 0; c < channels; ++c) {
      const int i = k * channels + c;
      out[i] = Clamp16(Gain(from[i], r) + Gain(to[i], kUnity - r));
    }
  }
}

// The history position (in sample frames) whose first channel best matches the newest frame's.
int MpaDecConcealMatch(const MpaDecConcealState& s, int channels, int samples) {
  const int16_t* newest = s.history + 2 * channels * samples;
  int best = 0;
  uint64_t smallest = UINT64_MAX;
  for (int i = 0; i < samples / 4; ++i) {
    uint64_t sum = 0;
    for (int k = 0; k < samples; k += 4) {
      const int64_t d = int64_t(s.history[(4 * i + k) * channels]) - newest[k * channels];
      sum += uint64_t(d * d);
    }
    if (sum < smallest) smallest = sum, best = 4 * i;
  }
  return best;
}

void MpaDecNoise(MpaDecConcealState& s, int16_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    s.seed = s.seed * kNoiseMultiplier + kNoiseIncrement;
    out[i] = int16_t((int64_t(int32_t(s.seed)) * s.noiseLevel) >> 31);
  }
}

// The output: the newest history frame with a gain moving linearly from g by `slope` per sample frame.
void Ramp(MpaDecConcealState& s, int16_t* out, int channels, int samples, int32_t slope) {
  const int16_t* newest = s.history + 2 * channels * samples;
  int32_t gain = s.gain;
  for (int i = 0; i < channels * samples; ++i) {
    gain = Clamp16(s.gain + slope * (i / channels));
    out[i] = Clamp16(Gain(newest[i], gain));
  }
  s.gain = gain;
}

}  // namespace

Result MpaDecConcealCreate(MpaDecConcealState** out, const MpaDecConcealSettings& settings) {
  HeapPtr<MpaDecConcealState> s = MakeOnHeap<MpaDecConcealState>();
  if (!s) return E_OUTOFMEMORY;
  s->seed = 1;
  s->fadeFrames = s->recoveryFrames = 1;
  MpaDecConcealConfigure(*s, settings);
  *out = s.release();
  return 0;
}

void MpaDecConcealFree(MpaDecConcealState* s) { HeapPtr<MpaDecConcealState>{s}; }

void MpaDecConcealConfigure(MpaDecConcealState& s, const MpaDecConcealSettings& settings) {
  s.noiseLevel = settings.noisePercent > 99 ? kUnity : int32_t(settings.noisePercent * 327);
  if (settings.sampleRate == 0) return;
  const uint32_t frameMs = settings.samplesPerChannel * 1000 / settings.sampleRate;
  if (frameMs == 0) return;
  auto frames = [&](uint32_t ms) {
    ms = ms < frameMs ? frameMs : ms > kMaxFrames * frameMs ? kMaxFrames * frameMs : ms;
    return int(ms / frameMs);
  };
  s.fadeFrames = frames(settings.fadeMs);
  s.recoveryFrames = frames(settings.recoveryMs);
}

void MpaDecConcealReset(MpaDecConcealState& s) {
  std::memset(s.history, 0, sizeof s.history);
  std::memset(s.saved, 0, sizeof s.saved);
  s.mode = s.previous = Mode::kNormal;
  s.counter = 0;
  s.gain = 0;
  s.seed = 1;
}

int32_t (*MpaDecConcealSavedScaleFactors(MpaDecConcealState& s))[kSubbands] { return s.saved; }

uint32_t MpaDecConcealQuery(const MpaDecConcealState& s, int kind) {
  switch (kind) {
    case 0:
      return s.mode == Mode::kMuted;
    case 1:
      return uint32_t((s.recoveryFrames - s.counter) * 4 / s.recoveryFrames);
    default:
      switch (s.mode) {
        case Mode::kNormal:
          return 0;
        case Mode::kFading:
          return 2;
        case Mode::kRecovering:
          return 16;
        case Mode::kMuted:
          return 4;
      }
      return 128;
  }
}

void MpaDecConceal(MpaDecConcealState& s, bool good, int16_t* pcm, int channels, int samples) {
  if (channels < 1 || channels > kMaxChannels || samples < 4 || samples > 1152) return;
  const int frame = channels * samples;
  int16_t* newest = s.history + 2 * frame;
  const Mode entry = s.mode;
  // The match, the cross-fade of the newest frame into it and the continuation that follows it.
  auto continueFromMatch = [&]() -> const int16_t* {
    const int at = MpaDecConcealMatch(s, channels, samples);
    MpaDecCrossFade(newest, newest, s.history + at * channels, channels, samples);
    return s.history + (at + samples) * channels;
  };
  switch (entry) {
    case Mode::kNormal:
      if (good) {
        std::memcpy(s.next, pcm, frame * sizeof(int16_t));
      } else {
        std::memcpy(s.next, continueFromMatch(), frame * sizeof(int16_t));
        s.counter = s.fadeFrames;
        s.mode = Mode::kFading;
      }
      std::memcpy(pcm, newest, frame * sizeof(int16_t));
      s.gain = kUnity;
      break;
    case Mode::kFading: {
      const int c = s.counter;
      const int16_t* continuation = continueFromMatch();
      if (good) {
        MpaDecCrossFade(s.next, continuation, pcm, channels, samples);
        s.mode = Mode::kRecovering;
      } else {
        std::memcpy(s.next, continuation, frame * sizeof(int16_t));
        if (c >= 2) {
          s.counter = c - 1;
        } else {
          s.mode = Mode::kMuted;
          s.counter = 0;
        }
      }
      Ramp(s, pcm, channels, samples, -((s.gain - Step(s.fadeFrames) * (c - 1)) / samples));
      if (good) {
        int i = 1;
        while (i <= s.recoveryFrames && !(s.gain < i * Step(s.recoveryFrames))) ++i;
        s.counter = i <= s.recoveryFrames ? i : s.recoveryFrames;
      }
      break;
    }
    case Mode::kRecovering: {
      const int c = s.counter;
      if (good) {
        std::memcpy(s.next, pcm, frame * sizeof(int16_t));
        if (c + 1 > s.recoveryFrames) {
          s.mode = Mode::kNormal;
          s.counter = 0;
        } else {
          s.counter = c + 1;
        }
      } else {
        std::memcpy(s.next, continueFromMatch(), frame * sizeof(int16_t));
        s.mode = Mode::kFading;
      }
      Ramp(s, pcm, channels, samples, (Step(s.recoveryFrames) * c - s.gain) / samples);
      if (!good) {
        int i = 1;
        for (int k = 1; k <= s.fadeFrames; ++k)
          if (k * Step(s.fadeFrames) < s.gain) i = k;
        s.counter = i;
      }
      break;
    }
    case Mode::kMuted:
      if (good) {
        std::memcpy(s.next, pcm, frame * sizeof(int16_t));
        s.mode = Mode::kRecovering;
        s.counter = 1;
      } else {
        std::memset(s.next, 0, frame * sizeof(int16_t));
        s.counter = 0;
      }
      MpaDecNoise(s, pcm, frame);
      s.gain = 0;
      break;
  }
  s.previous = entry;
  std::memmove(s.history, s.history + frame, 2 * frame * sizeof(int16_t));
  std::memcpy(newest, s.next, frame * sizeof(int16_t));
}

}  // namespace zkaudec::mpa
