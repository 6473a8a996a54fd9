// The CELP code books of this build. Their numbers are not at hand; supplying them here, as one `Mp4CelpDecCodeBooks`
// record, is all that the decoder needs to decode speech frames.
#include "decoders/mp4speech/celp/codebooks.h"

namespace zkaudec::mp4celp {

const Mp4CelpDecCodeBooks* const kCodeBooks = nullptr;

}  // namespace zkaudec::mp4celp
