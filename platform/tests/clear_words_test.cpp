#include "platform/clear_words.h"
#include "platform/tests/forms.h"

#include <gtest/gtest.h>

#include <vector>

namespace zkaudec {
namespace {

using Clear = void (*)(int32_t*, uint32_t);
std::vector<Clear> Forms() { return ZKAUDEC_PLATFORM_FORMS(ClearWords); }

// Runs of 0, 8 and 1024 words inside a buffer of ones: exactly the run is cleared, the words on both sides stay.
TEST(ClearWords, ClearsExactlyTheRun) {
  for (Clear form : Forms()) {
    for (uint32_t count : {0u, 8u, 1024u}) {
      std::vector<int32_t> data(count + 16, -1);
      form(data.data() + 8, count);
      for (uint32_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], i >= 8 && i < 8 + count ? 0 : -1) << "count " << count << ", word " << i;
    }
  }
}

}  // namespace
}  // namespace zkaudec
