// The MPEG audio decoder as the frame sees it: one table of operations.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kMpaDecOps;

}  // namespace zkaudec
