/*
 * Picks the scale-factor band offsets for a frame length and sampling-rate index and hands them to
 * the caller as pointers into constant arrays. Each frame length has a compile-time table of
 * twelve rows, one per rate index, and each row pairs an offset array with its band count. The
 * lookup first chooses the tables by frame length, then the row by rate index, and checks that the
 * row's last offset agrees with the frame length before using it. Nothing is allocated or copied
 * except pointers and counts, so the caller has nothing to free.
 */
#include "decoders/aac/bands.h"

#include "common/codec.h"
#include "decoders/aac/tables/codes.h"

namespace zkaudec::aac {
namespace {

// One table row: count bands are bounded by count + 1 offsets, so offsets[count] is a valid read
// and gives the end of the last band.
struct AacDecBandRow {
  const int16_t* offsets;
  int count;
};

// Taking the array by reference lets the compiler deduce N, so the count cannot drift from the
// data. An array of 3 offsets gives 2 bands.
template <size_t N>
constexpr AacDecBandRow AacDecBandRowOf(const int16_t (&offsets)[N]) {
  return {offsets, static_cast<int>(N) - 1};
}
// Marks a rate index that has no table. The null pointer is what the lookup tests, so a row must
// never be read through before that test.
constexpr AacDecBandRow kNone{nullptr, 0};

constexpr AacDecBandRow kLong1024[12] = {
    AacDecBandRowOf(kBands1024Index0To1),  AacDecBandRowOf(kBands1024Index0To1),  AacDecBandRowOf(kBands1024Index2),
    AacDecBandRowOf(kBands1024Index3To4),  AacDecBandRowOf(kBands1024Index3To4),  AacDecBandRowOf(kBands1024Index5),
    AacDecBandRowOf(kBands1024Index6To7),  AacDecBandRowOf(kBands1024Index6To7),  AacDecBandRowOf(kBands1024Index8To10),
    AacDecBandRowOf(kBands1024Index8To10), AacDecBandRowOf(kBands1024Index8To10), AacDecBandRowOf(kBands1024Index11)};
constexpr AacDecBandRow kShort128[12] = {
    AacDecBandRowOf(kBands128Index0To2),  AacDecBandRowOf(kBands128Index0To2),  AacDecBandRowOf(kBands128Index0To2),
    AacDecBandRowOf(kBands128Index3To5),  AacDecBandRowOf(kBands128Index3To5),  AacDecBandRowOf(kBands128Index3To5),
    AacDecBandRowOf(kBands128Index6To7),  AacDecBandRowOf(kBands128Index6To7),  AacDecBandRowOf(kBands128Index8To10),
    AacDecBandRowOf(kBands128Index8To10), AacDecBandRowOf(kBands128Index8To10), AacDecBandRowOf(kBands128Index11)};
// The grouping differs from the 1024 rows: here index 5 shares its offsets with 3 and 4, so the
// two tables can't share one index mapping.
constexpr AacDecBandRow kLong960[12] = {
    AacDecBandRowOf(kBands960Index0To1),  AacDecBandRowOf(kBands960Index0To1),  AacDecBandRowOf(kBands960Index2),
    AacDecBandRowOf(kBands960Index3To5),  AacDecBandRowOf(kBands960Index3To5),  AacDecBandRowOf(kBands960Index3To5),
    AacDecBandRowOf(kBands960Index6To7),  AacDecBandRowOf(kBands960Index6To7),  AacDecBandRowOf(kBands960Index8To10),
    AacDecBandRowOf(kBands960Index8To10), AacDecBandRowOf(kBands960Index8To10), AacDecBandRowOf(kBands960Index11)};
constexpr AacDecBandRow kShort120[12] = {
    AacDecBandRowOf(kBands120Index0To2),  AacDecBandRowOf(kBands120Index0To2),  AacDecBandRowOf(kBands120Index0To2),
    AacDecBandRowOf(kBands120Index3To5),  AacDecBandRowOf(kBands120Index3To5),  AacDecBandRowOf(kBands120Index3To5),
    AacDecBandRowOf(kBands120Index6To7),  AacDecBandRowOf(kBands120Index6To7),  AacDecBandRowOf(kBands120Index8To10),
    AacDecBandRowOf(kBands120Index8To10), AacDecBandRowOf(kBands120Index8To10), AacDecBandRowOf(kBands120Index11)};
// Rate indices 0 to 2 have no bands at this length and make the lookup return CodecErrUnsupported.
constexpr AacDecBandRow kLong512[12] = {kNone,
                                        kNone,
                                        kNone,
                                        AacDecBandRowOf(kBands512Index3To4),
                                        AacDecBandRowOf(kBands512Index3To4),
                                        AacDecBandRowOf(kBands512Index5),
                                        AacDecBandRowOf(kBands512Index6To11),
                                        AacDecBandRowOf(kBands512Index6To11),
                                        AacDecBandRowOf(kBands512Index6To11),
                                        AacDecBandRowOf(kBands512Index6To11),
                                        AacDecBandRowOf(kBands512Index6To11),
                                        AacDecBandRowOf(kBands512Index6To11)};
constexpr AacDecBandRow kLong480[12] = {kNone,
                                        kNone,
                                        kNone,
                                        AacDecBandRowOf(kBands480Index3To4),
                                        AacDecBandRowOf(kBands480Index3To4),
                                        AacDecBandRowOf(kBands480Index5),
                                        AacDecBandRowOf(kBands480Index6To11),
                                        AacDecBandRowOf(kBands480Index6To11),
                                        AacDecBandRowOf(kBands480Index6To11),
                                        AacDecBandRowOf(kBands480Index6To11),
                                        AacDecBandRowOf(kBands480Index6To11),
                                        AacDecBandRowOf(kBands480Index6To11)};

}  // namespace

int32_t AacDecSetBandTables(AacDecBandTables& tables, int frameLength, int rateIndex) {
  const AacDecBandRow* longRows = nullptr;
  const AacDecBandRow* shortRows = nullptr;
  switch (frameLength) {
    case 1024:
      longRows = kLong1024, shortRows = kShort128;
      break;
    case 960:
      longRows = kLong960, shortRows = kShort120;
      break;
    case 512:
      longRows = kLong512;
      break;
    case 480:
      longRows = kLong480;
      break;
    default:
      return E_INVALIDARG;
  }
  // The range test must come first, since it guards the array access after it. longRows is
  // non-null here because the default case has already returned.
  if (rateIndex < 0 || rateIndex > 11 || !longRows[rateIndex].offsets) return CodecErrUnsupported;
  const AacDecBandRow& longRow = longRows[rateIndex];
  if (longRow.offsets[longRow.count] != frameLength) return E_FAIL;
  // Clears what an earlier call left, so that 512 and 480 end with a null shortOffsets and
  // numShort 0. The failures above return before this and leave the caller's tables untouched.
  tables = {};
  tables.longOffsets = longRow.offsets;
  tables.numLong = longRow.count;
  if (shortRows) {
    const AacDecBandRow& shortRow = shortRows[rateIndex];
    // Eight short windows fill one frame: 128 * 8 = 1024 and 120 * 8 = 960.
    if (shortRow.offsets[shortRow.count] * 8 != frameLength) return E_FAIL;
    tables.shortOffsets = shortRow.offsets;
    tables.numShort = shortRow.count;
  }
  tables.rateIndex = rateIndex;
  return 0;
}

}  // namespace zkaudec::aac
