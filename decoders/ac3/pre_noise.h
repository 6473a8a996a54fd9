// Transient pre-noise processing of E-AC-3 (A/52 Annex E): before a signalled transient, the decoded samples
// that carry the transform's pre-echo are replaced by earlier audio, cross-faded in and out.
#pragma once

#include "decoders/ac3/eac3_state.h"

namespace zkaudec::ac3 {

// Reads the frame's transient records and files them in a free node; with none free they are read and dropped.
void Ac3DecParsePreNoise(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecState& state);

// Runs every active record of `channel` over block `blockIndex` of the frame; `samples` are the block's 256 time
// samples after the transform.
void Ac3DecPreNoiseChannel(Ac3DecEac3State& state, int32_t* samples, int channel, int blockIndex, int blocks);

// Switches off the records of a channel that is not reconstructed.
void Ac3DecPreNoiseDropChannel(Ac3DecEac3State& state, int channel);

// After the last block: counts the frame off every record and frees the nodes that are done.
void Ac3DecPreNoiseEndFrame(Ac3DecEac3State& state);

// Replaces `count` samples of `out` by the front of `history`, at progress `progress` of `total`.
void Ac3DecPreNoiseCrossfade(const int32_t* history, int32_t* out, int count, int progress, int total);

}  // namespace zkaudec::ac3
