#include "decoders/aac/sbr_seam.h"

namespace zkaudec::aac {

const SbrDecoderOps* InstalledSbrDecoder() { return nullptr; }

}  // namespace zkaudec::aac
