// What every decoder answers alike: buffer requirements (id 1), its records (ids 2 and 3), the extension list
// (id 4), the first steps of a probe and the texts of a stream description. A decoder states its values, and
// the few ways in which it departs from the usual answer, as data.
#pragma once

#include "common/codec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace zkaudec {

// How one decoder answers; the defaults are what most decoders do.
struct QueryRules {
  Result shortBuffer = E_INVALIDARG;  // for a buffer smaller than the record
  bool writesSizeWord = true;         // id 1 sets word 0 to 20 (else the caller's value stays)
  bool extensionsNeedOutSize = true;  // id 4 refuses a null out-size address with E_POINTER
};

// Copies the `bytes` of `record` into the caller's buffer: E_POINTER for a null buffer, `shortBuffer` when it is
// smaller; the out size, when given, receives `bytes`.
Result AnswerRecord(const void* record, uint32_t bytes, void* buffer, uint32_t size, uint32_t* outSize,
                    Result shortBuffer = E_INVALIDARG);

// A decoder's GetParam as data: one answer for each id it knows. An answer that needs the instance is reached only
// with a handle and a buffer (else E_POINTER); the answers do the rest of their checks themselves.
using ParamAnswerFunction = Result(void* handle, void* buffer, uint32_t size, uint32_t* outSize);
struct ParamAnswer {
  uint32_t id;
  bool needsInstance;
  ParamAnswerFunction* answer;
};

// How one decoder's GetParam departs from the usual order; the defaults are what most decoders do.
struct ParamRules {
  Result unknownId = CodecErrParamNotFound;  // for an id without an answer, whatever the pointers are
  bool bufferFirst = false;                  // a null buffer gives E_POINTER before the id is judged
};

// Ids 1 and 4 of a decoder whose answers do not depend on the stream, from its constants.
inline constexpr QueryRules kUsualQueryRules = {};
// The same, but id 1 leaves word 0 as the caller had it.
inline constexpr QueryRules kSizeWordKeptRules = {.writesSizeWord = false};
template <const BufferRequirements& kValues, const QueryRules& kRules = kUsualQueryRules>
Result AnswerFixedRequirements(void*, void* buffer, uint32_t size, uint32_t* outSize);
template <const std::u16string_view& kList, const QueryRules& kRules = kUsualQueryRules>
Result AnswerFixedExtensions(void*, void* buffer, uint32_t size, uint32_t* outSize);

// The GetParam of every decoder: `answers` looked up by id, under `rules`.
Result AnswerParam(std::span<const ParamAnswer> answers, void* handle, uint32_t id, void* buffer, uint32_t size,
                   uint32_t* outSize, const ParamRules& rules = {});

// Id 1.
Result AnswerBufferRequirements(const BufferRequirements& values, void* buffer, uint32_t size, uint32_t* outSize,
                                const QueryRules& rules = {});

// Id 4: the list with its terminating zero, 2 x length + 2 bytes.
Result AnswerExtensions(std::u16string_view list, void* buffer, uint32_t size, uint32_t* outSize,
                        const QueryRules& rules = {});

template <const BufferRequirements& kValues, const QueryRules& kRules>
Result AnswerFixedRequirements(void*, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerBufferRequirements(kValues, buffer, size, outSize, kRules);
}
template <const std::u16string_view& kList, const QueryRules& kRules>
Result AnswerFixedExtensions(void*, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerExtensions(kList, buffer, size, outSize, kRules);
}

// ProbeScoreExtension when `name` occurs in `list` (a substring search: ".mp" and "" match too), else 0.
uint32_t ProbeNameScore(std::u16string_view list, const char16_t* name);

// The first steps of every probe: E_POINTER for null data, score or description; then the score is cleared;
// E_INVALIDARG for a mode above 3; then the name is matched. On success *score holds the name's score.
Result ProbeStart(std::u16string_view list, const uint8_t* data, uint32_t mode, const char16_t* name, uint32_t* score,
                  const StreamDescription* description);

// The whole probe of a decoder that goes by the name alone and never reads the data: E_POINTER for a null handle,
// then ProbeStart, then E_POINTER for a null name in the name-only mode. A matched name writes `codecName`, the
// format text of `channels` and `rate` (empty for a rate of 0) and an empty profile text into the description.
Result ProbeByName(const void* handle, std::u16string_view list, const uint8_t* data, uint32_t mode,
                   const char16_t* name, uint32_t* score, StreamDescription* description, std::string_view codecName,
                   uint32_t channels = 0, uint32_t rate = 0);
// The same for a decoder that needs the name in every mode; its format text is left empty.
Result ProbeByNameInEveryMode(const void* handle, std::u16string_view list, const uint8_t* data, uint32_t mode,
                              const char16_t* name, uint32_t* score, StreamDescription* description,
                              std::string_view codecName);

// What a stream description (id 3) says, the values that most decoders leave at their defaults last. bitRate2
// repeats bitRate, and the format text is made of the coded channels and the rate.
struct StreamValues {
  uint32_t sampleRate;
  uint32_t channels;
  uint32_t inputFrameBytes;
  uint32_t inputFrameBytesMax;
  uint32_t outputFrameBytes;
  uint32_t outputFrameBytesMax;
  uint32_t codedChannels;
  std::string_view codecName;
  uint32_t bitRate = 0;
  uint32_t codedBitsPerSample = 16;
  std::string_view profile = {};
  uint32_t bitsPerSample = 16;
};

// How one decoder writes its stream description; the defaults are what most decoders do.
struct DescriptionRules {
  Result shortBuffer = E_INVALIDARG;  // for a buffer smaller than the record
  bool writesSizeWord = false;        // word 0 set to 304 (else the caller's value stays)
  bool writesProfile = true;          // the profile text written (else it stays as the caller had it)
  bool lowerK = false;                // "kHz" in the format text
  bool clearsRecord = false;          // every byte not named here 0 (else the caller's bytes stay)
};

// Id 3 into the caller's buffer, which may lie at any address: the fields of `values`, the others as the caller
// had them; E_POINTER for a null buffer, `rules.shortBuffer` below 304 bytes; the out size, when given, 304.
Result AnswerStreamDescription(const StreamValues& values, void* buffer, uint32_t size, uint32_t* outSize,
                               const DescriptionRules& rules = {});
// The same as the head of a longer record of `bytes` (`rules.shortBuffer` below that) whose word at byte 304 is the
// decoder's own `tail`; any bytes after that word stay as the caller had them.
Result AnswerStreamDescription(const StreamValues& values, uint32_t tail, uint32_t bytes, void* buffer, uint32_t size,
                               uint32_t* outSize, const DescriptionRules& rules = {});

// The whole probe of a decoder that needs the name in every mode and tells nothing of the stream: E_POINTER for a
// null name, then ProbeStart; the description is cleared but for its size word, 304.
Result ProbeNameClearing(std::u16string_view list, const uint8_t* data, uint32_t mode, const char16_t* name,
                         uint32_t* score, StreamDescription* description);

// The checks that open a SetParam which takes the decoder's own record (id 2), and the copy of that record out of
// the caller's buffer, which may lie at any address: E_POINTER for a null handle or buffer, CodecErrParamNotFound
// for another id, E_INVALIDARG for a buffer smaller than the record.
template <class Record>
Result ReadFormatRecord(const void* handle, uint32_t id, const void* buffer, uint32_t size, Record& record) {
  if (handle == nullptr || buffer == nullptr) return E_POINTER;
  if (id != CodecParamFormat) return CodecErrParamNotFound;
  if (size < sizeof(Record)) return E_INVALIDARG;
  std::memcpy(&record, buffer, sizeof record);
  return S_OK;
}

// The addresses that every Decode needs; false when the handle or any of them is null (the call gives E_POINTER).
constexpr bool DecodeArgumentsGiven(const void* handle, const void* input, const uint32_t* used, const void* output,
                                    const uint32_t* written, const uint32_t* flags) {
  return handle != nullptr && input != nullptr && used != nullptr && output != nullptr && written != nullptr &&
         flags != nullptr;
}

// Whether the mode asks for a check of the data (modes 0, 2 and 3).
constexpr bool ProbeChecksContent(uint32_t mode) { return mode != ProbeModeName; }

// Copies a zero-terminated text into a fixed field, cut to fit.
template <std::size_t N>
void WriteText(char (&field)[N], std::string_view text) {
  const std::size_t length = text.size() < N ? text.size() : N - 1;
  for (std::size_t i = 0; i < length; ++i) field[i] = text[i];
  field[length] = 0;
}

// "%d@%fKHz" of the channels and the rate in kHz with six decimals (44100 Hz: "2@44.100000KHz"), whatever the
// locale; `lowerK` writes "kHz".
void WriteFormatText(char (&field)[32], uint32_t channels, uint32_t rate, bool lowerK = false);

}  // namespace zkaudec
