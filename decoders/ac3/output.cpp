// The block output stage: 32-bit time samples of every channel to interleaved 16-bit PCM, directly, through the
// down-mix matrix, or as the kept pair of the E-AC-3 two-channel mode, into the host's buffer at any address.
#include "common/sample_store.h"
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

// The kept pair of the E-AC-3 two-channel mode, or a stereo block.
void WritePair(const int32_t* left, const int32_t* right, uint8_t* out) {
  StoreInterleaved(out, kBins, 2, [&](uint32_t n, uint32_t ch) { return ToPcm(ch == 0 ? left[n] : right[n]); });
}

void Ac3DecInterleave(Buffers buffers, int channels, uint8_t* out) {
  if (channels == 2) return WritePair(buffers[0].data(), buffers[1].data(), out);
  StoreInterleaved(out, kBins, uint32_t(channels), [&](uint32_t n, uint32_t ch) { return ToPcm(buffers[ch][n]); });
}

void Ac3DecDownmixMatrix(Buffers buffers, const Ac3DecDownmix& downmix, uint8_t* out) {
  // The non-zero gains of each output channel, with the input buffer they take.
  struct Term {
    const int32_t* samples;
    int16_t gain;
  };
  std::array<std::array<Term, kMaxSlots>, kMaxSlots> terms;
  std::array<int, kMaxSlots> count{};
  const auto inSlots = Ac3DecSpeakerSlots(downmix.inputAcmod);
  const int outAcmod = downmix.outputAcmod == 0 && downmix.inputAcmod != 0 ? 2 : downmix.outputAcmod;
  const auto outSlots = Ac3DecSpeakerSlots(outAcmod);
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
  StoreInterleaved(out, kBins, uint32_t(channels), [&](uint32_t n, uint32_t o) {
    int32_t acc = 0;
    for (int t = 0; t < count[o]; ++t) acc = WrapAdd(acc, MulHigh(terms[o][t].samples[n], terms[o][t].gain));
    return Saturate16(acc >> kMatrixShift);
  });
}

}  // namespace

void Ac3DecWriteBlock(const Ac3DecState& state, const Ac3DecBsi& bsi, const Ac3DecDownmix& downmix, Buffers buffers,
                      uint8_t* out) {
  if (state.twoChannel.on) return WritePair(buffers[0].data(), buffers[state.twoChannel.second].data(), out);
  const bool direct = state.modeByte == kModeAsCoded || ((state.modeByte & 7) == bsi.acmod &&
                                                         ((state.modeByte & Ac3DecOutputModeLfe) ? 1 : 0) == bsi.lfeon);
  if (direct) {
    Ac3DecInterleave(buffers, bsi.nfchans + bsi.lfeon, out);
  } else {
    Ac3DecDownmixMatrix(buffers, downmix, out);
  }
}

}  // namespace zkaudec::ac3
