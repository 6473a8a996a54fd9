// A fuzz target for the MPEG-4 CELP decoder with the synthetic code books in place, so that speech frames of every
// layout decode (the library's own instances hold no books and refuse them). The input's first four bytes choose
// the configuration, which is then written as valid blocks; the rest is access units: a flag byte (bit 0 bad
// frame, bit 1 a reset, bit 2 a layer selection by the next byte), one size byte per part, then the parts.
#include "decoders/mp4speech/celp/celp.h"
#include "decoders/mp4speech/celp/tests/stream_writer.h"
#include "decoders/mp4speech/celp/tests/synthetic_books.h"

#include <zkaudec/mp4speech.h>

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace zkaudec;
using mp4celp::testing::Layout;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  Layout l;
  l.objectType = data[0] & 1 ? 8 : 24;
  l.excitation = (data[0] >> 1) & 1;
  l.rateMode = (data[0] >> 2) & 1;
  l.fineRate = (data[0] >> 3) & 1;
  l.silence = (data[0] >> 4) & 1;
  l.ep = (data[0] >> 5) & 1;
  l.configuration = data[1] & 31;
  l.enh = data[2] & 3;
  l.bws = (data[2] >> 2) & 1;
  l.bwsConfiguration = (data[2] >> 3) & 3;
  const auto blocks = mp4celp::testing::Blocks(l);
  Mp4CelpDecConfig config = {};
  config.blockCount = uint32_t(blocks.size());
  std::vector<uint8_t> setup;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    config.blockBytes[k] = uint32_t(blocks[k].size());
    setup.insert(setup.end(), blocks[k].begin(), blocks[k].end());
  }
  config.postFilter = data[3] & 1;
  config.errorMode = (data[3] >> 1) & 3;
  config.layerSelection = int32_t(data[3] >> 4);
  void* handle = nullptr;
  const CodecOpenDefaults defaults = {};
  if (Mp4CelpDecOpenWith(&mp4celp::testing::SyntheticBooks(), &handle, &defaults, &config, setup.data(),
                         uint32_t(setup.size())) != S_OK) {
    return 0;
  }
  std::vector<uint8_t> pcm(1280);
  size_t at = 4;
  while (at < size) {
    const uint8_t flags = data[at++];
    if (flags & 2) kMp4CelpDecOps.reset(handle, 0);
    if ((flags & 4) && at < size) {
      config.layerSelection = data[at++] & 7;
      kMp4CelpDecOps.setParam(handle, 2, &config, sizeof config);
    }
    Mp4SpeechDecodeSide side = {};
    side.badFrame = flags & 1;
    std::vector<uint8_t> unit;
    for (std::size_t k = 0; k < blocks.size() && at < size; ++k) side.partBytes[k] = data[at++];
    for (std::size_t k = 0; k < blocks.size(); ++k)
      for (uint32_t i = 0; i < side.partBytes[k] && at < size; ++i) unit.push_back(data[at++]);
    uint32_t used = 0, written = 0, out = 0;
    kMp4CelpDecOps.decode(handle, &side, unit.data(), uint32_t(unit.size()), &used, pcm.data(), uint32_t(pcm.size()),
                          &written, 0, &out);
  }
  kMp4CelpDecOps.close(handle);
  return 0;
}
