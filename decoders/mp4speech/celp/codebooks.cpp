// The CELP code books of this build. Their numbers are not at hand; supplying them here, as one `CodeBooks`
// record, is all that the decoder needs to decode speech frames.
#include "decoders/mp4speech/celp/codebooks.h"

namespace zkaudec::mp4celp {

const CodeBooks* const kCodeBooks = nullptr;

}  // namespace zkaudec::mp4celp
