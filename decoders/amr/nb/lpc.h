// AMR-NB's LSF decoding and interpolation, and the LP synthesis filter.
#pragma once

#include "decoders/amr/nb/speech.h"

#include <cstdint>

namespace zkaudec::amrnb {

// Holds the LSFs a minimum gap apart, in rising order.
void AmrNbDecReorderLsf(int16_t* lsf);
// The LSPs of a one-set mode (all but 12.2) from their split-vector indices, or concealed under a bad frame.
void AmrNbDecLsfDecode3(AmrNbDecState& s, int mode, bool bfi, const int16_t* index, int16_t* lsp);
// 12.2 kbit/s: the two LSP sets (mid-frame and end) from their indices, or concealed under a bad frame.
void AmrNbDecLsfDecode5(AmrNbDecState& s, bool bfi, const int16_t* index, int16_t* lspMid, int16_t* lspNew);
// LSPs to the order-10 LP coefficients.
void AmrNbDecLspToAz(const int16_t* lsp, int16_t* a);
// Order-10 synthesis 1/A(z) over n samples; with `update`, the memory keeps the last 10 outputs.
void AmrNbDecSynthesis(const int16_t* a, const int16_t* x, int16_t* y, int n, int16_t* mem, bool update);

}  // namespace zkaudec::amrnb
