// The SBR decoder that the AAC frame driver installs through its seam.
#pragma once

#include "decoders/aac/sbr_seam.h"

namespace zkaudec::aac::sbr {

extern const SbrDecoderOps kSbrDecoderOps;

}  // namespace zkaudec::aac::sbr
