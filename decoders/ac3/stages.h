// The stages of the AC-3 and E-AC-3 decoder, in the order a frame passes through them.
#pragma once

#include "decoders/ac3/state.h"

#include <cstdint>
#include <span>

namespace zkaudec::ac3 {

// Stores a parsed value and notes whether it changed, so that the bit allocation runs only when it must.
inline void Ac3DecUpdate(uint8_t& field, uint32_t value, bool& changed) {
  if (field != uint8_t(value)) changed = true;
  field = uint8_t(value);
}

// ---- Syntax: sync, frame header, CRC, AC-3 audio block (syntax.cpp) ----

// Finds the sync word in either byte order; `offset` receives its position. CodecErrNeedInput when fewer than six
// bytes follow every candidate.
Result Ac3DecFindSync(const uint8_t* data, uint32_t size, uint32_t& offset, bool& swapped);
// Parses syncinfo and bsi; `words` counts the 16-bit words present from the sync word on.
Result Ac3DecParseBsi(BitReader& reader, Ac3DecBsi& bsi, uint32_t words);
uint16_t Ac3DecCrc16(const uint8_t* bytes, uint32_t count);
// Checks crc1 and crc2 of an AC-3 frame.
Result Ac3DecCheckCrc(const uint8_t* frame, uint32_t available, const Ac3DecBsi& bsi);
// Checks the frame CRC of an E-AC-3 frame: every word after the sync word.
Result Ac3DecCheckCrcEac3(const uint8_t* frame, uint32_t available, const Ac3DecBsi& bsi);
Result Ac3DecParseAudioBlock(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block, int blockIndex);
// Reads `groups` 7-bit exponent codes; each gives three differences applied from `absexp`, each result written
// `groupSize` (1, 2 or 4) times from `first`.
Result Ac3DecParseExponents(BitReader& reader, uint8_t* exps, uint32_t first, int groupSize, int groups, int absexp);
// Bandwidths of the channels with new exponents; in the first block nothing may be reused.
Result Ac3DecParseBandwidths(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block, bool first);
// Coupling coordinates and phase flags; `eac3` takes a channel's first coordinates of the frame without a flag.
void Ac3DecParseCouplingCoordinates(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block, bool eac3);
// The exponents of the coupling channel, the full-bandwidth channels and the LFE that carry a new strategy.
Result Ac3DecParseBlockExponents(BitReader& reader, int nfchans, Ac3DecBlock& block);
// Bands of 12-bin sub-bands from `first` to `end` - 1: a structure flag of 1 joins a sub-band to the band before.
// Writes the band sizes in bins and returns the band count.
int Ac3DecBuildBands(const uint8_t* structure, int first, int end, uint8_t* sizes);
// Turns the coupling band structure of sub-bands cplbegf to cplEnd into band sizes.
void Ac3DecBuildCouplingBands(Ac3DecBlock& block);
Result Ac3DecParseDeltaSegments(BitReader& reader, Ac3DecDeltaAlloc& delta);

// ---- Bit allocation and mantissas (bit_allocation.cpp, mantissas.cpp) ----

struct Ac3DecAllocParams {
  uint8_t fscod, halfRateShift;
  bool coupling, lfe;
};
enum class Ac3DecBapTable : uint8_t { Standard, HighEfficiency };
// Computes the bap of one allocation channel from its exponents and the block's parameters.
void Ac3DecBitAllocate(const Ac3DecBlock& block, Ac3DecAllocParams params, Ac3DecAllocChannel& channel,
                       Ac3DecBapTable table);
int16_t Ac3DecLowComp(int16_t lowcomp, int16_t b0, int16_t b1, int band);

// Reads one channel's mantissas into `coefficients` (bins start to end - 1). `dither` fills bap-0 bins.
Result Ac3DecUnpackMantissas(BitReader& reader, const Ac3DecAllocChannel& channel, int32_t* coefficients,
                             uint16_t& seed, Ac3DecMantissaGroups& groups, bool dither);
// Reads exactly the bits Ac3DecUnpackMantissas would read and stores nothing.
Result Ac3DecSkipMantissas(BitReader& reader, const Ac3DecAllocChannel& channel, Ac3DecMantissaGroups& groups);
int32_t Ac3DecDitherValue(uint16_t& seed);

// ---- Coupling, rematrixing, dynamic range, down-mix (coupling.cpp, downmix.cpp) ----

// After the coupling channel's mantissas were written into the first coupled channel's buffer, fills every
// coupled channel's coupling range.
void Ac3DecDecouple(const Ac3DecBlock& block, int nfchans, std::span<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers,
                    int firstCoupled);
void Ac3DecRematrix(const Ac3DecBlock& block, int32_t* left, int32_t* right, uint16_t endLeft, uint16_t endRight);
// Each slot's bins from `ends[slot]` on are zero, and stay so: the gain skips them.
using Ac3DecSlotEnds = std::array<uint16_t, kMaxSlots>;
inline constexpr Ac3DecSlotEnds kAllBins = {kBins, kBins, kBins, kBins, kBins, kBins};
void Ac3DecApplyDynRange(const Ac3DecState& state, const Ac3DecBsi& bsi, const Ac3DecBlock& block,
                         std::span<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers, const Ac3DecSlotEnds& ends);
void Ac3DecScaleByDynRange(int32_t* coefficients, int count, uint8_t dynrng);

void Ac3DecBuildDownmix(const Ac3DecBsi& bsi, uint8_t modeByte, Ac3DecDownmix& downmix);
// |e| x 32768 / (sum of the row), truncated, capped at 32767; a zero row stays zero.
void Ac3DecNormalizeRow(std::array<int16_t, kMaxSlots>& row);
// Input and output speaker slots per acmod, the LFE last.
std::span<const uint8_t> Ac3DecSpeakerSlots(int acmod);

// ---- Transform and output (imdct.cpp, output.cpp) ----

// One channel's block in place: 256 Q23 coefficients in, 256 time samples out, delay updated.
void Ac3DecImdct512(int32_t* buffer, int32_t* delay);
void Ac3DecImdct256(int32_t* buffer, int32_t* delay);
// Writes one block of interleaved 16-bit PCM to `out`, at any address.
void Ac3DecWriteBlock(const Ac3DecState& state, const Ac3DecBsi& bsi, const Ac3DecDownmix& downmix,
                      std::span<const std::array<int32_t, 2 * kBins>, kMaxSlots> buffers, uint8_t* out);

// ---- E-AC-3 (eac3_syntax.cpp, aht.cpp, spx.cpp, pre_noise.cpp, eac3_blocks.cpp) ----

Result Ac3DecParseAudioFrameEac3(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block, Ac3DecState& state);
Result Ac3DecParseAudioBlockEac3(Ac3DecState& state, BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block,
                                 int blockIndex);
Result Ac3DecDecodeBlocksEac3(Ac3DecState& state, const Ac3DecBsi& bsi, BitReader& reader, uint8_t* out,
                              uint32_t stride, bool& concealed);

// ---- AC-3 frame driver (frame.cpp) ----

// Decodes the blocks of an AC-3 frame, each block's PCM `stride` bytes after the one before.
Result Ac3DecDecodeBlocks(Ac3DecState& state, const Ac3DecBsi& bsi, BitReader& reader, uint8_t* out, uint32_t stride);
// Transforms channel `slot` of the block by its block-switch flag.
void Ac3DecTransformChannel(Ac3DecState& state, int slot);

}  // namespace zkaudec::ac3
