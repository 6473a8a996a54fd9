// The stages of the AC-3 and E-AC-3 decoder, in the order a frame passes through them.
#pragma once

#include "decoders/ac3/state.h"

#include <cstdint>
#include <span>

namespace zkaudec::ac3 {

// Stores a parsed value and notes whether it changed, so that the bit allocation runs only when it must.
inline void Update(uint8_t& field, uint32_t value, bool& changed) {
  if (field != uint8_t(value)) changed = true;
  field = uint8_t(value);
}

// ---- Syntax: sync, frame header, CRC, AC-3 audio block (syntax.cpp) ----

// Finds the sync word in either byte order; `offset` receives its position. CodecErrNeedInput when fewer than six
// bytes follow every candidate.
Result FindSync(const uint8_t* data, uint32_t size, uint32_t& offset, bool& swapped);
// Parses syncinfo and bsi; `words` counts the 16-bit words present from the sync word on.
Result ParseBsi(BitReader& reader, Bsi& bsi, uint32_t words);
uint16_t Crc16(const uint8_t* bytes, uint32_t count);
// Checks crc1 and crc2 of an AC-3 frame, or the frame CRC of an E-AC-3 frame.
Result CheckCrc(const uint8_t* frame, uint32_t available, const Bsi& bsi);
Result ParseAudioBlock(BitReader& reader, const Bsi& bsi, Block& block, int blockIndex);
// Reads `groups` 7-bit exponent codes; each gives three differences applied from `absexp`, each result written
// `groupSize` (1, 2 or 4) times from `first`.
Result ParseExponents(BitReader& reader, uint8_t* exps, uint32_t first, int groupSize, int groups, int absexp);
// Bandwidths of the channels with new exponents; in the first block nothing may be reused.
Result ParseBandwidths(BitReader& reader, const Bsi& bsi, Block& block, bool first);
// Coupling coordinates and phase flags; `eac3` takes a channel's first coordinates of the frame without a flag.
void ParseCouplingCoordinates(BitReader& reader, const Bsi& bsi, Block& block, bool eac3);
// The exponents of the coupling channel, the full-bandwidth channels and the LFE that carry a new strategy.
Result ParseBlockExponents(BitReader& reader, int nfchans, Block& block);
// Bands of 12-bin sub-bands from `first` to `end` - 1: a structure flag of 1 joins a sub-band to the band before.
// Writes the band sizes in bins and returns the band count.
int BuildBands(const uint8_t* structure, int first, int end, uint8_t* sizes);
// Turns the coupling band structure of sub-bands cplbegf to cplEnd into band sizes.
void BuildCouplingBands(Block& block);
Result ParseDeltaSegments(BitReader& reader, DeltaAlloc& delta);

// ---- Bit allocation and mantissas (bit_allocation.cpp, mantissas.cpp) ----

struct AllocParams {
  uint8_t fscod, halfRateShift;
  bool coupling, lfe;
};
enum class BapTable : uint8_t { Standard, HighEfficiency };
// Computes the bap of one allocation channel from its exponents and the block's parameters.
void BitAllocate(const Block& block, AllocParams params, AllocChannel& channel, BapTable table);
int16_t LowComp(int16_t lowcomp, int16_t b0, int16_t b1, int band);

// Reads one channel's mantissas into `coefficients` (bins start to end - 1). `dither` fills bap-0 bins.
Result UnpackMantissas(BitReader& reader, const AllocChannel& channel, int32_t* coefficients, uint16_t& seed,
                       MantissaGroups& groups, bool dither);
// Reads exactly the bits UnpackMantissas would read and stores nothing.
Result SkipMantissas(BitReader& reader, const AllocChannel& channel, MantissaGroups& groups);
int32_t DitherValue(uint16_t& seed);

// ---- Coupling, rematrixing, dynamic range, down-mix (coupling.cpp, downmix.cpp) ----

// After the coupling channel's mantissas were written into the first coupled channel's buffer, fills every
// coupled channel's coupling range.
void Decouple(const Block& block, int nfchans, std::span<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers,
              int firstCoupled);
void Rematrix(const Block& block, int32_t* left, int32_t* right, uint16_t endLeft, uint16_t endRight);
// Each slot's bins from `ends[slot]` on are zero, and stay so: the gain skips them.
using SlotEnds = std::array<uint16_t, kMaxSlots>;
inline constexpr SlotEnds kAllBins = {kBins, kBins, kBins, kBins, kBins, kBins};
void ApplyDynRange(const State& state, const Bsi& bsi, const Block& block,
                   std::span<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers, const SlotEnds& ends);
void ScaleByDynRange(int32_t* coefficients, int count, uint8_t dynrng);

void BuildDownmix(const Bsi& bsi, uint8_t modeByte, Downmix& downmix);
// |e| x 32768 / (sum of the row), truncated, capped at 32767; a zero row stays zero.
void NormalizeRow(std::array<int16_t, kMaxSlots>& row);
// Input and output speaker slots per acmod, the LFE last.
std::span<const uint8_t> SpeakerSlots(int acmod);

// ---- Transform and output (imdct.cpp, output.cpp) ----

// One channel's block in place: 256 Q23 coefficients in, 256 time samples out, delay updated.
void Imdct512(int32_t* buffer, int32_t* delay);
void Imdct256(int32_t* buffer, int32_t* delay);
// Writes one block of interleaved 16-bit PCM to `out`, at any address.
void WriteBlock(const State& state, const Bsi& bsi, const Downmix& downmix,
                std::span<const std::array<int32_t, 2 * kBins>, kMaxSlots> buffers, uint8_t* out);

// ---- E-AC-3 (eac3_syntax.cpp, aht.cpp, spx.cpp, pre_noise.cpp, eac3_blocks.cpp) ----

Result ParseAudioFrameEac3(BitReader& reader, const Bsi& bsi, Block& block, State& state);
Result ParseAudioBlockEac3(State& state, BitReader& reader, const Bsi& bsi, Block& block, int blockIndex);
Result DecodeBlocksEac3(State& state, const Bsi& bsi, BitReader& reader, uint8_t* out, uint32_t stride,
                        bool& concealed);

// ---- AC-3 frame driver (frame.cpp) ----

// Decodes the blocks of an AC-3 frame, each block's PCM `stride` bytes after the one before.
Result DecodeBlocks(State& state, const Bsi& bsi, BitReader& reader, uint8_t* out, uint32_t stride);
// Transforms channel `slot` of the block by its block-switch flag.
void TransformChannel(State& state, int slot);

}  // namespace zkaudec::ac3
