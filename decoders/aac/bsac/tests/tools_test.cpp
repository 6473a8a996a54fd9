// The spectral tools on hand-built frames: rescaling, noise substitution, intensity stereo and TNS.
#include "decoders/aac/bsac/syntax.h"
#include "decoders/aac/bsac/tests/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace zkaudec::bsac {
namespace {

std::unique_ptr<BsacDecFrame> Blank(int channels, int rate, uint8_t sequence, int maxSfb) {
  auto state = std::make_unique<BsacDecFrame>();
  state->stream = testing::Stream(channels, rate);
  state->header.windowSequence = sequence;
  state->header.maxSfb = maxSfb;
  testing::GroupsOf(state->header, 0);
  return state;
}

TEST(BsacTools, RescaleByTableWithInterpolationAboveItsEnd) {
  struct Case {
    int sf, q;
    int32_t expected;
  };
  // 68 is the first audible scale factor: floor(14^(4/3) x 128) = 4318 over 4096 gives 1. Above 1024 the table
  // is interpolated: 2001 is 16 P(250) + 1 x (2 (P(251) - P(250)) with its low 4 bits cleared), P(k) =
  // floor(128 k^(4/3)): 16 x 201587 + (2 x 1076 & ~15) = 3227536, times 2^8 / 2^12; 4003 gives 8135600, and
  // 1055 gives 16 P(131) + 7 x (1736 & ~15) = 1374656, whose cleared bits count.
  const Case cases[] = {
      {68, 1, 0},     {100, 1000, 79999}, {100, -1000, -79999}, {67, 500, 0},          {191, 1, 56431603},
      {100, 9000, 0}, {68, 14, 1},        {100, 2001, 201721},  {100, -4003, -508475}, {100, 1055, 85916}};
  for (const Case& c : cases) {
    auto s = Blank(1, 48000, kOnlyLong, 1);
    s->info.scf[0][0] = c.sf;
    s->spectra.spectrum[0][0] = c.q;
    s->spectra.spectrum[0][1] = 8191;
    ASSERT_EQ(BsacDecDequant(*s), S_OK);
    if (c.q == 9000) {
      EXPECT_EQ(s->spectra.spectrum[0][0], s->spectra.spectrum[0][1]);  // taken as 8191
    } else {
      EXPECT_EQ(s->spectra.spectrum[0][0], c.expected) << c.sf << " " << c.q;
    }
  }
  auto s = Blank(1, 48000, kOnlyLong, 2);
  s->info.scf[0][1] = 192;
  EXPECT_EQ(BsacDecDequant(*s), CodecErrBadData);
}

TEST(BsacTools, NoiseSameBandsCarryTheSameNoiseInBothChannels) {
  auto s = Blank(2, 48000, kOnlyLong, 20);
  for (int band = 10; band < 14; ++band) {
    s->info.noise[0][band] = s->info.noise[1][band] = 1;
    s->info.scf[0][band] = s->info.scf[1][band] = 150;
  }
  s->info.noiseSame[11] = s->info.noiseSame[12] = 1;
  s->noiseSeed = 12345;
  BsacDecPns(*s);
  const int16_t* offsets = s->stream.longOffsets;
  for (int band = 10; band < 14; ++band) {
    bool same = true, silent = true;
    for (int i = offsets[band]; i < offsets[band + 1]; ++i) {
      same &= s->spectra.spectrum[0][i] == s->spectra.spectrum[1][i];
      silent &= s->spectra.spectrum[0][i] == 0;
    }
    EXPECT_EQ(same, band == 11 || band == 12) << band;
    EXPECT_FALSE(silent) << band;
  }
}

// Noise substitution worked from the format's rules: seed = seed x 1664525 + 1013904223, v = (seed >> 8) x 110 >>
// 24 (-55 to 54), then every v scaled by 4096 / floor(sqrt(E)) x n / 2^7 (E the sum of the squares, n the band's
// width) and by floor(2^((sf - 100) / 4)) / 2^7; the running seed carries from band to band.
TEST(BsacTools, NoiseBandsFollowTheGeneratorAndTheirScaleFactors) {
  auto s = Blank(1, 48000, kOnlyLong, 20);
  const int bands[] = {12, 13, 19};  // 8, 8 and 12 coefficients at 48 kHz
  const int sfs[] = {140, 101, 133};
  for (int i = 0; i < 3; ++i) {
    s->info.noise[0][bands[i]] = 1;
    s->info.scf[0][bands[i]] = sfs[i];
  }
  s->noiseSeed = 777;
  BsacDecPns(*s);
  uint32_t seed = 777;
  const int16_t* offsets = s->stream.longOffsets;
  for (int i = 0; i < 3; ++i) {
    const int begin = offsets[bands[i]], n = offsets[bands[i] + 1] - begin;
    std::vector<int64_t> v(static_cast<size_t>(n));
    int64_t energy = 0;
    for (int64_t& x : v) {
      seed = seed * 1664525u + 1013904223u;
      x = int64_t(std::floor(std::floor(double(int32_t(seed)) / 256) * 110 / 16777216));
      energy += x * x;
    }
    const int64_t f = 4096 / int64_t(std::floor(std::sqrt(double(energy))));
    const auto gain = int64_t(std::floor(std::pow(2.0, (sfs[i] - 100) / 4.0)));
    for (int k = 0; k < n; ++k) {
      const int64_t noise = int64_t(std::floor(double(v[size_t(k)] * f * n) / 128));
      EXPECT_EQ(s->spectra.spectrum[0][begin + k], int64_t(std::floor(double(noise * gain) / 128)))
          << "band " << bands[i] << " at " << k;
    }
  }
  EXPECT_EQ(s->noiseSeed, seed);
}

TEST(BsacTools, NoiseFillsShortWindowsAndQuietBandsStaySilent) {
  auto s = Blank(1, 44100, kEightShort, 10);
  testing::GroupsOf(s->header, 0x40);  // windows 0 and 1 grouped, the others alone
  s->info.noise[0][3] = 1;             // group 0, band 3: windows 0 and 1
  s->info.scf[0][3] = 140;
  s->info.noise[0][2 * 10 + 5] = 1;  // group 2 (window 3), band 5, below the gain table
  s->info.scf[0][2 * 10 + 5] = 90;
  s->noiseSeed = 99;
  BsacDecPns(*s);
  const int16_t* offsets = s->stream.shortOffsets;
  for (int w = 0; w < kWindows; ++w) {
    int nonZero = 0;
    for (int k = 0; k < kShortLength; ++k) nonZero += s->spectra.shortSpectra[0][w][k] != 0;
    EXPECT_EQ(nonZero, w < 2 ? offsets[4] - offsets[3] : 0) << "window " << w;
  }
  for (int i = 0; i < kMaxFrameLength; ++i) ASSERT_EQ(s->spectra.spectrum[0][i], 0);
  // A band whose noise has no energy stays zero, with no division by it.
  int32_t values[1] = {7};
  uint32_t seed = 0;
  while (true) {
    uint32_t next = seed * 1664525u + 1013904223u;
    if (((int32_t(next) >> 8) * 110 >> 24) == 0) break;
    ++seed;
  }
  EXPECT_FALSE(BsacDecNoiseBand(values, 1, seed));
  EXPECT_EQ(values[0], 0);
}

TEST(BsacTools, IntensityPositionsBeyondTheTableAreComputed) {
  auto s = Blank(2, 48000, kOnlyLong, 4);
  for (int i = 0; i < 16; ++i) s->spectra.spectrum[0][i] = 1 << 20;
  s->info.intensity[0] = 1;
  s->info.scf[1][0] = 20;  // 2^(15 - 5)
  s->info.intensity[1] = 2;
  s->info.scf[1][1] = -20;  // 2^(15 + 5), out of phase
  s->info.intensity[2] = 1;
  s->info.scf[1][2] = 2;  // 2^(15 - 0.5)
  BsacDecIntensity(*s);
  EXPECT_EQ(s->spectra.spectrum[1][0], (1 << 20) / 32);
  EXPECT_EQ(s->spectra.spectrum[1][4], -(1 << 25));
  EXPECT_EQ(s->spectra.spectrum[1][8], int32_t(std::floor(std::pow(2.0, 14.5)) * (1 << 20) / 32768));
  EXPECT_EQ(s->spectra.spectrum[1][12], 0);
}

TEST(BsacTools, TnsCapsOrderAndBandsAndRefusesFiltersBelowBandZero) {
  const auto run = [](int order, int top, int length, int maxSfb) {
    auto s = Blank(1, 48000, kOnlyLong, maxSfb);
    s->header.tnsPresent[0] = true;
    BsacDecTnsData& tns = s->header.tns[0];
    tns.windows = 1;
    tns.window[0].filters = 1;
    tns.window[0].width = 4;
    BsacDecTnsFilterData& f = tns.window[0].filter[0];
    f.top = top;
    f.bottom = top - length;
    f.order = int8_t(order);
    for (int k = 0; k < 20; ++k) f.coefficients[k] = int16_t(k % 2 == 0 ? 3 : -2);
    for (int i = 0; i < kMaxFrameLength; ++i) s->spectra.spectrum[0][i] = (i * 7919) % 20000 - 10000;
    const Result result = BsacDecTnsChannel(*s, 0);
    return std::make_pair(result, std::move(s));
  };
  const auto [r20, s20] = run(20, 49, 30, 49);
  const auto [r12, s12] = run(12, 49, 30, 49);
  ASSERT_EQ(r20, S_OK);
  ASSERT_EQ(r12, S_OK);
  const int16_t* offsets = s20->stream.longOffsets;
  int changed = 0;
  for (int i = 0; i < kMaxFrameLength; ++i) {
    ASSERT_EQ(s20->spectra.spectrum[0][i], s12->spectra.spectrum[0][i]) << i;  // order 20 is cut to 12
    const bool inside = i >= offsets[19] && i < offsets[40];                   // 48 kHz: at most band 40
    if (!inside) {
      ASSERT_EQ(s20->spectra.spectrum[0][i], (i * 7919) % 20000 - 10000) << i;
    }
    changed += inside && s20->spectra.spectrum[0][i] != (i * 7919) % 20000 - 10000;
  }
  EXPECT_GT(changed, 100);
  EXPECT_EQ(run(4, 10, 20, 49).first, CodecErrBadData);  // from band -10 to 10
  EXPECT_EQ(run(4, 0, 20, 49).first, S_OK);              // from band -20 to 0: nothing to filter
}

// The all-pole TNS filter worked from the format's rules: reflection coefficients sin(c / (2^(w-1) -+ 1/2) x pi/2)
// for c >= 0 and c < 0, truncated to Q16; the step-up recursion a[j] += floor(k a[m - j] / 2^16); then
// y = x - sum floor(a[k] y[-k] / 2^16) over the filter's bands, upward or (direction 1) downward from the last.
struct TnsCase {
  int rate;
  uint8_t sequence;
  int window, width, top, bottom, maxSfb;
  std::vector<int> coefficients;
  uint8_t direction;
  int usedOrder, endBand;  // the order after its cap, the band after TNS_MAX_BANDS and max_sfb
};

std::vector<int32_t> TnsLikeTheFormat(std::vector<int32_t> x, const TnsCase& c) {
  const double n = double(1 << (c.width - 1));
  std::vector<int64_t> a = {65536};
  for (int m = 1; m <= c.usedOrder; ++m) {
    const double q = c.coefficients[size_t(m - 1)];
    const auto k = int64_t(std::trunc(std::sin(q / (q >= 0 ? n - 0.5 : n + 0.5) * M_PI / 2) * 65536));
    const std::vector<int64_t> previous = a;
    for (int j = 1; j < m; ++j)
      a[size_t(j)] = previous[size_t(j)] + int64_t(std::floor(double(k * previous[size_t(m - j)]) / 65536));
    a.push_back(k);
  }
  std::vector<int64_t> y;  // outputs so far, newest last
  const int count = int(x.size());
  for (int i = 0; i < count; ++i) {
    int32_t& v = x[size_t(c.direction != 0 ? count - 1 - i : i)];
    int64_t out = v;
    for (int k = 1; k <= c.usedOrder && k <= int(y.size()); ++k) {
      out -= int64_t(std::floor(double(a[size_t(k)] * y[y.size() - size_t(k)]) / 65536));
    }
    y.push_back(out);
    v = int32_t(out);
  }
  return x;
}

TEST(BsacTools, TnsFiltersFollowTheFormatsLattice) {
  const TnsCase cases[] = {
      {48000, kOnlyLong, 0, 4, 20, 10, 49, {3, -2, 7, -8}, 0, 4, 20},
      {48000, kOnlyLong, 0, 4, 20, 10, 49, {3, -2, 7, -8}, 1, 4, 20},
      {48000, kOnlyLong, 0, 3, 30, 2, 49, {3, -4, 1, 2, -1, 0, 3}, 0, 7, 30},
      {44100, kOnlyLong, 0, 4, 49, 30, 49, {5, 5, -6, 2, 1, -1, 0, 0, 1, -3, 2, 6, 7, 1}, 1, 12, 42},
      {32000, kOnlyLong, 0, 4, 51, 40, 51, {-3, 4, 1}, 0, 3, 51},
      {48000, kEightShort, 3, 4, 14, 4, 14, {2, -7, 4, 1, -1, 3, 5, 6, -8}, 0, 7, 14},
      {48000, kEightShort, 5, 3, 12, 0, 10, {-4, 3}, 1, 2, 10},
  };
  for (const TnsCase& c : cases) {
    auto s = Blank(1, c.rate, c.sequence, c.maxSfb);
    const bool eightShort = c.sequence == kEightShort;
    s->header.tnsPresent[0] = true;
    BsacDecTnsData& tns = s->header.tns[0];
    tns.windows = eightShort ? kWindows : 1;
    BsacDecTnsWindowData& window = tns.window[c.window];
    window.filters = 1;
    window.width = uint8_t(c.width);
    BsacDecTnsFilterData& f = window.filter[0];
    f.top = c.top;
    f.bottom = c.bottom;
    f.order = int8_t(c.coefficients.size());
    f.direction = c.direction;
    for (size_t k = 0; k < c.coefficients.size(); ++k) f.coefficients[k] = int16_t(c.coefficients[k]);
    int32_t* values = eightShort ? s->spectra.shortSpectra[0][c.window] : s->spectra.spectrum[0];
    const int length = eightShort ? kShortLength : kMaxFrameLength;
    for (int i = 0; i < length; ++i) values[i] = (i * 7919) % 20000 - 10000;
    const int16_t* offsets = eightShort ? s->stream.shortOffsets : s->stream.longOffsets;
    const int begin = offsets[c.bottom], end = offsets[c.endBand];
    std::vector<int32_t> expected(values, values + length);
    const std::vector<int32_t> filtered =
        TnsLikeTheFormat(std::vector<int32_t>(expected.begin() + begin, expected.begin() + end), c);
    std::copy(filtered.begin(), filtered.end(), expected.begin() + begin);
    ASSERT_EQ(BsacDecTnsChannel(*s, 0), S_OK);
    EXPECT_EQ(std::vector<int32_t>(values, values + length), expected)
        << c.rate << " width " << c.width << " direction " << int(c.direction) << " window " << c.window;
  }
}

// tns_data as the format lays it out: long windows with 2-bit n_filt, 6-bit lengths and 5-bit orders, short ones
// with 1, 4 and 3 bits; coefficients of 3 + coef_res - coef_compress bits in two's complement.
TEST(BsacTools, TnsDataOfEachWindowKindAndWidth) {
  zkaudec::testing::BitWriter w;
  w.Put(2, 2).Put(0, 1);                                                     // n_filt 2, width 3
  w.Put(10, 6).Put(3, 5).Put(1, 1).Put(1, 1).Put(3, 2).Put(2, 2).Put(1, 2);  // compressed to 2 bits: -1, -2, 1
  w.Put(5, 6).Put(2, 5).Put(0, 1).Put(0, 1).Put(4, 3).Put(3, 3);             // -4, 3
  w.Put(1, 1).Put(1, 1);                                                     // short window 0: one filter, width 4
  w.Put(6, 4).Put(2, 3).Put(0, 1).Put(0, 1).Put(8, 4).Put(7, 4);             // -8, 7
  for (int window = 1; window < kWindows; ++window) w.Put(0, 1);
  const std::vector<uint8_t> bits = w.Padded();
  auto s = Blank(1, 48000, kOnlyLong, 49);
  aac::AacDecReaderInit(s->reader.bits, bits.data(), uint32_t(bits.size()));
  s->reader.budget = int32_t(bits.size() * 8);
  BsacDecTnsData& longTns = s->header.tns[0];
  BsacDecParseTns(s->reader, s->stream, false, longTns);
  ASSERT_EQ(longTns.windows, 1);
  const BsacDecTnsWindowData& window = longTns.window[0];
  EXPECT_EQ(window.filters, 2);
  EXPECT_EQ(window.width, 3);
  const BsacDecTnsFilterData& first = window.filter[0];
  EXPECT_EQ(std::vector<int>({first.top, first.bottom, first.order, first.direction, first.compress}),
            std::vector<int>({49, 39, 3, 1, 1}));
  EXPECT_EQ(std::vector<int>(first.coefficients, first.coefficients + 3), std::vector<int>({-1, -2, 1}));
  const BsacDecTnsFilterData& second = window.filter[1];
  EXPECT_EQ(std::vector<int>({second.top, second.bottom, second.order, second.direction, second.compress}),
            std::vector<int>({39, 34, 2, 0, 0}));
  EXPECT_EQ(std::vector<int>(second.coefficients, second.coefficients + 2), std::vector<int>({-4, 3}));

  BsacDecTnsData shortTns;
  BsacDecParseTns(s->reader, s->stream, true, shortTns);
  ASSERT_EQ(shortTns.windows, kWindows);
  EXPECT_EQ(shortTns.window[0].filters, 1);
  EXPECT_EQ(shortTns.window[0].width, 4);
  const BsacDecTnsFilterData& brief = shortTns.window[0].filter[0];
  EXPECT_EQ(std::vector<int>({brief.top, brief.bottom, brief.order}), std::vector<int>({14, 8, 2}));
  EXPECT_EQ(std::vector<int>(brief.coefficients, brief.coefficients + 2), std::vector<int>({-8, 7}));
  for (int later = 1; later < kWindows; ++later) EXPECT_EQ(shortTns.window[later].filters, 0) << later;
  EXPECT_EQ(s->reader.Used(), w.used);
}

// Three long-window filters of length 63 from band 49: the third runs from band -77 to -140. Parsed from its bits,
// it is refused, and no band offset below the table is read.
TEST(BsacTools, TnsFiltersFarBelowBandZeroAreBadData) {
  for (const int order : {0, 1}) {
    zkaudec::testing::BitWriter w;
    w.Put(3, 2).Put(1, 1);                        // n_filt 3, coef_res 1
    w.Put(63, 6).Put(0, 5).Put(63, 6).Put(0, 5);  // two filters of order 0
    w.Put(63, 6).Put(order, 5);                   // the third
    if (order > 0) w.Put(0, 1).Put(0, 1).Put(5, 4);
    const std::vector<uint8_t> bits = w.Padded();
    auto s = Blank(1, 48000, kOnlyLong, 49);
    aac::AacDecReaderInit(s->reader.bits, bits.data(), uint32_t(bits.size()));
    s->reader.budget = int32_t(bits.size() * 8);
    BsacDecParseTns(s->reader, s->stream, false, s->header.tns[0]);
    const BsacDecTnsFilterData& third = s->header.tns[0].window[0].filter[2];
    EXPECT_EQ(third.top, -77);
    EXPECT_EQ(third.bottom, -140);
    EXPECT_EQ(BsacDecTnsChannel(*s, 0), order == 0 ? S_OK : CodecErrBadData) << order;
  }
}

TEST(BsacTools, MidSideTakesFlaggedBandsOrAllOfThem) {
  for (const bool all : {false, true}) {
    auto s = Blank(2, 48000, kOnlyLong, 3);
    s->header.msAll = all;
    s->info.msUsed[1] = 1;
    for (int i = 0; i < 12; ++i) {
      s->spectra.spectrum[0][i] = 10 + i;
      s->spectra.spectrum[1][i] = 3;
    }
    BsacDecMs(*s);
    for (int i = 0; i < 12; ++i) {
      const bool mixed = all || (i >= 4 && i < 8);  // band 1 at 48 kHz
      EXPECT_EQ(s->spectra.spectrum[0][i], mixed ? 13 + i : 10 + i) << i;
      EXPECT_EQ(s->spectra.spectrum[1][i], mixed ? 7 + i : 3) << i;
    }
  }
}

}  // namespace
}  // namespace zkaudec::bsac
