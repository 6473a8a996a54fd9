// The ALAC decoder as the frame sees it.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kAlacDecOps;

}  // namespace zkaudec
