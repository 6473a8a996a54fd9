// One audio packet from its bits to the interleaved 16-bit PCM of the samples it completes.
#pragma once

#include "common/codec.h"
#include "decoders/vorbis/state.h"

#include <cstdint>

namespace zkaudec::vorbis {

// Decodes the packet and writes `samples` per channel into `pcm` (room for channels x longBlockSize / 2 samples,
// any alignment); the first packet of the stream only primes the overlap and yields 0 samples. CodecErrBadData
// for a damaged packet, which yields nothing.
Result VorbisDecPacket(VorbisDecState& state, const uint8_t* packet, uint32_t size, uint8_t* pcm, uint32_t& samples);

// O[k] and O[2a - 1 - k] for k below a: the previous block's overlap P and the current transform output Y under
// the 2a window values w.
void VorbisDecOverlapAdd(int32_t* out, const int32_t* previous, const int32_t* current, const int16_t* window,
                         uint32_t a);

// VorbisDecOverlapAdd for one channel of a stereo stream, each output stored straight into its frame of `pcm` (any
// alignment) as the sample VorbisDecInterleave would make of it: O >> 7, saturated to 16 bits.
void VorbisDecOverlapToFrames(uint8_t* pcm, const int32_t* previous, const int32_t* current, const int16_t* window,
                              uint32_t a);

// Channel `order[k]` goes to output position k (WAVE order); each sample is x >> 7, saturated to 16 bits.
void VorbisDecInterleave(const int32_t* channels, uint32_t channelCount, uint32_t samples, uint8_t* pcm);

}  // namespace zkaudec::vorbis
