// The form of RealAudio Lossless's code tables, which the decoder reads through one record. The library is built
// without the format's numbers (docs/ralf.md says where they plug in): while the record is absent, a Decode
// call answers CodecErrUnsupported; opening, queries and probing work without it.
#pragma once

#include <cstdint>

namespace zkaudec {

// Every code is an array of 16-bit entries: the symbol in the upper 12 bits, the code's length minus 1 in the lower
// 4. A code of N symbols looked up by L bits has 2^L look-up entries, then a binary tree of 2 x N entries: a symbol
// k of N or more names tree node k - N, whose two children (for a next bit of 0 and 1) follow at 2^L + 2 (k - N).
struct RallVlcShape {
  uint32_t symbols;     // N
  uint32_t lookupBits;  // L
  constexpr uint32_t Entries() const { return (1u << lookupBits) + 2 * symbols; }
};

constexpr RallVlcShape kRallFilterParameterShape = {643, 8};  // 1542 entries
constexpr RallVlcShape kRallBiasShape = {255, 8};             // 766
constexpr RallVlcShape kRallCoefficientShape = {43, 6};       // 150
constexpr RallVlcShape kRallCodingModeShape = {140, 8};       // 536
constexpr RallVlcShape kRallShortPairShape = {169, 8};        // 594: 13 x 13 pairs
constexpr RallVlcShape kRallLongPairShape = {441, 9};         // 1394: 21 x 21 pairs

constexpr uint32_t kRallCodeSets = 3;       // 0 and 1 code 16-bit channels, 2 the 17-bit side channel
constexpr uint32_t kRallPrecisions = 10;    // filter precisions 0..9
constexpr uint32_t kRallContexts = 11;      // coefficient contexts -5..5, stored from -5 up
constexpr uint32_t kRallShortModes = 15;    // coding modes 0..14 use short pairs
constexpr uint32_t kRallCodingModes = 140;  // and 15..139 long ones

// The codes of one set; each pointer holds its shape's Entries() entries.
struct RallCodeSet {
  const uint16_t* filterParameters;
  const uint16_t* bias;
  const uint16_t* coefficients[kRallPrecisions][kRallContexts];  // [precision][context + 5]
  const uint16_t* codingMode;
  const uint16_t* shortPairs[kRallShortModes];                    // [coding mode]
  const uint16_t* longPairs[kRallCodingModes - kRallShortModes];  // [coding mode - 15]
};

struct RallCodeTables {
  RallCodeSet sets[kRallCodeSets];
};

// The library's tables: null until the format's numbers are supplied in tables/code_tables.cpp.
extern const RallCodeTables* const kRallCodeTables;

}  // namespace zkaudec
