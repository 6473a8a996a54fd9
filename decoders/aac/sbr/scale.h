// The block scales of a channel's QMF values and the operations on ranges of rows and bands that keep them.
//
// A scale counts the left shifts that the stored values of a band range carry: a stored value q at scale s
// stands for the subband sample q x 2^-(s + 16) of the ISO/IEC 14496-3 banks computed from the 16-bit samples.
// The analysis writes its rows at its own scale and says so in the scale record; the SBR code then shifts ranges by
// the headroom they have and records each range's scale, and the synthesis takes every range at the scale recorded.
#pragma once

#include <cstdint>

#include "decoders/aac/sbr/qmf.h"

namespace zkaudec::aac::sbr {

// The scales of the analysis's rows: 2^8 times the subband samples with complex values, 2^6 with real values.
constexpr int16_t kAacDecSbrComplexAnalysisScale = -8;
constexpr int16_t kAacDecSbrRealAnalysisScale = -10;
constexpr int16_t kAacDecSbrSynthesisScale = -6;  // the synthesis's output scale, from which it counts its shifts
constexpr int16_t kAacDecSbrInitialScale = 31;    // the previous and high-band scales before the first frame
constexpr int kAacDecSbrEmptyHeadroom = 30;       // the headroom of an empty range
constexpr int kAacDecSbrGeneratedScaleDrop = 2;   // the generator writes a quarter of its sources

struct AacDecSbrQmfScale {
  int16_t lowBand = kAacDecSbrComplexAnalysisScale;  // the low band of this frame's new rows
  int16_t analysis = 0;                              // owned by the analysis
  int16_t prevLowBand = kAacDecSbrInitialScale;      // the low band of the history rows
  int16_t highBand = kAacDecSbrInitialScale;         // the high band of this frame's rows
  int16_t prevHighBand = kAacDecSbrInitialScale;     // the high band of the history rows, before the first envelope
  int16_t synthesis = kAacDecSbrSynthesisScale;
  int16_t stereo = kAacDecSbrComplexAnalysisScale;  // the parametric-stereo output, both bands
};

namespace scale_detail {

constexpr uint32_t Magnitude(int32_t x) { return x < 0 ? 0u - uint32_t(x) : uint32_t(x); }

// x shifted left by s (right, arithmetically, when s is negative), by at most 31 places, wrapping.
constexpr int32_t ShiftWrapping(int32_t x, int s) {
  if (s >= 0) return int32_t(uint32_t(x) << (s > 31 ? 31 : s));
  return x >> (-s > 31 ? 31 : -s);
}

}  // namespace scale_detail

// Redundant sign bits of bands start to end - 1 of rows first to last - 1: the leading zeros of 1 or'ed with every
// magnitude, less 1; kAacDecSbrEmptyHeadroom for no rows.
inline int AacDecSbrHeadroomReal(const AacDecSbrQmfRow* rows, int start, int end, int first, int last) {
  if (first == last) return kAacDecSbrEmptyHeadroom;
  uint32_t bits = 1;
  for (int l = first; l < last; ++l)
    for (int k = start; k < end; ++k) bits |= scale_detail::Magnitude(rows[l].re[k]);
  return __builtin_clz(bits) - 1;
}

inline int AacDecSbrHeadroomComplex(const AacDecSbrQmfRow* rows, int start, int end, int first, int last) {
  if (first == last) return kAacDecSbrEmptyHeadroom;
  uint32_t bits = 1;
  for (int l = first; l < last; ++l)
    for (int k = start; k < end; ++k)
      bits |= scale_detail::Magnitude(rows[l].re[k]) | scale_detail::Magnitude(rows[l].im[k]);
  return __builtin_clz(bits) - 1;
}

namespace scale_detail {

// The shift of one range, its direction decided once: left by s, or right by -s, at most 31 places.
template <bool complexValued>
void ShiftRange(AacDecSbrQmfRow* rows, int start, int end, int first, int last, int s) {
  if (s > 0) {
    const int up = s > 31 ? 31 : s;
    for (int l = first; l < last; ++l)
      for (int k = start; k < end; ++k) {
        rows[l].re[k] = int32_t(uint32_t(rows[l].re[k]) << up);
        if (complexValued) rows[l].im[k] = int32_t(uint32_t(rows[l].im[k]) << up);
      }
  } else if (s < 0) {
    const int down = -s > 31 ? 31 : -s;
    for (int l = first; l < last; ++l)
      for (int k = start; k < end; ++k) {
        rows[l].re[k] >>= down;
        if (complexValued) rows[l].im[k] >>= down;
      }
  }
}

}  // namespace scale_detail

// Shifts bands start to end - 1 of rows first to last - 1 left by s (right for a negative s), without saturation.
inline void AacDecSbrShiftRowsReal(AacDecSbrQmfRow* rows, int start, int end, int first, int last, int s) {
  scale_detail::ShiftRange<false>(rows, start, end, first, last, s);
}

inline void AacDecSbrShiftRowsComplex(AacDecSbrQmfRow* rows, int start, int end, int first, int last, int s) {
  scale_detail::ShiftRange<true>(rows, start, end, first, last, s);
}

inline int AacDecSbrHeadroom(const AacDecSbrQmfRow* rows, int start, int end, int first, int last, bool complexValued) {
  return complexValued ? AacDecSbrHeadroomComplex(rows, start, end, first, last)
                       : AacDecSbrHeadroomReal(rows, start, end, first, last);
}

inline void AacDecSbrShiftRows(AacDecSbrQmfRow* rows, int start, int end, int first, int last, int s,
                               bool complexValued) {
  if (complexValued)
    AacDecSbrShiftRowsComplex(rows, start, end, first, last, s);
  else
    AacDecSbrShiftRowsReal(rows, start, end, first, last, s);
}

// The shifts of one synthesis slot l from each range's recorded scale to the output scale: the low band of a
// history row from the previous low-band scale, of a new row from the current one; with parametric stereo both
// ranges from the stereo output's scale.
struct AacDecSbrSlotShifts {
  int low, high;
};

inline AacDecSbrSlotShifts AacDecSbrSynthesisShifts(const AacDecSbrQmfScale& s, const AacDecSbrQmfSynthesisFrame& f,
                                                    int l) {
  if (f.stereo) return {s.synthesis - s.stereo, s.synthesis - s.stereo};
  return {s.synthesis - (l < f.historyRows ? s.prevLowBand : s.lowBand), s.synthesis - s.highBand};
}

}  // namespace zkaudec::aac::sbr
