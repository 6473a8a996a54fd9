// The MPEG-4 CELP decoder, as the frame sees it.
#pragma once

#include "common/codec.h"

namespace zkaudec {

extern const CodecOps kMp4CelpDecOps;

}  // namespace zkaudec
