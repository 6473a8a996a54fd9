// What each decoder answers before a host has an instance: the buffer requirements (id 1) and the extension list
// (id 4, or 5 for HVXC) with their exact values and short-buffer codes, and the codes of the ids that need an
// instance or that the decoder does not know. A host sizes its buffers from these numbers, so each is pinned.
#include "tests/support/cases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace zkaudec::testing {
namespace {

// The fill byte 0x5A repeated four times, so a word that still equals this was not written by the
// decoder. All four bytes are alike, so byte order does not matter.
constexpr uint32_t kUntouched = 0x5A5A5A5A;

// One row of expected answers. The name selects the decoder's table and also becomes the test's
// suffix, so it must be unique and hold only letters, digits and underscores.
struct Answers {
  const char* name;
  uint32_t inputBytes, outputBytes, auxBytes, flags;
  bool writesSize;            // id 1 sets word 0 to 20
  int32_t shortRequirements;  // id 1 with 19 bytes
  const char* list;
  int32_t shortList;                             // the list with two bytes too few
  // An initializer_list does not own its elements. The rows are constants at namespace scope, so
  // the arrays behind them last for the whole run, and copies of a row may point to them.
  std::initializer_list<uint32_t> needInstance;  // ids answered with E_POINTER without an instance
  int32_t unknown;                               // id 9
  bool bufferFirst = false;                      // a null buffer gives E_POINTER whatever the id
};

constexpr int32_t kInval = E_INVALIDARG, kSmall = CodecErrOutputTooSmall, kNeed = CodecErrNeedInput;
constexpr int32_t kNotFound = CodecErrParamNotFound, kUnsup = CodecErrUnsupported;

// clang-format off
const Answers kAnswers[] = {
    {"lpcm",        1024,  4096,     0, 1, false, kInval, ".wav",                  kInval, {2, 3},    kNotFound},
    {"g711",          80,   160,     0, 0, false, kNeed,  ".g711",                 kSmall, {2, 3},    kNotFound},
    {"g726",          64,  1024,     0, 0, false, kSmall, ".g726",                 kSmall, {2, 3},    kNotFound},
    {"ima",         1024, 10884,     0, 1, false, kInval, ".wav",                  kInval, {3},       kNotFound},
    {"msadpcm",     1024,  4072,  1024, 1, true,  kInval, ".wav",                  kInval, {2, 3, 5}, kNotFound, true},
    {"swfadpcm",    5125, 16384,     0, 1, true,  kInval, ".flv",                  kInval, {2, 3, 5}, kNotFound, true},
    {"aac",         2048,  8192,  2048, 1, false, kInval, ".aac;.m4a;.adts;.adif", kInval, {2, 3},    kNotFound},
    {"bsac",           0,  4096,     0, 0, false, kInval, ".mp4",                  kInval, {2, 3},    kNotFound},
    {"mpa",         4096,  4608,     0, 0, false, kSmall, ".mp3;.mp2;.mp1",        kSmall, {2, 3},    kNotFound, true},
    {"ac3",         8192,  6144,     0, 1, false, kInval, ".ac3;.eac3",            kInval, {2, 3},    kNotFound},
    {"wma",         1024, 16384,     0, 1, false, kInval, ".wma;.asf",             kInval, {3},       kNotFound},
    {"vorbis",      1024,  8192,  8192, 1, false, kInval, ".ogg",                  kInval, {3},       kNotFound},
    {"cook",           0,  4096,     0, 0, false, kInval, ".rm",                   kInval, {3},       kNotFound},
    {"dra",         2048,  4096,  2048, 0, false, kInval, ".dra",                  kInval, {3},       kNotFound},
    {"nellymoser",    64,   512,     0, 1, true,  kInval, ".flv",                  kInval, {2, 3, 5}, kNotFound, true},
    {"flac",       16384, 65536, 16384, 1, false, kInval, ".flac",                 kInval, {3},       kNotFound},
    {"alac",        4096,  4096,    36, 1, false, kInval, ".mov",                  kInval, {2, 3},    kUnsup},
    {"ape",         4096,  4096,     6, 0, false, kInval, ".ape",                  kInval, {2, 3},    kNotFound},
    {"rall",        1024, 16384,     0, 1, false, kInval, ".rm",                   kInval, {3},       kNotFound},
    {"amrnb",         64,   320,     0, 0, true,  kInval, ".3gp",                  kInval, {2, 3},    kNotFound},
    {"amrwb",        128,   640,     0, 0, true,  kInval, ".3gp",                  kSmall, {2, 3, 5}, kNotFound, true},
    {"g723",          24,   480,     0, 0, true,  kSmall, ".g723",                 kSmall, {2, 3},    kNotFound},
    {"g729",         164,   320,     0, 0, false, kInval, ".g729",                 kInval, {2, 3},    kNotFound},
    {"evrc",          24,   320,     0, 0, false, kInval, ".evrc",                 kInval, {2, 3},    kNotFound},
    // A CELP frame writes up to 1,280 bytes and an access unit reaches 116.
    {"celp",         128,  1280,     0, 0, false, kInval, ".mp4",                  kInval, {2, 3, 5}, kNotFound},
    {"hvxc",          80,   320,    80, 0, false, kInval, ".mp4",                  kInval, {3, 6},    kNotFound},
};
// clang-format on

// HVXC answers its list under id 5.
uint32_t ListId(const Answers& a) { return std::string(a.name) == "hvxc" ? 5 : CodecParamExtensions; }

// Each test asserts that Api() is not null before it calls through the table, so a decoder that
// the library does not build fails its own tests and does not crash the run.
class QueriesTest : public ::testing::TestWithParam<Answers> {
 protected:
  const DecoderApi* Api() const { return DecoderByName(GetParam().name); }
};

TEST_P(QueriesTest, BufferRequirementsHoldTheDecodersValues) {
  const Answers& a = GetParam();
  ASSERT_NE(Api(), nullptr);
  BufferRequirements got;
  std::memset(&got, 0x5A, sizeof got);
  uint32_t size = 0;
  ASSERT_EQ(Api()->DecoderGetParam(nullptr, CodecParamBufferRequirements, &got, 20, &size), S_OK);
  EXPECT_EQ(size, 20u);
  // Rows without writesSize demand that word 0 still holds the fill: the decoder must leave it
  // alone, not store 0 or 20 there.
  EXPECT_EQ(got.size, a.writesSize ? 20u : kUntouched);
  EXPECT_EQ(got.inputBytes, a.inputBytes);
  EXPECT_EQ(got.outputBytes, a.outputBytes);
  EXPECT_EQ(got.auxBytes, a.auxBytes);
  EXPECT_EQ(got.flags, a.flags);
  // One byte less must be refused. This reuses the struct, which is no longer looked at, so what
  // the failing call leaves in it is not tested.
  EXPECT_EQ(Api()->DecoderGetParam(nullptr, CodecParamBufferRequirements, &got, 19, &size), a.shortRequirements);
}

TEST_P(QueriesTest, ExtensionListIsTheDecodersOwn) {
  const Answers& a = GetParam();
  ASSERT_NE(Api(), nullptr);
  const std::string list = a.list;
  // Two bytes for each UTF-16 unit and two for the terminating zero: ".wav" takes 2 * 4 + 2 = 10.
  const uint32_t bytes = uint32_t(2 * list.size() + 2);
  // No unit of the fill is zero, so the zero that ends the string compared below has to come from
  // the decoder.
  std::vector<char16_t> got(list.size() + 4, u'#');
  uint32_t size = 0;
  ASSERT_EQ(Api()->DecoderGetParam(nullptr, ListId(a), got.data(), bytes, &size), S_OK);
  EXPECT_EQ(size, bytes);
  EXPECT_EQ(std::u16string(got.data()), std::u16string(list.begin(), list.end()));
  std::vector<char16_t> untouched(got.size(), u'#');
  // Room for the text but not for its terminator, 8 bytes for ".wav", must already count as too
  // short.
  EXPECT_EQ(Api()->DecoderGetParam(nullptr, ListId(a), untouched.data(), bytes - 2, &size), a.shortList);
  // A refused call may not write part of the list, so the whole buffer is compared with the fill.
  EXPECT_EQ(untouched, std::vector<char16_t>(got.size(), u'#'));
}

TEST_P(QueriesTest, IdsThatNeedAnInstanceOrAreUnknown) {
  const Answers& a = GetParam();
  ASSERT_NE(Api(), nullptr);
  // A real buffer, so that E_POINTER in the loop can be put down to the null instance alone.
  uint8_t buffer[600] = {};
  uint32_t size = 0;
  for (uint32_t id : a.needInstance) {
    EXPECT_EQ(Api()->DecoderGetParam(nullptr, id, buffer, sizeof buffer, &size), E_POINTER) << "id " << id;
  }
  EXPECT_EQ(Api()->DecoderGetParam(nullptr, 9, buffer, sizeof buffer, &size), a.unknown);
  // Both the id and the buffer are wrong here, which shows the order of the checks: "mpa" looks at
  // the buffer first and gives E_POINTER, "alac" at the id first and gives CodecErrUnsupported.
  EXPECT_EQ(Api()->DecoderGetParam(nullptr, 9, nullptr, 0, &size), a.bufferFirst ? E_POINTER : a.unknown);
}

std::string NameOf(const ::testing::TestParamInfo<Answers>& row) { return row.param.name; }

// Runs the three tests for each row, 26 rows giving 78 tests. A decoder without a row in kAnswers
// is not tested here.
INSTANTIATE_TEST_SUITE_P(EveryDecoder, QueriesTest, ::testing::ValuesIn(kAnswers), NameOf);

}  // namespace
}  // namespace zkaudec::testing
