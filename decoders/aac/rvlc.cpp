#include "common/codec.h"
#include "decoders/aac/ics.h"

namespace zkaudec::aac {

int32_t RvlcReadHeader(Reader&, Channel&) { return CodecErrUnsupported; }
int32_t RvlcDecode(Reader&, Channel&) { return CodecErrUnsupported; }

}  // namespace zkaudec::aac
