// The G.723.1 decoder, as the frame sees it.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kG723DecOps;

}  // namespace zkaudec
