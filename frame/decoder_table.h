// The identifiers that the library serves, each with its decoder's operations.
#pragma once

#include "common/codec.h"

#include <span>

namespace zkaudec {

struct DecoderEntry {
  const GUID* id;
  const CodecOps* ops;  // null while the decoder is not built
};

// The twenty-six rows, one per identifier.
std::span<const DecoderEntry> DecoderTable();

}  // namespace zkaudec
