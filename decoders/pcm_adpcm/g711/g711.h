// The G.711 decoder, as the frame sees it.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kG711DecOps;

}  // namespace zkaudec
