/*
 * Checks the helpers that answer callers' queries: extension lists, buffer sizes, stream
 * descriptions, probes by name and lookups by parameter id. Several tests first fill the output
 * with a known byte pattern, so that a field left alone can be told from one written as zero. The
 * options in braces change single rules of a helper. Calls within a test share their output
 * variables, so order matters: a later expectation may rest on what an earlier call left.
 */
#include "common/query.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zkaudec {
namespace {

TEST(Query, ExtensionListNeedsRoomForItsTerminator) {
  char16_t buffer[8];
  std::memset(buffer, 0x11, sizeof buffer);
  uint32_t size = 0;
  // Sizes are in bytes: four characters and the terminator take 10, so 8 would hold the text alone
  // and is refused before anything is written.
  EXPECT_EQ(AnswerExtensions(u".wav", buffer, 8, &size), E_INVALIDARG);
  EXPECT_EQ(buffer[0], char16_t(0x1111));
  EXPECT_EQ(AnswerExtensions(u".wav", buffer, 10, &size), S_OK);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::u16string_view(buffer), u".wav");
  EXPECT_EQ(AnswerExtensions(u".wav", buffer, 10, nullptr), E_POINTER);
  EXPECT_EQ(AnswerExtensions(u".wav", buffer, 10, nullptr, {.extensionsNeedOutSize = false}), S_OK);
}

TEST(Query, BufferRequirementsKeepOrSetTheSizeWord) {
  BufferRequirements out{};
  out.size = 99;
  const BufferRequirements values{0, 100, 200, 0, 1};
  uint32_t size = 0;
  // The record is 20 bytes, so 19 is one short.
  EXPECT_EQ(AnswerBufferRequirements(values, &out, 19, &size), E_INVALIDARG);
  EXPECT_EQ(AnswerBufferRequirements(values, &out, 20, &size, {.writesSizeWord = false}), S_OK);
  EXPECT_EQ(out.size, 99u);
  EXPECT_EQ(out.outputBytes, 200u);
  // No entry of values is 20, so the size word comes from the record's own length.
  EXPECT_EQ(AnswerBufferRequirements(values, &out, 20, &size), S_OK);
  EXPECT_EQ(out.size, 20u);
  EXPECT_EQ(size, 20u);
}

// The caller's record may lie at any address; what the rules leave alone keeps the caller's bytes.
TEST(Query, StreamDescriptionKeepsWhatTheRulesLeave) {
  const StreamValues values = {22050, 2, 512, 0, 4096, 0, 1, "Test", 64000, 16, "main"};
  // The extra leading byte puts the record at an odd address, so the test copies it out with
  // memcpy instead of casting; bytes[0] also shows a write just before the record.
  alignas(4) uint8_t bytes[1 + sizeof(StreamDescription)];
  std::memset(bytes, 0xAA, sizeof bytes);
  StreamDescription out;
  uint32_t size = 0;
  EXPECT_EQ(AnswerStreamDescription(values, bytes + 1, 303, &size, {.shortBuffer = CodecErrNeedInput}),
            CodecErrNeedInput);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(AnswerStreamDescription(values, bytes + 1, 304, &size, {.writesProfile = false, .lowerK = true}), S_OK);
  std::memcpy(&out, bytes + 1, sizeof out);
  EXPECT_EQ(size, 304u);
  // The size word is left alone unless writesSizeWord asks for it, the reverse of the default for
  // buffer requirements.
  EXPECT_EQ(out.size, 0xAAAAAAAAu);
  EXPECT_EQ(out.inputFrameBytesMax, 0u);
  EXPECT_EQ(out.bitRate2, 64000u);
  EXPECT_EQ(out.codedBitsPerSample, 16u);
  EXPECT_STREQ(out.formatText, "1@22.050000kHz");
  EXPECT_EQ(uint8_t(out.profileText[0]), 0xAA);
  EXPECT_EQ(AnswerStreamDescription(values, bytes + 1, 400, nullptr, {.writesSizeWord = true}), S_OK);
  std::memcpy(&out, bytes + 1, sizeof out);
  // The record's length, not the 400 bytes offered.
  EXPECT_EQ(out.size, 304u);
  EXPECT_STREQ(out.codecName, "Test");
  EXPECT_STREQ(out.formatText, "1@22.050000KHz");
  EXPECT_STREQ(out.profileText, "main");
  EXPECT_EQ(bytes[0], 0xAA);
  EXPECT_EQ(AnswerStreamDescription(values, bytes + 1, 304, nullptr, {.writesProfile = false, .clearsRecord = true}),
            S_OK);
  std::memcpy(&out, bytes + 1, sizeof out);
  // clearsRecord wipes the 304 and the "main" left by the call above; without it both would
  // survive, as neither field is written here.
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.profileText[0], 0);
  EXPECT_EQ(out.profileText[191], 0);
}

TEST(Query, ProbeMatchesNamesAsSubstrings) {
  const uint8_t data[1] = {};
  uint32_t score = 5;
  StreamDescription description{};
  EXPECT_EQ(ProbeStart(u".mp3;.mp2;.mp1", data, 1, u".mp3", &score, &description), S_OK);
  EXPECT_EQ(score, ProbeScoreExtension);
  // A lone separator occurs in the list, so it scores as an extension does: the match is a plain
  // substring search.
  EXPECT_EQ(ProbeStart(u".mp3;.mp2;.mp1", data, 1, u";", &score, &description), S_OK);
  EXPECT_EQ(score, ProbeScoreExtension);
  EXPECT_EQ(ProbeStart(u".wav", data, 0, u".MP3", &score, &description), S_OK);
  EXPECT_EQ(score, 0u);
  EXPECT_EQ(ProbeStart(u".wav", data, 4, u".wav", &score, &description), E_INVALIDARG);
  EXPECT_EQ(score, 0u);
  EXPECT_EQ(ProbeStart(u".wav", nullptr, 0, u".wav", &score, &description), E_POINTER);
  // A null name counts as no match here, not as an error.
  EXPECT_EQ(ProbeStart(u".wav", data, 0, nullptr, &score, &description), S_OK);
  EXPECT_EQ(score, 0u);
}

TEST(Query, ProbeByNameAloneClearsTheDescription) {
  const uint8_t data[1] = {};
  uint32_t score = 5;
  StreamDescription description;
  std::memset(&description, 0xAA, sizeof description);
  EXPECT_EQ(ProbeNameClearing(u".wav", data, 2, nullptr, &score, &description), E_POINTER);
  EXPECT_EQ(score, 5u);
  EXPECT_EQ(ProbeNameClearing(u".wav", data, 2, u".wav", &score, &description), S_OK);
  EXPECT_EQ(score, ProbeScoreExtension);
  EXPECT_EQ(description.size, 304u);
  EXPECT_EQ(description.sampleRate, 0u);
  EXPECT_EQ(description.profileText[191], 0);
  EXPECT_EQ(ProbeNameClearing(u".wav", data, 4, u".wav", &score, &description), E_INVALIDARG);
}

TEST(Query, ProbeByNameAsksForTheNameInTheModesItNeedsIt) {
  const uint8_t data[1] = {};
  const int handle = 0;
  uint32_t score = 0;
  StreamDescription description{};
  EXPECT_EQ(ProbeByName(&handle, u".ext", data, 2, nullptr, &score, &description, "Codec"), S_OK);
  // With 2 after the data a null name passes, with 1 it is refused; ProbeByNameInEveryMode refuses
  // it with 2 as well.
  EXPECT_EQ(ProbeByName(&handle, u".ext", data, 1, nullptr, &score, &description, "Codec"), E_POINTER);
  EXPECT_EQ(ProbeByNameInEveryMode(&handle, u".ext", data, 2, nullptr, &score, &description, "Codec"), E_POINTER);
  EXPECT_EQ(ProbeByName(nullptr, u".ext", data, 2, u".ext", &score, &description, "Codec"), E_POINTER);
  std::memset(&description, 0x55, sizeof description);
  EXPECT_EQ(ProbeByName(&handle, u".ext", data, 2, u".ext", &score, &description, "Codec", 2, 8000), S_OK);
  EXPECT_EQ(score, ProbeScoreExtension);
  EXPECT_STREQ(description.formatText, "2@8.000000KHz");
  EXPECT_EQ(ProbeByNameInEveryMode(&handle, u".ext", data, 0, u".ext", &score, &description, "Codec"), S_OK);
  EXPECT_STREQ(description.codecName, "Codec");
  EXPECT_STREQ(description.formatText, "");
  EXPECT_STREQ(description.profileText, "");
  // The 0x55 fill survives: these probes write the texts but leave the sample rate, even when 8000
  // was passed for the format text.
  EXPECT_EQ(description.sampleRate, 0x55555555u);
}

TEST(Query, FormatTextIgnoresTheLocale) {
  StreamDescription d{};
  WriteFormatText(d.formatText, 2, 44100);
  EXPECT_STREQ(d.formatText, "2@44.100000KHz");
  WriteFormatText(d.formatText, 1, 8000, true);
  EXPECT_STREQ(d.formatText, "1@8.000000kHz");
  // The largest 32-bit rate, 4294967295 Hz, is 4294967.295 kHz, and the text must keep all its
  // digits.
  WriteFormatText(d.formatText, 6, 4294967295u);
  EXPECT_STREQ(d.formatText, "6@4294967.295000KHz");
  WriteText(d.codecName, "a name much longer than the thirty-one characters of the field");
  EXPECT_EQ(std::strlen(d.codecName), 31u);
}

// The id chooses the answer first; an answer that needs the instance meets E_POINTER without a handle or buffer;
// a decoder may judge a null buffer before the id.
TEST(Query, AnswerParamLooksUpTheIdThenItsPointers) {
  // The first answer returns the size it was given, so a 7 below proves that it ran with null
  // pointers; the second is flagged as needing the instance.
  constexpr ParamAnswer kAnswers[] = {
      {1, false, [](void*, void*, uint32_t size, uint32_t*) { return Result(size); }},
      {3, true, [](void*, void*, uint32_t, uint32_t*) { return Result(33); }},
  };
  int state = 0, buffer = 0;
  EXPECT_EQ(AnswerParam(kAnswers, nullptr, 1, nullptr, 7, nullptr), 7);
  EXPECT_EQ(AnswerParam(kAnswers, nullptr, 3, &buffer, 0, nullptr), E_POINTER);
  EXPECT_EQ(AnswerParam(kAnswers, &state, 3, nullptr, 0, nullptr), E_POINTER);
  EXPECT_EQ(AnswerParam(kAnswers, &state, 3, &buffer, 0, nullptr), 33);
  EXPECT_EQ(AnswerParam(kAnswers, nullptr, 2, nullptr, 0, nullptr), CodecErrParamNotFound);
  EXPECT_EQ(AnswerParam(kAnswers, nullptr, 2, nullptr, 0, nullptr, {.unknownId = CodecErrUnsupported}),
            CodecErrUnsupported);
  // Id 2 is unknown, but with bufferFirst the null buffer decides before the lookup; with a buffer
  // given, id 1 still runs without an instance.
  EXPECT_EQ(AnswerParam(kAnswers, nullptr, 2, nullptr, 0, nullptr, {.bufferFirst = true}), E_POINTER);
  EXPECT_EQ(AnswerParam(kAnswers, nullptr, 1, &buffer, 5, nullptr, {.bufferFirst = true}), 5);
}

}  // namespace
}  // namespace zkaudec
