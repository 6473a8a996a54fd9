// The form of HVXC's code books, which the decoder reads through one record. The library is built without the
// format's numbers (see docs/mp4speech.md): where the record is absent, a frame that needs it answers
// CodecErrUnsupported.
#pragma once

#include <cstdint>

namespace zkaudec::hvxc {

struct Mp4HvxcDecBooks {
  // LSP quantiser. First stage Q15 (indexed by LSP1); second stage splits of LSPs 1-5 (LSP2) and 6-10 (LSP3) in
  // Q18, the direct and the predictive set; the 4.0 kbit/s enhancement stage Q15 (LSP5).
  int16_t lspFirst[32][10];
  int16_t lspDirect1[64][5], lspDirect2[16][5];
  int16_t lspPredictive1[64][5], lspPredictive2[16][5];
  int16_t lspEnhancement[256][10];
  // Spectral-envelope shapes (SE_shape1, SE_shape2), Q15 of the gain's scale, and the residual stages of the
  // lowest 14 harmonics (SE_shape3 to SE_shape6), in envelope units before their shifts.
  int16_t envelopeShape1[16][44], envelopeShape2[16][44];
  int16_t residual0[128][2], residual1[1024][4], residual2[512][4], residual3[64][4];
  // Unvoiced excitation shapes: 80 samples a half frame (VX_shape1), 40 a quarter (VX_shape2).
  int16_t vxShape1[64][80], vxShape2[32][40];
};

// The library's books: null until the format's numbers are supplied in books.cpp.
extern const Mp4HvxcDecBooks* const kHvxcBooks;

}  // namespace zkaudec::hvxc
