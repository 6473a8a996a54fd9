// The stream description of both AMR decoders, as a host reads it.
#include "decoders/amr/tests/amr_test_support.h"

#include <cstring>

namespace zkaudec::testing {
namespace {

struct DescriptionCase {
  const char* name;
  GUID id;
  uint32_t format;
  int32_t shortBuffer;
  uint32_t rate;
};

// Over whatever the caller's record held, both write the size word and an empty profile text; each refuses a short
// buffer with its own code.
TEST(AmrQueries, DescriptionOverTheCallersRecord) {
  const DescriptionCase cases[] = {
      {"AMR-NB", IID_AmrNbDecoder, AmrNbDecFormatStorage, E_INVALIDARG, 8000},
      {"AMR-WB", IID_AmrWbDecoder, AmrWbDecFramingStorage, CodecErrOutputTooSmall, 16000},
  };
  for (const DescriptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    AmrDecoder decoder(c.id, c.format);
    ASSERT_EQ(decoder.openResult(), S_OK);
    StreamDescription description;
    std::memset(&description, 0x5A, sizeof description);
    uint32_t size = 0;
    EXPECT_EQ(decoder.api().DecoderGetParam(decoder.instance(), 3, &description, sizeof description - 1, &size),
              c.shortBuffer);
    ASSERT_EQ(decoder.api().DecoderGetParam(decoder.instance(), 3, &description, sizeof description, &size), S_OK);
    EXPECT_EQ(size, sizeof description);
    EXPECT_EQ(description.size, sizeof description);
    EXPECT_EQ(description.sampleRate, c.rate);
    EXPECT_EQ(description.bitRate, 0u);
    EXPECT_EQ(description.bitRate2, 0u);
    EXPECT_EQ(description.codedChannels, 1u);
    EXPECT_STREQ(description.codecName, c.name);
    EXPECT_STREQ(description.profileText, "");
  }
}

}  // namespace
}  // namespace zkaudec::testing
