// AMR-WB's excitation: lag concealment, the algebraic codebook, gains with their concealment, and the enhancers.
#pragma once

#include "decoders/amr/wb/kernels.h"
#include "decoders/amr/wb/speech.h"

#include <cstdint>

namespace zkaudec::amrwb {

// The pitch lag of a lost or unusable subframe, from the history of good lags.
void AmrWbDecLagConceal(AmrWbDecState& s, int16_t* t0, bool unusable);
// The algebraic codebook's pulses for the mode, read from the frame's bit words into a 64-sample vector.
void AmrWbDecReadCodebook(AmrWbDecReader& r, int mode, int16_t* code);
// The pitch and code gains from their index, or concealed from the history under a bad frame.
void AmrWbDecDecodeGain(AmrWbDecState& s, int index, int bits, const int16_t* code, int16_t* gainPit, int32_t* gainCode,
                        bool bfi, bool unusable);
// Spreads a low-gain code vector by one of the dispersion responses (level 0 to 2).
void AmrWbDecPhaseDispersion(int16_t gainCode, int16_t gainPit, int16_t* code, int level, int16_t* mem);
// How voiced the subframe is: -1 (unvoiced) to 1 (voiced) in Q15, from the energies of its two excitations.
int16_t AmrWbDecVoiceFactor(const int16_t* exc, int qExc, int16_t gainPit, const int16_t* code, int16_t gainCode);

}  // namespace zkaudec::amrwb
