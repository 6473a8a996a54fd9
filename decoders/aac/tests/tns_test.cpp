// Temporal noise shaping: the highest band a filter may reach for each frame length and sampling rate, and
// filters of several orders against the all-pole filter whose coefficients the step-up recursion gives in doubles.
#include "decoders/aac/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace zkaudec::aac::testing {
namespace {

struct Tns {
  AacDecIcsInfo ics{};
  AacDecTnsData tns{};
  std::vector<int32_t> spectrum = std::vector<int32_t>(1024, 0);
  Tns() {
    ics.numWindowGroups = 1;
    ics.windowGroupLength[0] = 1;
    tns.nFilt[0] = 1;
    tns.parsed = 1;
  }
};

// A filter over every band of a frame (bottom 0, top and max_sfb at the band count) stops at the band limit:
// the lines from that band's offset up keep their values, the line below it is filtered. Limits by sampling
// frequency index 0 to 11.
TEST(AacTnsLimits, FiltersStopAtTheBandLimitOfTheirFrame) {
  struct Row {
    const char* what;
    int frameLength;
    bool eightShort;
    int limits[12];
  };
  const Row rows[] = {
      {"long", 1024, false, {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39}},
      {"short", 1024, true, {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14}},
      {"512", 512, false, {31, 31, 31, 31, 32, 37, 31, 31, 31, 31, 31, 31}},
      {"480", 480, false, {31, 31, 31, 31, 32, 37, 30, 30, 30, 30, 30, 30}},
  };
  for (const Row& row : rows) {
    int tried = 0;
    for (int index = 0; index < 12; ++index) {
      SCOPED_TRACE(::testing::Message() << row.what << " index " << index);
      AacDecBandTables bands;
      if (AacDecSetBandTables(bands, row.frameLength, index) != 0) continue;
      ++tried;
      Tns t;
      t.ics.windowSequence = row.eightShort ? 2 : 0;
      const int count = row.eightShort ? bands.numShort : bands.numLong;
      const int16_t* offsets = row.eightShort ? bands.shortOffsets : bands.longOffsets;
      t.ics.numSwb = static_cast<uint8_t>(count);
      t.ics.maxSfb = static_cast<uint8_t>(count);
      AacDecTnsFilterSlot& f = t.tns.filters[0];
      f.bottom = 0, f.top = static_cast<uint8_t>(count), f.direction = 0;
      f.resolution = 4, f.order = 1, f.coef[0] = 1;
      std::fill(t.spectrum.begin(), t.spectrum.end(), 1 << 20);
      AacDecApplyTns(t.tns, t.ics, t.spectrum.data(), bands, row.eightShort ? 128 : row.frameLength, row.frameLength);
      const int limit = std::min(row.limits[index], count);
      const int end = offsets[limit], last = offsets[count];
      EXPECT_NE(t.spectrum[size_t(end - 1)], 1 << 20);
      for (int k = end; k < last; ++k) ASSERT_EQ(t.spectrum[size_t(k)], 1 << 20) << k;
    }
    EXPECT_GE(tried, 8) << row.what;
  }
}

// The coefficient of code c: resolution 3 sin(c pi / 7) for c below 4, else sin((c - 8) pi / 9); resolution 4
// sin(c pi / 15) below 8, else sin((c - 16) pi / 17); compressed codes keep the low half and give the high codes
// the negative values -2, -1 (resolution 3) or -4 .. -1 (resolution 4).
double Reflection(int resolution, bool compress, int code) {
  const double pi = 3.14159265358979323846;
  const int half = resolution == 3 ? 4 : 8;
  const int low = compress ? half / 2 : half;
  if (code < low) return std::sin(code * pi / (half == 4 ? 7 : 15));
  const int value = code - 2 * low;
  return std::sin(value * pi / (half == 4 ? 9 : 17));
}

// Orders 2 to 4 in both resolutions, plain and compressed: the step-up recursion a_m(j) = a_(m-1)(j) +
// k_m a_(m-1)(m - j), a_m(m) = k_m, gives the all-pole filter y(n) = x(n) - sum a(j) y(n - j), whose impulse
// response the filtered band must be, within 2^-16 of the impulse.
TEST(AacTnsLpc, HigherOrdersFollowTheStepUpRecursion) {
  struct Row {
    int resolution;
    bool compress;
    std::vector<uint8_t> codes;
  };
  const Row rows[] = {
      {4, false, {3, 13}},  {3, false, {2, 6, 1}},     {4, true, {5, 2, 7, 1}},
      {3, true, {1, 3, 2}}, {4, false, {7, 9, 4, 14}},
  };
  AacDecBandTables bands;
  ASSERT_EQ(AacDecSetBandTables(bands, 1024, 4), 0);
  constexpr int kImpulse = 1 << 24;
  for (const Row& row : rows) {
    const int order = static_cast<int>(row.codes.size());
    SCOPED_TRACE(::testing::Message() << "resolution " << row.resolution << " compress " << row.compress << " order "
                                      << order);
    std::vector<double> a(1, 1.0);
    for (int m = 1; m <= order; ++m) {
      const double k = Reflection(row.resolution, row.compress, row.codes[size_t(m - 1)]);
      std::vector<double> next(a);
      next.push_back(k);
      for (int j = 1; j < m; ++j) next[size_t(j)] = a[size_t(j)] + k * a[size_t(m - j)];
      a = next;
    }
    Tns t;
    t.ics.numSwb = static_cast<uint8_t>(bands.numLong);
    t.ics.maxSfb = 10;
    AacDecTnsFilterSlot& f = t.tns.filters[0];
    f.bottom = 0, f.top = 10, f.direction = 0, f.resolution = static_cast<uint8_t>(row.resolution);
    f.compress = row.compress, f.order = static_cast<uint8_t>(order);
    for (int i = 0; i < order; ++i) f.coef[i] = row.codes[size_t(i)];
    t.spectrum[4] = kImpulse;
    AacDecApplyTns(t.tns, t.ics, t.spectrum.data(), bands, 1024, 1024);
    const int end = bands.longOffsets[10];  // the filter's lines end there; the band lines beyond stay 0
    std::vector<double> y(48, 0);
    for (int n = 4; n < end; ++n) {
      y[size_t(n)] = n == 4 ? kImpulse : 0;
      for (int j = 1; j <= order && n - j >= 0; ++j) y[size_t(n)] -= a[size_t(j)] * y[size_t(n - j)];
    }
    for (int n = 0; n < 48; ++n) EXPECT_NEAR(t.spectrum[size_t(n)], y[size_t(n)], kImpulse / 65536.0) << n;
  }
}

}  // namespace
}  // namespace zkaudec::aac::testing
