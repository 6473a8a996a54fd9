// AMR-NB's excitation: pitch lags and the adaptive codebook, the fixed codebooks, gains with their concealment, and
// the excitation's enhancement.
#pragma once

#include "decoders/amr/nb/speech.h"

#include <cstdint>

namespace zkaudec::amrnb {

// A pitch lag in thirds of a sample: absolute, or relative to the first subframe's (`fourBits` at the low modes).
void AmrNbDecLag3(int index, int t0Min, int t0Max, bool relative, bool fourBits, int* t0, int* frac);
// 12.2 kbit/s: a pitch lag in sixths of a sample.
void AmrNbDecLag6(int index, int oldT0, bool relative, int* t0, int* frac);
// The adaptive codebook vector at a fractional lag, by thirds or (12.2 kbit/s) sixths.
void AmrNbDecPredLt(int16_t* exc, int t0, int frac, bool third);
// The mode's algebraic codebook vector from its parameters.
void AmrNbDecFixedCodebook(const int16_t* p, int subframe, int mode, int16_t* code);
// Joint pitch and code gain of modes 0 to 4 and 6.
void AmrNbDecDecodeGains(AmrNbDecState& s, int mode, int index, const int16_t* code, bool evenSubframe,
                         int16_t* gainPit, int16_t* gainCode);
// The code gain of modes 5 and 7, whose pitch gain is coded apart.
int16_t AmrNbDecDecodeCodeGain(AmrNbDecState& s, int mode, int index, const int16_t* code);
// Pitch and code gains under a bad frame, and their histories after each subframe.
int16_t AmrNbDecConcealPitchGain(const AmrNbDecState& s);
void AmrNbDecUpdatePitchGain(AmrNbDecState& s, bool bfi, int16_t* gain);
int16_t AmrNbDecConcealCodeGain(AmrNbDecState& s);
void AmrNbDecUpdateCodeGain(AmrNbDecState& s, bool bfi, int16_t* gain);
// The code gain averaged over the last frames while the spectrum is stationary (background noise).
int16_t AmrNbDecCbGainAverage(AmrNbDecState& s, int mode, int16_t gainCode, const int16_t* lsf, bool bfi, bool pdfi);
// out = (a ga + b gb) >> shift, rounded and held to 16 bits.
void AmrNbDecExcMix(const int16_t* a, int16_t ga, const int16_t* b, int16_t gb, int16_t* out, int shift);
// Anti-sparseness: chooses the dispersion level and spreads the innovation, then forms the enhanced excitation
// from it and the adaptive vector in `x`.
void AmrNbDecPhaseDispersion(AmrNbDecState& s, int mode, int16_t* x, int16_t cbGain, int16_t ltpGain, int16_t* inno,
                             int16_t pitchFactor, int shift);
// The gain control's factor (Q12) that brings a signal of energy `outEnergy`, not zero, to `inEnergy`: the
// inverse square root of their ratio; 0 for a silent input.
int16_t AmrNbDecAgcGain(int32_t outEnergy, int32_t inEnergy);
// Scales `out` to the energy of `in`.
void AmrNbDecAgc2(const int16_t* in, int16_t* out);
// After bad frames, scales an excitation louder than the recent history's median down to it (`careful`: a degraded
// frame, held to a gain of 3072).
void AmrNbDecExControl(int16_t* exc, int16_t excEnergy, const int16_t* hist, int16_t voicedHangover, int16_t prevBf,
                       bool careful);

}  // namespace zkaudec::amrnb
