// The history rows across a change of kx: a previous frame's six rows, hand-filled, and the next frame's kx. The
// moved bands must come out at the scale of the side they join, computed in doubles from the scales' meaning (a
// value q at scale s stands for q x 2^-s).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "decoders/aac/sbr/channel.h"

namespace zkaudec::aac::sbr {
namespace {

constexpr int kEnd = 40;  // the previous frame's high band ends here

// q from scale `from` at scale `to`, rounded down, saturated to 32 bits.
int32_t AtScale(int32_t q, int from, int to) {
  const double v = std::floor(double(q) * std::ldexp(1.0, to - from));
  return int32_t(std::fmax(std::fmin(v, 2147483647.0), -2147483648.0));
}

struct Case {
  const char* what;
  int oldKx, newKx, r0;
  int32_t moved;  // the value of the moved bands, negated in the imaginary parts
  int16_t prevLow, prevHigh;
  int16_t wantLow, wantHigh;  // the scale record afterwards
};

// Rows: every band of every row holds `moved` in the bands between the two kx, and (1000 + band) x 2^12
// elsewhere.
int32_t Other(int k) { return (1000 + k) << 12; }

std::vector<AacDecSbrQmfRow> HistoryRows(const Case& c) {
  std::vector<AacDecSbrQmfRow> rows(kHistoryRows);
  const int lo = std::min(c.oldKx, c.newKx), hi = std::max(c.oldKx, c.newKx);
  for (AacDecSbrQmfRow& row : rows)
    for (int k = 0; k < kQmfBands; ++k) {
      const int32_t v = k >= lo && k < hi ? c.moved : Other(k);
      row.re[k] = v, row.im[k] = -v;
    }
  return rows;
}

TEST(SbrCrossover, MovedBandsTakeTheScaleOfTheSideTheyJoin) {
  const Case cases[] = {
      // kx grows: the high band at -12 joins the low band's rows at 2, 2^14 times the value.
      {"grew", 20, 24, 4, 3333, 2, -12, 2, -12},
      // The moved bands have less room than the low band's scale: the low band of every history row comes down
      // to theirs, -6 + 2.
      {"grew loud", 20, 24, 4, 1 << 28, 10, -6, -4, -6},
      // kx shrinks: the low band's values at 10 to the high band's scale of -4.
      {"shrank", 24, 20, 4, 3333 << 12, 10, -4, 10, -4},
      // With less room than the high band's scale, the high band of the rows before r0 takes theirs (-8 + 2).
      {"shrank loud", 24, 20, 4, 1 << 28, -8, 0, -8, -6},
      {"no history before r0", 24, 20, 0, 1 << 28, 10, 0, 10, 0},
  };
  for (const Case& c : cases) {
    for (bool complexValued : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (complexValued ? " complex" : " real"));
      std::vector<AacDecSbrQmfRow> rows = HistoryRows(c);
      AacDecSbrQmfScale scale;
      scale.prevLowBand = c.prevLow, scale.prevHighBand = c.prevHigh;
      AacDecSbrCrossoverChange(scale, {c.oldKx, kEnd, c.newKx, c.r0, kHistoryRows, complexValued}, rows.data());
      EXPECT_EQ(scale.prevLowBand, c.wantLow);
      EXPECT_EQ(scale.prevHighBand, c.wantHigh);
      const bool grew = c.newKx > c.oldKx;
      const int lo = std::min(c.oldKx, c.newKx), hi = std::max(c.oldKx, c.newKx);
      const int from = grew ? c.prevHigh : c.prevLow, to = grew ? c.wantLow : c.wantHigh;
      for (int l = 0; l < kHistoryRows; ++l)
        for (int k = 0; k < kQmfBands; ++k) {
          int32_t want = Other(k);
          if (k >= lo && k < hi)
            want = l >= c.r0 ? (grew ? 0 : c.moved) : AtScale(c.moved, from, to);
          else if (grew && k < c.oldKx)
            want = AtScale(want, c.prevLow, c.wantLow);  // the low band of every history row
          else if (!grew && l < c.r0 && k >= c.oldKx && k < kEnd)
            want = AtScale(want, c.prevHigh, c.wantHigh);  // the rest of the old high band
          ASSERT_EQ(rows[size_t(l)].re[k], want) << "row " << l << " band " << k;
          const bool cleared = grew && l >= c.r0 && k >= lo && k < hi;
          const int32_t wantIm = complexValued ? AtScale(-c.moved, from, to) : -c.moved;
          if (cleared) {
            ASSERT_EQ(rows[size_t(l)].im[k], 0);
          } else if (k >= lo && k < hi && l < c.r0) {
            ASSERT_EQ(rows[size_t(l)].im[k], wantIm) << "row " << l << " band " << k;
          }
        }
    }
  }
}

TEST(SbrCrossover, NothingMovesWithoutAChangeOrAFrameBefore) {
  for (const Case c : {Case{"same", 20, 20, 4, 5, 2, -12, 2, -12}, Case{"first frame", 0, 24, 4, 5, 2, -12, 2, -12}}) {
    SCOPED_TRACE(c.what);
    std::vector<AacDecSbrQmfRow> rows = HistoryRows(c);
    const std::vector<AacDecSbrQmfRow> before = rows;
    AacDecSbrQmfScale scale;
    scale.prevLowBand = c.prevLow, scale.prevHighBand = c.prevHigh;
    AacDecSbrCrossoverChange(scale, {c.oldKx, kEnd, c.newKx, c.r0, kHistoryRows, true}, rows.data());
    EXPECT_EQ(scale.prevLowBand, c.prevLow);
    EXPECT_EQ(scale.prevHighBand, c.prevHigh);
    for (int l = 0; l < kHistoryRows; ++l)
      for (int k = 0; k < kQmfBands; ++k) ASSERT_EQ(rows[size_t(l)].re[k], before[size_t(l)].re[k]);
  }
}

}  // namespace
}  // namespace zkaudec::aac::sbr
