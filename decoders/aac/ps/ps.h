// Parametric stereo: the mono SBR signal of a single-channel stream turned into a left and a right QMF signal
// from inter-channel intensity differences (IID) and coherences (ICC) per parameter band and envelope.
#pragma once

#include <cstdint>

#include "common/bit_reader.h"

namespace zkaudec::aac::ps {

constexpr int kMaxParams = 34;
constexpr int kBands = 20;  // parameter bands of the mixing
constexpr int kMaxEnv = 5;
constexpr int kMaxEndBand = 64;

struct AacDecPsState {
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

  // Stereo processing. Values are QMF values, at the scale of the bank's rows.
  int endBand;  // the high band's end when the frame's first envelope was set up; 0 before that
  // Mixing coefficients per group (h11, h12, h21, h22, Q14): the envelope's targets, the running values and their
  // per-slot increments.
  int16_t target[22][4], running[22][4], step[22][4];
  // Hybrid analysis: 13 slots of QMF bands 0 to 2, oldest first, re and im.
  int32_t line[3][13][2];
  // Transient detector per parameter band: decayed peak power, smoothed power, smoothed peak-minus-power.
  int64_t peak[kBands], power[kBands], peakDiff[kBands];
  // Decorrelator of the 30 all-pass bands (10 sub-bands, QMF bands 3 to 22): the 2-slot delay (ping-pong), then
  // three all-pass links of 3, 4 and 5 slots in one array (slots 0-2, 3-6, 7-11), each circular.
  int32_t pingPong[2][30][2];
  int32_t links[12][30][2];
  int32_t longDelay[14][12][2];  // QMF bands 23 to 34
  int32_t shortDelay[29][2];     // QMF bands 35 to 63
  int pingIndex, longPosition, linkPosition[3];
};

// Lays out and resets the state for `slots` QMF slots per frame.
void AacDecPsInit(AacDecPsState& s, int slots);
// Clears the frame data, the delay lines and the transient detector, and returns the mix to identity; the
// header, the last indices and the end band stay.
void AacDecPsReset(AacDecPsState& s);
// Parses one parametric-stereo extension of `bits` bits; returns the bits consumed.
int AacDecPsParse(AacDecPsState& s, BitReader& r, int bits);
// Turns the parsed data (or their absence) into the frame's indices and borders.
void AacDecPsDecodeParameters(AacDecPsState& s);
// Delta decoding of one row of `count` indices, spread to 20 with stride 2.
void AacDecPsDeltaDecode(bool enable, int8_t* row, const int8_t* previous, bool dt, int count, int stride, int lo,
                         int hi);
// Maps a row of 34-band indices onto the 20 bands.
void AacDecPsMap34To20(int8_t* row);
// Builds the mixing targets and increments of envelope e; the first envelope of a frame also takes the high
// band's end `endBand` (3 to 64), above which no band is processed.
void AacDecPsSetupEnvelope(AacDecPsState& s, int e, int endBand);
// One QMF slot of 64 bands: the mono values in `re`/`im` become the left, the right goes to `rightRe`/`rightIm`.
// `aheadRe`/`aheadIm` are the mono values six slots later, which feed the hybrid analysis.
void AacDecPsProcessSlot(AacDecPsState& s, int32_t* re, int32_t* im, int32_t* rightRe, int32_t* rightIm,
                         const int32_t* aheadRe, const int32_t* aheadIm);

// The steps of one slot, open for tests. Sub-band values are (re, im) pairs.
// Pushes QMF bands 0 to 2 of the slot six ahead into the lines and filters the 10 sub-bands of the centre slot.
void AacDecPsHybridAnalysis(AacDecPsState& s, const int32_t* aheadRe, const int32_t* aheadIm, int32_t (*sub)[2]);
// Transient gains (Q15) of the 20 parameter bands from the slot's mono sub-bands and QMF bands below `endBand`.
void AacDecPsTransientRatio(AacDecPsState& s, const int32_t (*sub)[2], const int32_t* re, const int32_t* im,
                            int endBand, int16_t* gains);

}  // namespace zkaudec::aac::ps
