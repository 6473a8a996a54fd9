// The G.726 decoder, as the frame sees it.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kG726DecOps;

}  // namespace zkaudec
