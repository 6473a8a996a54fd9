// Layer III Huffman decoding of the big-value and count1 parts (ISO/IEC 11172-3 2.4.2.7, Annex B Table B.7).
#include "decoders/mpa/huffman.h"

#include "decoders/mpa/tables/huffman_lookup.h"
#include "decoders/mpa/tables/layer3.h"

namespace zkaudec::mpa {
namespace {

inline constexpr auto kCodes1 = PairCodes(kPairs1);
inline constexpr auto kCodes2 = PairCodes(kPairs2);
inline constexpr auto kCodes3 = PairCodes(kPairs3);
inline constexpr auto kCodes5 = PairCodes(kPairs5);
inline constexpr auto kCodes6 = PairCodes(kPairs6);
inline constexpr auto kCodes7 = PairCodes(kPairs7);
inline constexpr auto kCodes8 = PairCodes(kPairs8);
inline constexpr auto kCodes9 = PairCodes(kPairs9);
inline constexpr auto kCodes10 = PairCodes(kPairs10);
inline constexpr auto kCodes11 = PairCodes(kPairs11);
inline constexpr auto kCodes12 = PairCodes(kPairs12);
inline constexpr auto kCodes13 = PairCodes(kPairs13);
inline constexpr auto kCodes15 = PairCodes(kPairs15);
inline constexpr auto kCodes16 = PairCodes(kPairs16);
inline constexpr auto kCodes24 = PairCodes(kPairs24);
inline constexpr auto kCodesA = QuadCodes(kQuadsA);
inline constexpr auto kCodesB = QuadCodes(kQuadsB);

struct MpaDecPairTable {
  const uint16_t* entries;  // null: every pair is (0, 0) and reads no bits
  int width;
  int linbits;
};

template <const auto& kCodes>
constexpr MpaDecPairTable Table(int table) {
  return {Lookup<kCodes>::kEntries.data(), Lookup<kCodes>::kWidth, kLinbits[table]};
}

// Tables 4 and 14 do not exist; 16 to 23 and 24 to 31 share their codes and differ in linbits.
constexpr MpaDecPairTable kTables[32] = {
    {nullptr, 0, 0},     Table<kCodes1>(1),   Table<kCodes2>(2),   Table<kCodes3>(3),   {nullptr, 0, 0},
    Table<kCodes5>(5),   Table<kCodes6>(6),   Table<kCodes7>(7),   Table<kCodes8>(8),   Table<kCodes9>(9),
    Table<kCodes10>(10), Table<kCodes11>(11), Table<kCodes12>(12), Table<kCodes13>(13), {nullptr, 0, 0},
    Table<kCodes15>(15), Table<kCodes16>(16), Table<kCodes16>(17), Table<kCodes16>(18), Table<kCodes16>(19),
    Table<kCodes16>(20), Table<kCodes16>(21), Table<kCodes16>(22), Table<kCodes16>(23), Table<kCodes24>(24),
    Table<kCodes24>(25), Table<kCodes24>(26), Table<kCodes24>(27), Table<kCodes24>(28), Table<kCodes24>(29),
    Table<kCodes24>(30), Table<kCodes24>(31),
};

// One Huffman code from `entries` (at most 19 bits, which the cache holds after a refill): the leaf, or 0 for a
// code that no table has.
inline uint32_t DecodeCode(MpaDecMainBits& bits, const uint16_t* entries, int width) {
  bits.Refill();
  uint32_t entry = entries[bits.Top(width)];
  while (entry & kHuffmanPointer) {
    bits.Drop(width);
    width = int(entry >> 11) & 15;
    entry = entries[(entry & 0x7FF) + bits.Top(width)];
  }
  bits.Drop(int(entry >> 8));
  return entry;
}

// The sign bit of a non-zero value; the cache holds it.
inline int32_t Signed(MpaDecMainBits& bits, int32_t magnitude) {
  if (magnitude == 0) return 0;
  const bool negative = bits.Top(1);
  bits.Drop(1);
  return negative ? -magnitude : magnitude;
}

// Decodes the pairs of lines [from, to) with one table; CodecErrBadData when a code is unknown or runs past `end`.
[[gnu::always_inline]] inline Result DecodePairs(MpaDecMainBits& bits, uint32_t end, const MpaDecPairTable& table,
                                                 int32_t* lines, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; i += 2) {
    if (bits.Position() >= end) return 0;
    const uint32_t leaf = DecodeCode(bits, table.entries, table.width);
    if (leaf == 0) return CodecErrBadData;
    int32_t x = int32_t(leaf >> 4) & 15, y = int32_t(leaf) & 15;
    if (table.linbits && (x == 15 || y == 15)) {
      // Up to two 13-bit extensions and two signs: refill between the values.
      if (x == 15) x += int32_t(bits.Read(table.linbits));
      bits.Refill();
      x = Signed(bits, x);
      if (y == 15) y += int32_t(bits.Read(table.linbits));
      bits.Refill();
      y = Signed(bits, y);
    } else {
      x = Signed(bits, x);
      y = Signed(bits, y);
    }
    if (bits.Position() > end) return CodecErrBadData;
    lines[i] = x;
    lines[i + 1] = y;
  }
  return 0;
}

// The loops work on a copy of the reader, which can live in registers: the lines they store might otherwise be
// its fields for all the compiler knows.
Result MpaDecHuffmanRegion(MpaDecMainBits& reader, uint32_t end, const MpaDecPairTable& table, int32_t* lines,
                           uint32_t from, uint32_t to) {
  if (!table.entries) return 0;  // lines stay 0
  MpaDecMainBits bits = reader;
  const Result r = DecodePairs(bits, end, table, lines, from, to);
  reader = bits;
  return r;
}

// Count1: quadruples of values -1 to 1 from line `i` up to the end of part 3 or of the granule; the line after the
// last.
uint32_t MpaDecCount1(MpaDecMainBits& reader, uint32_t end, bool tableB, int32_t* lines, uint32_t i) {
  MpaDecMainBits bits = reader;
  const uint16_t* entries = tableB ? Lookup<kCodesB>::kEntries.data() : Lookup<kCodesA>::kEntries.data();
  const int width = tableB ? Lookup<kCodesB>::kWidth : Lookup<kCodesA>::kWidth;
  while (i + 4 <= kGranuleLines && bits.Position() < end) {
    const uint32_t leaf = DecodeCode(bits, entries, width);
    int32_t values[4];
    for (int k = 0; k < 4; ++k) values[k] = Signed(bits, int32_t(leaf >> (3 - k)) & 1);
    if (bits.Position() > end) break;  // the quadruple does not fit: dropped
    for (int k = 0; k < 4; ++k) lines[i + k] = values[k];
    i += 4;
  }
  reader = bits;
  return i;
}

}  // namespace

Result MpaDecHuffman(MpaDecMainBits& bits, uint32_t end, const MpaDecGranuleChannel& g,
                     const MpaDecRegionBounds& regions, int32_t* lines, uint32_t& nonZero) {
  const uint32_t bounds[4] = {0, regions.region1, regions.region2, regions.bigEnd};
  for (int r = 0; r < 3; ++r) {
    const MpaDecPairTable& table = kTables[g.tableSelect[r]];
    if (Result e = MpaDecHuffmanRegion(bits, end, table, lines, bounds[r], bounds[r + 1]); Failed(e)) return e;
  }
  nonZero = MpaDecCount1(bits, end, g.count1Table, lines, regions.bigEnd);
  return 0;
}

MpaDecRegionBounds MpaDecRegions(const MpaDecGranuleChannel& g, const MpaDecHeader& header) {
  const auto* longBands = kLongBands[header.bandRow];
  const auto* shortBands = kShortBands[header.bandRow];
  MpaDecRegionBounds r;
  r.bigEnd = g.bigValues * 2 > kGranuleLines - 2 ? kGranuleLines : g.bigValues * 2;
  if (g.windowSwitching && g.blockType == 2) {
    if (g.mixedBlock) {
      r.region1 = header.fields.mpeg25 ? longBands[6] + 2 * (shortBands[4] - shortBands[3]) : 36;
    } else {
      r.region1 = 3 * shortBands[(g.region0Count + 1) / 3];
    }
    r.region2 = kGranuleLines;
  } else {
    const int start1 = g.region0Count + 1;
    const int start2 = g.region0Count + g.region1Count + 2;
    r.region1 = longBands[start1 < 22 ? start1 : 22];
    r.region2 = longBands[start2 < 22 ? start2 : 22];
  }
  if (r.region1 > r.bigEnd) r.region1 = r.bigEnd;
  if (r.region2 > r.bigEnd) r.region2 = r.bigEnd;
  return r;
}

}  // namespace zkaudec::mpa
