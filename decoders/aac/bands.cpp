#include "decoders/aac/bands.h"

#include "common/codec.h"
#include "decoders/aac/tables/codes.h"

namespace zkaudec::aac {
namespace {

struct BandRow {
  const int16_t* offsets;
  int count;
};

template <size_t N>
constexpr BandRow Row(const int16_t (&offsets)[N]) {
  return {offsets, static_cast<int>(N) - 1};
}
constexpr BandRow kNone{nullptr, 0};

constexpr BandRow kLong1024[12] = {Row(kBands1024Index0To1),  Row(kBands1024Index0To1),  Row(kBands1024Index2),
                                   Row(kBands1024Index3To4),  Row(kBands1024Index3To4),  Row(kBands1024Index5),
                                   Row(kBands1024Index6To7),  Row(kBands1024Index6To7),  Row(kBands1024Index8To10),
                                   Row(kBands1024Index8To10), Row(kBands1024Index8To10), Row(kBands1024Index11)};
constexpr BandRow kShort128[12] = {Row(kBands128Index0To2),  Row(kBands128Index0To2),  Row(kBands128Index0To2),
                                   Row(kBands128Index3To5),  Row(kBands128Index3To5),  Row(kBands128Index3To5),
                                   Row(kBands128Index6To7),  Row(kBands128Index6To7),  Row(kBands128Index8To10),
                                   Row(kBands128Index8To10), Row(kBands128Index8To10), Row(kBands128Index11)};
constexpr BandRow kLong960[12] = {Row(kBands960Index0To1),  Row(kBands960Index0To1),  Row(kBands960Index2),
                                  Row(kBands960Index3To5),  Row(kBands960Index3To5),  Row(kBands960Index3To5),
                                  Row(kBands960Index6To7),  Row(kBands960Index6To7),  Row(kBands960Index8To10),
                                  Row(kBands960Index8To10), Row(kBands960Index8To10), Row(kBands960Index11)};
constexpr BandRow kShort120[12] = {Row(kBands120Index0To2),  Row(kBands120Index0To2),  Row(kBands120Index0To2),
                                   Row(kBands120Index3To5),  Row(kBands120Index3To5),  Row(kBands120Index3To5),
                                   Row(kBands120Index6To7),  Row(kBands120Index6To7),  Row(kBands120Index8To10),
                                   Row(kBands120Index8To10), Row(kBands120Index8To10), Row(kBands120Index11)};
constexpr BandRow kLong512[12] = {kNone,
                                  kNone,
                                  kNone,
                                  Row(kBands512Index3To4),
                                  Row(kBands512Index3To4),
                                  Row(kBands512Index5),
                                  Row(kBands512Index6To11),
                                  Row(kBands512Index6To11),
                                  Row(kBands512Index6To11),
                                  Row(kBands512Index6To11),
                                  Row(kBands512Index6To11),
                                  Row(kBands512Index6To11)};
constexpr BandRow kLong480[12] = {kNone,
                                  kNone,
                                  kNone,
                                  Row(kBands480Index3To4),
                                  Row(kBands480Index3To4),
                                  Row(kBands480Index5),
                                  Row(kBands480Index6To11),
                                  Row(kBands480Index6To11),
                                  Row(kBands480Index6To11),
                                  Row(kBands480Index6To11),
                                  Row(kBands480Index6To11),
                                  Row(kBands480Index6To11)};

}  // namespace

int32_t SetBandTables(BandTables& tables, int frameLength, int rateIndex) {
  const BandRow* longRows = nullptr;
  const BandRow* shortRows = nullptr;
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
  if (rateIndex < 0 || rateIndex > 11 || !longRows[rateIndex].offsets) return CodecErrUnsupported;
  const BandRow& longRow = longRows[rateIndex];
  if (longRow.offsets[longRow.count] != frameLength) return E_FAIL;
  tables = {};
  tables.longOffsets = longRow.offsets;
  tables.numLong = longRow.count;
  if (shortRows) {
    const BandRow& shortRow = shortRows[rateIndex];
    if (shortRow.offsets[shortRow.count] * 8 != frameLength) return E_FAIL;
    tables.shortOffsets = shortRow.offsets;
    tables.numShort = shortRow.count;
  }
  tables.rateIndex = rateIndex;
  return 0;
}

}  // namespace zkaudec::aac
