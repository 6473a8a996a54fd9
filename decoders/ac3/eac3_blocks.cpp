// The E-AC-3 block loop: per block the parse, bit allocation, mantissas or adaptive hybrid transform values,
// decoupling, rematrixing, spectral extension, dynamic range, transforms, pre-noise processing and output.
#include "decoders/ac3/aht.h"
#include "decoders/ac3/eac3_state.h"
#include "decoders/ac3/pre_noise.h"
#include "decoders/ac3/spx.h"
#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/ac3_tables.h"

#include <algorithm>

namespace zkaudec::ac3 {
namespace {

// Decodes the blocks of one E-AC-3 frame into output samples. Values carried from the last frame
// are loaded into the block, the frame header is parsed, and then each block is parsed,
// reconstructed, transformed and written in turn. Channels share one bit reader, one dither seed
// and one set of mantissa groups, so they must be read in stream order, even those that are not
// reconstructed. At the end the seed and the carried values are stored again, also after an error.
void LoadCarry(const Ac3DecEac3State& eac3, Ac3DecBlock& block) {
  block.ncplbnd = eac3.ncplbnd;
  block.cplbndstrc = eac3.cplbndstrc;
  block.cplBandSize = eac3.cplBandSize;
  block.alloc[kCpl].fgaincod = eac3.cplfgaincod;
  for (int ch = 0; ch < kMaxFbw; ++ch) block.alloc[ch].fgaincod = eac3.fgaincod[ch];
  block.alloc[kLfe].fgaincod = eac3.lfefgaincod;
}

// The mirror of LoadCarry: a field added to one has to be added to the other and to
// Ac3DecEac3State.
void StoreCarry(const Ac3DecBlock& block, Ac3DecEac3State& eac3) {
  eac3.ncplbnd = block.ncplbnd;
  eac3.cplbndstrc = block.cplbndstrc;
  eac3.cplBandSize = block.cplBandSize;
  eac3.cplfgaincod = block.alloc[kCpl].fgaincod;
  for (int ch = 0; ch < kMaxFbw; ++ch) eac3.fgaincod[ch] = block.alloc[ch].fgaincod;
  eac3.lfefgaincod = block.alloc[kLfe].fgaincod;
}

// Where one channel's decoded values go. The pointers are borrowed from the decoder state.
struct ChannelTarget {
  int32_t* coefficients;  // the block's buffer
  int32_t* values;        // the frame's AHT store, six per bin
  bool dropped;           // read, but not reconstructed
  bool dither;
};

// The mantissas of one allocation channel for one block, by AHT (all blocks read in block 0) or directly.
Result ChannelMantissas(BitReader& reader, Ac3DecBlock& block, Ac3DecAllocChannel& channel, Ac3DecAllocParams params,
                        int blockIndex, ChannelTarget target, uint16_t& seed, bool& concealed) {
  if (channel.aht) {
    if (blockIndex == 0) {
      // The allocation made in block 0 serves the whole frame, since all the channel's mantissas
      // are read there.
      Ac3DecBitAllocate(block, params, channel, Ac3DecBapTable::HighEfficiency);
      channel.dirty = false;
      if (Result r =
              Ac3DecUnpackAht(reader, channel, kAhtCodebooks, target.dropped ? nullptr : target.values, concealed);
          Failed(r)) {
        return r;
      }
    }
    // Later blocks read no bits for this channel; they derive their coefficients from the stored
    // values.
    if (!target.dropped) Ac3DecAhtBlockCoefficients(channel, target.values, target.coefficients, blockIndex);
    return 0;
  }
  // An unchanged channel reuses its last allocation; the syntax parser sets dirty when an input
  // changes.
  if (channel.dirty) Ac3DecBitAllocate(block, params, channel, Ac3DecBapTable::Standard);
  channel.dirty = false;
  // A dropped channel's bits still have to be consumed, or the next channel would start at the
  // wrong position.
  if (target.dropped) return Ac3DecSkipMantissas(reader, channel, block.groups);
  return Ac3DecUnpackMantissas(reader, channel, target.coefficients, seed, block.groups, target.dither);
}

}  // namespace

// Needs state.eac3 to be set. Output advances by stride after each written block; on failure the
// earlier blocks stay written and the failing one is not.
Result Ac3DecDecodeBlocksEac3(Ac3DecState& state, const Ac3DecBsi& bsi, BitReader& reader, uint8_t* out,
                              uint32_t stride, bool& concealed) {
  Ac3DecBlock& block = state.block;
  Ac3DecEac3State& eac3 = *state.eac3;
  LoadCarry(eac3, block);
  Ac3DecParseAudioFrameEac3(reader, bsi, block, state);
  Ac3DecDownmix downmix;
  Ac3DecBuildDownmix(bsi, state.modeByte, downmix);
  // Must be read after the frame header is parsed, because that sets the mode.
  const Ac3DecTwoChannelMode two = state.twoChannel;
  const int nfchans = bsi.nfchans;
  // Channels from this index on are read but not reconstructed. With a second channel of 2,
  // channels 0 to 2 are kept, although only 0 and 2 are transformed.
  const int keepBelow = two.on ? two.second + 1 : nfchans;
  const Ac3DecAllocParams fbw{bsi.fscod, 0, false, false};
  const Ac3DecAllocParams cpl{bsi.fscod, 0, true, false};
  const Ac3DecAllocParams lfe{bsi.fscod, 0, false, true};
  block.alloc[kLfe].end = kLfeBins;
  uint16_t seed = state.ditherSeed;
  Result result = 0;
  for (int index = 0; index < bsi.blocks && !Failed(result); ++index) {
    // Partly used mantissa groups are shared between the channels of a block but do not continue
    // into the next.
    block.groups = {};
    result = Ac3DecParseAudioBlockEac3(state, reader, bsi, block, index);
    if (Failed(result)) break;
    // Each channel's mantissas, decoupling and extension write its bins below the channel's end; above it the
    // block is silent.
    for (int ch = 0; ch < nfchans; ++ch) {
      // This clearing runs for all channels before any is decoded, because decoupling at the first
      // coupled channel also writes the bins of later ones.
      const int end = std::max<int>(block.alloc[ch].end, block.cplinu && block.chincpl[ch] ? block.alloc[kCpl].end : 0);
      std::fill(state.buffers[ch].begin() + std::min(end, kBins), state.buffers[ch].begin() + kBins, 0);
    }
    bool coupled = false;
    for (int ch = 0; ch < nfchans && !Failed(result); ++ch) {
      const ChannelTarget target{state.buffers[ch].data(), eac3.aht[ch].data(), ch >= keepBelow,
                                 block.dithflag[ch] != 0};
      result = ChannelMantissas(reader, block, block.alloc[ch], fbw, index, target, seed, concealed);
      // The coupling channel's mantissas come once per block, right after those of the first
      // coupled channel.
      if (Failed(result) || !block.cplinu || !block.chincpl[ch] || coupled) continue;
      // The coupling channel borrows that channel's buffers, using the bins above its own. Its
      // dither does not follow the channel's flag.
      ChannelTarget coupling = target;
      coupling.dither = true;
      result = ChannelMantissas(reader, block, block.alloc[kCpl], cpl, index, coupling, seed, concealed);
      // If the first coupled channel is dropped, so are all later ones, and decoupling has no use.
      if (!target.dropped) Ac3DecDecouple(block, nfchans, state.buffers, ch);
      coupled = true;
    }
    if (bsi.lfeon && !Failed(result)) {
      std::fill(state.buffers[nfchans].begin() + kLfeBins, state.buffers[nfchans].begin() + kBins, 0);
      const ChannelTarget target{state.buffers[nfchans].data(), eac3.ahtLfe.data(), two.on, false};
      result = ChannelMantissas(reader, block, block.alloc[kLfe], lfe, index, target, seed, concealed);
    }
    if (Failed(result)) break;
    if (bsi.acmod == 2) {
      Ac3DecRematrix(block, state.buffers[0].data(), state.buffers[1].data(), block.alloc[0].end, block.alloc[1].end);
    }
    if (block.spxinu) Ac3DecSpectralExtension(block, state.buffers, nfchans, keepBelow, state.spxNoise);

    // Spectral extension can fill bins above a channel's coded end, so the gain covers all bins.
    Ac3DecApplyDynRange(state, bsi, block, state.buffers, kAllBins);
    for (int slot = 0; slot < nfchans + bsi.lfeon; ++slot) {
      if (two.on && slot != 0 && slot != two.second) {
        // The channel gets no samples in this mode, so its pre-noise history cannot be continued.
        if (slot < nfchans) Ac3DecPreNoiseDropChannel(eac3, slot);
        continue;
      }
      Ac3DecTransformChannel(state, slot);
      if (slot < nfchans) Ac3DecPreNoiseChannel(eac3, state.buffers[slot].data(), slot, index, bsi.blocks);
    }
    Ac3DecWriteBlock(state, bsi, downmix, state.buffers, out);
    out += stride;
  }
  Ac3DecPreNoiseEndFrame(eac3);
  state.ditherSeed = seed;
  StoreCarry(block, eac3);
  return result;
}

}  // namespace zkaudec::ac3
