// One SBR channel: the previous frame's data that the next one refers to, the energies of a frame, the high-
// frequency generator and the envelope adjuster.
#pragma once

#include <cstdint>

#include "decoders/aac/sbr/frame_data.h"
#include "decoders/aac/sbr/qmf.h"
#include "decoders/aac/sbr/value.h"

namespace zkaudec::aac::sbr {

constexpr int kHistoryRows = 6;

struct PrevFrame {
  int16_t envelope[kMaxHighBands];  // the last envelope on the high-resolution scale
  int16_t noise[kMaxNoiseBands];
  uint8_t invf[kMaxNoiseBands];
  int coupling, lastBorder, ampRes;
  bool valid;  // a frame has been decoded since the tables last changed
};

// A frame's envelope and noise energies, and the plain values behind them.
struct Energies {
  Value envelope[kMaxEnvelopes][kMaxHighBands];
  Value noise[2][kMaxNoiseBands];
};

struct ChannelState {
  QmfAnalysis analysis;
  QmfSynthesis synthesis;
  QmfRow history[kHistoryRows];
  int32_t savedRe[2][32], savedIm[2][32];  // the generator's two slots before the first row of the frame
  int32_t chirp[kMaxNoiseBands];           // the previous frame's chirp factors, Q30
  PrevFrame prev;
  uint8_t sinusoids[kMaxHighBands];  // the previous frame's sinusoid flags
  int prevTransient;                 // 0 when the previous frame's transient lay at its end, else -1
  int noiseIndex, sinePhase;
  // Gain smoothing: the gain and noise amplitudes of the last slot per QMF band, once an envelope has set them
  // since the last reset.
  Value gainHistory[kQmfBands], noiseHistory[kQmfBands];
  bool historyFilled;
  // Real-valued processing: how strongly each QMF band's generated high band aliases, Q15, from the generator.
  int16_t aliasDegree[kQmfBands];
};

// Delta decoding and range checks of one channel's data against its previous frame: false when the values are
// out of range (the frame is then concealed).
bool DecodeDeltas(FrameData& data, PrevFrame& prev, const FreqTables& tables);

// After a concealed frame, or where an absolutely coded grid does not continue the previous frame's: moves the
// first border to the previous frame's end when the first envelope reaches past it, and scales that envelope's
// values so that its energy stays.
void AlignFirstBorder(FrameData& data, const PrevFrame& prev, const FreqTables& tables, int slots);
// After a concealed frame whose coupling differs from this one's: the time references of a channel that changes
// between level, balance and plain values are brought to the new meaning (`other` is the partner's record).
void AdoptCoupling(const FrameData& data, PrevFrame& prev, const PrevFrame& other, const FreqTables& tables);

// Replaces a frame's data by the fading continuation of the previous one.
void ConcealFrame(FrameData& data, PrevFrame& prev, const FreqTables& tables, const Header& header, int slots);

// Energies of the channel (and of its partner when the pair is coupled).
void Dequantise(const FrameData& data, const FreqTables& tables, Energies& out);
void Uncouple(const FrameData& level, const FrameData& balance, const FreqTables& tables, Energies& left,
              Energies& right);

// The raw high band of rows `first` to `last` - 1 of `rows` (history rows first) from the low band; real-valued
// processing also gets the bands' alias degrees.
void GenerateHighBand(ChannelState& state, const FrameData& data, const FreqTables& tables, QmfRow* rows, int rowCount,
                      int first, int last, bool complexValued);

// Shapes the high band to the envelopes and adds noise and sinusoids.
void AdjustEnvelopes(ChannelState& state, const FrameData& data, const Energies& energies, const FreqTables& tables,
                     const Header& header, QmfRow* rows, int rate, bool complexValued);

}  // namespace zkaudec::aac::sbr
