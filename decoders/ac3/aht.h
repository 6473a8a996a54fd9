// The adaptive hybrid transform of E-AC-3 (A/52 Annex E): all six blocks of a channel's mantissas read in block
// 0, by vector quantisation or gain-adaptive quantisation, then a 6-point inverse DCT across the blocks.
#pragma once

#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/aht_codebooks.h"

namespace zkaudec::ac3 {

// Reads gaqmod, the gains and the values of bins start to end - 1 and stores the six transformed values of each
// bin at `values` (six per bin, indexed from bin 0); a null `values` only consumes the bits. `concealed` is set
// when a bin needs a code book that `codebooks` (null: absent) does not hold.
Result Ac3DecUnpackAht(BitReader& reader, Ac3DecAllocChannel& channel, const Ac3DecAhtCodebooks* codebooks,
                       int32_t* values, bool& concealed);

// The coefficients of block `blockIndex` from the stored values: each scaled by 2^-exp into Q23.
void Ac3DecAhtBlockCoefficients(const Ac3DecAllocChannel& channel, const int32_t* values, int32_t* coefficients,
                                int blockIndex);

// The 6-point inverse DCT in place; saturating.
void Ac3DecAhtIdct6(std::array<int32_t, kAhtValues>& x);

// Bins from start to end - 1 whose hebap lies from 8 to endbap - 1.
int Ac3DecGaqBinCount(const Ac3DecAllocChannel& channel, int endbap);

}  // namespace zkaudec::ac3
