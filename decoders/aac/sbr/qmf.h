// The SBR filter banks: a 32-band analysis of the core signal and a 64-band (or, down-sampled, 32-band)
// synthesis at the output rate, each complex-valued or real-valued.
//
// A QMF value q stands for 2^8 times the subband sample of the ISO/IEC 14496-3 banks computed from the 16-bit
// sample values, so that analysis followed by synthesis gives back the input at unit gain.
#pragma once

#include <cstdint>

namespace zkaudec::aac::sbr {

constexpr int kQmfBands = 64;
constexpr int kAnalysisHistory = 288;
constexpr int kMaxCoreFrame = 1024;

// One row of the QMF matrix: a time slot's 64 bands, real and imaginary parts apart (real-valued processing
// neither writes nor reads the imaginary parts).
struct AacDecSbrQmfRow {
  int32_t re[kQmfBands];
  int32_t im[kQmfBands];
};

struct AacDecSbrQmfAnalysisBank {
  // The last 288 samples of the previous frame, then this one's; word-aligned, for reading two at a time.
  alignas(4) int16_t samples[kAnalysisHistory + kMaxCoreFrame];
  const int16_t* lowDelayWindow;  // the low-delay bank's 320-coefficient prototype (Q15), or null
};

struct AacDecSbrQmfSynthesisBank {
  // The last 20 x band count values, newest first, in a window that moves down the array by one slot's values
  // at a time and is copied back to the top when it reaches the bottom.
  int32_t v[2 * 1280];
  int moved;  // how far the window lies below its place at the top
  // The low-delay bank's prototype (Q15): 640 coefficients for 64 bands, 320 for 32; or null. Its v holds the
  // newest values first from v[0] on.
  const int16_t* lowDelayWindow;
};

// Analyses `slots` x 32 core samples into rows 0 to slots-1 (bands 0 to 31; bands 32 to 63 are cleared). The
// low-delay bank (ER AAC ELD) keeps the same scale: q[k] = 2^8 sum u[n] e^(i pi (k + 1/2)(2n - 95) / 64), u the
// prototype-windowed samples, newest first (the real part alone for real-valued processing).
void AacDecSbrQmfAnalysis(AacDecSbrQmfAnalysisBank& bank, const int16_t* core, int slots, AacDecSbrQmfRow* rows,
                          bool complexValued);

// Synthesises `slots` rows into `slots` x `bands` output samples; `bands` is 64, or 32 when down-sampled. The
// low-delay bank takes v[n] = 1/64 sum Re(q[k] e^(i pi (k + 1/2)(2n - m + 1) / 2m)), or 1/32 sum q[k] cos of the
// same angle with real values, windows it with its prototype as the standard bank does and gives 2^-5 of the sum.
void AacDecSbrQmfSynthesis(AacDecSbrQmfSynthesisBank& bank, const AacDecSbrQmfRow* rows, int slots, int bands,
                           int16_t* out, bool complexValued);

// The two low-delay banks, which the calls above take when the bank has a low-delay prototype.
void AacDecSbrQmfAnalysisLowDelay(AacDecSbrQmfAnalysisBank& bank, const int16_t* core, int slots, AacDecSbrQmfRow* rows,
                                  bool complexValued);
void AacDecSbrQmfSynthesisLowDelay(AacDecSbrQmfSynthesisBank& bank, const AacDecSbrQmfRow* rows, int slots, int bands,
                                   int16_t* out, bool complexValued);

}  // namespace zkaudec::aac::sbr
