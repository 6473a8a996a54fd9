// The history rows across a change of the crossover band: the bands between the old and the new kx change
// sides, from the high band to the low band or back, and take the scale of the side they join.
#include <algorithm>

#include "decoders/aac/sbr/channel.h"

namespace zkaudec::aac::sbr {
namespace {

// Bands `from` to `to` - 1 of the rows before r0 take up their headroom; the scale they are at then.
int AacDecSbrRaiseMoved(const AacDecSbrCrossover& x, int from, int to, int scale, AacDecSbrQmfRow* rows) {
  const int g = AacDecSbrHeadroom(rows, from, to, 0, x.r0, x.complexValued);
  AacDecSbrShiftRows(rows, from, to, 0, x.r0, g, x.complexValued);
  return scale + g;
}

// kx grew: the moved bands join the low band at its scale, or, when they have less room, the low band of every
// history row comes down to theirs.
void AacDecSbrCrossoverGrew(AacDecSbrQmfScale& scale, const AacDecSbrCrossover& x, AacDecSbrQmfRow* rows) {
  const int moved = AacDecSbrRaiseMoved(x, x.oldKx, x.newKx, scale.prevHighBand, rows);
  const int d = scale.prevLowBand - moved;
  if (d <= 0) {
    AacDecSbrShiftRows(rows, x.oldKx, x.newKx, 0, x.r0, d, x.complexValued);
    return;
  }
  AacDecSbrShiftRows(rows, 0, x.oldKx, 0, x.historyRows, -d, x.complexValued);
  scale.prevLowBand = int16_t(moved);
}

// kx shrank: the moved bands join the high band at its scale, or, when they have less room, the high band of the
// rows before this frame's first border takes theirs.
void AacDecSbrCrossoverShrank(AacDecSbrQmfScale& scale, const AacDecSbrCrossover& x, AacDecSbrQmfRow* rows) {
  const int moved = AacDecSbrRaiseMoved(x, x.newKx, x.oldKx, scale.prevLowBand, rows);
  const int d = scale.prevHighBand - moved;
  if (d <= 0) {
    AacDecSbrShiftRows(rows, x.newKx, x.oldKx, 0, x.r0, d, x.complexValued);
    return;
  }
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
