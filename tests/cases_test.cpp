// Runs every stream case under tests/data through the public interface.
#include "tests/support/cases.h"

#include <gtest/gtest.h>

#include <string>

namespace zkaudec::testing {
namespace {

class StreamCaseTest : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(StreamCaseTest, DecodesAsExpected) {
  std::string error;
  const auto c = StreamCase::Load(GetParam(), &error);
  ASSERT_TRUE(c) << error;
  // Loading is asserted before this lookup, so a malformed case fails even when its decoder is not
  // built.
  const DecoderApi* api = DecoderByName(c->Word("decoder"));
  if (api == nullptr) GTEST_SKIP() << c->Word("decoder") << " is not built";
  const DecodeOutcome outcome = DecodeCase(*api, *c);
  ASSERT_EQ(outcome.failure, "");
  std::string figure;
  EXPECT_EQ(CheckOutput(*c, outcome.pcm, &figure), "") << figure;
}

// Directory and stem joined: aac/mono-44.txt gives aac_mono_44. Names must be unique in the suite,
// so two files of one directory may not differ only in extension or punctuation.
std::string CaseName(const ::testing::TestParamInfo<std::filesystem::path>& info) {
  std::string name = info.param.parent_path().filename().string() + "_" + info.param.stem().string();
  // GoogleTest takes only letters, digits and underscores; the cast keeps negative chars out of
  // isalnum, where they are undefined.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Data, StreamCaseTest, ::testing::ValuesIn(FindCases(ZKAUDEC_TEST_DATA)), CaseName);
// Without this, finding no cases would itself be reported as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StreamCaseTest);

}  // namespace
}  // namespace zkaudec::testing
