// AMR-WB's discontinuous transmission: the receive state machine and comfort noise.
#pragma once

#include "decoders/amr/wb/kernels.h"
#include "decoders/amr/wb/speech.h"

#include <cstdint>

namespace zkaudec::amrwb {

// The DTX state at start and after a reset.
void AmrWbDecDtxReset(AmrWbDecDtxState& d);
// The DTX state for this frame from its receive type.
AmrWbDecDtxMode AmrWbDecDtxHandler(AmrWbDecDtxState& d, AmrWbDecRxType rx);
// Comfort noise: the excitation and ISFs of a frame in DTX, reading a SID when one came.
void AmrWbDecDtxDecode(AmrWbDecDtxState& d, int16_t* exc, AmrWbDecDtxMode state, int16_t* isfOut, AmrWbDecReader& r);
// Keeps the ISF and energy history that comfort noise starts from.
void AmrWbDecDtxActivityUpdate(AmrWbDecDtxState& d, const int16_t* isf, const int16_t* exc);

}  // namespace zkaudec::amrwb
