// One SBR element driven on its own with a payload taken from a stream: what the payload's element type decides.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "decoders/aac/decoder.h"

namespace zkaudec::aac::sbr {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The SBR payload of the first frame of a mono HE-AAC stream, as the frame driver keeps it.
SbrPayload FirstPayload() {
  const std::string folder = std::string(ZKAUDEC_TEST_DATA) + "/aac/";
  const auto setup = ReadAll(folder + "he_ps.setup");
  const auto stream = ReadAll(folder + "he_ps.bin");
  auto record = std::make_unique<StreamRecord>();
  EXPECT_EQ(DetectStream(*record, setup.data(), uint32_t(setup.size()), false), 0);
  const AudioConfig* config = StreamConfig(*record);
  EXPECT_NE(config, nullptr);
  auto d = std::make_unique<Decoder>();
  d->capacity = 2;
  EXPECT_EQ(SetupDecoder(*d, *config, Settings{}, kAdts, 1024, nullptr), 0);
  record->needHeader = true;
  uint32_t headerBytes = 0;
  CrcInfo crc;
  EXPECT_EQ(StreamHeader(*record, stream.data(), uint32_t(stream.size()), headerBytes, crc), 0);
  Reader reader;
  ReaderInit(reader, stream.data() + headerBytes, uint32_t(stream.size() - headerBytes));
  std::vector<uint8_t> out(1 << 14);
  uint32_t written = 0;
  EXPECT_EQ(DecodeFrame(*d, reader, crc, out.data(), uint32_t(out.size()), written), 0);
  return d->slots[0].heldSbr;  // the delay line holds it with the frame's spectrum
}

// One frame of a fresh single-channel element over a fixed low band.
std::vector<int16_t> DecodeWith(const SbrPayload& payload) {
  const SbrDecoderOps& ops = *InstalledSbrDecoder();
  SbrElementSetup setup{};
  setup.coreRate = 24000, setup.coreFrameLength = 1024, setup.channels = 1;
  uint32_t elementWords = 0, scratchWords = 0;
  EXPECT_EQ(ops.memorySize(&elementWords, &scratchWords, setup), 0);
  std::vector<uint32_t> memory(elementWords), scratch(scratchWords);
  void* element = nullptr;
  EXPECT_EQ(ops.createElement(&element, setup, memory.data(), scratch.data()), 0);
  std::vector<int16_t> pcm(2 * 1024);
  uint32_t seed = 1;
  for (int i = 0; i < 1024; ++i) pcm[i] = int16_t((seed = seed * 1664525u + 1013904223u) >> 20);
  int channels = 1;
  if (element) ops.decodeElement(element, payload, pcm.data(), &channels, true);
  return pcm;
}

TEST(SbrElement, APayloadAfterALowFrequencyElementCarriesNoData) {
  SbrPayload payload = FirstPayload();
  ASSERT_EQ(payload.count, 1);
  ASSERT_EQ(payload.elementId, 0);
  const auto none = DecodeWith(SbrPayload{});
  EXPECT_NE(DecodeWith(payload), none);  // the payload's own element decodes its high band
  payload.elementId = 3;
  EXPECT_EQ(DecodeWith(payload), none);
}

}  // namespace
}  // namespace zkaudec::aac::sbr
