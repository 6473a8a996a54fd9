// The block output stage: 32-bit time samples of every channel to interleaved 16-bit PCM, directly, through the
// down-mix matrix, or as the kept pair of the E-AC-3 two-channel mode.
#include "decoders/ac3/fixed_point.h"
#include "decoders/ac3/stages.h"

namespace zkaudec::ac3 {
namespace {

// Time samples are Q23 at full scale; the matrix gains are Q15 and their product drops 16 bits.
constexpr int kPcmShift = 8;
constexpr int kMatrixShift = kPcmShift - 1;

using Buffers = std::span<const std::array<int32_t, 2 * kBins>, kMaxSlots>;

// A time sample to PCM, sat16(x >> 8): x >> 8 fits in 16 bits exactly when x fits in 24, which one comparison
// tells; one that does not takes the limit of its sign.
inline int16_t ToPcm(int32_t x) {
  const bool fits = int32_t(uint32_t(x) << (32 - 16 - kPcmShift)) >> (32 - 16 - kPcmShift) == x;
  return int16_t(fits ? x >> kPcmShift : (x >> 31) ^ 0x7FFF);
}

void Interleave(Buffers buffers, int channels, int16_t* out) {
  if (channels == 2) {
    const int32_t* __restrict left = buffers[0].data();
    const int32_t* __restrict right = buffers[1].data();
    for (int n = 0; n < kBins; ++n) {
      out[2 * n] = ToPcm(left[n]);
      out[2 * n + 1] = ToPcm(right[n]);
    }
    return;
  }
  for (int ch = 0; ch < channels; ++ch) {
    const int32_t* samples = buffers[ch].data();
    int16_t* dst = out + ch;
    for (int n = 0; n < kBins; ++n, dst += channels) *dst = ToPcm(samples[n]);
  }
}

void WritePair(Buffers buffers, int second, int16_t* out) {
  const int32_t* left = buffers[0].data();
  const int32_t* right = buffers[second].data();
  for (int n = 0; n < kBins; ++n) {
    out[2 * n] = ToPcm(left[n]);
    out[2 * n + 1] = ToPcm(right[n]);
  }
}

void DownmixMatrix(Buffers buffers, const Downmix& downmix, int16_t* out) {
  // The non-zero gains of each output channel, with the input buffer they take.
  struct Term {
    const int32_t* samples;
    int16_t gain;
  };
  std::array<std::array<Term, kMaxSlots>, kMaxSlots> terms;
  std::array<int, kMaxSlots> count{};
  const auto inSlots = SpeakerSlots(downmix.inputAcmod);
  const int outAcmod = downmix.outputAcmod == 0 && downmix.inputAcmod != 0 ? 2 : downmix.outputAcmod;
  const auto outSlots = SpeakerSlots(outAcmod);
  const int outFbw = kNfchans[outAcmod];
  const int inFbw = kNfchans[downmix.inputAcmod];
  const int channels = downmix.outputChannels;
  for (int o = 0; o < channels; ++o) {
    const int outSlot = o < outFbw ? outSlots[o] : kMaxSlots - 1;
    for (int i = 0; i < downmix.inputChannels; ++i) {
      const int inSlot = i < inFbw ? inSlots[i] : kMaxSlots - 1;
      const int16_t gain = downmix.matrix[outSlot][inSlot];
      if (gain != 0) terms[o][count[o]++] = {buffers[i].data(), gain};
    }
  }
  for (int o = 0; o < channels; ++o) {
    int16_t* dst = out + o;
    for (int n = 0; n < kBins; ++n, dst += channels) {
      int32_t acc = 0;
      for (int t = 0; t < count[o]; ++t) acc = WrappingAdd(acc, MulHigh(terms[o][t].samples[n], terms[o][t].gain));
      *dst = Saturate16(acc >> kMatrixShift);
    }
  }
}

}  // namespace

void WriteBlock(const State& state, const Bsi& bsi, const Downmix& downmix, Buffers buffers, int16_t* out) {
  if (state.twoChannel.on) {
    WritePair(buffers, state.twoChannel.second, out);
    return;
  }
  const bool direct = state.modeByte == kModeAsCoded || ((state.modeByte & 7) == bsi.acmod &&
                                                         ((state.modeByte & Ac3DecOutputModeLfe) ? 1 : 0) == bsi.lfeon);
  if (direct) {
    Interleave(buffers, bsi.nfchans + bsi.lfeon, out);
  } else {
    DownmixMatrix(buffers, downmix, out);
  }
}

}  // namespace zkaudec::ac3
