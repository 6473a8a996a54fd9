// The AC-3 decoder's operator set: the common operators (common/basic_op.h) as they are; the 32 by 16 products run
// on the processor's multiply instructions there.
#pragma once

#include "common/basic_op.h"

#include <cstdint>

namespace zkaudec::ac3 {

using zkaudec::BasicOpLAddSat;
using zkaudec::BasicOpLShl;
using zkaudec::BasicOpLSubSat;
using zkaudec::BasicOpMulShr16;
using zkaudec::BasicOpMult;
using zkaudec::BasicOpMulW;

}  // namespace zkaudec::ac3
