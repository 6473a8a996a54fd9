// Records and buffers from the host may lie at any address.
#include "decoders/pcm_adpcm/tests/adpcm_test_support.h"

#include <zkaudec/g726.h>
#include <zkaudec/ima.h>
#include <zkaudec/msadpcm.h>
#include <zkaudec/swfadpcm.h>

#include <gtest/gtest.h>

namespace zkaudec::testing {
namespace {

// The copy starts one byte into the vector, whose storage is aligned for ordinary types, so the
// record lies at an odd address. Callers must pass data() + 1 and leave the padding byte out of
// the size.
template <class Config>
Bytes AtOddAddress(const Config& config) {
  Bytes bytes(sizeof config + 1);
  std::memcpy(bytes.data() + 1, &config, sizeof config);
  return bytes;
}

TEST(AdpcmRecords, AreReadAndWrittenAtAnyAddress) {
  const G726DecConfig g726 = {16, 4, G726DecLawLinear, 2};
  const ImaDecConfig ima = {28, 1, 8000, 256, 4, 2, 505};
  const MsAdpcmDecConfig msadpcm = {20, 8000, 1, 256, 4};
  const SwfAdpcmDecConfig swfadpcm = {12, 11025, 1};
  // One decoder under test; settable tells whether the record is also applied again through
  // DecoderSetParam, and blockBytes is the input length for one decode call.
  struct Row {
    const GUID* id;
    Bytes config;
    bool settable;
    uint32_t blockBytes;
  };
  const Row rows[] = {{&IID_G726Decoder, AtOddAddress(g726), true, 60},
                      {&IID_ImaDecoder, AtOddAddress(ima), false, 256},
                      {&IID_MsAdpcmDecoder, AtOddAddress(msadpcm), true, 256},
                      {&IID_SwfAdpcmDecoder, AtOddAddress(swfadpcm), true, 300}};
  for (const Row& row : rows) {
    OpenDecoder decoder(*row.id, row.config.data() + 1);
    ASSERT_EQ(decoder.openResult(), S_OK);
    if (row.settable) {
      EXPECT_EQ(decoder.api().DecoderSetParam(decoder.instance(), CodecParamFormat, row.config.data() + 1,
                                              uint32_t(row.config.size() - 1)),
                S_OK);
    }
    Bytes description(sizeof(StreamDescription) + 1, 0);
    uint32_t size = 0;
    ASSERT_EQ(decoder.api().DecoderGetParam(decoder.instance(), CodecParamStreamDescription, description.data() + 1,
                                            sizeof(StreamDescription), &size),
              S_OK);
    // The result is copied into an aligned object before a field is read, since access through a
    // misaligned pointer is undefined.
    StreamDescription copy;
    std::memcpy(&copy, description.data() + 1, sizeof copy);
    EXPECT_GT(copy.sampleRate, 0u);

    // An output at an odd address takes the same samples a byte at a time.
    Bytes input(row.blockBytes);
    for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 13 + 1);
    input[2] = 30;  // a valid IMA step index
    // The odd buffer has one more byte, so both calls can offer 16384 bytes of room.
    Bytes even(16384), odd(16385);
    uint32_t used = 0, written = 0, flags = 0, oddWritten = 0;
    ASSERT_EQ(decoder.api().DecoderDecode(decoder.instance(), nullptr, input.data(), uint32_t(input.size()), &used,
                                          even.data(), 16384, &written, 0, &flags),
              S_OK);
    // A new decoder starts from the same state as the first did, so nothing kept from the earlier
    // call can make the outputs differ.
    OpenDecoder again(*row.id, row.config.data() + 1);
    ASSERT_EQ(again.api().DecoderDecode(again.instance(), nullptr, input.data(), uint32_t(input.size()), &used,
                                        odd.data() + 1, 16384, &oddWritten, 0, &flags),
              S_OK);
    // Equal lengths are required first, because the comparison below takes its range from the even
    // output alone.
    ASSERT_EQ(oddWritten, written);
    EXPECT_TRUE(std::equal(even.begin(), even.begin() + written, odd.begin() + 1));
  }
}

}  // namespace
}  // namespace zkaudec::testing
