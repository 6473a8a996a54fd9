// Packet-loss concealment of G.711 (ITU-T G.711 Appendix I) in 16-bit integer arithmetic with Q15 weights.
//
// Received frames pass through a history and come out 30 samples late. A lost frame is rebuilt from the last
// pitch period of the history, repeated and cross-faded at its joins; from the second lost frame on the
// repetition grows to two and three periods and fades by 20% a frame, and from the seventh it is silence. The
// first received frame after a loss is cross-faded with the synthetic signal.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zkaudec {

inline constexpr int kG711FrameSamples = 80;
inline constexpr int kG711PitchMin = 40;
inline constexpr int kG711PitchMax = 120;
inline constexpr int kG711OverlapMax = kG711PitchMax / 4;  // also the output delay
inline constexpr int kG711HistorySamples = 3 * kG711PitchMax + kG711OverlapMax;
inline constexpr int kG711EraseCountMax = 10;

using G711Frame = std::span<int16_t, kG711FrameSamples>;

struct G711DecPlcState {
  int32_t eraseCount;                                    // consecutive lost frames so far, 0 to 10
  int32_t overlap;                                       // cross-fade length at the joins: pitch / 4, 10 to 30
  int32_t pitchOffset;                                   // read position in the repeated part of the pitch buffer
  int32_t pitch;                                         // pitch period in samples, 40 to 120
  int32_t pitchLength;                                   // length of the repeated part: one, two or three periods
  int32_t pitchStart;                                    // index of the repeated part, which ends with the pitch buffer
  std::array<int16_t, kG711HistorySamples> pitchBuffer;  // the history at the start of a loss, its last period smoothed
  std::array<int16_t, kG711OverlapMax> lastQuarter;      // the pitch buffer's last `overlap` samples before smoothing
  std::array<int16_t, kG711HistorySamples> history;      // the latest signal, received or synthetic
};

// An empty history: a loss right after this conceals with silence.
void G711DecPlcInit(G711DecPlcState& state);

// Takes a received frame, ends a loss with a cross-fade and hands back the frame of 30 samples earlier.
void G711DecPlcAddToHistory(G711DecPlcState& state, G711Frame frame);

// The samples that the delay holds back: the newest 30 of the history, not yet handed out.
inline std::span<const int16_t, kG711OverlapMax> G711DecPlcHeld(const G711DecPlcState& state) {
  return std::span<const int16_t, kG711OverlapMax>(state.history.data() + kG711HistorySamples - kG711OverlapMax,
                                                   kG711OverlapMax);
}

// Writes the frame that stands in for a lost one (delayed like every other).
void G711DecConceal(G711DecPlcState& state, G711Frame frame);

// The pitch period of the pitch buffer, 40 to 120 samples.
int32_t G711DecPitchSearch(const G711DecPlcState& state);

// Copies `count` samples from the repeated part of the pitch buffer, going round it as often as needed.
void G711DecPlcReadPitchBuffer(G711DecPlcState& state, int16_t* output, int32_t count);

// Linear cross-fade of `count` samples from `left` to `right`; `output` may be `right`.
void G711DecOverlapAdd(const int16_t* left, const int16_t* right, int16_t* output, int32_t count);

}  // namespace zkaudec
