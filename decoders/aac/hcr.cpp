#include "decoders/aac/hcr.h"

#include "common/codec.h"

namespace zkaudec::aac {

int32_t HcrDecodeChannel(HcrState&, Channel&, const BandTables&, Reader&, int) { return CodecErrUnsupported; }

}  // namespace zkaudec::aac
