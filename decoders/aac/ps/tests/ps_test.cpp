#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "decoders/aac/ps/ps.h"
#include "decoders/aac/ps/tables.h"

namespace zkaudec::aac::ps {
namespace {

TEST(PsHybrid, ImpulseGivesTheFiltersClosedForm) {
  static PsState s;
  PsInit(s, 32);
  const double pi = 3.14159265358979323846;
  const int32_t x = 1 << 20;
  const double kTapUnit = x / 32768.0;  // the taps are held in Q15
  for (int n = 0; n < 13; ++n) {
    std::memset(s.line, 0, sizeof s.line);
    s.line[0][n][0] = x;
    s.line[1][n][0] = x;
    int32_t out[kSubBands][2];
    PsHybridAnalysis(s, out);
    // Sub-bands 0, 1, 4 and 5 are 8-band outputs 0, 1, 6 and 7 on their own.
    static constexpr int kOutputOf[4][2] = {{0, 0}, {1, 1}, {4, 6}, {5, 7}};
    for (const auto& [band, q] : kOutputOf) {
      const double w = -2 * pi * (q + 0.5) * (n - 6) / 8, g = kHybrid8[n] / 32768.0;
      EXPECT_NEAR(out[band][0], x * g * std::cos(w), kTapUnit) << "n " << n << " q " << q;
      EXPECT_NEAR(out[band][1], x * g * std::sin(w), kTapUnit) << "n " << n << " q " << q;
    }
    // The 2-band filter: the centre tap halves, odd taps add to the low band and subtract from the high.
    static constexpr double kG2[13] = {0,   0.01899487526049, 0, -0.07293139167538, 0, 0.30596630545168,
                                       0.5, 0.30596630545168, 0, -0.07293139167538, 0, 0.01899487526049,
                                       0};
    const double low = n == 6 ? x * 0.5 : x * kG2[n], high = n == 6 ? x * 0.5 : -x * kG2[n];
    EXPECT_NEAR(out[6][0], low, kTapUnit) << n;
    EXPECT_NEAR(out[7][0], high, kTapUnit) << n;
  }
}

TEST(PsMixing, OneSlotEnvelopePansByTheIidGains) {
  static PsState s;
  PsInit(s, 32);
  s.numEnv = 1, s.border[0] = 0, s.border[1] = 1;
  for (int b = 0; b < kBands; ++b) s.iid[0][b] = 4, s.icc[0][b] = 0;  // +10 dB, full coherence
  PsSetupEnvelope(s, 0);
  int32_t re[64] = {}, im[64] = {}, rre[64], rim[64], ahead[64] = {};
  re[10] = 1 << 20, im[10] = -(1 << 18);
  PsProcessSlot(s, re, im, rre, rim, ahead, ahead);
  // h11 = c(-10 dB) = 22092 and h12 = c(+10 dB) = 6986 in Q14, reached within the one slot.
  EXPECT_EQ(re[10], (1 << 20) / 16384 * 22092);
  EXPECT_EQ(rre[10], (1 << 20) / 16384 * 6986);
  EXPECT_EQ(im[10], -(1 << 18) / 16384 * 22092);
  EXPECT_EQ(rim[10], -(1 << 18) / 16384 * 6986);
  EXPECT_EQ(rre[40], 0);
}

TEST(PsParameters, DeltaDecodingAndMapping) {
  int8_t row[34] = {3, -1, -1, 9};
  const int8_t previous[34] = {};
  PsDeltaDecode(true, row, previous, false, 4, 1, -7, 7);
  EXPECT_EQ(row[0], 3);
  EXPECT_EQ(row[2], 1);
  EXPECT_EQ(row[3], 7);  // clamped
  // A 10-band row coded in time reads every second previous value and is spread to 20.
  int8_t ten[34] = {1, 1};
  int8_t prev20[34] = {};
  prev20[2] = 5, prev20[1] = -9;
  PsDeltaDecode(true, ten, prev20, true, 10, 2, -7, 7);
  EXPECT_EQ(ten[0], 1);
  EXPECT_EQ(ten[1], 1);
  EXPECT_EQ(ten[2], 6);
  EXPECT_EQ(ten[3], 6);
  int8_t wide[34] = {};
  wide[6] = -5, wide[7] = -4, wide[28] = 3, wide[29] = 4, wide[30] = 4, wide[31] = 4;
  PsMap34To20(wide);
  EXPECT_EQ(wide[4], -4);
  EXPECT_EQ(wide[18], 3);
}

TEST(PsParameters, ClassOneBordersAppendAnEnvelope) {
  static PsState s;
  PsInit(s, 32);
  s.dataValid = true, s.frameClass = 1, s.numEnv = 2, s.border[1] = 4, s.border[2] = 8;
  s.enableIid = true, s.iidMode = 1;
  s.iid[1][5] = 2;  // a frequency-differential step at band 5
  PsDecodeParameters(s);
  ASSERT_EQ(s.numEnv, 3);
  EXPECT_EQ(s.border[3], 32);
  EXPECT_EQ(s.iid[2][19], 2);
}

// Band modes 6 and 7 void the header: the extension is consumed, and frames without a header carry nothing until
// a valid header comes.
TEST(PsParse, ReservedBandModeSkipsUntilAValidHeader) {
  static PsState s;
  PsInit(s, 32);
  const uint8_t reserved[2] = {0xF0, 0x00};  // header, enable_iid, mode 6 (110), no icc, no ext
  BitReader r;
  ASSERT_EQ(BitReaderInit(r, reserved, 2), 0);
  EXPECT_EQ(PsParse(s, r, 16), 16);
  EXPECT_FALSE(s.dataValid);
  const uint8_t headerless[2] = {0x2F, 0xFF};  // no header, class 0, one envelope, then bits that are not data
  ASSERT_EQ(BitReaderInit(r, headerless, 2), 0);
  EXPECT_EQ(PsParse(s, r, 16), 16);
  EXPECT_FALSE(s.dataValid);
  PsDecodeParameters(s);
  EXPECT_EQ(s.numEnv, 1);
  for (int b = 0; b < kBands; ++b) EXPECT_EQ(s.iid[0][b], 0);
}

}  // namespace
}  // namespace zkaudec::aac::ps
