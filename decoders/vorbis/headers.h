// The header block that Open receives: its split into the three header packets, the identification header and the
// order of the setup header.
#pragma once

#include "decoders/vorbis/state.h"

#include <cstdint>

namespace zkaudec::vorbis {

struct VorbisDecHeaderPackets {
  const uint8_t* data[3];
  uint32_t size[3];
};

// Length-prefixed (three big-endian 16-bit lengths, the first 30) or Xiph-laced; CodecErrBadData when the block
// is too short for what it announces.
Result VorbisDecSplitHeaders(const uint8_t* block, uint32_t size, VorbisDecHeaderPackets& packets);

// Parses the identification and setup packets into the state, allocating all that decoding needs:
// CodecErrBadData for headers that cannot be, E_OUTOFMEMORY when they ask for more memory than the set-up has. On
// failure the state holds nothing that the caller must keep.
Result VorbisDecParseHeaders(VorbisDecState& state, const uint8_t* block, uint32_t size);

}  // namespace zkaudec::vorbis
