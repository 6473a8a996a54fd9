// The form of the CELP code books (ISO/IEC 14496-3, CELP subpart), which the decoder reads through one record.
// The library is built without their numbers (docs/mp4speech.md): where the record is absent, a frame that needs
// it answers CodecErrUnsupported, while configuration, queries and comfort noise without LSP indices still work.
#pragma once

#include <cstdint>

namespace zkaudec::mp4celp {

// One split vector quantiser of ten LSP entries: a first stage of two books (entries 0-4 and 5-9) and a signed
// second stage of two books, each index below its half size adding the vector, above it subtracting.
template <int First, int SecondA, int SecondB>
struct Mp4CelpDecLspQuantiser {
  int16_t first[2][First][5];                // Q15
  int16_t second[SecondA + SecondB][5];      // Q18 at 8 kHz, Q19 at 16 kHz: book A, then book B
  int16_t predictive[SecondA + SecondB][5];  // Q19 at 8 kHz, Q20 at 16 kHz
};

struct Mp4CelpDecCodeBooks {
  Mp4CelpDecLspQuantiser<16, 64, 32> lsp8;
  Mp4CelpDecLspQuantiser<32, 64, 64> lsp16Lower;
  Mp4CelpDecLspQuantiser<16, 64, 16> lsp16Upper;

  // The bandwidth layer's LSP residual books, Q13: first stage of ten entries, second stage of five.
  int16_t bwsSpeechFirst[16 + 128][10];
  int16_t bwsSpeechSecond[16 + 64 + 128 + 16][5];
  int16_t bwsNoiseFirst[16 + 128][10];
  int16_t bwsNoiseSecond[16 + 64][5];
  int16_t bwsPredictor[2][20];  // the moving-average rows of the two older residuals, Q15

  // Mp4CelpDecGain pairs (adaptive, fixed) by subframe-length set (0: 40 samples, 1: any other), signal mode and index.
  int16_t gains8[2][4][64][2];
  int16_t gains16[2][4][128][2];
  int16_t bwsGains[4][128][2];
  int16_t enhancementGains[3][16];  // signal modes 1 to 3 (mode 0 is fixed by the format)
  int8_t gainQ;                     // fraction bits of every gain above
};

// The library's books: null until the format's numbers are supplied in codebooks.cpp.
extern const Mp4CelpDecCodeBooks* const kCodeBooks;

}  // namespace zkaudec::mp4celp
