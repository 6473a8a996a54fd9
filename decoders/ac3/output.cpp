// The block output stage: 32-bit time samples of every channel to interleaved 16-bit PCM, directly, through the
// down-mix matrix, or as the kept pair of the E-AC-3 two-channel mode. The host's buffer may lie at any address:
// each writer comes in a form for whole halfwords and one for bytes.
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

template <bool kAligned>
void WritePair(const int32_t* __restrict left, const int32_t* __restrict right, uint8_t* out) {
  for (int n = 0; n < kBins; ++n) {
    StoreSample<kAligned>(out + 4 * n, ToPcm(left[n]));
    StoreSample<kAligned>(out + 4 * n + 2, ToPcm(right[n]));
  }
}

template <bool kAligned>
void Ac3DecInterleave(Buffers buffers, int channels, uint8_t* out) {
  if (channels == 2) return WritePair<kAligned>(buffers[0].data(), buffers[1].data(), out);
  const int step = 2 * channels;
  for (int ch = 0; ch < channels; ++ch) {
    const int32_t* samples = buffers[ch].data();
    uint8_t* dst = out + 2 * ch;
    for (int n = 0; n < kBins; ++n, dst += step) StoreSample<kAligned>(dst, ToPcm(samples[n]));
  }
}

template <bool kAligned>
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
  const int step = 2 * channels;
  for (int o = 0; o < channels; ++o) {
    uint8_t* dst = out + 2 * o;
    for (int n = 0; n < kBins; ++n, dst += step) {
      int32_t acc = 0;
      for (int t = 0; t < count[o]; ++t) acc = WrapAdd(acc, BasicOpMulShr16(terms[o][t].samples[n], terms[o][t].gain));
      StoreSample<kAligned>(dst, Saturate16(acc >> kMatrixShift));
    }
  }
}

template <bool kAligned>
void WriteBlockTo(const Ac3DecState& state, const Ac3DecBsi& bsi, const Ac3DecDownmix& downmix, Buffers buffers,
                  uint8_t* out) {
  if (state.twoChannel.on) return WritePair<kAligned>(buffers[0].data(), buffers[state.twoChannel.second].data(), out);
  const bool direct = state.modeByte == kModeAsCoded || ((state.modeByte & 7) == bsi.acmod &&
                                                         ((state.modeByte & Ac3DecOutputModeLfe) ? 1 : 0) == bsi.lfeon);
  if (direct) {
    Ac3DecInterleave<kAligned>(buffers, bsi.nfchans + bsi.lfeon, out);
  } else {
    Ac3DecDownmixMatrix<kAligned>(buffers, downmix, out);
  }
}

}  // namespace

void Ac3DecWriteBlock(const Ac3DecState& state, const Ac3DecBsi& bsi, const Ac3DecDownmix& downmix, Buffers buffers,
                      uint8_t* out) {
  if (SampleAligned(out)) {
    WriteBlockTo<true>(state, bsi, downmix, buffers, out);
  } else {
    WriteBlockTo<false>(state, bsi, downmix, buffers, out);
  }
}

}  // namespace zkaudec::ac3
