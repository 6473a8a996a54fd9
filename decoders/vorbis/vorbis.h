// The Vorbis decoder: a Vorbis I stream as bare packets, the three header packets at Open (length-prefixed or
// Xiph-laced), then one audio packet per Decode call, to interleaved 16-bit PCM in WAVE channel order.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kVorbisDecOps;

}  // namespace zkaudec
