// A fuzz target for the HVXC decoder with the synthetic book set in place: the library holds no books, so through
// the decoder table every frame that needs one stops before the signal stages. The input chooses the streams'
// configurations and then one access unit after another.
//
//   u8 streams (1 to 8), then a u8 per stream: bit 0 ER, 1 variable rate, 2-3 rate mode, 4 extension, 5 scalable,
//   6 one stream per class, 7 enhancement layer; u8 error-flag mode; then units: u8 control (bit 0 reset), a u8
//   size and the bytes of each part, eight u8 error flags.
#include "decoders/mp4speech/hvxc/hvxc.h"
#include "decoders/mp4speech/hvxc/tests/synthetic.h"
#include "tests/support/test_heap.h"

#include <zkaudec/mp4speech.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace zkaudec;
using namespace zkaudec::hvxc::testing;

struct Reader {
  const uint8_t* at;
  const uint8_t* end;
  uint8_t Byte() { return at < end ? *at++ : 0; }
  bool Done() const { return at >= end; }
};

[[noreturn]] void Broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, data + size};
  const int count = 1 + in.Byte() % 8;
  std::vector<StreamSpec> streams;
  for (int k = 0; k < count; ++k) {
    const uint8_t b = in.Byte();
    StreamSpec s;
    s.objectType = b & 1 ? 25 : 9;
    s.varMode = (b >> 1) & 1;
    s.rateMode = (b >> 2) & 3;
    s.extensionFlag = (b >> 4) & 1;
    s.scalableFlag = (b >> 5) & 1;
    s.epConfig = b & 64 ? 1 : 0;
    s.isBaseLayer = b & 128 ? 0 : 1;
    streams.push_back(s);
  }
  const Config config(streams, in.Byte() & 1);
  const std::size_t live = testing::LiveBlocks();
  void* handle = nullptr;
  const CodecOpenDefaults defaults{};
  if (Mp4HvxcDecOpenWith(&SyntheticBooks(), &handle, &defaults, &config.config, config.data.data(),
                         uint32_t(config.data.size())) != 0) {
    if (handle != nullptr || testing::LiveBlocks() != live) Broken("a failed open leaves nothing");
    return 0;
  }
  std::vector<uint8_t> pcm(320);
  while (!in.Done()) {
    if (in.Byte() & 1) kMp4HvxcDecOps.reset(handle, 0);
    Mp4HvxcDecodeSide side{};
    std::vector<uint8_t> unit;
    for (int k = 0; k < 8; ++k) {
      const uint8_t n = in.Byte() % 16;
      side.partBytes[k] = n;
      for (int i = 0; i < n; ++i) unit.push_back(in.Byte());
    }
    for (int16_t& flag : side.errorFlags) flag = int16_t(in.Byte() % 3);
    std::vector<uint8_t> input(unit.begin(), unit.end());
    input.push_back(0);  // a real address even for an empty unit
    uint32_t used = 0, written = 0, flags = 0;
    kMp4HvxcDecOps.decode(handle, &side, input.data(), uint32_t(unit.size()), &used, pcm.data(), uint32_t(pcm.size()),
                          &written, 0, &flags);
    if (used > unit.size() || written > pcm.size()) Broken("more used or written than given");
  }
  kMp4HvxcDecOps.close(handle);
  if (testing::LiveBlocks() != live) Broken("a release frees everything");
  return 0;
}
