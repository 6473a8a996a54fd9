// The SWF ADPCM decoder, as the frame sees it.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kSwfAdpcmDecOps;

}  // namespace zkaudec
