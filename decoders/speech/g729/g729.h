// The G.729 decoder, as the frame sees it.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kG729DecOps;

}  // namespace zkaudec
