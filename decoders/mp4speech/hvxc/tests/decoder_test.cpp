// The HVXC decoder through its operations, with the synthetic books and access units written here: the
// configurations that open or are refused, the queries, the demultiplexing of layers and classes, voiced and
// unvoiced frames at every rate, and the concealment.
#include "decoders/mp4speech/hvxc/core.h"
#include "decoders/mp4speech/hvxc/hvxc.h"
#include "decoders/mp4speech/hvxc/tests/synthetic.h"
#include "tests/support/md5.h"
#include "tests/support/test_heap.h"

#include <zkaudec/mp4speech.h>
#include <zkaudec/zkaudec.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zkaudec::hvxc {
namespace {

using testing::Config;
using testing::FrameFields;
using testing::Mp4HvxcDecFixedFrameExcitation;
using testing::Mp4HvxcDecVariableFrameExcitation;
using testing::SplitBits;
using testing::StreamFields;
using testing::SyntheticBooks;
using Parts = std::vector<std::vector<uint8_t>>;

// Wraps one open decoder for a test: the constructor opens it, Decode and Run feed it, and the
// destructor closes it and checks that every block it took was given back. It owns the handle, so
// build it in place rather than copy it.
struct Decoder {
  // Member initialisers run before the constructor's body, so this count is taken before the open
  // allocates anything. Moved below the open, it would hide a leak.
  const std::size_t live = zkaudec::testing::LiveBlocks();
  void* handle = nullptr;
  Result opened;
  explicit Decoder(const Config& s, const Mp4HvxcDecBooks* books = &SyntheticBooks()) {
    const CodecOpenDefaults defaults{};
    // The result is stored, not asserted, because several tests expect a refusal. Those that need
    // a decoder check `opened` themselves.
    opened = Mp4HvxcDecOpenWith(books, &handle, &defaults, &s.config, s.data.data(), uint32_t(s.data.size()));
  }
  // A refused open leaves the handle null, so close is skipped, but the block count is still
  // compared. That makes every refused configuration a leak test of the open's failure path too.
  ~Decoder() {
    if (handle != nullptr) kMp4HvxcDecOps.close(handle);
    EXPECT_EQ(zkaudec::testing::LiveBlocks(), live);
  }
  // Joins the parts into one input buffer and records each size in the side data, which is how the
  // decoder tells the parts apart. `used` is handed on as the caller set it, so a test can preset
  // a value and see whether the call overwrote it.
  Result Decode(const Parts& parts, std::vector<int16_t>& out, uint32_t& used, const int16_t* flags = nullptr,
                uint32_t outSize = 320) {
    // Zeroed first, so entries of partBytes beyond the given parts read as 0 and, without flags,
    // every error flag is 0.
    Mp4HvxcDecodeSide side{};
    std::vector<uint8_t> in;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      side.partBytes[k] = uint32_t(parts[k].size());
      in.insert(in.end(), parts[k].begin(), parts[k].end());
    }
    // Copies the whole errorFlags array, so a caller must pass one at least that large; the tests
    // use eight entries.
    if (flags != nullptr) std::memcpy(side.errorFlags, flags, sizeof side.errorFlags);
    // The non-zero fill lets a test tell samples written as zero from samples never written. A
    // muted frame passes a check for zeros only if the decoder stored them.
    out.assign(outSize / 2 + 1, 0x5555);
    uint32_t written = 0, f = 0;
    const uint8_t none = 0;
    // An empty vector's data() may be null, so an empty input is passed as a valid pointer with
    // length 0.
    const Result r = kMp4HvxcDecOps.decode(handle, &side, in.empty() ? &none : in.data(), uint32_t(in.size()), &used,
                                           reinterpret_cast<uint8_t*>(out.data()), outSize, &written, 0, &f);
    // Checked on every call in every test: no output flags, and either a whole frame of 320 bytes
    // or, for any error, nothing written.
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(written, r == 0 ? 320u : 0u);
    // Drops the spare sample on success and everything on failure, so the fill pattern can never
    // pass for decoded sound.
    out.resize(r == 0 ? 160 : 0);
    return r;
  }
  // Decodes `frames` copies of one unit; the output of the last call.
  std::vector<int16_t> Run(const Parts& parts, int frames) {
    // State carries over between calls, so two runs of one frame end as one run of two. The checks
    // use EXPECT because gtest's ASSERT macros need a function returning void.
    std::vector<int16_t> out;
    uint32_t used = 0;
    for (int i = 0; i < frames; ++i) EXPECT_EQ(Decode(parts, out, used), 0) << i;
    return out;
  }
};

// A frame in parameter order as an ER stream sends it: bit p[i] of the sent frame is bit i of the parameters.
std::vector<uint8_t> ErSent(const std::vector<uint8_t>& frame, int frameMode, int varMode, bool scalable) {
  // Inverts the decoder's own reordering by experiment: each received bit is set alone, and the
  // place where it lands names the parameter bit to put there. In the fixed 2.0 voiced order
  // received bit 8 lands on frame bit 0, so parameter bit 0 is sent as bit 8.
  uint8_t params[10] = {}, base[10] = {}, sent[10] = {};
  // A frame has at most 10 bytes; a shorter one is padded with zeros so that the loops can cover
  // all 80 bits.
  std::memcpy(params, frame.data(), std::min<std::size_t>(frame.size(), 10));
  // The first two bits, the VUV field in both orders, choose the table.
  const int vuv = varMode == 1 ? params[0] >> 6 : (params[2] >> 4) & 3;
  // The reordering of the VUV bits alone is the reference. Comparing each later result with it
  // removes their contribution and leaves only the bit under test.
  uint8_t probe[10] = {uint8_t(vuv << 6)};
  Mp4HvxcDecErOrder(probe, base, frameMode, varMode, scalable);
  // Starts at 2 because changing bit 0 or 1 would select another table in the middle of the
  // search. Those two are filled in after the loop.
  for (int r = 2; r < 80; ++r) {
    uint8_t one[10] = {uint8_t(vuv << 6)}, moved[10];
    one[r / 8] |= uint8_t(0x80 >> (r % 8));
    Mp4HvxcDecErOrder(one, moved, frameMode, varMode, scalable);
    for (int i = 0; i < 80; ++i) {
      // A received bit that the reordering drops, such as padding in the last byte, shows no
      // difference from the reference and so stays 0 in the sent frame.
      const bool bit = ((moved[i / 8] ^ base[i / 8]) >> (7 - i % 8)) & 1;
      if (bit && ((params[i / 8] >> (7 - i % 8)) & 1)) sent[r / 8] |= uint8_t(0x80 >> (r % 8));
    }
  }
  // VUV goes to the front whatever the mode, since the receiver must read it before it can know
  // which order the rest follows.
  sent[0] |= uint8_t(vuv << 6);
  // The sent frame keeps the length of the one passed in.
  return {sent, sent + frame.size()};
}

// The ER bit orders as the format lists them: bit i of the reordered frame is bit p[i] of the received one.
struct ErListing {
  // Names the row in failure messages only.
  const char* kind;
  // These and `scalable` go unchanged to Mp4HvxcDecErOrder, so they must use its numbering.
  int frameMode, varMode;
  bool scalable;
  // `vuv` is forced into the first two received bits to select the order. `n` counts the frame
  // bits to compare and may be smaller than the list, as in the 2.0 pause, which uses 2 of 28
  // entries, but never larger.
  int vuv, n;
  std::vector<int> p;
};
// The lists are function statics, built once on first use. They must stay above `listings`, whose
// rows copy them when it is built.
const std::vector<ErListing>& ErListings() {
  // Position is the frame bit and value the received bit: the list starts with 8, so frame bit 0
  // is received bit 8. Received bits 0 and 1, the VUV field, stand at positions 18 and 19, as in
  // every fixed-rate list here.
  static const std::vector<int> kFixed2Voiced = {8,  9,  10, 11, 12, 19, 21, 30, 31, 32, 33, 34, 20, 35,
                                                 36, 37, 38, 2,  0,  1,  13, 14, 15, 16, 17, 18, 39, 22,
                                                 23, 24, 25, 26, 27, 28, 29, 3,  4,  5,  6,  7};
  static const std::vector<int> kFixed2Unvoiced = {11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24, 20, 21,
                                                   25, 26, 27, 2,  0,  1,  28, 29, 30, 31, 32, 33, 3,  4,
                                                   5,  6,  34, 35, 36, 37, 38, 39, 7,  8,  9,  10};
  // An 80-bit list mixes bits from the whole frame: position 9 takes received bit 63, so its first
  // five bytes can't be reordered without the rest.
  static const std::vector<int> kFixed4Voiced = {
      8,  9,  10, 11, 12, 19, 20, 21, 22, 63, 64, 65, 28, 66, 67, 68, 69, 2,  0,  1,  13, 14, 15, 16, 17, 18, 77,
      55, 56, 57, 58, 59, 60, 61, 62, 3,  4,  5,  6,  7,  29, 70, 71, 72, 73, 74, 75, 76, 23, 24, 25, 26, 27, 78,
      79, 30, 33, 34, 35, 36, 37, 38, 39, 40, 41, 31, 42, 43, 44, 45, 46, 47, 48, 49, 32, 50, 51, 52, 53, 54};
  static const std::vector<int> kFixed4Unvoiced = {
      11, 12, 13, 14, 15, 16, 17, 18, 19, 34, 35, 36, 20, 37, 38, 39, 40, 2,  0,  1,  48, 49, 50, 51, 52, 53, 3,
      4,  5,  6,  54, 55, 56, 57, 58, 59, 7,  8,  9,  10, 21, 41, 42, 43, 44, 45, 46, 47, 60, 61, 62, 63, 64, 22,
      23, 24, 65, 66, 67, 68, 69, 25, 26, 27, 70, 71, 72, 73, 74, 28, 29, 30, 75, 76, 77, 78, 79, 31, 32, 33};
  // Only 74 of the 80 bits belong to a 3.7 kbit/s frame of 20 ms; the last six entries, 74 to 79,
  // map to themselves and keep the list at whole bytes.
  static const std::vector<int> kFixed37Voiced = {
      8,  9,  10, 11, 12, 19, 20, 21, 22, 57, 58, 59, 28, 60, 61, 62, 63, 2,  0,  1,  13, 14, 15, 16, 17, 18, 71,
      49, 50, 51, 52, 53, 54, 55, 56, 3,  4,  5,  6,  7,  29, 64, 65, 66, 67, 68, 69, 70, 23, 24, 25, 26, 27, 72,
      73, 30, 32, 33, 34, 35, 36, 37, 38, 39, 40, 31, 41, 42, 43, 44, 45, 46, 47, 48, 74, 75, 76, 77, 78, 79};
  static const std::vector<int> kFixed37Unvoiced = {
      11, 12, 13, 14, 15, 16, 17, 18, 19, 31, 32, 33, 20, 34, 35, 36, 37, 2,  0,  1,  45, 46, 47, 48, 49, 50, 3,
      4,  5,  6,  51, 52, 53, 54, 55, 56, 7,  8,  9,  10, 21, 38, 39, 40, 41, 42, 43, 44, 57, 58, 59, 60, 61, 22,
      23, 24, 62, 63, 64, 65, 66, 25, 26, 27, 67, 68, 69, 70, 71, 28, 29, 30, 72, 73, 74, 75, 76, 77, 78, 79};
  // The first 40 entries equal kFixed2Voiced and the others only permute bits 40 to 79. The two
  // layers therefore never exchange bits, and the base can be reordered without the enhancement.
  static const std::vector<int> kFixedScalableVoiced = {
      8,  9,  10, 11, 12, 19, 21, 30, 31, 32, 33, 34, 20, 35, 36, 37, 38, 2,  0,  1,  13, 14, 15, 16, 17, 18, 39,
      22, 23, 24, 25, 26, 27, 28, 29, 3,  4,  5,  6,  7,  45, 71, 72, 73, 74, 75, 76, 77, 40, 41, 42, 43, 44, 78,
      79, 46, 49, 50, 51, 52, 53, 54, 55, 56, 57, 47, 58, 59, 60, 61, 62, 63, 64, 65, 48, 66, 67, 68, 69, 70};
  // Built the same way: kFixed2Unvoiced first, then a permutation of bits 40 to 79.
  static const std::vector<int> kFixedScalableUnvoiced = {
      11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24, 20, 21, 25, 26, 27, 2,  0,  1,  28, 29, 30, 31, 32, 33, 3,
      4,  5,  6,  34, 35, 36, 37, 38, 39, 7,  8,  9,  10, 40, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 41,
      42, 43, 65, 66, 67, 68, 69, 44, 45, 46, 70, 71, 72, 73, 74, 47, 48, 49, 75, 76, 77, 78, 79, 50, 51, 52};
  // Has 28 entries, so the frame fills three and a half bytes. Its first two entries, which map
  // VUV to itself, also serve the pause row.
  static const std::vector<int> kVariable2Unvoiced = {0,  1,  11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24,
                                                      20, 21, 25, 26, 27, 2,  3,  4,  5,  6,  7,  8,  9,  10};
  // This is kFixed2Voiced with received bits 0 and 1 moved to the front, because a variable-rate
  // frame starts with VUV in both orders.
  static const std::vector<int> kVariable2Voiced = {0,  1,  8,  9,  10, 11, 12, 19, 21, 30, 31, 32, 33, 34,
                                                    20, 35, 36, 37, 38, 2,  13, 14, 15, 16, 17, 18, 39, 22,
                                                    23, 24, 25, 26, 27, 28, 29, 3,  4,  5,  6,  7};
  // Has 25 entries, so the last of its four bytes holds one bit of the frame and seven of padding.
  static const std::vector<int> kVariable4Background = {0,  1,  2,  8,  9,  10, 11, 12, 13, 14, 15, 16, 19,
                                                        20, 21, 17, 18, 22, 23, 24, 3,  4,  5,  6,  7};
  // Although used at 4.0 kbit/s, this is the 40-bit kFixed2Unvoiced order with VUV moved to the
  // front: an unvoiced variable-rate frame is only half as long as a voiced one.
  static const std::vector<int> kVariable4Unvoiced = {0,  1,  11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24,
                                                      20, 21, 25, 26, 27, 2,  28, 29, 30, 31, 32, 33, 3,  4,
                                                      5,  6,  34, 35, 36, 37, 38, 39, 7,  8,  9,  10};
  // The kFixed4Voiced order with VUV moved to the front.
  static const std::vector<int> kVariable4Voiced = {
      0,  1,  8,  9,  10, 11, 12, 19, 20, 21, 22, 63, 64, 65, 28, 66, 67, 68, 69, 2,  13, 14, 15, 16, 17, 18, 77,
      55, 56, 57, 58, 59, 60, 61, 62, 3,  4,  5,  6,  7,  29, 70, 71, 72, 73, 74, 75, 76, 23, 24, 25, 26, 27, 78,
      79, 30, 33, 34, 35, 36, 37, 38, 39, 40, 41, 31, 42, 43, 44, 45, 46, 47, 48, 49, 32, 50, 51, 52, 53, 54};
  // Joins kVariable2Voiced, for bits 0 to 39, to the second half of kFixedScalableVoiced.
  static const std::vector<int> kVariableScalableVoiced = {
      0,  1,  8,  9,  10, 11, 12, 19, 21, 30, 31, 32, 33, 34, 20, 35, 36, 37, 38, 2,  13, 14, 15, 16, 17, 18, 39,
      22, 23, 24, 25, 26, 27, 28, 29, 3,  4,  5,  6,  7,  45, 71, 72, 73, 74, 75, 76, 77, 40, 41, 42, 43, 44, 78,
      79, 46, 49, 50, 51, 52, 53, 54, 55, 56, 57, 47, 58, 59, 60, 61, 62, 63, 64, 65, 48, 66, 67, 68, 69, 70};
  // Some lists appear twice with different VUV values, because the choice of order depends on
  // voiced or unvoiced and not on the degree of voicing. The scalable pause and unvoiced rows
  // reuse the 4.0 lists, as they carry no more than 40 bits.
  static const std::vector<ErListing> listings = {
      {"fixed 2.0 voiced", 0, 0, false, 3, 40, kFixed2Voiced},
      {"fixed 2.0 voiced (VUV 1)", 0, 0, false, 1, 40, kFixed2Voiced},
      {"fixed 2.0 unvoiced", 0, 0, false, 0, 40, kFixed2Unvoiced},
      {"fixed 4.0 voiced", 1, 0, false, 2, 80, kFixed4Voiced},
      {"fixed 4.0 unvoiced", 1, 0, false, 0, 80, kFixed4Unvoiced},
      {"fixed 3.7 voiced", 2, 0, false, 2, 80, kFixed37Voiced},
      {"fixed 3.7 unvoiced", 2, 0, false, 0, 80, kFixed37Unvoiced},
      {"fixed scalable voiced", 0, 0, true, 2, 80, kFixedScalableVoiced},
      {"fixed scalable unvoiced", 0, 0, true, 0, 80, kFixedScalableUnvoiced},
      {"variable 2.0 unvoiced", 0, 1, false, 0, 28, kVariable2Unvoiced},
      {"variable 2.0 pause", 0, 1, false, 1, 2, kVariable2Unvoiced},
      {"variable 2.0 voiced", 0, 1, false, 2, 40, kVariable2Voiced},
      {"variable 2.0 voiced (VUV 3)", 0, 1, false, 3, 40, kVariable2Voiced},
      {"variable 4.0 pause", 1, 1, false, 1, 25, kVariable4Background},
      {"variable 4.0 unvoiced", 1, 1, false, 0, 40, kVariable4Unvoiced},
      {"variable 4.0 voiced", 1, 1, false, 3, 80, kVariable4Voiced},
      {"variable scalable pause", 0, 1, true, 1, 25, kVariable4Background},
      {"variable scalable unvoiced", 0, 1, true, 0, 40, kVariable4Unvoiced},
      {"variable scalable voiced", 0, 1, true, 2, 80, kVariableScalableVoiced},
  };
  return listings;
}

// The AC level: the output sections leave a small offset of their rounding.
double Deviation(const std::vector<int16_t>& x) {
  // Takes the root of the mean square less the squared mean. For the samples 3 and 5 that is 34 /
  // 2 - 64 / 4 = 1, so the result is 1 and their common offset of 4 is gone. The limit at 0 stops
  // a rounding error from reaching the square root as a negative number.
  double sum = 0, square = 0;
  for (int16_t s : x) sum += s, square += double(s) * s;
  const double n = double(x.size());
  return x.empty() ? 0 : std::sqrt(std::max(0.0, square / n - sum * sum / n / n));
}

double Rms(const std::vector<int16_t>& x) {
  // Keeps the offset that Deviation removes: 3 and 5 give the root of 17, about 4.1. That is good
  // enough to tell sound from silence, but not to compare levels of quiet noise.
  double sum = 0;
  for (int16_t s : x) sum += double(s) * s;
  return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

// The fields are positional: object type, sampling frequency index (11 is 8000 Hz), channels,
// base-layer flag, variable-rate mode, rate mode. Rate 0 is 2.0 kbit/s, 1 is 4.0 and 2 is 3.7.
StreamFields Fixed(int rate) { return {9, 11, 1, 1, 0, rate}; }
StreamFields Variable(int rate) { return {9, 11, 1, 1, 1, rate}; }
// Object type 25 is the error-resilient form. `ep` 0 sends a layer as one stream and 1 as one
// stream per class. Mind the order: the record takes `scalable` before `ep`, the arguments the
// other way round.
StreamFields ErStream(int var, int rate, int ep, int scalable = 0) {
  return {25, 11, 1, 1, var, rate, 1, scalable, ep};
}
// The zero in fourth place marks a layer that is not a base. Pass 25 as the object type when the
// base is an ER stream, so that the two match.
StreamFields Enhancement(int objectType = 9) { return {objectType, 11, 1, 0}; }

TEST(HvxcOpen, ConfigurationsThatOpenOrAreRefused) {
  struct Row {
    const char* what;
    std::vector<StreamFields> streams;
    Result expected;
  };
  // The rows come in pairs around a limit where there is one: 32 streams open and 33 do not, and
  // four class streams open where two do not. Index 15 announces a frequency written out in full,
  // which is refused even when it is 8000.
  const std::vector<Row> rows = {
      {"2.0 kbit/s", {Fixed(0)}, S_OK},
      {"32 layers", std::vector<StreamFields>(32, Fixed(0)), S_OK},
      {"33 layers", std::vector<StreamFields>(33, Fixed(0)), E_FAIL},
      {"explicit 8000 Hz", {{9, 15, 1, 1}}, E_FAIL},
      {"16 kHz", {{9, 8, 1, 1}}, E_FAIL},
      {"stereo", {{9, 11, 2, 1}}, E_FAIL},
      {"object type 8", {{8, 11, 1, 1}}, E_FAIL},
      {"epConfig 2", {ErStream(0, 0, 2)}, E_FAIL},
      {"epConfig 3", {ErStream(0, 0, 3)}, S_OK},
      {"ER classes", std::vector<StreamFields>(4, ErStream(0, 0, 1)), S_OK},
      // The class layout claims four streams where two are configured: never a layer of unparsed records.
      {"classes beyond the streams", std::vector<StreamFields>(2, ErStream(0, 0, 1)), E_FAIL},
  };
  // EXPECT lets the remaining rows run after a mismatch. The handle must be set exactly when the
  // open succeeds, since the destructor decides by it whether to close.
  for (const Row& row : rows) {
    Decoder d{Config(row.streams)};
    EXPECT_EQ(d.opened, row.expected) << row.what;
    EXPECT_EQ(d.handle != nullptr, row.expected == S_OK) << row.what;
  }
  // Stream counts of 0 and 129 are an invalid argument, unlike the 33 streams above, which get as
  // far as being refused as a configuration. The record is altered after Config built it, so that
  // everything else in it stays valid.
  Config empty({Fixed(0)});
  empty.config.streamCount = 0;
  EXPECT_EQ(Decoder{empty}.opened, E_INVALIDARG);
  empty.config.streamCount = 129;
  EXPECT_EQ(Decoder{empty}.opened, E_INVALIDARG);
  Config beyond({Fixed(0)});
  beyond.config.streamBytes[0] = 40;  // more than the codec data holds
  EXPECT_EQ(Decoder{beyond}.opened, E_FAIL);
}

TEST(HvxcOpen, EveryAllocationFailureIsReported) {
  // The configuration is built before allocations start to fail, and they are allowed again before
  // the checks, so the failure touches only the open. The destructor then confirms that the failed
  // open kept no block.
  const Config s({Fixed(1)});
  zkaudec::testing::FailAllocationsAfter(0);
  Decoder d{s};
  zkaudec::testing::AllowAllocations();
  EXPECT_EQ(d.opened, E_OUTOFMEMORY);
  EXPECT_EQ(d.handle, nullptr);
}

TEST(HvxcQueries, AnswersOfTheOperations) {
  // The first and last words start non-zero: 99 must survive the call, and 7 must become 0, which
  // shows that the fifth word is really written.
  uint32_t words[5] = {99, 0, 0, 0, 7}, size = 0;
  // A null handle is accepted here, as for the extension list below: these answers don't depend on
  // an open stream.
  ASSERT_EQ(kMp4HvxcDecOps.getParam(nullptr, CodecParamBufferRequirements, words, 20, &size), 0);
  EXPECT_EQ(words[0], 99u);  // the size word is left as it was
  EXPECT_EQ(words[1], 80u);
  EXPECT_EQ(words[2], 320u);
  EXPECT_EQ(words[3], 80u);
  EXPECT_EQ(words[4], 0u);
  char16_t list[8] = {};
  ASSERT_EQ(kMp4HvxcDecOps.getParam(nullptr, 5, list, sizeof list, &size), 0);
  EXPECT_EQ(std::u16string(list), u".mp4");
  // Four characters and the terminator at two bytes each make 10.
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(kMp4HvxcDecOps.getParam(nullptr, CodecParamExtensions, list, sizeof list, &size), CodecErrParamNotFound);

  Decoder d{Config({Fixed(0)}, 1)};
  ASSERT_EQ(d.opened, S_OK);
  uint8_t record[320] = {};
  // The format query succeeds without reporting a size, so the preset value must still be there
  // afterwards.
  uint32_t untouched = 1234;
  EXPECT_EQ(kMp4HvxcDecOps.getParam(d.handle, CodecParamFormat, record, sizeof record, &untouched), 0);
  EXPECT_EQ(untouched, 1234u);
  // One byte less than the 308 the record needs is refused, and the exact size is accepted.
  EXPECT_EQ(kMp4HvxcDecOps.getParam(d.handle, CodecParamStreamDescription, record, 307, &size), E_INVALIDARG);
  ASSERT_EQ(kMp4HvxcDecOps.getParam(d.handle, CodecParamStreamDescription, record, 308, &size), 0);
  StreamDescription desc;
  // Copied out because a byte array has no guaranteed alignment for the structure.
  std::memcpy(&desc, record, sizeof desc);
  EXPECT_EQ(desc.sampleRate, 8000u);
  EXPECT_EQ(desc.channels, 1u);
  EXPECT_EQ(desc.outputFrameBytes, 320u);
  EXPECT_STREQ(desc.codecName, "MPEG4 HVXC");
  EXPECT_STREQ(desc.formatText, "1@8.000000KHz");
  EXPECT_EQ(record[304], 1);  // the error-flag mode
  // Filled with 9 to show which bytes the call writes: 4 and 5 become 0, while 6 keeps its 9. The
  // null size pointer is allowed for this query.
  uint8_t status[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(kMp4HvxcDecOps.getParam(d.handle, CodecParamStatus, status, 7, nullptr), E_INVALIDARG);
  ASSERT_EQ(kMp4HvxcDecOps.getParam(d.handle, CodecParamStatus, status, 8, nullptr), 0);
  EXPECT_EQ(status[4], 0);
  EXPECT_EQ(status[5], 0);
  EXPECT_EQ(status[6], 9);

  uint32_t score = 1;
  // The fourth argument selects the kind of probe: 4 is answered with a score of 0, while 1 goes
  // by the file extension and so fails with E_POINTER without one.
  EXPECT_EQ(kMp4HvxcDecOps.probe(d.handle, nullptr, 0, 4, nullptr, 0, &score, &desc), 0);
  EXPECT_EQ(score, 0u);
  EXPECT_EQ(kMp4HvxcDecOps.probe(d.handle, nullptr, 0, 1, nullptr, 0, &score, &desc), E_POINTER);
  ASSERT_EQ(kMp4HvxcDecOps.probe(d.handle, nullptr, 0, 1, u".mp4", 0, &score, &desc), 0);
  EXPECT_EQ(score, 0x7FFFu);
  EXPECT_EQ(kMp4HvxcDecOps.setParam(d.handle, 2, record, sizeof record), CodecErrParamNotFound);
}

TEST(HvxcDecode, OutputAndInputSizes) {
  Decoder d{Config({Fixed(0)})};
  ASSERT_EQ(d.opened, S_OK);
  const Parts unit = {Mp4HvxcDecFixedFrameExcitation(FrameFields{}, false)};
  std::vector<int16_t> out;
  // Preset to 7 so that the 0 expected after the refusal must come from the decoder.
  uint32_t used = 7;
  // 318 bytes is one sample short of a frame, which is 160 samples of two bytes.
  EXPECT_EQ(d.Decode(unit, out, used, nullptr, 318), CodecErrOutputTooSmall);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(d.Decode(unit, out, used, nullptr, 320), 0);  // what the buffer requirements name
  EXPECT_EQ(used, 5u);

  // Part sizes that claim more than the input holds, an empty part, a part that runs short: refused, and the
  // next good unit decodes.
  Mp4HvxcDecodeSide side{};
  // Claims six bytes where the input has five. The operation is called directly, since the helper
  // always derives the sizes from the real parts.
  side.partBytes[0] = 6;
  uint32_t written = 0, flags = 0;
  std::vector<uint8_t> pcm(320);
  EXPECT_EQ(kMp4HvxcDecOps.decode(d.handle, &side, unit[0].data(), 5, &used, pcm.data(), 320, &written, 0, &flags),
            CodecErrBadData);
  // With no input at all the answer is a request for more, which differs from the bad-data answer
  // for an empty part beside a filled one.
  EXPECT_EQ(d.Decode({{}}, out, used), CodecErrNeedInput);
  Decoder layered{Config({Fixed(0), Enhancement()})};
  EXPECT_EQ(layered.Decode({unit[0], {}}, out, used), CodecErrBadData);  // an empty part among others
  // Two bytes can't hold the five of a 2.0 kbit/s frame. The good unit that follows shows that the
  // refusals left the decoder usable.
  EXPECT_EQ(d.Decode({{0x12, 0x34}}, out, used), CodecErrBadData);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(d.Decode(unit, out, used), 0);
  EXPECT_EQ(used, 5u);
}

TEST(HvxcDecode, WithoutBooksOnlyAFrameThatNeedsThemIsRefused) {
  for (const StreamFields& stream : {Fixed(0), Variable(1)}) {
    Decoder d{Config({stream}), kHvxcBooks};
    // The books are not needed to open, only to decode a frame that reads them, so the open must
    // succeed and the refusal come from Decode.
    ASSERT_EQ(d.opened, S_OK);
    std::vector<int16_t> out;
    uint32_t used = 0;
    EXPECT_EQ(d.Decode({Mp4HvxcDecFixedFrameExcitation(FrameFields{}, true)}, out, used), CodecErrUnsupported);
  }
  // A 2.0 kbit/s variable-rate pause reads no book: Gaussian noise through the uniform LSPs.
  Decoder d{Config({Variable(0)}), kHvxcBooks};
  FrameFields pause;
  pause.vuv = 1;
  std::vector<int16_t> out;
  uint32_t used = 0;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.Decode({Mp4HvxcDecVariableFrameExcitation(pause, false)}, out, used), 0);
  // The pause is only the two VUV bits, rounded up to one byte.
  EXPECT_EQ(used, 1u);
  // A frame that needs the books is refused even after good ones, and the pause after it decodes
  // again, so the refusal is not a lasting state.
  EXPECT_EQ(d.Decode({Mp4HvxcDecVariableFrameExcitation(FrameFields{}, false)}, out, used), CodecErrUnsupported);
  EXPECT_EQ(d.Decode({Mp4HvxcDecVariableFrameExcitation(pause, false)}, out, used), 0);
}

// Each mode from access unit to PCM: the bytes used, and sound after a few frames.
TEST(HvxcDecode, EveryRateAndLayerDecodes) {
  FrameFields voiced, unvoiced, pause, update;
  unvoiced.vuv = 0;
  pause.vuv = 1;
  update.vuv = 1;
  update.update = 1;
  voiced.se3 = 5, voiced.se4 = 300, voiced.se5 = 100, voiced.se6 = 9, voiced.lsp5 = 3;
  // Cuts a 4.0 kbit/s frame into its base and enhancement layers of 40 bits each; the frame must
  // have at least five bytes.
  const auto halves = [](const std::vector<uint8_t>& f) {
    return Parts{{f.begin(), f.begin() + 5}, {f.begin() + 5, f.end()}};
  };
  struct Row {
    const char* what;
    std::vector<StreamFields> streams;
    Parts unit;
    // Bytes consumed by one call, and below it whether the level passes the threshold of 20 once
    // the decoder has settled.
    uint32_t used;
    bool sound;
  };
  // The byte counts are the frame's bits rounded up: 28 for variable 2.0 unvoiced give 4 bytes, 74
  // for 3.7 give 10, and 25 for an update give 4. The pause needs 1, and the muted mode reads
  // nothing although a byte is offered.
  const std::vector<Row> rows = {
      {"2.0 voiced", {Fixed(0)}, {Mp4HvxcDecFixedFrameExcitation(voiced, false)}, 5, true},
      {"2.0 unvoiced", {Fixed(0)}, {Mp4HvxcDecFixedFrameExcitation(unvoiced, false)}, 5, true},
      {"4.0 voiced", {Fixed(1)}, {Mp4HvxcDecFixedFrameExcitation(voiced, true)}, 10, true},
      {"4.0 unvoiced", {Fixed(1)}, {Mp4HvxcDecFixedFrameExcitation(unvoiced, true)}, 10, true},
      {"3.7 voiced", {Fixed(2)}, {Mp4HvxcDecFixedFrameExcitation(voiced, true)}, 10, true},
      {"2 + 2 layers", {Fixed(0), Enhancement()}, halves(Mp4HvxcDecFixedFrameExcitation(voiced, true)), 10, true},
      {"variable 2.0 voiced", {Variable(0)}, {Mp4HvxcDecVariableFrameExcitation(voiced, false)}, 5, true},
      {"variable 2.0 unvoiced", {Variable(0)}, {Mp4HvxcDecVariableFrameExcitation(unvoiced, false)}, 4, true},
      {"variable 2.0 pause",
       {Variable(0)},
       {Mp4HvxcDecVariableFrameExcitation(pause, false)},
       1,
       false},  // nothing set its gain
      {"variable 4.0 voiced", {Variable(1)}, {Mp4HvxcDecVariableFrameExcitation(voiced, true)}, 10, true},
      {"variable 4.0 unvoiced", {Variable(1)}, {Mp4HvxcDecVariableFrameExcitation(unvoiced, true)}, 5, true},
      {"variable 4.0 pause", {Variable(1)}, {Mp4HvxcDecVariableFrameExcitation(pause, true)}, 1, false},
      {"variable 4.0 update", {Variable(1)}, {Mp4HvxcDecVariableFrameExcitation(update, true)}, 4, true},
      {"rate mode 3 mutes", {Fixed(3)}, {{0}}, 0, false},
  };
  for (const Row& row : rows) {
    Decoder d{Config(row.streams)};
    ASSERT_EQ(d.opened, S_OK) << row.what;
    std::vector<int16_t> out;
    uint32_t used = 0;
    ASSERT_EQ(d.Decode(row.unit, out, used), 0) << row.what;
    EXPECT_EQ(used, row.used) << row.what;
    // Output lags the input by one frame, so the first call has nothing to play and must return
    // true zeros in place of the helper's fill.
    for (int16_t s : out) ASSERT_EQ(s, 0) << row.what << ": the first call is a frame late";
    // Eight more frames on the same decoder let the gain and filters settle before the level is
    // judged.
    out = d.Run(row.unit, 8);
    EXPECT_EQ(Rms(out) > 20, row.sound) << row.what << " rms " << Rms(out);
  }
}

// Energy of x at frequency f (Hz), by a Hann-windowed DFT.
double Energy(const std::vector<int16_t>& x, double f) {
  // Correlates the windowed signal with a complex tone at f. The Hann window fades both ends to 0,
  // which keeps a strong harmonic from leaking into the gaps between harmonics.
  std::complex<double> sum = 0;
  const double n = double(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    sum += double(x[i]) * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / n)) *
           std::polar(1.0, -2 * M_PI * f * double(i) / 8000);
  // std::norm is the squared magnitude, so ratios of these values are ratios of energy, not of
  // amplitude.
  return std::norm(sum);
}

TEST(HvxcVoiced, HarmonicSpectrumAtTheCodedPitch) {
  for (int lag : {40, 80}) {
    for (bool upper : {false, true}) {
      Decoder d{Config({Fixed(upper ? 1 : 0)})};
      FrameFields f;
      // The pitch field counts from a lag of 20 samples, so lag 40 is coded as 20 and lag 80 as
      // 60.
      f.pitch = lag - 20;
      f.vuv = 3;
      const Parts unit = {Mp4HvxcDecFixedFrameExcitation(f, upper)};
      std::vector<int16_t> tail;
      for (int i = 0; i < 12; ++i) {
        const std::vector<int16_t> out = d.Run(unit, 1);
        // Skips the first eight frames and keeps four, 640 samples. The window's main lobe then
        // reaches 25 Hz to each side, well inside the 50 Hz from a harmonic to the middle of a gap
        // at lag 80.
        if (i >= 8) tail.insert(tail.end(), out.begin(), out.end());
      }
      const double f0 = 8000.0 / lag;
      double on = 0, off = 0;
      // Sums the energy on each harmonic and halfway to the next. At lag 40 the pitch is 200 Hz
      // and k runs from 1 to 7; at lag 80 it is 100 Hz and k runs to 14.
      for (int k = 1; k * f0 < 1500; ++k) on += Energy(tail, k * f0), off += Energy(tail, (k + 0.5) * f0);
      EXPECT_GT(on, 20 * off) << "lag " << lag << (upper ? " at 4.0 kbit/s" : "");
    }
  }
}

// Mixed voicing (2) keeps the harmonics below half the band, scales those up to 0.85 of it by 0.9 and the rest by
// 0.5; full voicing (3) keeps them all. The harmonic part is linear in the amplitudes, so mixed voicing over flat
// amplitudes gives what full voicing gives over amplitudes scaled by hand.
TEST(HvxcVoiced, MixedVoicingScalesTheUpperHarmonics) {
  constexpr int kLag = 60, kTop = kLag / 2;  // harmonics 1 to 30
  const int16_t pitch[2] = {kLag, kLag};
  // Index 0 stays 0, since harmonics count from 1.
  int16_t flat[kHarmonics] = {}, scaled[kHarmonics] = {};
  for (int k = 1; k <= kTop; ++k) {
    flat[k] = 2000;
    // Gives 2000 for harmonics 1 to 14, 1800 for 15 to 25 and 1000 for 26 to 30.
    scaled[k] = int16_t(k < 15 ? 2000 : k < 26 ? 2000 * 0.9 : 2000 * 0.5);  // 30 / 2 and 0.85 x 30, rounded up
  }
  const auto run = [&pitch](const int16_t* amplitudes, int16_t voicing) {
    static Mp4HvxcDecSynthesis synthesis;
    // The state is static and outlives the call, so it is cleared here; otherwise the second run
    // would start from the phases the first one left.
    synthesis = Mp4HvxcDecSynthesis{};
    // Both runs start from the same random state, so a difference between them can't come from the
    // random numbers.
    Mp4HvxcDecRandomState random{1, 0, 0, 0};
    const int16_t vuv[2] = {voicing, voicing};
    std::vector<int32_t> out(kFrame);
    for (int frame = 0; frame < 2; ++frame)
      Mp4HvxcDecHarmonicSynthesis(pitch, amplitudes, vuv, 0, out.data(), synthesis, random);
    return out;
  };
  // The two runs should agree: the decoder scales flat amplitudes itself in the first, and gets
  // them already scaled in the second.
  const std::vector<int32_t> mixed = run(flat, 2), full = run(scaled, 3);
  double difference = 0, level = 0;
  for (int n = 0; n < kFrame; ++n) {
    difference += double(mixed[n] - full[n]) * (mixed[n] - full[n]);
    level += double(full[n]) * full[n];
  }
  // Silence in both runs would make them agree without proving anything, and the division below
  // would have no meaning.
  ASSERT_GT(level, 0);
  // Compared as a relative RMS error below one percent, since the amplitudes are rounded at
  // different points in the two runs.
  EXPECT_LT(std::sqrt(difference / level), 0.01);
}

TEST(HvxcUnvoiced, LevelFollowsTheCodedGain) {
  struct Row {
    StreamFields stream;
    bool variable;
  };
  for (const Row& row : {Row{Fixed(0), false}, Row{Variable(0), true}, Row{Variable(1), true}}) {
    double level[2];
    const int gains[2] = {8, 12};
    for (int g = 0; g < 2; ++g) {
      // A new decoder for each gain, so that the level of the first can't carry over into the
      // second.
      Decoder d{Config({row.stream})};
      FrameFields f;
      f.vuv = 0;
      // Both gains of the frame are set alike to hold the level steady through it.
      f.vxGain[0] = f.vxGain[1] = gains[g];
      const bool wide = row.stream.rateMode == 1;
      const Parts unit = {row.variable ? Mp4HvxcDecVariableFrameExcitation(f, wide)
                                       : Mp4HvxcDecFixedFrameExcitation(f, false)};
      std::vector<int16_t> all;
      for (int i = 0; i < 12; ++i) {
        const std::vector<int16_t> out = d.Run(unit, 1);
        // Leaves out the first four frames, which include the silent first call and the rise to
        // the coded level.
        if (i >= 4) all.insert(all.end(), out.begin(), out.end());
      }
      level[g] = Deviation(all);
      // The pause check below is for variable rate only: the fixed-rate modes have no pause frame.
      if (!row.variable) continue;
      // A pause that follows keeps the noise at the last coded gain.
      FrameFields pause;
      pause.vuv = 1;
      const Parts paused = {Mp4HvxcDecVariableFrameExcitation(pause, wide)};
      std::vector<int16_t> quiet;
      for (int i = 0; i < 12; ++i) {
        const std::vector<int16_t> out = d.Run(paused, 1);
        if (i >= 4) quiet.insert(quiet.end(), out.begin(), out.end());
      }
      // Noise differs from one stretch to the next, so its level is held only to within 30
      // percent.
      EXPECT_NEAR(Deviation(quiet) / level[g], 1.0, 0.3) << row.stream.rateMode;
    }
    // Gains 8 and 12 are 4132 and 7137.
    EXPECT_NEAR(level[1] / level[0], 7137.0 / 4132.0, 0.15) << row.stream.varMode << row.stream.rateMode;
  }
}

// The parameters of each output frame are those of the newer frame of the pair, the one the call has just
// received: after quiet frames, the call that receives a loud one ends on the loud level, for the envelope of a
// voiced frame as for the excitation of an unvoiced one.
TEST(HvxcDecode, EachCallEndsOnTheFrameItReceives) {
  for (int vuv : {3, 0}) {
    Decoder d{Config({Fixed(0)})};
    FrameFields quiet, loud;
    quiet.vuv = loud.vuv = vuv;
    // seGain drives the voiced case and vxGain the unvoiced one. Both are set every time, so the
    // same two frames serve either value of vuv.
    quiet.seGain = 4, loud.seGain = 28;
    quiet.vxGain[0] = quiet.vxGain[1] = 4, loud.vxGain[0] = loud.vxGain[1] = 14;
    const Parts q = {Mp4HvxcDecFixedFrameExcitation(quiet, false)}, l = {Mp4HvxcDecFixedFrameExcitation(loud, false)};
    // The order matters: six quiet frames first, then the single loud call under test, whose
    // output must be kept apart from the steady loud frames that follow.
    const std::vector<int16_t> before = d.Run(q, 6), first = d.Run(l, 1);
    std::vector<int16_t> steady;
    for (int i = 0; i < 4; ++i) {
      const std::vector<int16_t> out = d.Run(l, 1);
      steady.insert(steady.end(), out.begin(), out.end());
    }
    const double quietLevel = Deviation(before), loudLevel = Deviation(steady);
    // Makes the next check meaningful: with the quiet level under a fifth of the loud one, half
    // the loud level can't be reached by a call still playing the quiet frame.
    ASSERT_GT(loudLevel, 5 * quietLevel) << "vuv " << vuv;
    // Judges only the second half of the call, since the first half is still moving from quiet to
    // loud.
    EXPECT_GT(Deviation({first.begin() + kFrame / 2, first.end()}), 0.5 * loudLevel) << "vuv " << vuv;
  }
}

// An ER stream split into its classes decodes as the same stream in one part.
TEST(HvxcDemultiplex, ClassesMatchTheSingleStream) {
  FrameFields voiced;
  voiced.pitch = 33;
  FrameFields mixed = voiced;  // VUV 3 takes the row of its own value (layouts 4 and 5: row 2)
  mixed.vuv = 3;
  FrameFields unvoiced;
  unvoiced.vuv = 0;
  struct Row {
    int var, rate;
    std::vector<int> bits;  // class bits of the voiced frames (rows 2 and 3), then of the unvoiced one (row 0)
    std::vector<int> unvoicedBits;
    uint32_t used;
  };
  // Each class is padded to whole bytes, so the split form uses more than the frame: 22, 4, 4 and
  // 10 bits take 3 + 1 + 1 + 2 = 7 bytes against 5 in one part.
  const std::vector<Row> rows = {
      {0, 0, {22, 4, 4, 10}, {22, 4, 4, 10}, 7},          {0, 1, {33, 22, 4, 4, 17}, {33, 22, 4, 4, 17}, 13},
      {0, 2, {32, 17, 4, 4, 17}, {31, 21, 4, 4, 12}, 12}, {1, 0, {22, 4, 4, 10}, {22, 4, 2, 0}, 7},
      {1, 1, {33, 22, 4, 4, 17}, {22, 18, 0, 0, 0}, 13},
  };
  for (const Row& row : rows) {
    const StreamFields stream = ErStream(row.var, row.rate, 1);
    // One stream per class, so the row's length decides how many streams are configured: four or
    // five.
    const int classes = int(row.bits.size());
    Decoder split{Config(std::vector<StreamFields>(std::size_t(classes), stream))};
    Decoder whole{Config({ErStream(row.var, row.rate, 0)})};
    ASSERT_EQ(split.opened, S_OK) << row.var << row.rate;
    ASSERT_EQ(whole.opened, S_OK);
    for (int i = 0; i < 6; ++i) {
      // Cycles through voiced, mixed and unvoiced, so that a decoder has to switch between class
      // rows from frame to frame.
      const bool v = i % 3 != 2;
      const FrameFields& f = i % 3 == 0 ? voiced : v ? mixed : unvoiced;
      // The frame is built in parameter order and then put in the order of transmission, because
      // both decoders undo that order on ER streams.
      const std::vector<uint8_t> frame = ErSent(row.var ? Mp4HvxcDecVariableFrameExcitation(f, row.rate != 0)
                                                        : Mp4HvxcDecFixedFrameExcitation(f, row.rate != 0),
                                                row.rate, row.var, false);
      std::vector<int16_t> a, b;
      uint32_t usedA = 0, usedB = 0;
      ASSERT_EQ(split.Decode(SplitBits(frame, v ? row.bits : row.unvoicedBits), a, usedA), 0) << row.var << row.rate;
      ASSERT_EQ(whole.Decode({frame}, b, usedB), 0);
      EXPECT_EQ(a, b) << row.var << row.rate << " frame " << i;
      // The byte count is checked on the first frame only; it is the voiced count, and an unvoiced
      // frame may need fewer bytes.
      if (v && i == 0) {
        EXPECT_EQ(usedA, row.used) << row.var << row.rate;
      }
    }
  }
  // A class part that is shorter than its class: refused with nothing used.
  Decoder d{Config(std::vector<StreamFields>(4, ErStream(0, 0, 1)))};
  std::vector<int16_t> out;
  uint32_t used = 5;
  Parts parts = SplitBits(ErSent(Mp4HvxcDecFixedFrameExcitation(voiced, false), 0, 0, false), {22, 4, 4, 10});
  // The last class has 10 bits and needs two bytes, so one byte is too short.
  parts[3].resize(1);
  EXPECT_EQ(d.Decode(parts, out, used), CodecErrBadData);
  EXPECT_EQ(used, 0u);
}

// The reordering against the listing, not against the inverse that ErSent builds from the decoder's own tables.
TEST(HvxcDemultiplex, ErBitOrderFollowsTheListing) {
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(21);
  for (const ErListing& l : ErListings()) {
    for (int trial = 0; trial < 3; ++trial) {
      uint8_t received[10], frame[10];
      for (uint8_t& b : received) b = uint8_t(random());
      // Overwrites only the two VUV bits, which must match the row because they choose the order.
      received[0] = uint8_t((received[0] & 0x3F) | (l.vuv << 6));
      Mp4HvxcDecErOrder(received, frame, l.frameMode, l.varMode, l.scalable);
      // Bits are numbered from the most significant bit of the first byte.
      const auto bit = [](const uint8_t* bytes, int i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; };
      for (int i = 0; i < l.n; ++i)
        ASSERT_EQ(bit(frame, i), bit(received, l.p[std::size_t(i)])) << l.kind << " bit " << i;
      // 28 bits give 4 bytes and 2 bits give 1. The unused bits of the last byte must come out as
      // 0 even though the received ones are random.
      const int bytes = (l.n + 7) / 8;
      for (int i = l.n; i < 8 * bytes; ++i) EXPECT_EQ(bit(frame, i), 0) << l.kind << " bit " << i;
      // Bytes after the frame pass through unchanged, which matters when a 40-bit base is followed
      // by the bytes of another layer.
      for (int k = bytes; k < 10; ++k) EXPECT_EQ(frame[k], received[k]) << l.kind << " byte " << k;
    }
  }
}

TEST(HvxcDemultiplex, TwoLayersMatchTheFourKilobitStream) {
  FrameFields f;
  f.se4 = 77;
  const std::vector<uint8_t> frame = Mp4HvxcDecFixedFrameExcitation(f, true);
  Decoder layered{Config({Fixed(0), Enhancement()})};
  Decoder single{Config({Fixed(1)})};
  for (int i = 0; i < 5; ++i) {
    std::vector<int16_t> a, b;
    uint32_t used = 0;
    // The same ten bytes go to both decoders, cut after the fifth for the layered one, and the
    // samples must be identical on every frame.
    ASSERT_EQ(layered.Decode({{frame.begin(), frame.begin() + 5}, {frame.begin() + 5, frame.end()}}, a, used), 0);
    ASSERT_EQ(single.Decode({frame}, b, used), 0);
    EXPECT_EQ(a, b) << i;
  }
  // Two base layers: only the first is decoded.
  Decoder two{Config({Fixed(0), Fixed(0)})};
  std::vector<int16_t> out;
  uint32_t used = 0;
  // Only one part is given, so the second layer's size stays 0. That is accepted here because the
  // second base layer is not decoded, whereas an empty enhancement part is refused.
  ASSERT_EQ(two.Decode({{frame.begin(), frame.begin() + 5}}, out, used), 0);
  EXPECT_EQ(used, 5u);
}

// A variable-rate base split by class with var_ScalableFlag (whose VUV 1 has an update flag) and an enhancement
// layer split by class: each layer takes its class bits by its own layout's rule, so a pause brings none from the
// enhancement layer, as on the single-stream path.
TEST(HvxcDemultiplex, EachLayerPicksItsOwnClassRow) {
  const StreamFields base = ErStream(1, 0, 1, 1);
  // Four streams carry the base's classes and three the enhancement's. The decoder below gets the
  // same two layers as one stream each.
  Decoder split{Config({base, base, base, base, Enhancement(25), Enhancement(25), Enhancement(25)})};
  Decoder whole{Config({ErStream(1, 0, 0, 1), Enhancement(25)})};
  ASSERT_EQ(split.opened, S_OK);
  ASSERT_EQ(whole.opened, S_OK);
  FrameFields voiced;
  voiced.pitch = 33;
  FrameFields pause;
  pause.vuv = 1;
  pause.update = 1;
  // Fields of its own in every class, so that a class read one bit off shows.
  pause.lsp1 = 9, pause.lsp2 = 100, pause.lsp3 = 21, pause.lsp4 = 1, pause.vxGain[0] = 11;
  // A byte of zero keeps the enhancement's parts from being empty during a pause, when that layer
  // has no bits to send.
  const std::vector<uint8_t> empty = {0};
  for (int i = 0; i < 4; ++i) {
    const bool v = i % 2 == 0;
    const std::vector<uint8_t> sent = ErSent(Mp4HvxcDecVariableFrameExcitation(v ? voiced : pause, true), 1, 1, true);
    // The voiced base has 40 bits in four classes; the pause has 25, as 19 and 6, with nothing in
    // the last two.
    const Parts first = SplitBits(sent, v ? std::vector<int>{22, 4, 4, 10} : std::vector<int>{19, 6, 0, 0});
    Parts classes = first;
    if (v) {
      // The enhancement's 40 bits start at byte 5 and have their own class sizes, 12 + 19 + 9.
      const Parts upper = SplitBits({sent.begin() + 5, sent.end()}, {12, 19, 9});
      classes.insert(classes.end(), upper.begin(), upper.end());
    } else {
      classes.insert(classes.end(), 3, empty);
    }
    // Without classes, the base of a voiced frame is five bytes and a pause is four, its 25 bits
    // rounded up.
    const Parts streams = {{sent.begin(), sent.begin() + (v ? 5 : 4)},
                           v ? Parts::value_type(sent.begin() + 5, sent.end()) : empty};
    std::vector<int16_t> a, b;
    uint32_t usedA = 0, usedB = 0;
    ASSERT_EQ(split.Decode(classes, a, usedA), 0) << "frame " << i;
    ASSERT_EQ(whole.Decode(streams, b, usedB), 0) << "frame " << i;
    EXPECT_EQ(a, b) << "frame " << i;
    // A voiced frame uses 3 + 1 + 1 + 2 bytes for the base and 2 + 3 + 2 for the enhancement, 14
    // in all. A pause uses 3 + 1, so the filler bytes must not be counted.
    EXPECT_EQ(usedA, v ? 14u : 4u) << "frame " << i;
  }
}

TEST(HvxcConceal, StatesOfARunOfBadFrames) {
  // Concealment needs both an ER stream and the error-flag mode, set by the second argument of
  // Config.
  Decoder d{Config({ErStream(0, 0, 0)}, 1)};
  ASSERT_EQ(d.opened, S_OK);
  const Parts unit = {ErSent(Mp4HvxcDecFixedFrameExcitation(FrameFields{}, false), 0, 0, false)};
  // A single non-zero flag is enough to make the frame count as bad.
  const int16_t good[8] = {}, bad[8] = {1};
  std::vector<int16_t> out;
  uint32_t used = 0;
  // Returns byte 5 first and byte 4 second, so the expected pairs below read in that order and not
  // in the order of the bytes.
  const auto status = [&] {
    uint8_t s[8] = {};
    kMp4HvxcDecOps.getParam(d.handle, CodecParamStatus, s, 8, nullptr);
    return std::pair{int(s[5]), int(s[4])};
  };
  for (int i = 0; i < 6; ++i) ASSERT_EQ(d.Decode(unit, out, used, good), 0);
  const double steady = Rms(out);
  EXPECT_EQ(status(), std::pair(0, 7));
  // The results of seven bad frames in a row: the first value holds at 2 for six frames and
  // becomes 4 on the seventh. The state carries over, so the sequence can't be reordered or
  // started in the middle.
  const std::pair<int, int> run[] = {{2, 0}, {2, 1}, {2, 1}, {2, 2}, {2, 3}, {2, 3}, {4, 4}};
  for (const auto& expected : run) {
    ASSERT_EQ(d.Decode(unit, out, used, bad), 0);
    EXPECT_EQ(status(), expected);
  }
  // Looks at the output of the seventh bad frame, the last one decoded.
  EXPECT_LT(Rms(out), 0.1 * steady);  // muted
  // One good frame moves to 16 with a count of 1, not straight back to normal; the count reaches 0
  // only after more good frames.
  ASSERT_EQ(d.Decode(unit, out, used, good), 0);
  EXPECT_EQ(status(), std::pair(16, 1));
  ASSERT_EQ(d.Decode(unit, out, used, bad), 0);
  EXPECT_EQ(status(), std::pair(16, 1));  // a bad frame right after recovery
  ASSERT_EQ(d.Decode(unit, out, used, good), 0);
  ASSERT_EQ(d.Decode(unit, out, used, good), 0);
  EXPECT_EQ(status(), std::pair(16, 0));
  // Four more good frames must bring the level back to at least half of what it was before the
  // errors.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(d.Decode(unit, out, used, good), 0);
  EXPECT_GT(Rms(out), 0.5 * steady);

  // Without error flags, or without the ER extension, flags never reach the machine.
  Decoder plain{Config({Fixed(0)}, 1)};
  // The unit is in ER bit order, which this stream doesn't use, but only the status matters here:
  // any five bytes of this mode decode.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(plain.Decode(unit, out, used, bad), 0);
  uint8_t s[8] = {};
  kMp4HvxcDecOps.getParam(plain.handle, CodecParamStatus, s, 8, nullptr);
  EXPECT_EQ(s[4] | s[5], 0);
}

TEST(HvxcReset, StartsAgainAsOpened) {
  const Config s({Variable(0)});
  Decoder used{s}, fresh{s};
  FrameFields f;
  f.vuv = 0;
  const Parts unvoiced = {Mp4HvxcDecVariableFrameExcitation(f, false)},
              voiced = {Mp4HvxcDecVariableFrameExcitation(FrameFields{}, false)};
  // Five voiced frames leave pitch, gain and filter history behind, which the reset has to clear
  // for the comparison below to hold.
  used.Run(voiced, 5);
  ASSERT_EQ(kMp4HvxcDecOps.reset(used.handle, 0), 0);
  // Switching between unvoiced and voiced exercises both syntheses and the changes between them.
  // The samples must match exactly a decoder that never ran before.
  for (const Parts* unit : {&unvoiced, &voiced, &unvoiced, &voiced}) EXPECT_EQ(used.Run(*unit, 1), fresh.Run(*unit, 1));
}

// No behaviour rests on how many frames came before: counters far on (past where 16 bits wrap, and past 2^32)
// decode as counters that agree in their low bits.
TEST(HvxcClock, LongStreamsDecodeAsShortOnes) {
  // Works on the decoder state directly, since the counters can't be reached through the
  // operations.
  Mp4HvxcDecLayout layout{};
  ASSERT_EQ(Mp4HvxcDecGroupLayers(std::vector<Mp4HvxcDecStreamConfig>{{9, 11, 8000, 1, 1, 0, 0, 0, 0, 0, 3}}.data(), 1,
                                  layout),
            0);
  // Both jumps are multiples of 4, so the two lowest bits of a counter stay as they were. The
  // second equals -4 in 32 bits, so a counter still below 4 moves close to 2^32 and wraps during
  // the test.
  for (uint32_t jump : {65536u, 0xFFFFFFFCu}) {
    Mp4HvxcDecState a{}, b{};
    Mp4HvxcDecStateInit(a, layout, &SyntheticBooks());
    Mp4HvxcDecStateInit(b, layout, &SyntheticBooks());
    FrameFields voiced, unvoiced;
    unvoiced.vuv = 0;
    const int16_t flags[8] = {};
    for (int i = 0; i < 12; ++i) {
      // Both counters move by the same amount, which keeps them consistent with each other, and
      // only after three frames, once there is history to disturb.
      if (i == 3) b.params.counter += jump, b.clock.next += jump;
      std::vector<uint8_t> fa = Mp4HvxcDecFixedFrameExcitation(i % 4 == 3 ? unvoiced : voiced, false), fb = fa;
      // The frame decoder is given ten bytes in every mode, so the five of a 2.0 kbit/s frame are
      // filled up with zeros.
      fa.resize(10), fb.resize(10);
      int16_t oa[160], ob[160];
      ASSERT_EQ(Mp4HvxcDecDecodeFrame(a, fa.data(), flags, false, oa), 0);
      ASSERT_EQ(Mp4HvxcDecDecodeFrame(b, fb.data(), flags, false, ob), 0);
      EXPECT_EQ(std::vector<int16_t>(oa, oa + 160), std::vector<int16_t>(ob, ob + 160)) << i;
    }
  }
}

// Damaged units of every mode: any answer but a crash, and the next good unit decodes.
TEST(HvxcRobustness, DamagedUnitsOfEveryMode) {
  std::mt19937 random(11);
  // One setup for each path through the demultiplexer: single streams, layers, classes, and layers
  // that are split into classes themselves.
  const std::vector<std::vector<StreamFields>> setups = {
      {Fixed(0)},
      {Fixed(1)},
      {Fixed(2)},
      {Variable(0)},
      {Variable(1)},
      {Fixed(0), Enhancement()},
      std::vector<StreamFields>(4, ErStream(0, 0, 1)),
      std::vector<StreamFields>(5, ErStream(1, 1, 1)),
      {ErStream(1, 0, 0, 1)},
      {ErStream(0, 0, 1), ErStream(0, 0, 1), ErStream(0, 0, 1), ErStream(0, 0, 1), Enhancement(25), Enhancement(25),
       Enhancement(25)}};
  for (const auto& streams : setups) {
    Decoder d{Config(streams, 1)};
    ASSERT_EQ(d.opened, S_OK) << streams.size();
    for (int i = 0; i < 200; ++i) {
      Parts parts(streams.size());
      for (auto& part : parts) {
        // Lengths from 0 to 11 give empty parts, short ones and parts longer than the largest
        // frame of 10 bytes.
        part.resize(random() % 12);
        for (auto& byte : part) byte = uint8_t(random());
      }
      int16_t flags[8];
      // About one flag in four is set, with a random value, so that concealment is entered and
      // left many times in 200 units.
      for (auto& flag : flags) flag = int16_t(random() % 4 == 0 ? random() : 0);
      std::vector<int16_t> out;
      uint32_t used = 0;
      const Result r = d.Decode(parts, out, used, flags);
      // CodecErrNeedInput is allowed because every part can turn out empty. The helper also checks
      // that a refused unit wrote no output.
      EXPECT_TRUE(r == 0 || r == CodecErrBadData || r == CodecErrNeedInput) << std::hex << r;
    }
  }
}

}  // namespace
}  // namespace zkaudec::hvxc

namespace zkaudec::hvxc {
namespace {

// The decoded bits of a mixed stream of every rate, pinned: the same on every processor.
TEST(HvxcDecode, OutputIsPinned) {
  const std::vector<StreamFields> streams[] = {{Fixed(0)}, {Fixed(1)}, {Fixed(2)}, {Variable(0)}, {Variable(1)}};
  std::vector<uint8_t> all;
  for (const auto& s : streams) {
    Decoder d{Config(s)};
    const bool wide = s[0].rateMode != 0;
    for (int i = 0; i < 16; ++i) {
      FrameFields f;
      // Gives 1, 2, 3, 0 for the first four frames; the fifth is a pause at variable rate and 2 at
      // fixed rate. The decoder thus meets changes of voicing in many orders.
      f.vuv = i % 5 == 3 ? 0 : i % 5 == 4 && s[0].varMode ? 1 : 1 + i % 3;
      f.pitch = 10 + 7 * i;
      // The remainders keep each index in range while the factors make the fields change at
      // different speeds: se1 and se2 stay below 16, and seGain runs from 16 to 27.
      f.se1 = i % 16, f.se2 = (3 * i) % 16, f.seGain = 16 + i % 12;
      f.lsp1 = (5 * i) % 32, f.lsp2 = (9 * i) % 128, f.lsp3 = i % 32, f.lsp4 = i % 2, f.lsp5 = 11 * i;
      f.se3 = i, f.se4 = 33 * i, f.se5 = 17 * i, f.se6 = i;
      const Parts unit = {s[0].varMode ? Mp4HvxcDecVariableFrameExcitation(f, wide)
                                       : Mp4HvxcDecFixedFrameExcitation(f, wide)};
      std::vector<int16_t> out;
      uint32_t used = 0;
      ASSERT_EQ(d.Decode(unit, out, used), 0);
      // Taken in the byte order of the machine, so the digest assumes little-endian samples.
      const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
      all.insert(all.end(), bytes, bytes + 2 * out.size());
    }
  }
  // The digest covers 5 streams of 16 frames at 320 bytes, 25600 bytes in all. A single changed
  // sample fails the test without saying where, so look to the other tests for the cause, and
  // replace the value only when a change of output is intended.
  EXPECT_EQ(zkaudec::testing::Md5Hex(all), "bb6b89a1253137c21d53f0fa54e3077d");
}

}  // namespace
}  // namespace zkaudec::hvxc
