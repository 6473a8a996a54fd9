/*
 * Checks the two exported functions through the public header alone, as a client of the library
 * would call them. The buffer sizes sit one byte below and exactly at the limits where the
 * version, and then the components, begin to fit.
 */
#include <zkaudec/zkaudec.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(GetDllInterface, RefusesNullsAndUnknownIdentifiers) {
  // An arbitrary marker value, there to show that a failed lookup does not write to the pointer.
  const DecoderApi* api = reinterpret_cast<const DecoderApi*>(0x1234);
  const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(GetDllInterface(&unknown, &api), E_NOINTERFACE);
  EXPECT_EQ(api, reinterpret_cast<const DecoderApi*>(0x1234));
  EXPECT_EQ(GetDllInterface(&IID_LpcmDecoder, nullptr), E_POINTER);
  EXPECT_EQ(GetDllInterface(nullptr, &api), E_POINTER);
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(GetZKDllVersion, WritesTheVersionAndTheComponentsWhenTheyFit) {
  const std::u16string version = Wide("Zkaudec.dll : 2.0.1.1\n");
  std::vector<char16_t> buffer(400, u'#');
  uint32_t written = 10;
  // The version has 22 characters, 44 bytes, so 43 is one short and nothing is added to written.
  EXPECT_EQ(GetZKDllVersion(buffer.data(), 43, &written, 0), E_INVALIDARG);
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(GetZKDllVersion(buffer.data(), 44, &written, 1), S_OK);
  EXPECT_EQ(written, 54u);  // added to, not stored
  EXPECT_EQ(std::u16string(buffer.data(), 22), version);
  EXPECT_EQ(buffer[22], u'#');  // no terminator

  written = 0;
  // All the text takes 726 bytes, 44 for the version and 682 for the components. At 725 the
  // components are dropped whole.
  EXPECT_EQ(GetZKDllVersion(buffer.data(), 725, &written, 1), S_OK);
  EXPECT_EQ(written, 44u);
  written = 0;
  EXPECT_EQ(GetZKDllVersion(buffer.data(), 726, &written, 1), S_OK);
  EXPECT_EQ(written, 726u);
  const std::u16string all(buffer.data(), 363);
  EXPECT_EQ(all.substr(0, 22 + 12), version + Wide("ZKAUDEC: r0\n"));
  // The last line has 11 characters; comparing 10 of them leaves out its first letter.
  EXPECT_EQ(all.substr(363 - 10), Wide("WMADEC: r0\n").substr(1));
  EXPECT_NE(all.find(Wide("\nMPCDEC: r0\n")), std::u16string::npos);
  EXPECT_EQ(buffer[363], u'#');

  EXPECT_EQ(GetZKDllVersion(nullptr, 100, &written, 0), E_POINTER);
  EXPECT_EQ(GetZKDllVersion(buffer.data(), 100, nullptr, 0), E_POINTER);
}

}  // namespace
