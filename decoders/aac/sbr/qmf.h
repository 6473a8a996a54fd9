// The SBR filter banks: a 32-band analysis of the core signal and a 64-band (or, down-sampled, 32-band)
// synthesis at the output rate, each complex-valued or real-valued.
//
// A QMF value carries the scale of its band range in the channel's scale record (decoders/aac/sbr/scale.h): the
// analysis writes its rows at the scale it records, and the synthesis takes every range at the scale recorded
// for it, so that analysis followed by synthesis gives back the input at unit gain.
#pragma once

#include <cstdint>

namespace zkaudec::aac::sbr {

constexpr int kQmfBands = 64;
constexpr int kAnalysisHistory = 288;
constexpr int kMaxCoreFrame = 1024;
constexpr int kMaxSynthesisDelay = 1280;  // 20 x 64 values

struct AacDecSbrQmfScale;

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
  // The delay line: the last 20 x band count 16-bit values, newest first, in a window that moves down the array
  // by one slot's values at a time and is copied back to the top when it reaches the bottom. Word-aligned, for
  // reading two values at a time. The low-delay bank holds its newest values first from v[0] on.
  alignas(4) int16_t v[2 * kMaxSynthesisDelay];
  int moved;  // how far the window lies below its place at the top
  // The low-delay bank's prototype (Q15): 640 coefficients for 64 bands, 320 for 32; or null.
  const int16_t* lowDelayWindow;
};

// Set-up: the banks cleared, with the low-delay prototype (or null). The analysis's set-up clears the scale word
// it owns, the synthesis's sets the output scale (kAacDecSbrSynthesisScale).
void AacDecSbrQmfAnalysisInit(AacDecSbrQmfAnalysisBank& bank, AacDecSbrQmfScale& scale, const int16_t* lowDelayWindow);
void AacDecSbrQmfSynthesisInit(AacDecSbrQmfSynthesisBank& bank, AacDecSbrQmfScale& scale,
                               const int16_t* lowDelayWindow);

// Analyses `slots` x 32 core samples into rows 0 to slots-1 (bands 0 to 31; bands 32 to 63 are cleared) and
// records their scale as the low band's: kAacDecSbrComplexAnalysisScale, where band k is 2^9 sum u[n] e^(i pi
// (k + 1/2)(2n - 1/2) / 64) for the prototype-windowed samples u, or kAacDecSbrRealAnalysisScale, where it is
// 2^7 sum u[n] cos(pi (k + 1/2)(2n - 96) / 64). The complex-valued bank rotates only the bands below `kx`; bands
// kx to 31 keep the sum before its last rotation by e^(-i pi (6k + 3) / 256), which no one reads. The low-delay
// bank (ER AAC ELD) gives 2^8 sum u[n] e^(i pi (k + 1/2)(2n - 95) / 64) for every band, the real part alone for
// real-valued processing, at the same recorded scales.
void AacDecSbrQmfAnalysis(AacDecSbrQmfAnalysisBank& bank, AacDecSbrQmfScale& scale, const int16_t* core, int slots,
                          AacDecSbrQmfRow* rows, bool complexValued, int kx = 32);

// The rows of one frame's synthesis: `historyRows` rows of the previous frame, whose low band is at the previous
// low-band scale, then the new ones; bands below kx are the low band, those from kx on the high band; with
// parametric stereo every band is at the stereo scale.
struct AacDecSbrQmfSynthesisFrame {
  const AacDecSbrQmfRow* rows;
  int historyRows;
  int slots;
  int bands;  // 64, or 32 when down-sampled
  int kx;
  bool stereo;
};

// Synthesises the frame's `slots` rows into `slots` x `bands` output samples. Each range goes in shifted from
// its recorded scale to the output scale; the slot's values enter the 16-bit delay line saturated, and output
// sample n is (the ten windowed products + 2^13) >> 15, saturated. The low-delay bank windows with its prototype
// and doubles the saturating sum of the ten products >> 15.
void AacDecSbrQmfSynthesis(AacDecSbrQmfSynthesisBank& bank, const AacDecSbrQmfScale& scale,
                           const AacDecSbrQmfSynthesisFrame& frame, int16_t* out, bool complexValued);

// The two low-delay banks, which the calls above take when the bank has a low-delay prototype.
void AacDecSbrQmfAnalysisLowDelay(AacDecSbrQmfAnalysisBank& bank, const int16_t* core, int slots, AacDecSbrQmfRow* rows,
                                  bool complexValued);
void AacDecSbrQmfSynthesisLowDelay(AacDecSbrQmfSynthesisBank& bank, const AacDecSbrQmfScale& scale,
                                   const AacDecSbrQmfSynthesisFrame& frame, int16_t* out, bool complexValued);

}  // namespace zkaudec::aac::sbr
