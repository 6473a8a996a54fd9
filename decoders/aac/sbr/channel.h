// One SBR channel: the previous frame's data that the next one refers to, the energies of a frame, the high-
// frequency generator and the envelope adjuster.
#pragma once

#include <cstdint>

#include "decoders/aac/sbr/frame_data.h"
#include "decoders/aac/sbr/qmf.h"
#include "decoders/aac/sbr/value.h"

namespace zkaudec::aac::sbr {

constexpr int kHistoryRows = 6;

struct AacDecSbrPrevFrame {
  int16_t envelope[kMaxHighBands];  // the last envelope on the high-resolution scale
  int16_t noise[kMaxNoiseBands];
  uint8_t invf[kMaxNoiseBands];
  int coupling, lastBorder, ampRes;
  bool valid;  // a frame has been decoded since the tables last changed
};

// A frame's envelope and noise energies, and the plain values behind them.
struct AacDecSbrEnergies {
  AacDecSbrValue envelope[kMaxEnvelopes][kMaxHighBands];
  AacDecSbrValue noise[2][kMaxNoiseBands];
};

struct AacDecSbrChannel {
  AacDecSbrQmfAnalysisBank analysis;
  AacDecSbrQmfSynthesisBank synthesis;
  AacDecSbrQmfRow history[kHistoryRows];
  int32_t savedRe[2][32], savedIm[2][32];  // the generator's two slots before the first row of the frame
  int32_t chirp[kMaxNoiseBands];           // the previous frame's chirp factors, Q30
  AacDecSbrPrevFrame prev;
  uint8_t sinusoids[kMaxHighBands];  // the previous frame's sinusoid flags
  int prevTransient;                 // 0 when the previous frame's transient lay at its end, else -1
  int noiseIndex, sinePhase;
  // Gain smoothing: the gain and noise amplitudes of the last slot per QMF band, once an envelope has set them
  // since the last reset.
  AacDecSbrValue gainHistory[kQmfBands], noiseHistory[kQmfBands];
  bool historyFilled;
  // Real-valued processing: how strongly each QMF band's generated high band aliases, Q15, from the generator.
  int16_t aliasDegree[kQmfBands];
};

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

// Energies of the channel (and of its partner when the pair is coupled).
void AacDecSbrDequantize(const AacDecSbrFrameData& data, const AacDecSbrFreqTables& tables, AacDecSbrEnergies& out);
void AacDecSbrUncouple(const AacDecSbrFrameData& level, const AacDecSbrFrameData& balance,
                       const AacDecSbrFreqTables& tables, AacDecSbrEnergies& left, AacDecSbrEnergies& right);

// The raw high band of rows `first` to `last` - 1 of `rows` (history rows first) from the low band; real-valued
// processing also gets the bands' alias degrees.
void AacDecSbrHfGenerate(AacDecSbrChannel& state, const AacDecSbrFrameData& data, const AacDecSbrFreqTables& tables,
                         AacDecSbrQmfRow* rows, int rowCount, int first, int last, bool complexValued);

// Shapes the high band to the envelopes and adds noise and sinusoids, in the rows AacDecSbrHfGenerate has just
// generated with the same tables: it clears the bands above the high band that the generator left.
void AacDecSbrAdjustEnvelope(AacDecSbrChannel& state, const AacDecSbrFrameData& data, const AacDecSbrEnergies& energies,
                             const AacDecSbrFreqTables& tables, const AacDecSbrHeader& header, AacDecSbrQmfRow* rows,
                             int rate, bool complexValued);

}  // namespace zkaudec::aac::sbr
