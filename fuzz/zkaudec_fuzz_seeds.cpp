// Writes a fuzz input for each stream case, so that the fuzzer starts from streams that decode: the case's
// decoder, configuration record and set-up data, then its first packets (up to 40,000 bytes) as decode calls,
// an empty one that drains the decoder, and a few calls beyond them.
//
//   zkaudec_fuzz_seeds OUTPUT_FOLDER CASE_OR_FOLDER...
#include "frame/decoder_table.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/cases.h"

#include <zkaudec/zkaudec.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace zkaudec::fuzz {
namespace {

constexpr size_t kSeedStreamBytes = 40000;
constexpr uint16_t kAnswerBytes = 512;  // more than any query answers

// The row of the decoder table that serves the case's decoder.
int Row(const testing::StreamCase& c) {
  const GUID* id = testing::DecoderId(c.Word("decoder"));
  const std::span<const DecoderEntry> table = DecoderTable();
  for (size_t row = 0; id != nullptr && row < table.size(); ++row)
    if (std::memcmp(table[row].id, id, sizeof(GUID)) == 0) return static_cast<int>(row);
  return -1;
}

std::vector<uint8_t> Seed(const testing::StreamCase& c, int row) {
  Writer seed;
  seed.U8(row);
  seed.U8(0);  // no failing allocation
  seed.U8(0);
  // The pointer to the set-up data is left 0: the fuzz target places it.
  const testing::Bytes record = c.Config(nullptr);
  const size_t recordBytes = std::min(record.size(), kRecordBytes);
  seed.U16(recordBytes);
  seed.Bytes({record.data(), recordBytes});
  seed.U32(c.setup.size());
  seed.Bytes(c.setup);
  const auto decode = [&seed](std::span<const uint8_t> packet, uint8_t flags) {
    seed.U8(uint8_t(Call::kDecode));
    seed.U32(packet.size());
    seed.Bytes(packet);
    seed.U8(uint8_t(OutputKind::kLargest));
    seed.U32(0);
    seed.U8(flags);
  };
  // The stream leaves room for the closing calls below.
  constexpr int kClosingCalls = 7;
  size_t start = 0;
  int calls = 0;
  for (; calls + kClosingCalls < kMostCalls && calls < int(c.packets.size()) && start < kSeedStreamBytes; ++calls) {
    decode({c.input.data() + start, c.packets[calls]}, kDecodeSide);
    start += c.packets[calls];
  }
  // The end of the stream: an empty packet drains what the decoder still holds.
  decode({}, kDecodeSide);
  // The queries that a host makes of a running stream, a lost frame, and a reset followed by the first packet
  // again, at odd addresses this time: paths that decode calls alone never reach.
  for (const uint32_t param : {CodecParamStreamDescription, CodecParamStatistics, CodecParamStatus}) {
    seed.U8(uint8_t(Call::kGetParam));
    seed.U8(uint8_t(param));
    seed.U16(kAnswerBytes);
    seed.U8(0);
  }
  // A case that is one long packet keeps its seed short.
  if (calls == 0 || c.packets[0] > kSeedStreamBytes / 16) return seed.bytes();
  const std::span<const uint8_t> first(c.input.data(), c.packets[0]);
  decode(first, kDecodeSide | kDecodeLost);
  seed.U8(uint8_t(Call::kReset));
  seed.U32(0);
  decode(first, kDecodeSide | kDecodeOddInput | kDecodeOddOutput);
  return seed.bytes();
}

}  // namespace
}  // namespace zkaudec::fuzz

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace zkaudec;
  if (argc < 3) {
    std::fputs("usage: zkaudec_fuzz_seeds OUTPUT_FOLDER CASE_OR_FOLDER...\n", stderr);
    return 2;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  int written = 0;
  for (int i = 2; i < argc; ++i) {
    const std::vector<fs::path> paths =
        fs::is_directory(argv[i]) ? testing::FindCases(argv[i]) : std::vector<fs::path>{argv[i]};
    for (const fs::path& path : paths) {
      std::string error;
      const auto c = testing::StreamCase::Load(path, &error);
      const int row = c ? fuzz::Row(*c) : -1;
      if (row < 0) {
        std::fprintf(stderr, "skipped %s: %s\n", path.c_str(), c ? "unknown decoder" : error.c_str());
        continue;
      }
      const std::vector<uint8_t> seed = fuzz::Seed(*c, row);
      std::ofstream(folder / (c->Word("decoder") + "-" + path.stem().string()), std::ios::binary)
          .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
      ++written;
    }
  }
  std::printf("%d seeds in %s\n", written, folder.c_str());
  return 0;
}
