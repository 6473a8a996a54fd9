// The RealAudio G2 (cook) decoder, as the frame sees it.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kRaG2DecOps;

}  // namespace zkaudec
