// What every decoder promises through the public interface, whatever its format: null pointers, short
// buffers, queries without an instance, failed allocations. Every decoder is also opened and driven: with the
// set-up of its first stream case under tests/data, or with a made one where it has none.
#include "frame/decoder_table.h"
#include "tests/support/cases.h"
#include "tests/support/test_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zkaudec::testing {
namespace {

struct Built {
  std::string name;
  const DecoderApi* api;
};

std::vector<Built> BuiltDecoders() {
  static const char* kNames[] = {"aac",  "ac3",  "alac",     "amrnb",  "amrwb", "ape",     "bsac",
                                 "dra",  "evrc", "flac",     "g711",   "g723",  "g726",    "g729",
                                 "ima",  "lpcm", "celp",     "hvxc",   "mpa",   "msadpcm", "nellymoser",
                                 "cook", "rall", "swfadpcm", "vorbis", "wma"};
  std::vector<Built> built;
  for (const char* name : kNames)
    if (const DecoderApi* api = DecoderByName(name)) built.push_back({name, api});
  return built;
}

// A set-up for the decoders that no stream case opens, because the library lacks their code tables: they open
// and answer like every other decoder, and their Decode refuses.
StreamCase MadeCase(std::vector<std::string> config, Bytes setup, Bytes packet = {}) {
  StreamCase c;
  if (!config.empty()) c.keys["config"] = std::move(config);
  c.setup = std::move(setup);
  c.input = std::move(packet);
  if (!c.input.empty()) c.packets = {c.input.size()};
  return c;
}

std::map<std::string, StreamCase> MadeCases() {
  std::map<std::string, StreamCase> made;
  // Raw set-up: mono, 44.1 kHz, 1024 samples a frame.
  made["bsac"] = MadeCase({"0", "65", "1", "44100", "1024"}, {});
  made["evrc"] = MadeCase({"8", "1"}, {}, Bytes(24, 0));
  // The container's block: "LSD:", version 1.3, stereo, 16 bits, 44.1 kHz, frames of up to 16,384 bytes.
  made["rall"] = MadeCase({"0", "@setup", "20", "2", "0", "0", "44100"},
                          {'L', 'S', 'D', ':', 1, 3, 0, 0, 0, 2, 0, 16, 0, 0, 0xAC, 0x44, 0, 0, 0x40, 0});
  // One whole mono frame: its header is the set-up data.
  const Bytes frame = {0x7F, 0xFF, 0x00, 0xF8, 0x00, 0x02, 0x32, 0xCA, 0x52, 0x94, 0xA5, 0x29, 0x4A, 0x52,
                       0x94, 0xA5, 0x29, 0x4A, 0x52, 0x94, 0xA5, 0x29, 0x4A, 0x52, 0x94, 0x60, 0x1F, 0xFF};
  made["dra"] = MadeCase({}, frame, frame);
  return made;
}

// The first case of each decoder, for opening it.
std::map<std::string, StreamCase> FirstCases() {
  std::map<std::string, StreamCase> first = MadeCases();
  std::string error;
  for (const auto& path : FindCases(ZKAUDEC_TEST_DATA))
    if (auto c = StreamCase::Load(path, &error)) first.emplace(c->Word("decoder"), *c);
  return first;
}

class ContractTest : public ::testing::TestWithParam<Built> {
 protected:
  const DecoderApi& api() const { return *GetParam().api; }
  // The case to open this decoder with, or null.
  const StreamCase* Case() const {
    static const auto cases = FirstCases();
    const auto found = cases.find(GetParam().name);
    return found == cases.end() ? nullptr : &found->second;
  }
  // Opens the decoder with its case's set-up; null when it has no case.
  DecoderHandle* Open(int32_t* result = nullptr) {
    const StreamCase* c = Case();
    if (c == nullptr) return nullptr;
    setup_ = c->setup;
    config_ = c->Config(setup_.empty() ? nullptr : setup_.data());
    DecoderHandle* instance = nullptr;
    const int32_t r = api().DecoderCreate(&instance, nullptr, config_.empty() ? nullptr : config_.data(),
                                          setup_.empty() ? nullptr : setup_.data(), uint32_t(setup_.size()));
    if (result != nullptr) *result = r;
    return r == S_OK ? instance : nullptr;
  }

 private:
  Bytes setup_, config_;
};

TEST(DecoderTable, ServesTheSameTableOnEveryCall) {
  for (const DecoderEntry& entry : DecoderTable()) {
    const DecoderApi *first = nullptr, *second = nullptr;
    const int32_t result = GetDllInterface(entry.id, &first);
    EXPECT_EQ(result, entry.ops != nullptr ? S_OK : E_NOINTERFACE);
    if (result == S_OK) {
      EXPECT_EQ(GetDllInterface(entry.id, &second), S_OK);
      EXPECT_EQ(first, second);
    }
  }
}

TEST_P(ContractTest, AnswersBufferRequirementsWithoutAnInstance) {
  BufferRequirements requirements{};
  uint32_t size = 0;
  ASSERT_EQ(api().DecoderGetParam(nullptr, CodecParamBufferRequirements, &requirements, 20, &size), S_OK);
  EXPECT_GT(requirements.outputBytes, 0u);
  BufferRequirements untouched{};
  std::memset(&untouched, 0x5A, sizeof untouched);
  BufferRequirements copy = untouched;
  EXPECT_LT(api().DecoderGetParam(nullptr, CodecParamBufferRequirements, &copy, 19, &size), 0);
  EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
  EXPECT_EQ(api().DecoderGetParam(nullptr, CodecParamBufferRequirements, nullptr, 20, &size), E_POINTER);
}

TEST_P(ContractTest, AnswersItsExtensionsWithoutAnInstance) {
  const uint32_t id = GetParam().name == "hvxc" ? 5 : CodecParamExtensions;
  char16_t list[64];
  uint32_t size = 0;
  ASSERT_EQ(api().DecoderGetParam(nullptr, id, list, sizeof list, &size), S_OK);
  ASSERT_GE(size, 4u);
  ASSERT_EQ(size % 2, 0u);
  EXPECT_EQ(list[0], u'.');
  EXPECT_EQ(list[size / 2 - 1], 0);
  char16_t again[64];
  std::fill(std::begin(again), std::end(again), u'#');
  EXPECT_EQ(api().DecoderGetParam(nullptr, id, again, size, &size), S_OK);
  EXPECT_LT(api().DecoderGetParam(nullptr, id, again, size - 2, &size), 0);
  EXPECT_EQ(api().DecoderGetParam(nullptr, id, nullptr, sizeof list, &size), E_POINTER);
}

TEST_P(ContractTest, RefusesNullInstances) {
  uint8_t byte = 0;
  uint32_t word = 0;
  StreamDescription description{};
  TimestampRecord record{};
  EXPECT_EQ(api().DecoderCreate(nullptr, nullptr, nullptr, nullptr, 0), E_POINTER);
  EXPECT_EQ(api().DecoderRelease(nullptr), E_POINTER);
  EXPECT_EQ(api().DecoderSetParam(nullptr, CodecParamFormat, &byte, 1), E_POINTER);
  EXPECT_EQ(api().DecoderProbe(nullptr, &byte, 1, 0, u".", 0, &word, &description), E_POINTER);
  EXPECT_EQ(api().DecoderDecode(nullptr, nullptr, &byte, 1, &word, &byte, 1, &word, 0, &word), E_POINTER);
  EXPECT_EQ(api().DecoderReset(nullptr, 0), E_POINTER);
  EXPECT_EQ(api().DecoderSetInputTimestamp(nullptr, 0, &record), E_POINTER);
  EXPECT_EQ(api().DecoderGetOutputTimestamp(nullptr, &record, 0, 0), E_POINTER);
}

TEST_P(ContractTest, FailedAllocationsLeaveNothingBehind) {
  if (Case() == nullptr) GTEST_SKIP() << "no case to open it with";
  const std::size_t live = LiveBlocks();
  for (int successes = 0; successes < 64; ++successes) {
    FailAllocationsAfter(successes);
    int32_t result = S_OK;
    DecoderHandle* instance = Open(&result);
    AllowAllocations();
    if (instance != nullptr) {
      EXPECT_EQ(api().DecoderRelease(instance), S_OK);
      break;
    }
    EXPECT_EQ(result, E_OUTOFMEMORY) << "after " << successes << " allocations";
    EXPECT_EQ(LiveBlocks(), live) << "after " << successes << " allocations";
  }
  EXPECT_EQ(LiveBlocks(), live);
}

TEST_P(ContractTest, AnOpenDecoderChecksItsArguments) {
  DecoderHandle* instance = Open();
  if (instance == nullptr) GTEST_SKIP() << "no case to open it with";
  uint32_t score = 1, used = 0, written = 0, flags = 0;
  StreamDescription description{};
  const uint8_t data[16] = {};
  uint8_t out[16];
  if (GetParam().name != "hvxc") {
    EXPECT_EQ(api().DecoderProbe(instance, data, sizeof data, 4, u".", 0, &score, &description), E_INVALIDARG);
    EXPECT_EQ(score, 0u);
  }
  if (GetParam().name != "hvxc") {  // HVXC's probe never looks at the data, so it does not ask for it
    EXPECT_EQ(api().DecoderProbe(instance, nullptr, 0, 0, u".", 0, &score, &description), E_POINTER);
  }
  // The name is looked for in the extension list: "." occurs in every list, ".xyz" in none. APE never scores.
  EXPECT_EQ(api().DecoderProbe(instance, data, sizeof data, 1, u".", 0, &score, &description), S_OK);
  EXPECT_EQ(score, GetParam().name == "ape" ? 0u : ProbeScoreExtension);
  EXPECT_EQ(api().DecoderProbe(instance, data, sizeof data, 1, u".xyz", 0, &score, &description), S_OK);
  EXPECT_EQ(score, 0u);
  EXPECT_EQ(api().DecoderDecode(instance, nullptr, nullptr, 16, &used, out, sizeof out, &written, 0, &flags),
            E_POINTER);
  EXPECT_EQ(api().DecoderDecode(instance, nullptr, data, 16, &used, nullptr, sizeof out, &written, 0, &flags),
            E_POINTER);
  EXPECT_EQ(api().DecoderGetParam(instance, 0xDEAD, out, sizeof out, &used) < 0, true);
  DecoderStatistics statistics{};
  EXPECT_EQ(api().DecoderGetParam(instance, CodecParamStatistics, &statistics, 48, nullptr), S_OK);
  EXPECT_EQ(statistics.size, 48u);
  EXPECT_EQ(api().DecoderReset(instance, 0), S_OK);
  EXPECT_EQ(api().DecoderRelease(instance), S_OK);
}

// A host's buffer may lie at any address: each query answers the same bytes into an odd one as into an aligned
// one (and under UBSan no answer is stored through a misaligned record).
TEST_P(ContractTest, AnswersLandAtAnyAddress) {
  DecoderHandle* instance = Open();
  if (instance == nullptr) GTEST_SKIP() << "no case to open it with";
  for (uint32_t id = CodecParamBufferRequirements; id <= CodecParamStatistics; ++id) {
    alignas(8) uint8_t aligned[512], odd[513];
    std::memset(aligned, 0xA5, sizeof aligned);
    std::memset(odd, 0xA5, sizeof odd);
    uint32_t alignedSize = 0, oddSize = 0;
    const int32_t alignedResult = api().DecoderGetParam(instance, id, aligned, 400, &alignedSize);
    EXPECT_EQ(api().DecoderGetParam(instance, id, odd + 1, 400, &oddSize), alignedResult) << "id " << id;
    EXPECT_EQ(oddSize, alignedSize) << "id " << id;
    EXPECT_EQ(std::memcmp(odd + 1, aligned, sizeof aligned), 0) << "id " << id;
  }
  api().DecoderRelease(instance);
}

// Every output size from nothing up to one frame: a decoder writes within the buffer or refuses.
TEST_P(ContractTest, ShortOutputBuffersAreRefusedOrFilled) {
  const StreamCase* c = Case();
  if (c == nullptr || c->packets.empty()) GTEST_SKIP() << "no case to open it with";
  BufferRequirements requirements{};
  uint32_t size = 0;
  ASSERT_EQ(api().DecoderGetParam(nullptr, CodecParamBufferRequirements, &requirements, 20, &size), S_OK);
  const std::size_t largest = std::min<std::size_t>(requirements.outputBytes, 1 << 16);
  const Bytes packet(c->input.begin(), c->input.begin() + std::ptrdiff_t(c->packets[0]));
  for (std::size_t room = 0; room <= largest; room += room < 64 ? 1 : 61) {
    DecoderHandle* instance = Open();
    ASSERT_NE(instance, nullptr);
    Bytes out(room + 64, 0xA5);
    uint32_t used = 0, written = 0, flags = 0;
    const int32_t result = api().DecoderDecode(instance, nullptr, packet.data(), uint32_t(packet.size()), &used,
                                               out.data(), uint32_t(room), &written, 0, &flags);
    EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(room), out.end(), [](uint8_t b) { return b == 0xA5; }))
        << "wrote past " << room << " bytes";
    if (result == S_OK) {
      EXPECT_LE(written, room);
      EXPECT_LE(used, packet.size());
    }
    api().DecoderRelease(instance);
  }
}

std::string Name(const ::testing::TestParamInfo<Built>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Built, ContractTest, ::testing::ValuesIn(BuiltDecoders()), Name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ContractTest);

}  // namespace
}  // namespace zkaudec::testing
