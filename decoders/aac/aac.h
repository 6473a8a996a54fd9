// The AAC decoder's operations: all that the frame sees of it.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kAacDecOps;

}  // namespace zkaudec
