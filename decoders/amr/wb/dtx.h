// AMR-WB's discontinuous transmission: the receive state machine and comfort noise.
#pragma once

#include "decoders/amr/wb/kernels.h"
#include "decoders/amr/wb/speech.h"

#include <cstdint>

namespace zkaudec::amrwb {

// The DTX state at start and after a reset.
void DtxReset(DtxDecState& d);
// The DTX state for this frame from its receive type.
DtxState DtxHandler(DtxDecState& d, RxType rx);
// Comfort noise: the excitation and ISFs of a frame in DTX, reading a SID when one came.
void DtxDecode(DtxDecState& d, int16_t* exc, DtxState state, int16_t* isfOut, Reader& r);
// Keeps the ISF and energy history that comfort noise starts from.
void DtxActivityUpdate(DtxDecState& d, const int16_t* isf, const int16_t* exc);

}  // namespace zkaudec::amrwb
