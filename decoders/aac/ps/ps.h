// Parametric stereo: the mono SBR signal of a single-channel stream turned into a left and a right QMF signal
// from inter-channel intensity differences (IID) and coherences (ICC) per parameter band and envelope.
#pragma once

#include <cstdint>

#include "common/bit_reader.h"
#include "decoders/aac/sbr/scale.h"

namespace zkaudec::aac::ps {

constexpr int kMaxParams = 34;
constexpr int kBands = 20;  // parameter bands of the mixing
constexpr int kMaxEnv = 5;
constexpr int kMaxEndBand = 64;
constexpr int kHybridLine = 13;      // the hybrid filters' length in slots
constexpr int kHybridLookAhead = 6;  // the slots between a row's hybrid analysis and its processing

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

  // Stereo processing. Every value held below carries the state scale `scale` (a scale as in the QMF rows' scale
  // record); during a frame the rows of both sides share it.
  int endBand;  // the high band's end when the frame's first envelope was set up; 0 before that
  int scale;
  // Mixing coefficients per group (h11, h12, h21, h22, Q14): the envelope's targets, the running values and their
  // per-slot increments.
  int16_t target[22][4], running[22][4], step[22][4];
  // Hybrid analysis: QMF bands 0 to 2 of the last 12 slots, oldest first, re and im; entry 12 takes the new slot.
  int32_t line[3][kHybridLine][2];
  // Transient detector per parameter band: decayed peak power, smoothed power, smoothed peak-minus-power.
  int32_t peak[kBands], power[kBands], peakDiff[kBands];
  // Decorrelator, in 16-bit values (the rounded upper halves of the 32-bit ones). The 30 all-pass bands (10
  // sub-bands, QMF bands 3 to 22) pass a 2-slot delay (ping-pong), then three all-pass links of 3, 4 and 5 slots
  // in one array (slots 0-2, 3-6, 7-11), each circular.
  int16_t pingPong[2][30][2];
  int16_t links[12][30][2];
  int16_t longDelay[14][12][2];  // QMF bands 23 to 34
  int16_t shortDelay[29][2];     // QMF bands 35 to 63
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
// The frame's scale: the state takes up its headroom, then it and the frame's rows meet at word 6 of `scale`, one
// below the smallest of the rows' words 0, 2 and 3 and the state's scale.
void AacDecPsFrameStart(AacDecPsState& s, sbr::AacDecSbrQmfScale& scale);
// One slot l of a frame: `rows` points at the slot's row in the frame's row table (history rows first), which
// becomes the left channel at word 6; the right channel goes to `right`. Bands below the crossover `kx` take the
// low band's scale (the previous frame's for the history rows, l < 6), the others the high band's.
void AacDecPsProcessSlot(AacDecPsState& s, sbr::AacDecSbrQmfRow* rows, sbr::AacDecSbrQmfRow& right,
                         const sbr::AacDecSbrQmfScale& scale, int l, int kx);

// The steps of one slot and of the frame start, open for tests. Sub-band values are (re, im) pairs at word 6.
// Takes QMF bands 0 to 2 of the row six slots ahead, shifted right by `shift` to word 6, into the lines and filters
// the 10 sub-bands of the slot.
void AacDecPsHybridAnalysis(AacDecPsState& s, const sbr::AacDecSbrQmfRow& ahead, int shift, int32_t (*sub)[2]);
// The 20 parameter bands' powers of the slot's sub-bands and QMF bands 3 to `endBand` - 1, from their 16-bit tops.
void AacDecPsBandPower(const int32_t (*sub)[2], const sbr::AacDecSbrQmfRow& row, int endBand, int32_t* power);
// Transient gains (Q15) of the 20 parameter bands from their powers.
void AacDecPsTransientRatio(AacDecPsState& s, const int32_t* power, int16_t* gains);
// The state's headroom: the redundant sign bits common to all its delay lines (at most 31).
int AacDecPsHeadroom(const AacDecPsState& s);
// Shifts every value the state holds left by d (right for a negative d), the powers by 2 d.
void AacDecPsRescale(AacDecPsState& s, int d);
// Clears the hybrid analysis's lines.
void AacDecPsHybridInit(AacDecPsState& s);
void AacDecPsHybridReset(AacDecPsState& s);

}  // namespace zkaudec::aac::ps
