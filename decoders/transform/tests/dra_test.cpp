// The DRA decoder with a synthetic set of code tables (fixed-length codes of the format's symbol ranges, in the
// format's entry form): the syntax on hand-built frames, the reconstruction against double precision, and the
// library's answers without the format's own tables.
#include "decoders/transform/dra/dra.h"
#include "decoders/transform/dra/frame.h"
#include "decoders/transform/tests/dra_synthetic.h"
#include "tests/support/bit_writer.h"
#include "tests/support/test_heap.h"

#include <zkaudec/zkaudec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace zkaudec::dra {
namespace {

using dra::testing::Synthetic;

using zkaudec::testing::BitWriter;

// A frame of the short header: 8 short blocks, the given rate and channels; the body is written by `body`,
// then the fill bits and the frame length.
template <class Body>
std::vector<uint8_t> Frame(int rateIndex, int normal, int lfe, bool sumDiff, bool joint, int jic, Body body,
                           int extraWords = 0) {
  BitWriter w;
  w.Put(0x7FFF, 16), w.Put(0, 1);
  const uint32_t wordsAt = w.used;
  w.Put(0, 10), w.Put(3, 2), w.Put(uint32_t(rateIndex), 4), w.Put(uint32_t(normal - 1), 3), w.Put(uint32_t(lfe), 1);
  w.Put(0, 1);
  if (normal >= 2) w.Put(sumDiff, 1), w.Put(joint, 1);
  if (joint) w.Put(uint32_t(jic - 1), 5);
  body(w);
  while (w.used % 32 != 0) w.Put(1, 1);
  for (int i = 0; i < extraWords; ++i) w.Put(0, 32);
  const uint32_t words = w.used / 32;
  for (int i = 0; i < 10; ++i)
    if ((words >> (9 - i)) & 1) w.bytes[(wordsAt + i) / 8] |= uint8_t(0x80 >> ((wordsAt + i) % 8));
  return w.bytes;
}

// Parses a written frame's header and body with the synthetic tables; both must succeed.
void ParseFrame(const std::vector<uint8_t>& frame, DraFrameHeader& header,
                std::array<std::array<int32_t, kBins>, 2>& indices) {
  BitReader r;
  BitReaderInit(r, frame.data(), uint32_t(frame.size()));
  ASSERT_EQ(DraParseHeader(r, header), S_OK);
  ASSERT_EQ(DraParseBody(Synthetic(), r, header, indices), S_OK);
}

// A long channel from its segments on: one segment of the bins `values` (a multiple of 4) in codebook 5
// (values -15..16), and every step index `step` (first coded as is, then deltas of 0).
void LongValues(BitWriter& w, const std::vector<int>& values, int step, int bands) {
  w.Put(1, 5);                                // one segment
  w.Put(uint32_t(values.size() / 4 - 1), 6);  // its length
  w.Put(5, 4);                                // codebook 5
  for (int value : values) w.Put(uint32_t(value + 15), 5);
  for (int band = 0; band < bands; ++band) w.Put(band == 0 ? uint32_t(step) : 0u, 7);
}

// A long channel (window 0) of `units` x 4 bins, each `value`.
void LongChannel(BitWriter& w, int units, int value, int step, int bands) {
  w.Put(0, 4);  // window type 0
  LongValues(w, std::vector<int>(size_t(4 * units), value), step, bands);
}

struct Dra {
  const std::size_t live = zkaudec::testing::LiveBlocks();
  void* handle = nullptr;
  Result opened;
  Dra(const std::vector<uint8_t>& first, const DraHuffmanTables* tables = &Synthetic()) {
    const CodecOpenDefaults defaults{};
    opened = DraDecOpenWith(tables, &handle, &defaults, first.data(), uint32_t(first.size()));
  }
  ~Dra() {
    if (handle != nullptr) kDraDecOps.close(handle);
    EXPECT_EQ(zkaudec::testing::LiveBlocks(), live);
  }
  Result Decode(const std::vector<uint8_t>& in, std::vector<int16_t>& out, uint32_t& used, uint32_t& flags) {
    out.assign(2048, 0);
    uint32_t written = 0;
    return kDraDecOps.decode(handle, nullptr, in.data(), uint32_t(in.size()), &used,
                             reinterpret_cast<uint8_t*>(out.data()), 4096, &written, 0, &flags);
  }
};

std::vector<double> Imdct(const std::vector<double>& x) {
  const int n = 2 * int(x.size());
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    const int half = n / 2;
    for (int k = 0; k < half; ++k) sum += x[k] * std::cos(M_PI / half * (i + 0.5 + n / 4.0) * (k + 0.5));
    y[i] = std::sqrt(2.0) * sum;
  }
  return y;
}

TEST(DraTransform, MatchesTheInverseMdctAtBothSizes) {
  static DraWork work;
  std::mt19937 random(3);
  for (int n : {2048, 256}) {
    std::vector<int32_t> x(n / 2), y(n);
    std::vector<double> exact(n / 2);
    for (int k = 0; k < n / 2; ++k) exact[k] = x[k] = int32_t(random() % 2000000) - 1000000;
    DraImdct(n, x.data(), y.data(), work);
    const std::vector<double> expected = Imdct(exact);
    double worst = 0, peak = 0;
    for (int i = 0; i < n; ++i)
      worst = std::max(worst, std::abs(y[i] - expected[i])), peak = std::max(peak, std::abs(expected[i]));
    EXPECT_LT(worst / peak, 1e-4) << n;
  }
}

TEST(DraOutput, SaturatesAtTheEdgesOfSixteenBits) {
  EXPECT_EQ(DraOutputSample(32767 * 32 - 16, 0), 32767);
  EXPECT_EQ(DraOutputSample(32767 * 32 - 17 - 1000, 1000), 32766);
  EXPECT_EQ(DraOutputSample(INT32_MAX, INT32_MAX), 32767);  // no wrap
  EXPECT_EQ(DraOutputSample(-32768 * 32 + 15, 0), -32768);
  EXPECT_EQ(DraOutputSample(-32768 * 32 + 16, 0), -32767);
  EXPECT_EQ(DraOutputSample(INT32_MIN, INT32_MIN), -32768);
}

TEST(DraWindows, ShortTypesFollowTheirNeighbours) {
  DraChannel ch{};
  ch.clusters = 2, ch.clusterStart = {0, 3 * 128, 0, 0};
  std::array<int, 8> types;
  DraAssignShortWindows(9, 0, ch, 8, types);  // nothing before: the frame's own type throughout
  EXPECT_EQ(types, (std::array<int, 8>{9, 9, 9, 9, 9, 9, 9, 9}));
  DraAssignShortWindows(10, 9, ch, 8, types);  // a cluster from block 3, and a brief end
  EXPECT_EQ(types, (std::array<int, 8>{9, 9, 10, 11, 12, 9, 9, 10}));
  DraAssignShortWindows(11, 4, ch, 8, types);
  EXPECT_EQ(types, (std::array<int, 8>{11, 12, 10, 11, 12, 9, 9, 10}));
}

// More neighbours, worked from the rules: a type-12 frame before a type-10 one starts it with 9; a type-6 frame
// before a type-11 one starts it with 11 and makes the next block 12; a cluster from block 6 turns the block before
// it into 10, and the 12 that follows it, being the last block of a type-10 frame, into 11.
TEST(DraWindows, ShortTypesAfterEachKindOfPredecessor) {
  struct Row {
    int frameType, previous, secondCluster;  // the block where a second cluster starts, 0 for one cluster
    std::array<int, 8> types;
  };
  const Row rows[] = {
      {10, 12, 0, {9, 9, 9, 9, 9, 9, 9, 10}},
      {11, 6, 0, {11, 12, 9, 9, 9, 9, 9, 10}},
      {10, 9, 6, {9, 9, 9, 9, 9, 10, 11, 11}},
  };
  for (const Row& row : rows) {
    DraChannel ch{};
    ch.clusters = row.secondCluster > 0 ? 2 : 1;
    ch.clusterStart = {0, 128 * row.secondCluster, 0, 0};
    std::array<int, 8> types;
    DraAssignShortWindows(row.frameType, row.previous, ch, 8, types);
    EXPECT_EQ(types, row.types) << row.frameType << " after " << row.previous;
  }
}

// Each window type's shape on a constant input, against the table of shapes: rising and falling sine slopes of
// 1024, 128 or 32 entries, zeros, and the positions not named left as they were. Q15 slopes within a unit, so
// each product is within 2^-15 of the input and the truncation of its two steps.
TEST(DraWindows, EveryTypeHasTheShapeOfItsTable) {
  enum Kind { kRise, kFall, kZero };
  struct Piece {
    int from, to;
    Kind kind;
  };
  const std::vector<Piece> shapes[13] = {
      {{0, 1024, kRise}, {1024, 2048, kFall}},
      {{0, 1024, kRise}, {1472, 1600, kFall}, {1600, 2048, kZero}},
      {{0, 448, kZero}, {448, 576, kRise}, {1024, 2048, kFall}},
      {{0, 448, kZero}, {448, 576, kRise}, {1472, 1600, kFall}, {1600, 2048, kZero}},
      {{0, 1024, kRise}, {1520, 1552, kFall}, {1552, 2048, kZero}},
      {{0, 496, kZero}, {496, 528, kRise}, {1024, 2048, kFall}},
      {{0, 496, kZero}, {496, 528, kRise}, {1520, 1552, kFall}, {1552, 2048, kZero}},
      {{0, 448, kZero}, {448, 576, kRise}, {1520, 1552, kFall}, {1552, 2048, kZero}},
      {{0, 496, kZero}, {496, 528, kRise}, {1472, 1600, kFall}, {1600, 2048, kZero}},
      {{0, 128, kRise}, {128, 256, kFall}},
      {{0, 128, kRise}, {176, 208, kFall}, {208, 256, kZero}},
      {{0, 48, kZero}, {48, 80, kRise}, {176, 208, kFall}, {208, 256, kZero}},
      {{0, 48, kZero}, {48, 80, kRise}, {128, 256, kFall}},
  };
  constexpr int32_t kInput = 1 << 20;
  for (int type = 0; type < 13; ++type) {
    const int n = type < 9 ? 2048 : 256;
    std::vector<double> want(size_t(n), kInput);
    for (const Piece& piece : shapes[type]) {
      const int length = piece.to - piece.from;
      for (int i = 0, at = piece.from; i < length; ++i, ++at) {
        const int k = piece.kind == kRise ? i : length - 1 - i;
        want[size_t(at)] = piece.kind == kZero ? 0 : kInput * std::sin(M_PI * (k + 0.5) / (2 * length));
      }
    }
    std::vector<int32_t> y(size_t(n), kInput);
    DraApplyWindow(type, y.data());
    for (int i = 0; i < n; ++i) ASSERT_NEAR(y[size_t(i)], want[size_t(i)], 40) << "type " << type << ", " << i;
  }
}

TEST(DraHuffman, ShortLastCodeAtTheEndReadsAsIfZerosFollowed) {
  // Three bits left, 101: the cluster-length code (3 bits) needs a 4-bit look-up.
  const uint8_t data[1] = {0x05};
  BitReader r;
  BitReaderInit(r, data, 1);
  BitReaderSkip(r, 5);
  EXPECT_EQ(DraHuffDecode(Synthetic().clusterLength, r), 5);
  EXPECT_EQ(r.bitsLeft, 0);
}

TEST(DraFrames, LongMonoFrameMatchesDoublePrecision) {
  // 18 bands at 8 kHz: the first 28 bins (two bands) coded with value 3, step index 70 (mantissa 1, shift 8).
  const auto frame = Frame(0, 1, 0, false, false, 0, [](BitWriter& w) { LongChannel(w, 7, 3, 70, 2); });
  Dra dra(frame);
  ASSERT_EQ(dra.opened, S_OK);
  std::vector<int16_t> first, second;
  uint32_t used, flags;
  ASSERT_EQ(dra.Decode(frame, first, used, flags), S_OK);
  EXPECT_EQ(used, frame.size());
  EXPECT_EQ(flags, 0u);
  ASSERT_EQ(dra.Decode(frame, second, used, flags), S_OK);
  // The second frame's first half is the overlap of the first plus its own rise: window x transform / 32.
  std::vector<double> spectrum(1024, 0.0);
  for (int k = 0; k < 28; ++k) spectrum[k] = 3 * 16384.0 * 16 / std::pow(2.0, 8 - 1);
  double peak = 0;
  const std::vector<double> y = Imdct(spectrum);
  double worst = 0;
  for (int k = 0; k < 1024; ++k) {
    const double rise = std::sin(M_PI * (k + 0.5) / 2048), fall = std::sin(M_PI * (1023 - k + 0.5) / 2048);
    const double expected = (y[k] * rise + y[1024 + k] * fall) / 32;
    worst = std::max(worst, std::abs(second[2 * k] - expected));
    peak = std::max(peak, std::abs(expected));
    ASSERT_EQ(second[2 * k], second[2 * k + 1]);  // mono to both channels
  }
  // Products of Q15 coefficients that keep 31 bits: within a thousandth of the peak.
  EXPECT_LT(worst, 1 + peak / 1000) << peak;
  EXPECT_GT(peak, 1000.0);
}

// Step sizes across the edges of the shift groups: each (step, index) pair gives every coded bin the value 768
// (index x mantissa x 16 >> (shift - 1), mantissa 1.0 for steps 0..6, 10 and 55, 1.5 for 7..9; shift 22 for
// steps 0..2, 21 for 3..9, 20 for 10 and 11 for 55), so each rebuilds the frame of step 55 and index 3 bit for bit.
TEST(DraFrames, StepSizesAtTheEdgesOfTheirShiftGroups) {
  const auto frame = Frame(0, 1, 0, false, false, 0, [](BitWriter& w) { LongChannel(w, 7, 3, 70, 2); });
  DraFrameHeader header;
  std::array<std::array<int32_t, kBins>, 2> indices;
  ASSERT_NO_FATAL_FAILURE(ParseFrame(frame, header, indices));
  auto work = std::make_unique<DraWork>();
  auto rebuild = [&](int step, int32_t index) {
    DraFrameHeader h = header;
    h.channel[0].stepIndex[0][0] = h.channel[0].stepIndex[0][1] = step;
    std::array<std::array<int32_t, kBins>, 2> q{};
    std::fill(q[0].begin(), q[0].begin() + 28, index);
    auto history = std::make_unique<DraHistory>();
    std::vector<int16_t> out(2 * kBins);
    DraReconstruct(h, q, *history, *work, out.data());
    return std::pair{out, history->overlap[0]};
  };
  const auto reference = rebuild(55, 3);
  ASSERT_GT(*std::max_element(reference.second.begin(), reference.second.end()), 1000);
  for (auto [step, index] : {std::pair{0, 6144}, {2, 6144}, {3, 3072}, {6, 3072}, {7, 2048}, {9, 2048}, {10, 1536}}) {
    const auto rebuilt = rebuild(step, index);
    EXPECT_EQ(rebuilt.first, reference.first) << step;
    EXPECT_EQ(rebuilt.second, reference.second) << step;
  }
  // The first step of every shift group from 10 on, 10 + 5 j, has mantissa 1.0 and shift 20 - j, down to the
  // shift 1 that leaves the value as it is (step 105) and the shift 0 that shifts it left (step 110): index
  // 2^(13 - j) makes each bin 2^12, as at step 70 (shift 8) with index 2, and index 2^(20 - j) makes it 2^19, as
  // with index 256 (the products index x mantissa x 16 staying within 32 bits).
  const auto small = rebuild(70, 2), large = rebuild(70, 256);
  for (int j = 0; j <= 20; ++j) {
    for (const auto& [bits, expected] : {std::pair{13, &small}, {20, &large}}) {
      if (j > bits || bits - j > 12) continue;
      const auto rebuilt = rebuild(10 + 5 * j, 1 << (bits - j));
      EXPECT_EQ(rebuilt.first, expected->first) << 10 + 5 * j;
      EXPECT_EQ(rebuilt.second, expected->second) << 10 + 5 * j;
    }
  }
}

// Joint intensity, then sum/difference, rebuild the two channels: each comes out bit for bit as a mono frame of
// its own spectrum (at step index 70 a bin is its index x 2048 exactly, and a joint step of 57 is a gain of 1).
TEST(DraFrames, StereoToolsRebuildEachChannelsSpectrum) {
  // 28 bins at 8 kHz: band 0 (26 bins) and band 1 (2), left 3 and right 2 everywhere. With joint intensity from
  // band 1, sum/difference covers band 0 alone and the right channel's band 1 comes from the left; without it,
  // sum/difference covers both bands.
  struct Row {
    bool joint;
    int left[2], right[2];
  };
  for (const Row row : {Row{true, {5, 3}, {1, 3}}, Row{false, {5, 5}, {1, 1}}}) {
    const auto stereo = Frame(0, 2, 0, true, row.joint, 1, [&row](BitWriter& w) {
      w.Put(0, 4);  // window type 0, which the second channel shares
      LongValues(w, std::vector<int>(28, 3), 70, 2);
      LongValues(w, std::vector<int>(28, 2), 70, 2);
      w.Put(0, 1), w.Put(1, 1);  // sum/difference flags: band 0 on
      if (row.joint) {
        w.Put(0, 7);  // band 1's joint-intensity step: 57 + 0
      } else {
        w.Put(1, 1);  // band 1 on
      }
    });
    auto mono = [](int band0, int band1) {
      std::vector<int> values(26, band0);
      values.push_back(band1), values.push_back(band1);
      return Frame(0, 1, 0, false, false, 0, [values](BitWriter& w) { w.Put(0, 4), LongValues(w, values, 70, 2); });
    };
    const std::vector<uint8_t> expected[2] = {mono(row.left[0], row.left[1]), mono(row.right[0], row.right[1])};
    auto second = [](const std::vector<uint8_t>& frame) {
      Dra dra(frame);
      std::vector<int16_t> out;
      uint32_t used, flags;
      EXPECT_EQ(dra.Decode(frame, out, used, flags), S_OK);
      EXPECT_EQ(dra.Decode(frame, out, used, flags), S_OK);
      return out;
    };
    const std::vector<int16_t> both = second(stereo);
    for (int c = 0; c < 2; ++c) {
      const std::vector<int16_t> alone = second(expected[c]);
      bool audible = false;
      for (int k = 0; k < 1024; ++k) {
        ASSERT_EQ(both[2 * k + c], alone[2 * k]) << row.joint << " " << c << " " << k;
        audible |= alone[2 * k] != 0;
      }
      EXPECT_TRUE(audible) << c;
    }
  }
}

// A transient frame: eight short blocks coded interleaved within their cluster, each through its own 256-point
// transform and window, laid end to end from sample 448. A silent long frame of type 1 before it gives the
// blocks the types 9 (x 7) and 10; a silent frame after it brings out the second half.
TEST(DraFrames, TransientFrameMatchesDoublePrecision) {
  auto silent = [](int type) {
    return Frame(0, 1, 0, false, false, 0, [type](BitWriter& w) { w.Put(uint32_t(type), 4), w.Put(0, 5); });
  };
  auto value = [](int position) { return position % 8 - 3 + (position / 8) % 2; };  // block, then bin
  const auto transient = Frame(0, 1, 0, false, false, 0, [&](BitWriter& w) {
    w.Put(10, 4);  // window type 10
    w.Put(0, 2);   // one cluster of all eight blocks
    w.Put(1, 5);   // one segment
    w.Put(15, 5);  // of 16 x 4 bins: 8 a block
    w.Put(5, 4);   // codebook 5
    for (int p = 0; p < 64; ++p) w.Put(uint32_t(value(p) + 15), 5);
    w.Put(70, 7), w.Put(0, 7);  // two bands of 4 bins, step index 70
  });
  const auto before = silent(1), after = silent(2);
  Dra dra(before);
  ASSERT_EQ(dra.opened, S_OK);
  std::vector<int16_t> out[3];
  uint32_t used, flags;
  for (int f = 0; f < 3; ++f)
    ASSERT_EQ(dra.Decode(f == 1 ? transient : f == 0 ? before : after, out[f], used, flags), S_OK);

  std::vector<double> y(2048, 0.0);
  for (int b = 0; b < 8; ++b) {
    std::vector<double> spectrum(128, 0.0);
    for (int j = 0; j < 8; ++j) spectrum[j] = value(b + 8 * j) * 2048.0;
    const std::vector<double> block = Imdct(spectrum);
    auto slope = [](int k, int length) { return std::sin(M_PI * (k + 0.5) / (2 * length)); };
    for (int k = 0; k < 256; ++k) {
      double window = k < 128 ? slope(k, 128) : slope(255 - k, 128);                        // type 9
      if (b == 7 && k >= 128) window = k < 176 ? 1.0 : k < 208 ? slope(207 - k, 32) : 0.0;  // type 10
      y[448 + 128 * b + k] += block[k] * window;
    }
  }
  double worst = 0, peak = 0;
  for (int k = 0; k < 2048; ++k) {
    const int16_t sample = out[1 + k / 1024][2 * (k % 1024)];
    worst = std::max(worst, std::abs(sample - y[k] / 32));
    peak = std::max(peak, std::abs(y[k] / 32));
  }
  EXPECT_LT(worst, 1 + peak / 1000) << peak;
  EXPECT_GT(peak, 1000.0);
}

// A transient mono channel written field by field with the synthetic codes (fixed lengths: 3-bit cluster lengths,
// 5-bit segment lengths with the escape 31, 5-bit codebook deltas, 4-bit escape widths, 7-bit steps), and what the
// parse must make of it: three clusters of 2, 3 and 3 blocks; segment lengths with an escape; codebook deltas of
// +8, +1, -7, -1 and -8; 5-bit fields in codebook 2; escapes in two segments, the second escape width wrapping
// from the first (3 + 13 = 0 modulo 16); band counts that round a remainder up; step indices that wrap to exactly
// 0 and carry from one cluster into the next.
TEST(DraSyntax, TransientChannelFieldByField) {
  const auto frame = Frame(0, 1, 0, false, false, 0, [](BitWriter& w) {
    w.Put(9, 4);                // window type 9
    w.Put(2, 2);                // three clusters
    w.Put(1, 3), w.Put(2, 3);   // of 2 and 3 blocks; the last has the other 3
    w.Put(4, 5);                // cluster 0: four segments
    w.Put(31, 5), w.Put(0, 5);  // 31 + 0 + 1 = 32 units
    w.Put(0, 5), w.Put(0, 5), w.Put(0, 5);
    w.Put(3, 5);  // cluster 1: three segments of 1, 1 and 17 units
    w.Put(0, 5), w.Put(0, 5), w.Put(16, 5);
    w.Put(0, 5);                                                         // cluster 2: none
    w.Put(0, 4), w.Put(16, 5), w.Put(9, 5);                              // codebooks 0, 8, 9,
    w.Put(2, 5);                                                         // 2;
    w.Put(9, 4), w.Put(8, 5), w.Put(1, 5);                               // 9, 8, 0
    for (int symbol : {132, 124, 127, 255}) w.Put(uint32_t(symbol), 8);  // codebook 8: 5, -3, 0, 128
    for (int symbol : {255, 7, 0, 255}) w.Put(uint32_t(symbol), 8);      // codebook 9, two escapes
    w.Put(3, 4);                                                         // escape width 0 + 3: 4-bit high parts
    w.Put(2, 4), w.Put(10, 8);                                           // 255 x 3 + 10
    w.Put(0, 4), w.Put(0, 8);                                            // 255 x 1 + 0
    w.Put(1, 1), w.Put(0, 1), w.Put(1, 1);                               // signs: 0 is negative
    w.Put(5 | 0 << 5, 10), w.Put(22 | 2 << 5, 10);                       // codebook 2: 3, -2, 20, 0
    for (int symbol : {255, 255, 1, 0}) w.Put(uint32_t(symbol), 8);      // cluster 1, codebook 9
    w.Put(13, 4);                                                        // escape width 3 + 13 = 16: 0
    w.Put(1, 1), w.Put(4, 8);                                            // 255 x 2 + 4
    w.Put(0, 1), w.Put(255, 8);                                          // 255 x 1 + 255
    w.Put(1, 1), w.Put(0, 1), w.Put(1, 1);
    for (int symbol : {127, 128, 0, 129}) w.Put(uint32_t(symbol), 8);  // codebook 8: 0, 1, -127, 2
    w.Put(100, 7), w.Put(16, 7);                                       // steps of cluster 0: 100, 116 = 0,
    for (int band = 2; band < 12; ++band) w.Put(0, 7);
    w.Put(50, 7);  // and 50 for its thirteenth band;
    w.Put(10, 7);  // cluster 1 goes on from 50
    for (int band = 1; band < 7; ++band) w.Put(0, 7);
  });
  DraFrameHeader header;
  std::array<std::array<int32_t, kBins>, 2> indices;
  ASSERT_NO_FATAL_FAILURE(ParseFrame(frame, header, indices));
  const DraChannel& ch = header.channel[0];
  EXPECT_FALSE(ch.isLong);
  ASSERT_EQ(ch.clusters, 3);
  EXPECT_EQ(ch.clusterLength, (std::array<int, 4>{2, 3, 3, 0}));
  EXPECT_EQ(ch.clusterStart, (std::array<int, 4>{0, 256, 640, 0}));
  EXPECT_EQ(ch.segments, (std::array<int, 4>{4, 3, 0, 0}));
  const std::vector<int> ends0(ch.segmentEnd[0].begin(), ch.segmentEnd[0].begin() + 4);
  const std::vector<int> ends1(ch.segmentEnd[1].begin(), ch.segmentEnd[1].begin() + 3);
  EXPECT_EQ(ends0, (std::vector<int>{32, 33, 34, 35}));
  EXPECT_EQ(ends1, (std::vector<int>{1, 2, 19}));
  const std::vector<int> books0(ch.codebook[0].begin(), ch.codebook[0].begin() + 4);
  const std::vector<int> books1(ch.codebook[1].begin(), ch.codebook[1].begin() + 3);
  EXPECT_EQ(books0, (std::vector<int>{0, 8, 9, 2}));
  EXPECT_EQ(books1, (std::vector<int>{9, 8, 0}));
  // 140 bins over 2 blocks: 70 a block, 13 bands (67 bins < 70 <= 79); 76 over 3: 25 and one more, 7 bands.
  EXPECT_EQ(ch.bands, (std::array<int, 4>{13, 7, 0, 0}));
  for (int band = 0; band < 13; ++band) EXPECT_EQ(ch.stepIndex[0][band], band == 0 ? 100 : band == 12 ? 50 : 0) << band;
  for (int band = 0; band < 7; ++band) EXPECT_EQ(ch.stepIndex[1][band], 60) << band;
  std::array<int32_t, kBins> want{};
  const std::pair<int, int32_t> coded[] = {{128, 5},  {129, -3}, {130, 0},   {131, 128},  {132, 775},
                                           {133, -7}, {134, 0},  {135, 255}, {136, 3},    {137, -2},
                                           {138, 20}, {139, 0},  {256, 514}, {257, -510}, {258, 1},
                                           {259, 0},  {260, 0},  {261, 1},   {262, -127}, {263, 2}};
  for (auto [bin, value] : coded) want[size_t(bin)] = value;
  EXPECT_EQ(indices[0], want);
}

// The long header: a 13-bit frame length, 6 bits of normal channels and 2 of low-frequency ones, and no stereo
// flags after the auxiliary-data bit, whatever the channel count.
TEST(DraSyntax, LongHeaderFields) {
  BitWriter w;
  w.Put(0x7FFF, 16), w.Put(1, 1), w.Put(4097, 13), w.Put(3, 2), w.Put(8, 4);
  w.Put(1, 6), w.Put(0, 2);  // two normal channels
  w.Put(1, 1);               // auxiliary data
  w.Put(0xFFFF, 16);
  BitReader r;
  BitReaderInit(r, w.bytes.data(), uint32_t(w.bytes.size()));
  DraFrameHeader header;
  ASSERT_EQ(DraParseHeader(r, header), S_OK);
  EXPECT_EQ(header.frameWords, 4097u);
  EXPECT_EQ(header.shortBlocks, 8);
  EXPECT_EQ(header.rateIndex, 8);
  EXPECT_EQ(header.normalChannels, 2);
  EXPECT_EQ(header.lfeChannels, 0);
  EXPECT_TRUE(header.auxData);
  EXPECT_FALSE(header.sumDiff || header.jointIntensity);
  EXPECT_EQ(header.jicStartBand, 0);
  EXPECT_EQ(BitReaderBitsUsed(r), 45u);
}

// A frame leaves its channel's window type for the next: a long frame its own type, a transient one the type of
// its last block (10 at the end of a type-10 frame after a type-9 one; 9 at the end of a type-12 frame after a
// type-6 one, which starts with 11 and 12).
TEST(DraFrames, EachFrameLeavesTheTypeOfItsLastBlock) {
  auto work = std::make_unique<DraWork>();
  for (auto [type, previous, left] : {std::tuple{5, 12, 5}, {10, 9, 10}, {12, 6, 9}}) {
    DraFrameHeader header{};
    header.shortBlocks = 8;
    header.normalChannels = 1;
    DraChannel& ch = header.channel[0];
    ch.windowType = type, ch.isLong = type < 9, ch.clusters = 1;
    ch.clusterLength[0] = type < 9 ? 1 : 8;
    std::array<std::array<int32_t, kBins>, 2> q{};
    auto history = std::make_unique<DraHistory>();
    history->previousWindow[0] = uint8_t(previous);
    std::vector<int16_t> out(2 * kBins);
    DraReconstruct(header, q, *history, *work, out.data());
    EXPECT_EQ(history->previousWindow[0], left) << type;
  }
}

TEST(DraFrames, LowFrequencyChannelIsPassedOverNotTakenForFill) {
  // One normal and one low-frequency channel: the second's data follows the first's directly.
  const auto plain = Frame(0, 1, 0, false, false, 0, [](BitWriter& w) { LongChannel(w, 2, 1, 30, 1); });
  const auto withLfe = Frame(0, 1, 1, false, false, 0, [](BitWriter& w) {
    LongChannel(w, 2, 1, 30, 1);
    w.Put(0x12345, 20);  // the low-frequency channel's bits
  });
  Dra a(plain), b(withLfe);
  std::vector<int16_t> outA, outB;
  uint32_t used, flags;
  ASSERT_EQ(a.Decode(plain, outA, used, flags), S_OK);
  ASSERT_EQ(b.Decode(withLfe, outB, used, flags), S_OK);
  EXPECT_EQ(used, withLfe.size());
  EXPECT_EQ(outA, outB);
}

TEST(DraFrames, BadLayoutsAreBadData) {
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
  };
  const Case cases[] = {
      {"a last cluster of no blocks", Frame(0, 1, 0, false, false, 0,
                                            [](BitWriter& w) {
                                              w.Put(9, 4), w.Put(1, 2);  // short, two clusters
                                              w.Put(7, 3);               // the first takes all eight blocks
                                            })},
      {"fill bits that are not all ones",
       [] {
         auto f = Frame(0, 1, 0, false, false, 0, [](BitWriter& w) { LongChannel(w, 2, 1, 30, 1); });
         f[f.size() - 1] &= 0xFE;
         return f;
       }()},
      {"a codebook past 9", Frame(0, 1, 0, false, false, 0,
                                  [](BitWriter& w) {
                                    w.Put(0, 4), w.Put(2, 5), w.Put(0, 6), w.Put(0, 6);
                                    w.Put(9, 4), w.Put(16, 5);  // 9 + 8
                                  })},
  };
  for (const Case& c : cases) {
    Dra dra(c.frame);
    std::vector<int16_t> out;
    uint32_t used, flags;
    EXPECT_EQ(dra.Decode(c.frame, out, used, flags), CodecErrBadData) << c.what;
    EXPECT_GT(used, 0u) << c.what;  // what was read is passed over, so the next call moves on
  }
  // A transient frame of four short blocks.
  BitWriter four;
  four.Put(0x7FFF, 16), four.Put(0, 1), four.Put(2, 10), four.Put(2, 2), four.Put(0, 4), four.Put(0, 3);
  four.Put(0, 1), four.Put(0, 1), four.Put(9, 4), four.Put(0, 22);
  Dra transient(four.bytes);
  std::vector<int16_t> fourOut;
  uint32_t fourUsed, fourFlags;
  EXPECT_EQ(transient.Decode(four.bytes, fourOut, fourUsed, fourFlags), CodecErrBadData);
  // A frame whose length in words is below what its body takes.
  auto shortFrame = Frame(0, 1, 0, false, false, 0, [](BitWriter& w) { LongChannel(w, 8, 1, 30, 2); });
  shortFrame[2] &= 0x80, shortFrame[3] = 0x40;  // frameWords 1
  Dra dra(shortFrame);
  std::vector<int16_t> out;
  uint32_t used, flags;
  EXPECT_EQ(dra.Decode(shortFrame, out, used, flags), CodecErrBadData);
}

TEST(DraFrames, EscapesEndWithTheInput) {
  // Segment lengths that are escapes to the end of the data.
  BitWriter w;
  w.Put(0x7FFF, 16), w.Put(0, 1), w.Put(100, 10), w.Put(3, 2), w.Put(0, 4), w.Put(0, 3), w.Put(0, 1), w.Put(0, 1);
  w.Put(0, 4), w.Put(1, 5);
  for (int i = 0; i < 64; ++i) w.Put(63, 6);
  Dra dra(w.bytes);
  std::vector<int16_t> out;
  uint32_t used, flags;
  EXPECT_EQ(dra.Decode(w.bytes, out, used, flags), CodecErrNeedInput);
  EXPECT_EQ(used, 0u);
}

TEST(DraFrames, EscapedIndicesKeepTheirHighBitsAndSaturate) {
  const auto frame = Frame(0, 1, 0, false, false, 0, [](BitWriter& w) {
    w.Put(0, 4), w.Put(1, 5), w.Put(0, 6), w.Put(9, 4);  // 4 bins in codebook 9
    w.Put(255, 8), w.Put(0, 8), w.Put(0, 8), w.Put(0, 8);
    w.Put(15, 4);  // escape width 15: 16 more bits
    w.Put(0xFFFF, 16), w.Put(7, 8);
    w.Put(1, 1);    // positive
    w.Put(115, 7);  // the largest step
  });
  DraFrameHeader header;
  std::array<std::array<int32_t, kBins>, 2> indices;
  ASSERT_NO_FATAL_FAILURE(ParseFrame(frame, header, indices));
  EXPECT_EQ(indices[0][0], 255 * 65536 + 7);
  Dra dra(frame);
  std::vector<int16_t> out;
  uint32_t used, flags;
  ASSERT_EQ(dra.Decode(frame, out, used, flags), S_OK);  // the scaled value saturates instead of overflowing
}

TEST(DraFrames, JointIntensityFromBeyondTheBandsStaysInside) {
  for (int jic : {2, 32}) {
    const auto frame = Frame(0, 2, 0, true, true, jic, [](BitWriter& w) {
      LongChannel(w, 8, 2, 30, 2);            // first channel: 32 bins, 2 bands
      w.Put(1, 5), w.Put(0, 6), w.Put(5, 4);  // second: one segment of 4 bins in codebook 5
      for (int i = 0; i < 4; ++i) w.Put(16, 5);
      w.Put(30, 7);                           // its one band's step
      w.Put(0, 1), w.Put(1, 1), w.Put(0, 1);  // sum/difference flags of both bands: the first on
      // No joint-intensity step: the first band of joint intensity lies at or past the first channel's two.
    });
    Dra dra(frame);
    std::vector<int16_t> out;
    uint32_t used, flags;
    EXPECT_EQ(dra.Decode(frame, out, used, flags), S_OK) << jic;
  }
  // At the highest rate the width table has 18 bands: a first joint band of 32 lies past its end, and past the
  // end of the table of every rate (a sanitised build sees a read there). Nothing is rebuilt by joint intensity,
  // so the frame decodes as the same frame without it.
  const auto body = [](bool shared) {
    return [shared](BitWriter& w) {
      LongChannel(w, 8, 2, 30, 8);         // first channel: 32 bins, 8 bands
      if (!shared) w.Put(0, 4);            // without joint coding the second channel has a window of its own
      LongValues(w, {1, 1, 1, 1}, 30, 1);  // second: 4 bins, 1 band
    };
  };
  const auto joint = Frame(12, 2, 0, false, true, 32, body(true), 1);
  const auto plain = Frame(12, 2, 0, false, false, 0, body(false), 1);
  Dra withJoint(joint), without(plain);
  std::vector<int16_t> a, b;
  uint32_t used, flags;
  ASSERT_EQ(withJoint.Decode(joint, a, used, flags), S_OK);
  ASSERT_EQ(without.Decode(plain, b, used, flags), S_OK);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](int16_t v) { return v != 0; }));
}

TEST(DraOps, HeadersSkipsAndFormatChanges) {
  const auto mono = Frame(0, 1, 0, false, false, 0, [](BitWriter& w) { LongChannel(w, 2, 1, 30, 1); });
  const auto stereo = Frame(3, 2, 0, false, false, 0, [](BitWriter& w) {
    LongChannel(w, 2, 1, 50, 1);
    LongChannel(w, 2, -1, 50, 1);
  });
  Dra dra(mono);
  std::vector<int16_t> out;
  uint32_t used, flags;
  EXPECT_EQ(dra.Decode(std::vector<uint8_t>(40, 0x55), out, used, flags), CodecErrNeedInput);  // no sync
  EXPECT_EQ(used, 0u);
  // A call without input: DRA holds no frame back, so it asks for more and fails nothing.
  const uint8_t none = 0;
  uint32_t written = 9;
  EXPECT_EQ(kDraDecOps.decode(dra.handle, nullptr, &none, 0, &used, reinterpret_cast<uint8_t*>(out.data()), 4096,
                              &written, 0, &flags),
            CodecErrNeedInput);
  EXPECT_EQ(used + written, 0u);
  ASSERT_EQ(dra.Decode(stereo, out, used, flags), S_OK);
  EXPECT_EQ(flags, uint32_t(CodecFlagFormatChanged));
  bool differ = false;
  for (int k = 0; k < 1024; ++k) differ |= out[2 * k] != out[2 * k + 1];
  EXPECT_TRUE(differ);
  BitWriter w;  // rate index 13
  w.Put(0x7FFF, 16), w.Put(0, 1), w.Put(4, 10), w.Put(3, 2), w.Put(13, 4), w.Put(0, 8);
  EXPECT_EQ(dra.Decode(w.bytes, out, used, flags), CodecErrBadData);
  EXPECT_EQ(used, 5u);  // the header's first 33 bits are passed over
  BitWriter three;
  three.Put(0x7FFF, 16), three.Put(1, 1), three.Put(4, 13), three.Put(3, 2), three.Put(0, 4), three.Put(2, 6),
      three.Put(0, 2), three.Put(0, 20);
  EXPECT_EQ(dra.Decode(three.bytes, out, used, flags), S_OK);  // skipped: only its 44 header bits are used
  EXPECT_EQ(used, 6u);
}

// Reset forgets the overlap and the last window type: a transient frame after it decodes as it does after Open.
// (After the type-1 frame the blocks would start with 9; after Reset or Open they all take the frame's type 10.)
TEST(DraOps, ResetForgetsTheOverlapAndTheWindow) {
  const auto loud = Frame(0, 1, 0, false, false, 0, [](BitWriter& w) {
    w.Put(1, 4);  // window type 1
    LongValues(w, std::vector<int>(28, 9), 70, 2);
  });
  const auto transient = Frame(0, 1, 0, false, false, 0, [](BitWriter& w) {
    w.Put(10, 4), w.Put(0, 2);  // type 10, one cluster
    w.Put(1, 5), w.Put(7, 5);   // one segment of 32 bins, 4 a block
    w.Put(5, 4);                // codebook 5
    for (int p = 0; p < 32; ++p) w.Put(uint32_t(p % 5 - 2 + 15), 5);
    w.Put(70, 7);  // one band
  });
  std::vector<int16_t> fresh, again;
  uint32_t used, flags;
  {
    Dra dra(transient);
    ASSERT_EQ(dra.Decode(transient, fresh, used, flags), S_OK);
  }
  Dra dra(loud);
  ASSERT_EQ(dra.Decode(loud, again, used, flags), S_OK);
  ASSERT_EQ(kDraDecOps.reset(dra.handle, 0), S_OK);
  ASSERT_EQ(dra.Decode(transient, again, used, flags), S_OK);
  EXPECT_EQ(again, fresh);
  EXPECT_TRUE(std::any_of(fresh.begin(), fresh.end(), [](int16_t v) { return v != 0; }));
}

TEST(DraOps, ProbeCountsConsistentFrames) {
  const auto frame = Frame(7, 1, 0, false, false, 0, [](BitWriter& w) { LongChannel(w, 2, 1, 30, 1); });
  std::vector<uint8_t> three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), frame.begin(), frame.end());
  for (const DraHuffmanTables* tables : {&Synthetic(), static_cast<const DraHuffmanTables*>(nullptr)}) {
    Dra dra(frame, tables);
    ASSERT_EQ(dra.opened, S_OK);
    StreamDescription description{};
    uint32_t score = 0;
    ASSERT_EQ(kDraDecOps.probe(dra.handle, three.data(), uint32_t(three.size()), 0, u".dra", 0, &score, &description),
              S_OK);
    EXPECT_EQ(score, 0x3FFFFu);
    EXPECT_EQ(description.sampleRate, 44100u);
    EXPECT_STREQ(description.formatText, "1@44.100000KHz");
    ASSERT_EQ(kDraDecOps.probe(dra.handle, frame.data(), uint32_t(frame.size()), 2, nullptr, 0, &score, &description),
              S_OK);
    EXPECT_EQ(score, 0x13FFFu);
    ASSERT_EQ(kDraDecOps.probe(dra.handle, frame.data(), 10, 0, nullptr, 0, &score, &description), S_OK);
    EXPECT_EQ(score, 0u);  // a frame cut short
  }
}

// Frames count beyond the first only when they match the format that the decoder last decoded (here 44.1 kHz mono):
// three 8 kHz stereo frames score as one, and the description gives the format of the frames probed.
TEST(DraOps, ProbeCountsOnlyFramesOfTheDecodersFormat) {
  const auto mono = Frame(7, 1, 0, false, false, 0, [](BitWriter& w) { LongChannel(w, 2, 1, 30, 1); });
  const auto stereo = Frame(0, 2, 0, false, false, 0, [](BitWriter& w) {
    LongChannel(w, 2, 1, 50, 1);
    LongChannel(w, 2, -1, 50, 1);
  });
  std::vector<uint8_t> three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), stereo.begin(), stereo.end());
  Dra dra(mono);
  ASSERT_EQ(dra.opened, S_OK);
  StreamDescription description{};
  uint32_t score = 0;
  ASSERT_EQ(kDraDecOps.probe(dra.handle, three.data(), uint32_t(three.size()), 0, nullptr, 0, &score, &description),
            S_OK);
  EXPECT_EQ(score, 0x13FFFu);
  EXPECT_EQ(description.sampleRate, 8000u);
  EXPECT_EQ(description.codedChannels, 2u);
  EXPECT_STREQ(description.formatText, "2@8.000000KHz");
}

TEST(DraOps, WithoutItsTablesTheLibraryAnswersUnsupported) {
  const auto frame = Frame(7, 1, 0, false, false, 0, [](BitWriter& w) { LongChannel(w, 2, 1, 30, 1); });
  const DecoderApi* api = nullptr;
  ASSERT_EQ(GetDllInterface(&IID_DraDecoder, &api), S_OK);
  DecoderHandle* handle = nullptr;
  ASSERT_EQ(api->DecoderCreate(&handle, nullptr, nullptr, frame.data(), uint32_t(frame.size())), S_OK);
  StreamDescription description{};
  uint32_t size = 0;
  EXPECT_EQ(api->DecoderGetParam(handle, CodecParamStreamDescription, &description, sizeof description, &size), S_OK);
  EXPECT_EQ(description.sampleRate, 44100u);
  std::vector<uint8_t> out(4096, 0xAA);
  uint32_t used = 9, written = 9, flags = 9;
  EXPECT_EQ(api->DecoderDecode(handle, nullptr, frame.data(), uint32_t(frame.size()), &used, out.data(), 4096, &written,
                               0, &flags),
            CodecErrUnsupported);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(out[0], 0xAA);  // no invented audio
  api->DecoderRelease(handle);
}

}  // namespace
}  // namespace zkaudec::dra
