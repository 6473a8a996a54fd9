// Parametric stereo: the mono SBR signal of a single-channel stream turned into a left and a right QMF signal
// from inter-channel intensity differences (IID) and coherences (ICC) per parameter band and envelope.
#pragma once

#include <cstdint>

#include "common/bit_reader.h"

namespace zkaudec::aac::ps {

constexpr int kMaxParams = 34;
constexpr int kBands = 20;  // parameter bands of the mixing
constexpr int kMaxEnv = 5;

struct PsState {
  // Header fields, in force until the next header.
  bool headerValid;  // a header with band modes 0 to 5 has been read
  bool enableIid, enableIcc, enableExt, fine;
  int iidMode, iccMode;  // 0: 10 bands, 1: 20, 2: 34
  // This frame's data.
  bool dataValid;
  int frameClass, numEnv;
  int border[kMaxEnv + 2];
  uint8_t iidDt[kMaxEnv], iccDt[kMaxEnv];
  int8_t iid[kMaxEnv + 2][kMaxParams], icc[kMaxEnv + 2][kMaxParams];
  int8_t lastIid[kMaxParams], lastIcc[kMaxParams];
  int slots;  // QMF slots per frame
  // Mixing: targets of the envelope, running values and per-slot increments, Q14 (h11, h12 per band).
  int32_t target[kBands][2], running[kBands][2], step[kBands][2];
  // Hybrid analysis: 13 slots of QMF bands 0 to 2 (oldest first, re and im), and the 8-band filter's complex
  // taps in Q15.
  int32_t line[3][13][2];
  int32_t filter8[8][13][2];
};

constexpr int kSubBands = 10;
// Hybrid sub-bands of QMF bands 0 to 2 for the slot whose values sit in the lines' centre.
void PsHybridAnalysis(const PsState& s, int32_t (*out)[2]);

// Lays out and resets the state for `slots` QMF slots per frame.
void PsInit(PsState& s, int slots);
// Clears the frame data and returns the mix to identity; header and last indices stay.
void PsReset(PsState& s);
// Parses one parametric-stereo extension of `bits` bits; returns the bits consumed.
int PsParse(PsState& s, BitReader& r, int bits);
// Turns the parsed data (or their absence) into the frame's indices and borders.
void PsDecodeParameters(PsState& s);
// Delta decoding of one row of `count` indices, spread to 20 with stride 2.
void PsDeltaDecode(bool enable, int8_t* row, const int8_t* previous, bool dt, int count, int stride, int lo, int hi);
// Maps a row of 34-band indices onto the 20 bands.
void PsMap34To20(int8_t* row);
// Builds the mixing targets and increments of envelope e.
void PsSetupEnvelope(PsState& s, int e);
// One QMF slot of 64 bands: the mono values in `re`/`im` become the left, the right goes to `rightRe`/`rightIm`.
// `aheadRe`/`aheadIm` are the mono values six slots later, which feed the hybrid analysis.
void PsProcessSlot(PsState& s, int32_t* re, int32_t* im, int32_t* rightRe, int32_t* rightIm, const int32_t* aheadRe,
                   const int32_t* aheadIm);

// The parameter band that mixes QMF band k.
int PsBandOfQmf(int k);

}  // namespace zkaudec::aac::ps
