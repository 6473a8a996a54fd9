// The LPCM decoder, as the frame sees it.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kLpcmDecOps;

}  // namespace zkaudec
