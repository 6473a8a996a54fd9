// The bit-sliced decoder's fixed models: cumulative frequency tables of the side information, the coding-band
// types, the offsets of the spectral probabilities and the quad contexts. The spectral probabilities themselves
// are not among them (spectral_tables.h).
#pragma once

#include <array>
#include <cstdint>

namespace zkaudec::bsac {

// A cumulative table: for symbols 0, 1, 2, ... the lower bound of the symbol's share of 16384, descending to 0.
struct BsacDecCumulativeTable {
  // Not owned: the array must outlive the table, which the namespace-scope arrays below do.
  const uint16_t* bounds;
  // Counts the closing 0 too: it is the last symbol's lower bound, not a terminator.
  uint16_t symbols;
};

// Two equal shares of 8192, so the flag costs exactly one bit.
inline constexpr uint16_t kNoiseFlagBounds[] = {8192, 0};
// Symbol 0 has 16384 - 11469 = 4915 parts, about 30 %, and symbol 1 the other 11469.
inline constexpr uint16_t kMsBounds[] = {11469, 0};
// Shares of 2458, 9830, 2458 and 1638: each is the bound before it, or 16384 at the start, less
// its own. Symbol 1 is thus the cheapest to code.
inline constexpr uint16_t kStereoBounds[] = {13926, 4096, 1638, 0};
inline constexpr uint16_t kNoiseSameBounds[] = {12288, 8192, 4096, 0};

// 512 equal shares of 32, which amounts to nine plain bits: symbol 0 spans 16352 to 16383, symbol
// 510 starts at 32.
inline constexpr std::array<uint16_t, 512> kFirstNoiseBounds = [] {
  std::array<uint16_t, 512> bounds{};
  // Stops at 510 because the last bound must be 0, which value-initialisation has already put
  // there.
  for (int k = 0; k < 511; ++k) bounds[k] = uint16_t(16352 - 32 * k);
  return bounds;
}();

// Models 0 to 5 have 5, 7, 9, 11, 13 and 15 symbols, one more than the largest cband_si of the
// types that use them, so they cannot produce a value above it.
inline constexpr uint16_t kCband0[] = {16118, 15193, 6930, 4771, 0};
inline constexpr uint16_t kCband1[] = {15697, 13230, 7423, 4023, 2020, 555, 0};
inline constexpr uint16_t kCband2[] = {14919, 10988, 7685, 4918, 3709, 2144, 1504, 1098, 0};
inline constexpr uint16_t kCband3[] = {14014, 10158, 8436, 5961, 5333, 3398, 2771, 2184, 1305, 523, 0};
inline constexpr uint16_t kCband4[] = {14723, 11895, 11011, 7912, 7673, 4871, 4580, 2893, 2380, 1175, 1093, 64, 0};
inline constexpr uint16_t kCband5[] = {12399, 9374, 8022, 6211, 5658, 4141, 3948, 3201,
                                       2802,  1960, 1818, 1108, 1043, 22,   0};
// Has 23 symbols, 0 to 22, yet also serves types whose largest is lower, such as 15. The table
// alone does not keep a decoded value within the type's limit.
inline constexpr uint16_t kCband6[] = {12719, 8193, 5677, 4734, 3845, 3124, 2959, 2657, 2389, 2085, 2013, 1705,
                                       1672,  1371, 1355, 759,  408,  119,  16,   12,   8,    4,    0};
// Shared by coding band 0 of every type, also with 23 symbols, while firstLargest may be as low as
// 6. The limit therefore has to come from the type, not from the model.
inline constexpr uint16_t kCband7[] = {16376, 16368, 16360, 16352, 16343, 16177, 15575, 15305, 12404, 11215, 8987, 5083,
                                       3409,  1539,  1100,  128,   48,    40,    32,    24,    16,    8,     0};

// Symbol 0 holds 16383 of the 16384 parts, so coding it costs next to nothing. The sizes of the
// eight models are 2, 4, 8, 16, 16, 32, 32 and 64 symbols.
inline constexpr uint16_t kScf0[] = {1, 0};
inline constexpr uint16_t kScf1[] = {1874, 973, 333, 0};
inline constexpr uint16_t kScf2[] = {4399, 3559, 2699, 1985, 1146, 570, 212, 0};
inline constexpr uint16_t kScf3[] = {8039, 7263, 6360, 5461, 4629, 3764, 2780, 1858, 1032, 486, 223, 82, 50, 35, 12, 0};
inline constexpr uint16_t kScf4[] = {9487, 8888, 8275, 7659, 6917, 6253, 5599, 4825,
                                     3959, 3073, 2099, 1293, 581,  140,  51,   0};
inline constexpr uint16_t kScf5[] = {2216, 1870, 1593, 1416, 1164, 975, 814, 626, 444, 318, 228, 151, 105, 67, 47, 41,
                                     32,   27,   24,   21,   18,   15,  13,  12,  10,  9,   7,   6,   4,   3,  1,  0};
inline constexpr uint16_t kScf6[] = {3114, 2463, 2057, 1772, 1539, 1341, 1169, 1038, 916, 778, 677,
                                     601,  514,  444,  368,  307,  258,  201,  151,  115, 79,  55,
                                     34,   22,   15,   11,   9,    7,    5,    3,    1,   0};
inline constexpr uint16_t kScf7[] = {
    15198, 14992, 14803, 14460, 14082, 13670, 13223, 12828, 12176, 11506, 10750, 9978, 9188, 8415, 7693, 6852,
    6148,  5530,  4894,  4327,  3675,  3228,  2936,  2593,  2301,  1975,  1717,  1580, 1373, 1270, 1236, 1099,
    910,   738,   669,   566,   549,   498,   463,   429,   412,   377,   360,   343,  326,  309,  291,  274,
    257,   240,   223,   206,   188,   171,   154,   137,   120,   103,   85,    68,   51,   34,   17,   0};

// Takes the array by reference so that N gives the symbol count; a pointer would lose it. The
// count cannot drift from the table when entries are added or removed.
template <std::size_t N>
constexpr BsacDecCumulativeTable Model(const uint16_t (&bounds)[N]) {
  return {bounds, uint16_t(N)};
}

inline constexpr BsacDecCumulativeTable kNoiseFlagModel = Model(kNoiseFlagBounds);
inline constexpr BsacDecCumulativeTable kMsModel = Model(kMsBounds);
inline constexpr BsacDecCumulativeTable kStereoModel = Model(kStereoBounds);
inline constexpr BsacDecCumulativeTable kNoiseSameModel = Model(kNoiseSameBounds);
// Filled in by hand because Model accepts only built-in arrays; the 512 must match the size of
// kFirstNoiseBounds.
inline constexpr BsacDecCumulativeTable kFirstNoiseModel = {kFirstNoiseBounds.data(), 512};
inline constexpr BsacDecCumulativeTable BsacDecCbandModels[8] = {Model(kCband0), Model(kCband1), Model(kCband2),
                                                                 Model(kCband3), Model(kCband4), Model(kCband5),
                                                                 Model(kCband6), Model(kCband7)};
// Eight entries, one for each value of the 3-bit model numbers that the header carries.
inline constexpr BsacDecCumulativeTable BsacDecScfModels[8] = {Model(kScf0), Model(kScf1), Model(kScf2), Model(kScf3),
                                                               Model(kScf4), Model(kScf5), Model(kScf6), Model(kScf7)};
constexpr int kFirstCbandModel = 7;

// Every symbol of every model has a share of at least 1: the decoder's range never collapses.
constexpr bool Descending(const BsacDecCumulativeTable& table) {
  // Starting from the full scale makes the first symbol's share count as well: a first bound of
  // 16384 would leave symbol 0 nothing and is refused.
  int previous = 16384;
  for (int i = 0; i < table.symbols; ++i) {
    if (table.bounds[i] >= previous) return false;
    previous = table.bounds[i];
  }
  // The last bound must be 0 so that the shares fill the whole scale. A table without symbols
  // fails here, as previous is still 16384.
  return previous == 0;
}
static_assert(Descending(kNoiseFlagModel) && Descending(kMsModel) && Descending(kStereoModel) &&
              Descending(kNoiseSameModel) && Descending(kFirstNoiseModel));
// Walks the arrays themselves, so a model added to either one is checked without touching this
// assertion.
static_assert([] {
  for (const BsacDecCumulativeTable& t : BsacDecCbandModels)
    if (!Descending(t)) return false;
  for (const BsacDecCumulativeTable& t : BsacDecScfModels)
    if (!Descending(t)) return false;
  return true;
}());

// A coding-band type (cband_si_type 0 to 31).
struct BsacDecCbandSiType {
  uint8_t firstLargest;  // largest cband_si of coding band 0 (whose model is kFirstCbandModel)
  uint8_t largest;       // largest cband_si of the other coding bands
  uint8_t model;         // their model
  uint8_t estimate;      // estimated side-information bits of each of them
};
// Coding band 0 uses the same model for every type, so its estimate is one constant rather than a
// column of the table.
constexpr int kFirstCbandEstimate = 11;

// Indexed by the 5-bit type from the header, so every value that can be read has a row. Type 12,
// for example, is {12, 12, 4, 8}: cband_si up to 12 in all coding bands, with model 4 and 8 bits
// estimated for those after the first.
inline constexpr BsacDecCbandSiType BsacDecCbandSiTypes[32] = {
    {6, 4, 0, 6},    {6, 6, 1, 5},    {8, 4, 0, 6},    {8, 6, 1, 5},    {8, 8, 2, 6},    {10, 4, 0, 6},
    {10, 6, 1, 5},   {10, 8, 2, 6},   {10, 10, 3, 5},  {12, 4, 0, 6},   {12, 6, 1, 5},   {12, 8, 2, 6},
    {12, 12, 4, 8},  {14, 4, 0, 6},   {14, 6, 1, 5},   {14, 8, 2, 6},   {14, 12, 4, 8},  {14, 14, 5, 9},
    {15, 4, 0, 6},   {15, 6, 1, 5},   {15, 8, 2, 6},   {15, 12, 4, 8},  {15, 15, 6, 10}, {16, 12, 4, 8},
    {16, 16, 6, 10}, {17, 14, 5, 9},  {17, 17, 6, 10}, {18, 18, 6, 10}, {19, 19, 6, 12}, {20, 20, 6, 12},
    {21, 21, 6, 12}, {22, 22, 6, 12},
};

// Bit planes of a coding band whose cband_si is m.
constexpr int PlanesOf(int m) { return m < 15 ? (m + 1) / 2 : m - 7; }

// Offsets into the spectral probabilities by cband_si 1 to 22: entries 0 to 3 for significance by plane
// position, 3 to 7 for refinement (-1: never used).
inline constexpr int16_t BsacDecSpecOffsets[22][8] = {
    {0, -1, -1, -1, -1, -1, -1, -1},          {15, -1, -1, -1, -1, -1, -1, -1},
    {30, 45, -1, -1, 110, -1, -1, -1},        {111, 126, -1, -1, 191, -1, -1, -1},
    {192, 207, 272, -1, 337, 338, -1, -1},    {341, 356, 421, -1, 486, 487, -1, -1},
    {490, 505, 570, 635, 700, 701, 704, -1},  {711, 726, 791, 856, 921, 922, 925, -1},
    {932, 505, 570, 635, 947, 948, 951, 958}, {974, 726, 791, 856, 989, 990, 993, 1000},
    {932, 505, 570, 635, 947, 948, 951, 958}, {974, 726, 791, 856, 989, 990, 993, 1000},
    {932, 505, 570, 635, 947, 948, 951, 958}, {974, 726, 791, 856, 989, 990, 993, 1000},
    {932, 505, 570, 635, 947, 948, 951, 958}, {932, 505, 570, 635, 947, 948, 951, 958},
    {932, 505, 570, 635, 947, 948, 951, 958}, {932, 505, 570, 635, 947, 948, 951, 958},
    {932, 505, 570, 635, 947, 948, 951, 958}, {932, 505, 570, 635, 947, 948, 951, 958},
    {932, 505, 570, 635, 947, 948, 951, 958}, {932, 505, 570, 635, 947, 948, 951, 958},
};

// Context of a quad situation, by (accumulated pattern x 4 + position in the quad) x 8 + current pattern;
// -1 where the situation cannot arise.
inline constexpr std::array<int8_t, 512> BsacDecSpecContext = [] {
  std::array<int8_t, 512> c{};
  // 0 is a real context, so the zeroed array would pass off impossible situations as valid ones.
  for (auto& v : c) v = -1;
  // Ranges include both ends. Index 89 is (2 x 4 + 3) x 8 + 1: accumulated pattern 2, position 3,
  // current pattern 1, context 25. Where only some bits of the current pattern matter, contexts
  // alternate, as in 152 to 155 with 35, 36, 35, 36. Position 0 goes with pattern bit 8 and
  // position 3 with bit 1; a position whose own bit is set has no entry.
  constexpr int16_t kValid[][3] = {
      // first index, last index, context
      {0, 0, 0},      {8, 8, 1},      {9, 9, 2},      {16, 16, 3},    {17, 17, 4},    {18, 18, 5},    {19, 19, 6},
      {24, 24, 7},    {25, 25, 8},    {26, 26, 9},    {27, 27, 10},   {28, 28, 11},   {29, 29, 12},   {30, 30, 13},
      {31, 31, 14},   {32, 32, 15},   {40, 40, 16},   {41, 41, 17},   {48, 48, 18},   {49, 49, 19},   {50, 50, 20},
      {51, 51, 21},   {64, 64, 22},   {72, 72, 23},   {73, 73, 24},   {88, 89, 25},   {90, 91, 26},   {92, 93, 27},
      {94, 95, 28},   {96, 96, 29},   {104, 104, 30}, {105, 105, 31}, {128, 128, 32}, {144, 145, 33}, {146, 147, 34},
      {152, 152, 35}, {153, 153, 36}, {154, 154, 35}, {155, 155, 36}, {156, 156, 37}, {157, 157, 38}, {158, 158, 37},
      {159, 159, 38}, {160, 160, 39}, {176, 177, 40}, {178, 179, 41}, {192, 192, 42}, {216, 219, 43}, {220, 223, 44},
      {224, 224, 45}, {264, 265, 46}, {272, 272, 47}, {273, 273, 48}, {274, 274, 47}, {275, 275, 48}, {280, 280, 49},
      {281, 281, 50}, {282, 282, 51}, {283, 283, 52}, {284, 284, 49}, {285, 285, 50}, {286, 286, 51}, {287, 287, 52},
      {296, 297, 53}, {304, 304, 54}, {305, 305, 55}, {306, 306, 54}, {307, 307, 55}, {328, 329, 56}, {344, 345, 57},
      {346, 347, 58}, {348, 349, 57}, {350, 351, 58}, {360, 361, 59}, {400, 403, 60}, {408, 408, 61}, {409, 409, 62},
      {410, 410, 61}, {411, 411, 62}, {412, 412, 61}, {413, 413, 62}, {414, 414, 61}, {415, 415, 62}, {432, 435, 63},
      {472, 479, 64},
  };
  // Rows must not overlap, since a later one would silently replace the context of an earlier one.
  // The largest context, 64, fits the int8_t.
  for (const auto& row : kValid)
    for (int i = row[0]; i <= row[1]; ++i) c[i] = int8_t(row[2]);
  return c;
}();
static_assert([] {
  int valid = 0;
  for (int8_t v : BsacDecSpecContext) valid += v >= 0;
  // For each position p, 8 of the 16 accumulated patterns leave its bit clear and the current
  // pattern has 2^p values: 8 x (1 + 2 + 4 + 8) = 120. This catches a missing or extra index, but
  // not a wrong context number.
  return valid == 120;
}());

}  // namespace zkaudec::bsac
