// The AC-3 and E-AC-3 decoder as the frame sees it.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kAc3DecOps;

}  // namespace zkaudec
