// The 9 Professional engine's set-up: the scale-factor bands of every subframe length, the mapping of bands
// between lengths, the low-frequency cut-offs, the buffers, and the reset.
#include "decoders/wma/pro/pro.h"
#include "decoders/wma/pro/stages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace zkaudec::wma {
namespace pro {
namespace {

// Band edges fall on the multiple of 4 nearest to these frequencies.
constexpr uint32_t kBandFrequencies[kMaxBands] = {100,  200,  300,   400,   510,   630,   770,   920,  1080, 1270,
                                                  1480, 1720, 2000,  2320,  2700,  3150,  3700,  4400, 5300, 6400,
                                                  7700, 9500, 12000, 15500, 20675, 28575, 41375, 63875};
constexpr float kLfeCutoffHz = 220;
constexpr uint32_t kLfeBit = 3;

// `width` is twice the subframe length.
WmaDecProBandTable Bands(uint32_t width, uint32_t rate) {
  WmaDecProBandTable t = {};
  uint32_t edges = 1;
  for (uint32_t f : kBandFrequencies) {
    // Adding 2 and cutting to a multiple of 4 rounds to the nearest: 200 Hz with width 4096 at
    // 48000 Hz is 17, then 19, then 16.
    const uint32_t y = uint32_t(uint64_t(f) * width / rate) + 2;
    const uint32_t position = y - y % 4;
    // At short lengths several low frequencies can fall on one edge, which is placed once. With
    // width 256 at 48000 Hz, 100 to 300 Hz all give 0, so the first new edge is 4, from 400 Hz.
    if (position > t.edge[edges - 1]) t.edge[edges++] = position;
    if (t.edge[edges - 1] > width / 2) break;
  }
  // The last edge closes the subframe; a rate so high that no edge was placed still gets one band.
  if (edges == 1) ++edges;
  t.edge[edges - 1] = width / 2;
  t.count = edges - 1;
  return t;
}

}  // namespace

void WmaDecProSetup(const WmaDecState& s, WmaDecProLayout& layout) {
  const uint32_t width = 2 * s.frameLength;
  // The lengths halve down to 64: a frame of 2048 has width 4096, which gives 12 - 6 = 6 of them.
  layout.lengthIndices = uint32_t(std::countr_zero(width)) - 6;
  for (uint32_t i = 0; i < layout.lengthIndices; ++i) {
    const uint32_t w = width >> i;
    layout.bands[i] = Bands(w, s.sampleRate);
    const float cutoff = float(w) * float(1.0 / double(s.sampleRate)) * kLfeCutoffHz;
    layout.lfeCutoff[i] = std::clamp(uint32_t(std::lround(cutoff)), 4u, w / 2);
  }
  for (uint32_t i = 0; i < layout.lengthIndices; ++i) {
    const WmaDecProBandTable& from = layout.bands[i];
    for (uint32_t k = 0; k < layout.lengthIndices; ++k) {
      const WmaDecProBandTable& to = layout.bands[k];
      // The band is placed by its middle: edges 8 and 16 at i = 1 give (23 << 1) / 2 = 23.
      for (uint32_t j = 0; j < from.count; ++j) {
        // Both sides on the scale of the whole frame.
        const uint64_t centre = (uint64_t(from.edge[j] + from.edge[j + 1] - 1) << i) / 2;
        uint32_t band = 0;
        // Counts the upper edges below the centre, which gives the index of the band holding it:
        // 23 against upper edges 8, 16 and 24 is band 2.
        for (uint32_t b = 1; b <= to.count; ++b) band += (uint64_t(to.edge[b]) << k) < centre;
        layout.mapping[i][k][j] = uint8_t(std::min(band, to.count - 1));
      }
    }
  }
  layout.lfe = kNoLfe;
  // lfe is a channel index, not a mask bit, so it is the number of channels present below that
  // bit: 0x3F gives 3, 0x0B gives 2.
  if (s.streamMask & (1u << kLfeBit)) layout.lfe = uint32_t(std::popcount(s.streamMask & ((1u << kLfeBit) - 1)));
}

}  // namespace pro

using pro::WmaDecProChannel;
using pro::WmaDecProEngine;

Result WmaDecProAllocate(WmaDecState& state, const pro::WmaDecProTables* tables) {
  state.pro = MakeOnHeap<WmaDecProEngine>();
  if (state.pro == nullptr) return E_OUTOFMEMORY;
  WmaDecProEngine& e = *state.pro;
  e.tables = tables;
  const size_t channelWords = size_t(state.frameLength) * 3 / 2;
  e.channel = MakeArrayOnHeap<WmaDecProChannel>(state.channels);
  e.savedChannel = MakeArrayOnHeap<WmaDecProChannel>(state.channels);
  e.sampleBlock = MakeArrayOnHeap<int32_t>(channelWords * state.channels);
  e.savedSamples = MakeArrayOnHeap<int32_t>(channelWords * state.channels);
  e.scratch = MakeArrayOnHeap<int16_t>(size_t(kMaxChannels) * state.frameLength);
  if (e.channel == nullptr || e.savedChannel == nullptr || e.sampleBlock == nullptr || e.savedSamples == nullptr ||
      e.scratch == nullptr) {
    return E_OUTOFMEMORY;
  }
  // The channels hold plain pointers into sampleBlock, which owns the memory, so the block must
  // not be replaced without setting them again.
  for (uint32_t c = 0; c < state.channels; ++c) e.channel[c].samples = e.sampleBlock.get() + channelWords * c;
  pro::WmaDecProSetup(state, e.layout);
  return S_OK;
}

void WmaDecProReset(WmaDecState& state) {
  state.packetFlags = kSequenceBroken;
  state.frameReaderActive = false;
  state.moreFrames = false;
  state.frame.bits = 0;
  WmaDecProEngine& e = *state.pro;
  // The size has to agree with channelWords in WmaDecProAllocate: one and a half frames per
  // channel.
  std::memset(e.sampleBlock.get(), 0, size_t(state.frameLength) * 3 / 2 * state.channels * sizeof(int32_t));
  for (uint32_t c = 0; c < state.channels; ++c) {
    WmaDecProChannel& ch = e.channel[c];
    ch.previousLength = state.frameLength;
    ch.firstSubframe = true;
    std::memset(ch.predictor, 0, sizeof ch.predictor);
  }
  e.post = {};
}

void WmaDecProSave(WmaDecState& state) {
  WmaDecProEngine& e = *state.pro;
  // Copies just the WmaDecProCoding part of the engine. A field that a frame changes must live
  // there, in the channels or in the samples to be brought back; scratch is not kept.
  e.savedCoding = e;
  std::memcpy(e.savedChannel.get(), e.channel.get(), state.channels * sizeof(WmaDecProChannel));
  std::memcpy(e.savedSamples.get(), e.sampleBlock.get(),
              size_t(state.frameLength) * 3 / 2 * state.channels * sizeof(int32_t));
}

void WmaDecProRestore(WmaDecState& state) {
  WmaDecProEngine& e = *state.pro;
  static_cast<pro::WmaDecProCoding&>(e) = e.savedCoding;
  // The saved channels bring their samples pointers along. These stay right because the samples
  // are copied back into the same block and the blocks are not swapped.
  std::memcpy(e.channel.get(), e.savedChannel.get(), state.channels * sizeof(WmaDecProChannel));
  std::memcpy(e.sampleBlock.get(), e.savedSamples.get(),
              size_t(state.frameLength) * 3 / 2 * state.channels * sizeof(int32_t));
}

}  // namespace zkaudec::wma
