// The history rows across a change of the crossover band: the bands between the old and the new kx change
// sides, from the high band to the low band or back, and take the scale of the side they join.
#include <algorithm>

#include "common/basic_op.h"
#include "decoders/aac/sbr/channel.h"

namespace zkaudec::aac::sbr {
namespace {

// x at a scale s places higher (lower when s is negative), saturated where it does not fit.
int32_t AacDecSbrRescaleSaturating(int32_t x, int s) {
  constexpr int kMaxShift = 31;
  if (s <= 0) return x >> std::min(-s, kMaxShift);
  return Saturate32(int64_t(x) * (int64_t(1) << std::min(s, kMaxShift)));
}

void AacDecSbrRescaleRows(AacDecSbrQmfRow* rows, int start, int end, int first, int last, int s, bool complexValued) {
  for (int l = first; l < last; ++l)
    for (int k = start; k < end; ++k) {
      rows[l].re[k] = AacDecSbrRescaleSaturating(rows[l].re[k], s);
      if (complexValued) rows[l].im[k] = AacDecSbrRescaleSaturating(rows[l].im[k], s);
    }
}

// kx grew: the moved bands join the low band, whose rows stay at the analysis's scale. The low band's scale,
// which the generator shifts its samples to, falls to the moved bands' when they have less room.
void AacDecSbrCrossoverGrew(AacDecSbrQmfScale& scale, const AacDecSbrCrossover& x, AacDecSbrQmfRow* rows) {
  const int g = AacDecSbrHeadroom(rows, x.oldKx, x.newKx, 0, x.r0, x.complexValued);
  const int moved = scale.prevHighBand + g;
  AacDecSbrRescaleRows(rows, x.oldKx, x.newKx, 0, x.r0, kAacDecSbrAnalysisScale - scale.prevHighBand, x.complexValued);
  const int room = std::max<int>(moved, kAacDecSbrAnalysisScale);
  if (room < scale.prevLowBand) scale.prevLowBand = int16_t(room);
}

// kx shrank: the moved bands join the high band at its scale, or, when they have less room, the high band of the
// rows before this frame's first border takes theirs.
void AacDecSbrCrossoverShrank(AacDecSbrQmfScale& scale, const AacDecSbrCrossover& x, AacDecSbrQmfRow* rows) {
  const int g = AacDecSbrHeadroom(rows, x.newKx, x.oldKx, 0, x.r0, x.complexValued);
  const int moved = kAacDecSbrAnalysisScale + g;
  const int d = scale.prevHighBand - moved;
  if (d <= 0) {
    AacDecSbrShiftRows(rows, x.newKx, x.oldKx, 0, x.r0, scale.prevHighBand - kAacDecSbrAnalysisScale, x.complexValued);
    return;
  }
  AacDecSbrShiftRows(rows, x.newKx, x.oldKx, 0, x.r0, g, x.complexValued);
  AacDecSbrShiftRows(rows, std::min(x.oldEnd, x.oldKx), x.oldEnd, 0, x.r0, -d, x.complexValued);
  scale.prevHighBand = int16_t(moved);
}

}  // namespace

void AacDecSbrCrossoverChange(AacDecSbrQmfScale& scale, const AacDecSbrCrossover& x, AacDecSbrQmfRow* rows) {
  if (x.oldKx == x.newKx || x.oldKx <= 0) return;
  if (x.newKx > x.oldKx) {
    for (int l = x.r0; l < x.historyRows; ++l)
      for (int k = x.oldKx; k < x.newKx; ++k) rows[l].re[k] = rows[l].im[k] = 0;
    AacDecSbrCrossoverGrew(scale, x, rows);
  } else {
    AacDecSbrCrossoverShrank(scale, x, rows);
  }
}

}  // namespace zkaudec::aac::sbr
