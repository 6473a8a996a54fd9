// The AC-3 stages against their formulas: bit allocation, delta segments, transforms, output level, down-mix
// matrices, dynamic range and phase flags.
#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/ac3_tables.h"
#include "decoders/ac3/tables/constants.h"
#include "tests/support/bit_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace zkaudec::ac3 {
namespace {

Ac3DecBlock AllocationBlock() {
  Ac3DecBlock block{};
  block.sdcycod = 2;
  block.fdcycod = 1;
  block.sgaincod = 1;
  block.floorcod = 7;
  block.csnroffst = 20;
  return block;
}

Ac3DecAllocChannel FlatChannel(int exponent, int end) {
  Ac3DecAllocChannel channel{};
  channel.end = uint16_t(end);
  channel.exps.fill(uint8_t(exponent));
  channel.fgaincod = 4;
  channel.delta.mode = 2;
  return channel;
}

TEST(Ac3BitAllocation, KneeFollowsTheBandPower) {
  // Every band's power lies above the highest knee, so the knee must change nothing, though the excitation lies
  // below it.
  Ac3DecBlock block = AllocationBlock();
  Ac3DecAllocChannel low = FlatChannel(1, 253);
  Ac3DecAllocChannel high = low;
  block.dbpbcod = 0;
  Ac3DecBitAllocate(block, {0, 0, false, false}, low, Ac3DecBapTable::Standard);
  block.dbpbcod = 3;
  Ac3DecBitAllocate(block, {0, 0, false, false}, high, Ac3DecBapTable::Standard);
  EXPECT_EQ(low.bap, high.bap);
  EXPECT_GT(*std::max_element(low.bap.begin(), low.bap.end()), 0);
}

TEST(Ac3BitAllocation, ZeroOffsetsSilenceTheChannel) {
  Ac3DecBlock block = AllocationBlock();
  block.csnroffst = 0;
  Ac3DecAllocChannel channel = FlatChannel(3, 253);
  channel.bap.fill(7);
  Ac3DecBitAllocate(block, {0, 0, false, false}, channel, Ac3DecBapTable::Standard);
  EXPECT_EQ(*std::max_element(channel.bap.begin(), channel.bap.end()), 0);
}

// Addresses past either end of a bap table take its end entry: exponent bytes of 255 fall far below the table, a
// silent spectrum under the largest offsets and the lowest floor rises past its top.
TEST(Ac3BitAllocation, AddressesPastTheTableTakeItsEnds) {
  for (Ac3DecBapTable table : {Ac3DecBapTable::Standard, Ac3DecBapTable::HighEfficiency}) {
    const uint8_t top = table == Ac3DecBapTable::Standard ? kBapTab[63] : kHebapTab[63];
    Ac3DecBlock block = AllocationBlock();
    block.csnroffst = 63;
    Ac3DecAllocChannel below = FlatChannel(255, 253);
    below.fsnroffst = 15;
    Ac3DecBitAllocate(block, {0, 0, false, false}, below, table);
    EXPECT_EQ(*std::max_element(below.bap.begin(), below.bap.end()), 0);
    Ac3DecAllocChannel above = FlatChannel(24, 253);
    above.fsnroffst = 15;
    Ac3DecBitAllocate(block, {0, 0, false, false}, above, table);
    EXPECT_EQ(*std::max_element(above.bap.begin(), above.bap.end()), top);
  }
}

// An offset mask below zero counts as zero before the floor is added back: at the largest offsets (snroffset
// 3132) every band's mask lies under them, so every bin of exponent 7 has the address ((3072 - 752) >> 5) - 28 =
// 44 with floor code 0 (0x2F0), bap 13 of the standard table.
TEST(Ac3BitAllocation, MaskUnderTheOffsetsStopsAtZero) {
  Ac3DecBlock block = AllocationBlock();
  block.csnroffst = 63;
  block.floorcod = 0;
  Ac3DecAllocChannel channel = FlatChannel(7, 253);
  channel.fsnroffst = 15;
  Ac3DecBitAllocate(block, {0, 0, false, false}, channel, Ac3DecBapTable::Standard);
  for (int bin = 0; bin < 253; ++bin) EXPECT_EQ(channel.bap[bin], 13) << bin;
}

// At half rate the hearing threshold of band b is the one of band b / 2 at the full rate. In a silent spectrum the
// mask is that threshold, so bin k of the first 28 (one bin per band) takes the bap that bin k / 2 takes at the full
// rate. snroffset 2672 and the lowest floor put the addresses inside the table: hth 1232 of band 0 gives
// 64 - ((1232 - 2672 + 2048) >> 5) - 4 x 24 + 96 = 45, bap 13.
TEST(Ac3BitAllocation, HalfRateTakesTheThresholdOfHalfTheBand) {
  Ac3DecBlock block = AllocationBlock();
  block.csnroffst = 56;
  Ac3DecAllocChannel full = FlatChannel(24, 253);
  full.fsnroffst = 12;
  Ac3DecAllocChannel half = full;
  Ac3DecBitAllocate(block, {0, 0, false, false}, full, Ac3DecBapTable::Standard);
  Ac3DecBitAllocate(block, {0, 1, false, false}, half, Ac3DecBapTable::Standard);
  EXPECT_EQ(full.bap[0], 13);
  int differing = 0;
  for (int bin = 0; bin < 28; ++bin) {
    EXPECT_EQ(half.bap[bin], full.bap[bin / 2]) << bin;
    differing += half.bap[bin] != full.bap[bin];
  }
  EXPECT_GT(differing, 0);
}

// Bins of bap 0 carry dither only where it applies, from the running seed (8738 at Open): x1 = 8738 x 47989 and
// x2 = x1 x 47989, each cut to signed 16 bits, give (x1 + x2) x 23170 / 256 in Q22; x2 is the next seed.
TEST(Ac3Mantissas, ZeroBitBinsCarryDitherWhereItApplies) {
  Ac3DecAllocChannel channel = FlatChannel(1, 2);  // exponent 1: the Q22 level lands unscaled in Q23
  channel.bap.fill(0);
  const uint8_t none[4] = {};
  BitReader reader;
  BitReaderInit(reader, none, sizeof none);
  uint16_t seed = 8738;
  Ac3DecMantissaGroups groups{};
  std::array<int32_t, kBins> bins;
  bins.fill(7);
  ASSERT_EQ(Ac3DecUnpackMantissas(reader, channel, bins.data(), seed, groups, false), 0);
  EXPECT_EQ(bins[0], 0);
  EXPECT_EQ(bins[1], 0);
  EXPECT_EQ(seed, 8738);
  ASSERT_EQ(Ac3DecUnpackMantissas(reader, channel, bins.data(), seed, groups, true), 0);
  EXPECT_EQ(bins[0], 1288469);
  EXPECT_EQ(bins[1], -2299985);
  EXPECT_EQ(bins[2], 7);  // beyond the channel's end
  channel.end = 1;
  ASSERT_EQ(Ac3DecUnpackMantissas(reader, channel, bins.data(), seed, groups, true), 0);
  EXPECT_EQ(bins[0], -1277609);  // the sequence runs on
  EXPECT_EQ(BitReaderBitsUsed(reader), 0u);
}

// Plain codes of every width (bap 6 to 15: 5 to 16 bits, a two's complement fraction), exponent 0, so that a code
// c of n bits is c x 2^(24 - n) in Q23; a bap-0 bin between them reads nothing. The data end after the last code
// and a 16-bit mark, or are cut short: bins whose code lies wholly inside keep it, the rest are 0, and the
// channel is bad data. Where the data are whole the reader carries on at the mark.
TEST(Ac3Mantissas, PlainCodesReadAlikeUpToTheEndOfTheData) {
  constexpr int kWidths[] = {5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
  constexpr int kPrefixBits = 3;
  constexpr uint32_t kMark = 0xA55A;
  Ac3DecAllocChannel channel = FlatChannel(0, 253);
  testing::BitWriter writer;
  writer.Put(5, kPrefixBits);
  std::vector<int32_t> want(kBins, 0);
  std::vector<uint32_t> codeEnds(kBins, 0);  // bits from the start of the data to the end of each bin's code
  uint32_t code = 12345;
  for (int bin = 0; bin < channel.end; ++bin) {
    if (bin % 11 == 10) {
      channel.bap[bin] = 0;
    } else {
      const int width = kWidths[bin % 10];
      channel.bap[bin] = uint8_t(6 + bin % 10);
      code = code * 1103515245u + 12345u;
      const uint32_t bits = code >> 7 & ((1u << width) - 1);
      writer.Put(bits, width);
      const int32_t value = int32_t(bits << (32 - width)) / (1 << (32 - width));
      want[bin] = int32_t(std::ldexp(value, 24 - width));
    }
    codeEnds[bin] = writer.used;
  }
  const uint32_t channelBits = writer.used;
  writer.Put(kMark, 16);
  const uint32_t whole = (writer.used + 7) / 8;
  for (const uint32_t size : {whole, channelBits / 8, whole / 2, whole / 5, 70u, 3u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> storage = {0};  // the data at an odd address
    storage.insert(storage.end(), writer.bytes.begin(), writer.bytes.begin() + size);
    BitReader reader;
    BitReaderInit(reader, storage.data() + 1, size);
    BitReaderRead(reader, kPrefixBits);
    uint16_t seed = 1;
    Ac3DecMantissaGroups groups{};
    std::vector<int32_t> bins(kBins, 7);
    const Result result = Ac3DecUnpackMantissas(reader, channel, bins.data(), seed, groups, false);
    EXPECT_EQ(result, size * 8 >= channelBits ? 0 : CodecErrBadData);
    int wrong = 0;
    for (int bin = 0; bin < channel.end; ++bin) wrong += bins[bin] != (codeEnds[bin] <= size * 8 ? want[bin] : 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(bins[channel.end], 7);
    if (size == whole) {
      EXPECT_EQ(BitReaderRead(reader, 16), kMark);
    }
  }
}

// Grouped and small codes (bap 1 to 5): a group of three 3-level (5 bits: 9 a + 3 b + c), three 5-level (7 bits:
// 25 a + 5 b + c) or two 11-level values (7 bits: 11 a + b) is read at its first bin and its values go to the
// next bins of that bap in order, between bins of other baps; 7- and 15-level codes are 3 and 4 bits, their
// largest code reserved and read as 0. Level m of an n-level quantiser is (2m - n + 1) / n, here times 2^(23 - exp).
// The data end where the codes do, or run on: both readers give the same values.
TEST(Ac3Mantissas, GroupedCodesGoToTheirBinsInOrder) {
  struct Quantiser {
    int levels, codes, groupSize, groupBits;  // codes: the values a code may take, the reserved one included
  };
  constexpr Quantiser kQuantisers[6] = {{}, {3, 3, 3, 5}, {5, 5, 3, 7}, {7, 8, 1, 3}, {11, 11, 2, 7}, {15, 16, 1, 4}};
  constexpr int kEnd = 120;
  Ac3DecAllocChannel channel = FlatChannel(0, kEnd);
  std::array<std::vector<int>, 6> values;  // codes by bap, in the order of their bins
  uint32_t random = 99;
  auto next = [&random](int range) {
    random = random * 1103515245u + 12345u;
    return int(random >> 16) % range;
  };
  for (int bin = 0; bin < kEnd; ++bin) {
    channel.bap[bin] = uint8_t(1 + next(5));
    channel.exps[bin] = uint8_t(bin % 4);
    values[channel.bap[bin]].push_back(next(kQuantisers[channel.bap[bin]].codes));
  }
  testing::BitWriter writer;
  std::array<size_t, 6> used{};
  std::vector<double> want(kEnd);
  for (int bin = 0; bin < kEnd; ++bin) {
    const int bap = channel.bap[bin];
    const Quantiser& q = kQuantisers[bap];
    const std::vector<int>& v = values[bap];
    if (used[bap] % size_t(q.groupSize) == 0) {
      uint32_t group = 0;
      for (int k = 0; k < q.groupSize; ++k) {
        const size_t at = used[bap] + size_t(k);
        group = group * uint32_t(q.levels) + uint32_t(at < v.size() ? v[at] : 0);
      }
      writer.Put(group, q.groupBits);
    }
    const int code = v[used[bap]++];
    const double level = code < q.levels ? double(2 * code - q.levels + 1) / q.levels : 0;
    want[bin] = std::ldexp(level, 23 - channel.exps[bin]);
  }
  const uint32_t bits = writer.used;
  const std::vector<uint8_t> data = writer.Padded();
  for (const size_t size : {size_t(bits + 7) / 8, data.size() + 64}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> storage(data);
    storage.resize(size, 0);
    BitReader reader;
    BitReaderInit(reader, storage.data(), uint32_t(size));
    uint16_t seed = 1;
    Ac3DecMantissaGroups groups{};
    std::vector<int32_t> out(kBins, 7);
    ASSERT_EQ(Ac3DecUnpackMantissas(reader, channel, out.data(), seed, groups, false), 0);
    EXPECT_EQ(BitReaderBitsUsed(reader), bits);
    for (int bin = 0; bin < kEnd; ++bin) {
      // The Q22 levels: a negative one a unit smaller in magnitude, so up to 3 units of Q23.
      EXPECT_NEAR(out[bin], want[bin], 3) << bin << " bap " << int(channel.bap[bin]);
    }
  }
}

// 32 codes of 16 bits that end with the data, in a buffer of exactly their 64 bytes: the reads must not load the
// word after the data (the address sanitizer build sees such a load), and every code comes out.
TEST(Ac3Mantissas, WidestCodesToTheLastByteStayInsideTheData) {
  Ac3DecAllocChannel channel = FlatChannel(0, 32);
  channel.bap.fill(15);
  auto data = std::make_unique<uint8_t[]>(64);
  for (int i = 0; i < 64; ++i) data[i] = uint8_t(i % 2 ? 0x34 : 0x12);  // every code 0x1234
  BitReader reader;
  BitReaderInit(reader, data.get(), 64);
  uint16_t seed = 1;
  Ac3DecMantissaGroups groups{};
  std::vector<int32_t> out(kBins, 7);
  ASSERT_EQ(Ac3DecUnpackMantissas(reader, channel, out.data(), seed, groups, false), 0);
  for (int bin = 0; bin < 32; ++bin) EXPECT_EQ(out[bin], 0x1234 << 8) << bin;  // c x 2^(24 - 16) in Q23
  EXPECT_EQ(BitReaderBitsUsed(reader), 512u);
}

TEST(Ac3Syntax, DeltaSegmentsStayInsideTheBands) {
  struct Case {
    std::vector<std::array<int, 3>> segments;  // offset, length, ba
    Result want;
  };
  const Case cases[] = {
      {{{31, 15, 4}, {4, 0, 4}}, 0},                // to band 50 exactly
      {{{31, 15, 4}, {4, 1, 4}}, CodecErrBadData},  // one band past
      {{{31, 15, 4}, {31, 15, 4}}, CodecErrBadData},
  };
  for (const Case& c : cases) {
    zkaudec::testing::BitWriter writer;
    writer.Put(uint32_t(c.segments.size() - 1), 3);
    for (const auto& s : c.segments) {
      writer.Put(s[0], 5);
      writer.Put(s[1], 4);
      writer.Put(s[2], 3);
    }
    BitReader reader;
    const auto bytes = writer.Padded();
    BitReaderInit(reader, bytes.data(), uint32_t(bytes.size()));
    Ac3DecDeltaAlloc delta{};
    EXPECT_EQ(Ac3DecParseDeltaSegments(reader, delta), c.want);
  }
}

TEST(Ac3Syntax, ExponentsUngroup) {
  // Group codes 62 (differences 0, 0, 0) and 124 (+2, +2, +2) from an absolute exponent of 5, group size 2.
  zkaudec::testing::BitWriter writer;
  writer.Put(62, 7);
  writer.Put(124, 7);
  writer.Put(125, 7);
  const auto bytes = writer.Padded();
  BitReader reader;
  BitReaderInit(reader, bytes.data(), uint32_t(bytes.size()));
  std::array<uint8_t, kBins> exps{};
  ASSERT_EQ(Ac3DecParseExponents(reader, exps.data(), 1, 2, 2, 5), 0);
  const uint8_t want[] = {0, 5, 5, 5, 5, 5, 5, 7, 7, 9, 9, 11, 11};
  EXPECT_TRUE(std::equal(std::begin(want), std::end(want), exps.begin()));
  EXPECT_EQ(Ac3DecParseExponents(reader, exps.data(), 1, 1, 1, 5), CodecErrBadData);  // 125 is no group
}

// The inverse transform in double precision by the same index arithmetic, for one block on a zero delay.
std::vector<double> ReferenceTransform(const std::vector<double>& x, bool switched) {
  auto core = [](const std::vector<double>& c, int n) {
    const int quarter = n / 4;
    std::vector<std::complex<double>> t(quarter), z(quarter), y(quarter);
    for (int k = 0; k < quarter; ++k) t[k] = -std::polar(1.0, 2 * kPi * (8 * k + 1) / (8.0 * n));
    std::vector<std::complex<double>> pre(quarter);
    for (int k = 0; k < quarter; ++k) pre[k] = std::complex<double>(c[n / 2 - 1 - 2 * k], c[2 * k]) * t[k];
    for (int m = 0; m < quarter; ++m) {
      for (int k = 0; k < quarter; ++k) z[m] += pre[k] * std::polar(1.0, 2 * kPi * k * m / quarter);
      y[m] = z[m] * t[m];
    }
    return y;
  };
  std::vector<double> w(256);
  for (int i = 0; i < 256; ++i) w[i] = kWindow[i] / 32768.0;
  std::vector<double> out(512);
  std::vector<std::complex<double>> a, b;
  if (switched) {
    std::vector<double> even(128), odd(128);
    for (int k = 0; k < 128; ++k) even[k] = x[2 * k], odd[k] = x[2 * k + 1];
    a = core(even, 256);
    b = core(odd, 256);
  } else {
    a = core(x, 512);
  }
  const int h = switched ? 0 : 64;  // the long block takes both halves from one result
  const int last = switched ? 63 : 127;
  auto& second = switched ? b : a;
  for (int n = 0; n < 64; ++n) {
    out[2 * n] = -a[h + n].imag() * w[2 * n];
    out[2 * n + 1] = a[63 - n].real() * w[2 * n + 1];
    out[128 + 2 * n] = -a[n].real() * w[128 + 2 * n];
    out[129 + 2 * n] = a[last - n].imag() * w[129 + 2 * n];
    out[256 + 2 * n] = -second[h + n].real() * w[255 - 2 * n];
    out[257 + 2 * n] = second[63 - n].imag() * w[254 - 2 * n];
    out[384 + 2 * n] = second[n].imag() * w[127 - 2 * n];
    out[385 + 2 * n] = -second[last - n].real() * w[126 - 2 * n];
  }
  for (int n = 0; n < 256; ++n) out[n] *= 2;
  return out;
}

TEST(Ac3Transform, MatchesTheExactTransform) {
  for (bool switched : {false, true}) {
    for (int bin : {0, 1, 37, 128, 255}) {
      std::vector<double> x(256);
      std::array<int32_t, 512> buffer{};
      std::array<int32_t, 256> delay{};
      x[bin] = 0.5;
      buffer[bin] = 1 << 22;
      if (switched) {
        Ac3DecImdct256(buffer.data(), delay.data());
      } else {
        Ac3DecImdct512(buffer.data(), delay.data());
      }
      const auto want = ReferenceTransform(x, switched);
      for (int n = 0; n < 256; ++n) {
        ASSERT_NEAR(buffer[n] / 8388608.0, want[n], 2e-4) << switched << " " << bin << " " << n;
        ASSERT_NEAR(delay[n] / 8388608.0, want[256 + n], 2e-4) << switched << " " << bin << " " << n;
      }
    }
  }
}

TEST(Ac3Transform, SaturatesInsteadOfWrapping) {
  // Coefficients near full scale whose signs all add up at one output sample: far beyond the 32-bit range.
  constexpr int kPeak = 100;
  std::array<int32_t, 512> buffer{};
  for (int bin = 0; bin < 256; ++bin) {
    std::vector<double> x(256);
    x[bin] = 1;
    buffer[bin] = ReferenceTransform(x, false)[kPeak] >= 0 ? (1 << 24) : -(1 << 24);
  }
  std::array<int32_t, 256> delay{};
  Ac3DecImdct512(buffer.data(), delay.data());
  EXPECT_GT(buffer[kPeak], 1 << 30);  // clipped on the way, never wrapped to the other sign
}

// One block of time samples through the output stage.
std::vector<int16_t> WriteOne(uint8_t mode, uint8_t acmod, uint8_t lfeon, int32_t value, int channels) {
  Ac3DecState state{};
  state.modeByte = mode;
  Ac3DecBsi bsi{};
  bsi.acmod = acmod;
  bsi.lfeon = lfeon;
  bsi.nfchans = kNfchans[acmod];
  for (auto& buffer : state.buffers) buffer.fill(value);
  Ac3DecDownmix downmix;
  Ac3DecBuildDownmix(bsi, mode, downmix);
  std::vector<int16_t> out(channels * kBins);
  Ac3DecWriteBlock(state, bsi, downmix, state.buffers, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

TEST(Ac3Output, FullScaleIsQ23) {
  // Samples are Q23 after the transform: 2^20 is an eighth of full scale, directly and through a matrix.
  const auto direct = WriteOne(kModeAsCoded, 2, 0, 1 << 20, 2);
  EXPECT_EQ(direct[0], 4096);
  const auto mixed = WriteOne(2, 2, 1, 1 << 20, 2);  // 2/0 + LFE to 2/0: one entry per row, normalised to 32767
  EXPECT_NEAR(mixed[0], 4096, 1);
  EXPECT_EQ(WriteOne(kModeAsCoded, 2, 0, 1 << 24, 2)[1], 32767);
}

struct MatrixCase {
  uint8_t acmod, mode, cmixlev, surmixlev;
  // Expected normalised rows by output slot (L C R Ls Rs LFE), columns by input slot.
  std::vector<std::pair<std::pair<int, int>, int>> entries;
};

// Normalised entry: e / sum of the row, in Q15.
int Share(int e, int sum) { return int((int64_t(e) << 15) / sum); }

TEST(Ac3Downmix, RowsFollowTheMixLevels) {
  const int g = 23167 / 2;  // centre and surround at -3 dB, at the matrix's half scale
  const int h = 23167 / 2;
  const int l2 = 16384 + g + h;
  const int s1 = (23167 * 11585) >> 15;  // one surround, 0.707 h to each side
  const MatrixCase cases[] = {
      // 3/2 to 2/0: L + g C + h Ls, R + g C + h Rs; no surround crosses over.
      {7,
       2,
       0,
       0,
       {{{0, 0}, Share(16384, l2)},
        {{0, 1}, Share(g, l2)},
        {{0, 3}, Share(h, l2)},
        {{0, 4}, 0},
        {{2, 2}, Share(16384, l2)},
        {{2, 1}, Share(g, l2)},
        {{2, 4}, Share(h, l2)},
        {{2, 3}, 0}}},
      // 2/1 to 2/0: the surround at 0.707 h on both sides.
      {4,
       2,
       0,
       0,
       {{{0, 0}, Share(16384, 16384 + s1)}, {{0, 3}, Share(s1, 16384 + s1)}, {{2, 3}, Share(s1, 16384 + s1)}}},
      // 3/2 to 1/0: L and R at half, the centre at g / 2, the surrounds at h / 2.
      {7,
       1,
       2,
       1,
       {{{1, 0}, Share(8192, 16384 + 4096 + 8192)},
        {{1, 1}, Share(4096, 16384 + 4096 + 8192)},
        {{1, 3}, Share(4096, 16384 + 4096 + 8192)}}},
      // 3/2 to 2/2: the centre at g / 2 into both fronts, surrounds kept.
      {7,
       6,
       0,
       0,
       {{{0, 0}, Share(16384, 16384 + g)}, {{0, 1}, Share(g, 16384 + g)}, {{3, 3}, 32767}, {{4, 4}, 32767}}},
      // 2/2 to 3/0: each surround at h / 2 into its own side.
      {6, 3, 0, 0, {{{0, 0}, Share(16384, 16384 + h)}, {{0, 3}, Share(h, 16384 + h)}, {{1, 1}, 0}}},
      // 1+1 to 2/0, first programme: on both sides.
      {0, 2, 0, 0, {{{0, 0}, 32767}, {{2, 0}, 32767}, {{2, 2}, 0}}},
      // 1+1 to 3/0 (choice in bits 4-5): one programme, or the mix of both, in the centre alone; the stereo
      // choice keeps the programmes on the sides.
      {0, 3 | 1 << 4, 0, 0, {{{1, 2}, 32767}, {{1, 0}, 0}, {{0, 2}, 0}, {{2, 2}, 0}}},
      {0, 3 | 3 << 4, 0, 0, {{{1, 0}, 16384}, {{1, 2}, 16384}, {{0, 0}, 0}, {{2, 2}, 0}}},
      {0, 3 | 2 << 4, 0, 0, {{{0, 0}, 32767}, {{2, 2}, 32767}, {{1, 0}, 0}, {{1, 2}, 0}}},
      // 1+1 to 1/0 with the stereo choice: both programmes at half.
      {0, 1 | 2 << 4, 0, 0, {{{1, 0}, 16384}, {{1, 2}, 16384}}},
      // An LFE output of a stream without one stays silent.
      {7, 2 | 8, 0, 0, {{{5, 5}, 0}}},
      // Output acmod 0 with a 3/0 stream mixes as for 2/0.
      {3, 0, 2, 0, {{{0, 0}, Share(16384, 16384 + 8192)}, {{0, 1}, Share(8192, 16384 + 8192)}}},
  };
  for (const MatrixCase& c : cases) {
    Ac3DecBsi bsi{};
    bsi.acmod = c.acmod;
    bsi.nfchans = kNfchans[c.acmod];
    bsi.cmixlev = c.cmixlev;
    bsi.surmixlev = c.surmixlev;
    Ac3DecDownmix downmix;
    Ac3DecBuildDownmix(bsi, c.mode, downmix);
    for (const auto& [at, want] : c.entries) {
      EXPECT_NEAR(downmix.matrix[at.first][at.second], want, 1)
          << int(c.acmod) << " to " << int(c.mode) << " [" << at.first << "][" << at.second << "]";
    }
  }
}

TEST(Ac3Downmix, NormalisedRowsSumToOne) {
  std::array<int16_t, kMaxSlots> row = {16384, 11585, 0, 23170, 23170, 0};
  Ac3DecNormalizeRow(row);
  EXPECT_EQ(row, (std::array<int16_t, kMaxSlots>{7224, 5108, 0, 10217, 10217, 0}));
  std::array<int16_t, kMaxSlots> single = {0, 0, 5, 0, 0, 0};
  Ac3DecNormalizeRow(single);
  EXPECT_EQ(single[2], 32767);
}

TEST(Ac3DynamicRange, GainsInSteps) {
  struct Case {
    uint8_t code;
    int32_t in, out;
  };
  for (const Case& c : {Case{0, 12345, 12345}, Case{32, 1000, 2000}, Case{128, 1600, 100}, Case{31, 1 << 20, 2064384},
                        Case{96, 1 << 28, INT32_MAX}, Case{1, 1 << 20, 1081344}}) {  // code 1: 1 + 1/32
    int32_t value = c.in;
    Ac3DecScaleByDynRange(&value, 1, c.code);
    EXPECT_EQ(value, c.out) << int(c.code);
  }
}

// Coupling from bin 37 over `subbands` sub-bands of their own, in the channels marked.
Ac3DecBlock CouplingBlock(std::array<uint8_t, kMaxFbw> chincpl, int subbands) {
  Ac3DecBlock block{};
  block.cplinu = true;
  block.chincpl = chincpl;
  block.cplbegf = 0;
  block.cplEnd = uint8_t(subbands);
  Ac3DecBuildCouplingBands(block);
  block.alloc[kCpl].start = 37;
  return block;
}

// Which word scales which channel: in 1+1 each programme has its own (dynrng 2x, dynrng2 1/16); the two-channel
// pair of a 3/2 stream takes dynrng on both its channels and leaves the centre alone; otherwise every channel,
// the LFE included, takes dynrng.
TEST(Ac3DynamicRange, EachChannelTakesItsWord) {
  struct Case {
    uint8_t acmod, lfeon;
    bool twoChannel;
    std::array<int32_t, kMaxSlots> want;  // from 1600 in every buffer
  };
  const Case cases[] = {
      {0, 0, false, {3200, 100, 1600, 1600, 1600, 1600}},
      {7, 1, true, {3200, 1600, 3200, 1600, 1600, 1600}},
      {7, 1, false, {3200, 3200, 3200, 3200, 3200, 3200}},
  };
  for (const Case& c : cases) {
    auto state = std::make_unique<Ac3DecState>();
    state->twoChannel = {c.twoChannel, 2};
    Ac3DecBsi bsi{};
    bsi.acmod = c.acmod;
    bsi.nfchans = kNfchans[c.acmod];
    bsi.lfeon = c.lfeon;
    Ac3DecBlock block{};
    block.dynrng = 32;
    block.dynrng2 = 128;
    std::array<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers;
    for (auto& b : buffers) b.fill(1600);
    Ac3DecApplyDynRange(*state, bsi, block, buffers, kAllBins);
    for (int ch = 0; ch < kMaxSlots; ++ch) {
      EXPECT_EQ(buffers[ch][0], c.want[ch]) << int(c.acmod) << " " << c.twoChannel << " " << ch;
      EXPECT_EQ(buffers[ch][kBins - 1], c.want[ch]) << int(c.acmod) << " " << c.twoChannel << " " << ch;
    }
  }
}

// Rematrixing bands 13 to 24 and 37 to 60 (flags 1, 0, 1), up to the smaller end of the two channels (50):
// left + right and left - right, saturated; the rest untouched.
TEST(Ac3Coupling, RematrixingSumsAndDifferencesTheFlaggedBands) {
  Ac3DecBlock block{};
  block.nrematbd = 3;
  block.rematflg = {1, 0, 1, 0};
  std::array<int32_t, kBins> left{}, right{};
  for (int bin = 0; bin < kBins; ++bin) left[bin] = 1000 + bin, right[bin] = 3 * bin;
  left[40] = INT32_MAX, right[40] = 5;
  left[41] = INT32_MIN, right[41] = 5;
  const std::array<int32_t, kBins> l = left, r = right;
  for (const bool leftShorter : {true, false}) {
    std::array<int32_t, kBins> a = l, b = r;
    Ac3DecRematrix(block, a.data(), b.data(), leftShorter ? 50 : 60, leftShorter ? 60 : 50);
    for (int bin = 0; bin < kBins; ++bin) {
      const bool flagged = (bin >= 13 && bin < 25) || (bin >= 37 && bin < 50);
      const int64_t sum = int64_t(l[bin]) + r[bin], difference = int64_t(l[bin]) - r[bin];
      EXPECT_EQ(a[bin], flagged ? std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX) : l[bin]) << bin;
      EXPECT_EQ(b[bin], flagged ? std::clamp<int64_t>(difference, INT32_MIN, INT32_MAX) : r[bin]) << bin;
    }
  }
}

TEST(Ac3Coupling, PhaseFlagInvertsOneBandOfTheRight) {
  Ac3DecBlock block = CouplingBlock({1, 1, 0, 0, 0}, 2);
  block.phsflginu = true;
  block.phsflg = {0, 1};
  // Coordinates of exponent 0 and mantissa 0: 0.5, times the coupling factor 8.
  std::array<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers{};
  for (int bin = 37; bin < 61; ++bin) buffers[0][bin] = 1000;
  Ac3DecDecouple(block, 2, buffers, 0);
  EXPECT_EQ(buffers[0][40], 4000);
  EXPECT_EQ(buffers[1][40], 4000);
  EXPECT_EQ(buffers[0][50], 4000);
  EXPECT_EQ(buffers[1][50], -4000);
  // With the right channel out of coupling its own coefficients stay as they are.
  block.chincpl[1] = false;
  buffers = {};
  for (int bin = 37; bin < 61; ++bin) buffers[0][bin] = 1000, buffers[1][bin] = 7;
  Ac3DecDecouple(block, 2, buffers, 0);
  EXPECT_EQ(buffers[1][50], 7);
}

// A coordinate's mantissa is mant / 16 at exponent 15 and (16 + mant) / 32 below it, times the coupling factor 8
// and 2^-(exponent + 3 master): 2^20 x 3/16 x 8 x 2^-15 = 48, 2^20 x 19/32 x 8 x 2^-14 = 304.
TEST(Ac3Coupling, CoordinateMantissaAtTheLargestExponent) {
  for (const auto& [exp, out] : {std::pair{15, 48}, std::pair{14, 304}}) {
    Ac3DecBlock block = CouplingBlock({1, 0, 0, 0, 0}, 1);
    block.cplco[0].exp[0] = uint8_t(exp);
    block.cplco[0].mant[0] = 3;
    std::array<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers{};
    for (int bin = 37; bin < 49; ++bin) buffers[0][bin] = 1 << 20;
    Ac3DecDecouple(block, 1, buffers, 0);
    EXPECT_EQ(buffers[0][40], out) << exp;
  }
}

// A coordinate of mantissa 0 is 0.5; its shift 3 - 3 master - exponent scales left with saturation, or right.
TEST(Ac3Coupling, CoordinateShiftsSaturateUpwards) {
  struct Case {
    uint8_t master, exp;
    int32_t in, out;
  };
  for (const Case& c : {Case{0, 0, 1000, 4000}, Case{0, 0, -1000, -4000}, Case{0, 0, 1 << 30, INT32_MAX},
                        Case{0, 0, -(1 << 30), INT32_MIN}, Case{0, 0, 3 << 28, INT32_MAX}, Case{0, 1, 3 << 28, 3 << 29},
                        Case{0, 2, 1 << 30, 1 << 30}, Case{0, 3, 1 << 30, 1 << 29}, Case{1, 1, 1000, 250},
                        Case{3, 14, -(1 << 30), -512}}) {
    Ac3DecBlock block = CouplingBlock({1, 0, 0, 0, 0}, 1);
    block.cplco[0].master = c.master;
    block.cplco[0].exp[0] = c.exp;
    block.cplco[0].mant[0] = 0;
    std::array<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers{};
    for (int bin = 37; bin < 49; ++bin) buffers[0][bin] = c.in;
    Ac3DecDecouple(block, 1, buffers, 0);
    EXPECT_EQ(buffers[0][37], c.out) << int(c.master) << " " << int(c.exp) << " " << c.in;
    EXPECT_EQ(buffers[0][48], c.out);
  }
}

}  // namespace
}  // namespace zkaudec::ac3
