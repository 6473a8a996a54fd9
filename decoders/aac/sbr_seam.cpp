/*
 * Hands the frame driver the built-in SBR operations, never null.
 */
#include "decoders/aac/sbr_seam.h"

#include "decoders/aac/sbr/sbr.h"

namespace zkaudec::aac {

const SbrDecoderOps* InstalledSbrDecoder() { return &sbr::kSbrDecoderOps; }

}  // namespace zkaudec::aac
