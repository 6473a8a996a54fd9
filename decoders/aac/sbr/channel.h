// One SBR channel: the previous frame's data that the next one refers to, the energies of a frame, the high-
// frequency generator and the envelope adjuster.
#pragma once

#include <cstdint>

#include "decoders/aac/sbr/frame_data.h"
#include "decoders/aac/sbr/qmf.h"
#include "decoders/aac/sbr/scale.h"

namespace zkaudec::aac::sbr {

constexpr int kHistoryRows = 6;

struct AacDecSbrPrevFrame {
  int16_t envelope[kMaxHighBands];  // the last envelope on the high-resolution scale
  int16_t noise[kMaxNoiseBands];
  uint8_t invf[kMaxNoiseBands];
  int coupling, lastBorder, ampRes;
  int kx, end;  // the high band of the last frame decoded (kx 0 before the first)
  bool valid;   // a frame has been decoded since the tables last changed
};

// A frame's envelope and noise energies as packed words: a 10-bit mantissa (bits 15 to 6, Q15) and a 6-bit
// exponent field F, the energy (word AND 0xFFC0) / 32768 x 2^(F - 16) for an envelope and x 2^(F - 38) for a
// noise floor.
struct AacDecSbrEnergies {
  int16_t envelope[kMaxEnvelopes][kMaxHighBands];
  int16_t noise[2][kMaxNoiseBands];
};

// The envelope adjuster's state from frame to frame: the gain and noise amplitudes of the last slot per band of
// the high band (from kx), the noise table position, the sinusoid phase and the previous frame's sinusoids.
struct AacDecSbrEnvAdjust {
  int16_t histGainM[kMaxHighBands], histGainE[kMaxHighBands];
  int16_t histNoise[kMaxHighBands];  // at exponent histScale
  int16_t histScale;
  bool firstFrame;                   // the first envelope after a reset fills the histories
  int noiseIndex;                    // 0 to 511
  int sinePhase;                     // 0 to 3
  int prevTransient;                 // 0 when the previous frame's transient lay at its end, else -1
  int prevKx;                        // the crossover band of the previous frame
  uint8_t sinusoids[kMaxHighBands];  // the previous frame's sinusoid flags
};

struct AacDecSbrChannel {
  AacDecSbrQmfAnalysisBank analysis;
  AacDecSbrQmfSynthesisBank synthesis;
  AacDecSbrQmfRow history[kHistoryRows];
  int32_t savedRe[2][32], savedIm[2][32];  // the generator's two slots before the first row of the frame
  int32_t chirp[kMaxNoiseBands];           // the previous frame's chirp factors, Q31
  AacDecSbrPrevFrame prev;
  AacDecSbrEnvAdjust adjust;
  AacDecSbrQmfScale scale;
  // Real-valued processing: how strongly each QMF band's generated high band aliases, Q15, from the generator.
  int16_t aliasDegree[kQmfBands];
};

// A change of the crossover band between the last frame decoded and this one, on the history rows: r0 is the
// first of them that the last frame's envelopes did not reach.
struct AacDecSbrCrossover {
  int oldKx, oldEnd, newKx, r0, historyRows;
  bool complexValued;
};

// Where kx grew, clears the moved bands of the history rows from r0 on and brings those before r0 from the high
// band's scale to the low band's; where it shrank, brings them from the low band's to the high band's. Where the
// moved bands have less room than the side they join, that side comes down to their scale instead (the low band
// of all history rows, or the high band of the rows before r0) and the scale record follows; the caller brings
// the generator's saved slots, which share the history rows' low-band scale, along.
void AacDecSbrCrossoverChange(AacDecSbrQmfScale& scale, const AacDecSbrCrossover& x, AacDecSbrQmfRow* rows);

// Delta decoding and range checks of one channel's data against its previous frame: CodecErrBadData when the values are
// out of range (the frame is then concealed).
Result AacDecSbrDecodeDeltas(AacDecSbrFrameData& data, AacDecSbrPrevFrame& prev, const AacDecSbrFreqTables& tables);

// After a concealed frame, or where an absolutely coded grid does not continue the previous frame's: moves the
// first border to the previous frame's end when the first envelope reaches past it, and scales that envelope's
// values so that its energy stays.
void AacDecSbrAlignFirstBorder(AacDecSbrFrameData& data, const AacDecSbrPrevFrame& prev,
                               const AacDecSbrFreqTables& tables, int slots);
// After a concealed frame whose coupling differs from this one's: the time references of a channel that changes
// between level, balance and plain values are brought to the new meaning (`other` is the partner's record).
void AacDecSbrAdoptCoupling(const AacDecSbrFrameData& data, AacDecSbrPrevFrame& prev, const AacDecSbrPrevFrame& other,
                            const AacDecSbrFreqTables& tables);

// Replaces a frame's data by the fading continuation of the previous one.
void AacDecSbrConcealFrame(AacDecSbrFrameData& data, AacDecSbrPrevFrame& prev, const AacDecSbrFreqTables& tables,
                           const AacDecSbrHeader& header, int slots);

// The packed words of an envelope value v (in 3 dB steps at ampRes 1, else 1.5 dB: 64 x 2^(v a)) and of a noise
// value q (2^(6 - q)).
int16_t AacDecSbrPackEnvelope(int v, int ampRes);
int16_t AacDecSbrPackNoise(int q);

// Packed energies of the channel; a balance channel's noise values stay for uncoupling.
void AacDecSbrDequantize(const AacDecSbrFrameData& data, const AacDecSbrFreqTables& tables, AacDecSbrEnergies& out);
void AacDecSbrUncouple(const AacDecSbrFrameData& level, const AacDecSbrFrameData& balance,
                       const AacDecSbrFreqTables& tables, AacDecSbrEnergies& left, AacDecSbrEnergies& right);

// The rows that the generator reads (history rows first) and the right shifts that bring their low band to the
// frame's common scale, the smaller of the history's and the new rows' low-band scales: the history rows and the
// generator's saved slots come down by `historyDown`, the new rows by `newDown`.
struct AacDecSbrHfLayout {
  int rowCount;
  int historyRows = 0;
  int historyDown = 0;
  int newDown = 0;
};

// The raw high band of rows `first` to `last` - 1 from the low band, at a quarter of the sources' common scale
// (2 less); real-valued processing also gets the bands' alias degrees. E_FAIL, with nothing written, when a
// patch reaches beyond band 64.
Result AacDecSbrHfGenerate(AacDecSbrChannel& state, const AacDecSbrFrameData& data, const AacDecSbrFreqTables& tables,
                           AacDecSbrQmfRow* rows, const AacDecSbrHfLayout& layout, int first, int last,
                           bool complexValued);

// Brings a band's history gain (hm, he) and new gain (gm, ge) to one exponent: the smaller exponent rises, or the
// history's mantissa takes up its headroom (at most 16 places) and the new gain's falls for the rest.
void AacDecSbrAlignGainHistory(int16_t& hm, int16_t& he, int16_t& gm, int16_t& ge);

// After new frequency tables: the first envelope fills the histories afresh.
void AacDecSbrResetEnvAdjust(AacDecSbrEnvAdjust& state);

// One frame's layout for the envelope adjuster: QMF slots per time slot, SBR time slots, whether the processing
// is complex-valued and carries parametric stereo, and the history rows ahead of the new ones.
struct AacDecSbrAdjustLayout {
  int rate, timeSlots;
  bool complexValued, stereo;
  int historyRows = kHistoryRows;
};

// Shapes the high band to the envelopes and adds noise and sinusoids, in the rows AacDecSbrHfGenerate has just
// generated with the same tables at the scale record's high-band scale; it clears the bands above the high band
// that the generator left, and leaves the high band of the frame's rows at the high-band scale it records, for
// the synthesis (and of the rows from slot rate x timeSlots on at the new previous high-band scale).
void AacDecSbrAdjustEnvelope(AacDecSbrChannel& state, const AacDecSbrFrameData& data, const AacDecSbrEnergies& energies,
                             const AacDecSbrFreqTables& tables, const AacDecSbrHeader& header, AacDecSbrQmfRow* rows,
                             const AacDecSbrAdjustLayout& layout);

}  // namespace zkaudec::aac::sbr
