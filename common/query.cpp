/*
 * Turns a decoder's constants into replies in a caller's buffer and runs the name part of a probe.
 * AnswerParam picks an answer by id; the record answers check pointer and size, build the record
 * in a local variable and hand it to AnswerRecord to be copied out. The probes pass through
 * ProbeStart before they write a description. No state is kept between calls.
 */
#include "common/query.h"

#include "platform/text16.h"

#include <cstring>
#include <initializer_list>

namespace zkaudec {

Result AnswerRecord(const void* record, uint32_t bytes, void* buffer, uint32_t size, uint32_t* outSize,
                    Result shortBuffer) {
  if (buffer == nullptr) return E_POINTER;
  if (size < bytes) return shortBuffer;
  std::memcpy(buffer, record, bytes);
  if (outSize != nullptr) *outSize = bytes;
  return S_OK;
}

Result AnswerParam(std::span<const ParamAnswer> answers, void* handle, uint32_t id, void* buffer, uint32_t size,
                   uint32_t* outSize, const ParamRules& rules) {
  if (rules.bufferFirst && buffer == nullptr) return E_POINTER;
  // The first entry with the id wins, so a duplicate further on is never reached.
  for (const ParamAnswer& answer : answers) {
    if (answer.id != id) continue;
    // Answers that do not need the instance may receive null pointers and have to test the buffer
    // themselves, as AnswerBufferRequirements and AnswerExtensions do.
    if (answer.needsInstance && (handle == nullptr || buffer == nullptr)) return E_POINTER;
    return answer.answer(handle, buffer, size, outSize);
  }
  return rules.unknownId;
}

Result AnswerBufferRequirements(const BufferRequirements& values, void* buffer, uint32_t size, uint32_t* outSize,
                                const QueryRules& rules) {
  if (buffer == nullptr) return E_POINTER;
  if (size < sizeof(BufferRequirements)) return rules.shortBuffer;
  BufferRequirements answer = values;
  if (rules.writesSizeWord) {
    answer.size = sizeof(BufferRequirements);
  } else {
    // The caller's word 0 goes into the local copy, so that copying the whole record back leaves
    // it unchanged. The size check above must come first, since this reads the buffer.
    std::memcpy(&answer.size, buffer, sizeof answer.size);
  }
  return AnswerRecord(&answer, sizeof answer, buffer, size, outSize);
}

Result AnswerExtensions(std::u16string_view list, void* buffer, uint32_t size, uint32_t* outSize,
                        const QueryRules& rules) {
  if (buffer == nullptr || (outSize == nullptr && rules.extensionsNeedOutSize)) return E_POINTER;
  // Two bytes a unit and two for the zero: a list of 4 units needs 10 bytes, an empty one 2.
  const uint32_t bytes = uint32_t(2 * list.size() + 2);
  if (size < bytes) return rules.shortBuffer;
  auto* out = static_cast<uint8_t*>(buffer);
  const char16_t zero = 0;
  std::memcpy(out, list.data(), 2 * list.size());
  std::memcpy(out + 2 * list.size(), &zero, 2);
  if (outSize != nullptr) *outSize = bytes;
  return S_OK;
}

Result AnswerStreamDescription(const StreamValues& values, void* buffer, uint32_t size, uint32_t* outSize,
                               const DescriptionRules& rules) {
  if (buffer == nullptr) return E_POINTER;
  if (size < sizeof(StreamDescription)) return rules.shortBuffer;
  StreamDescription d{};
  // With the caller's bytes loaded first, fields not assigned below go back as they came;
  // otherwise d{} leaves them 0.
  if (!rules.clearsRecord) std::memcpy(&d, buffer, sizeof d);
  if (rules.writesSizeWord) d.size = sizeof d;
  d.sampleRate = values.sampleRate;
  d.channels = values.channels;
  d.bitsPerSample = values.bitsPerSample;
  d.inputFrameBytes = values.inputFrameBytes;
  d.inputFrameBytesMax = values.inputFrameBytesMax;
  d.outputFrameBytes = values.outputFrameBytes;
  d.outputFrameBytesMax = values.outputFrameBytesMax;
  d.bitRate = d.bitRate2 = values.bitRate;
  d.codedChannels = values.codedChannels;
  d.codedBitsPerSample = values.codedBitsPerSample;
  WriteText(d.codecName, values.codecName);
  WriteFormatText(d.formatText, values.codedChannels, values.sampleRate, rules.lowerK);
  if (rules.writesProfile) WriteText(d.profileText, values.profile);
  return AnswerRecord(&d, sizeof d, buffer, size, outSize);
}

Result AnswerStreamDescription(const StreamValues& values, uint32_t tail, uint32_t bytes, void* buffer, uint32_t size,
                               uint32_t* outSize, const DescriptionRules& rules) {
  // A null buffer passes this test so that the call below reports it as E_POINTER. The tail is
  // written at byte 304, so `bytes` has to be at least 308.
  if (buffer != nullptr && size < bytes) return rules.shortBuffer;
  // The out size is held back here, as the inner call would report 304 instead of the longer
  // length.
  if (Result r = AnswerStreamDescription(values, buffer, size, nullptr, rules); Failed(r)) return r;
  std::memcpy(static_cast<uint8_t*>(buffer) + sizeof(StreamDescription), &tail, sizeof tail);
  if (outSize != nullptr) *outSize = bytes;
  return S_OK;
}

uint32_t ProbeNameScore(std::u16string_view list, const char16_t* name) {
  if (name == nullptr) return 0;
  return Text16Contains(list, std::u16string_view(name, Text16Length(name))) ? ProbeScoreExtension : 0;
}

Result ProbeStart(std::u16string_view list, const uint8_t* data, uint32_t mode, const char16_t* name, uint32_t* score,
                  const StreamDescription* description) {
  if (data == nullptr || score == nullptr || description == nullptr) return E_POINTER;
  *score = 0;
  // The score is already 0 here, so a bad mode leaves no stale score, while a null pointer above
  // leaves it untouched.
  if (mode > ProbeModeLast) return E_INVALIDARG;
  *score = ProbeNameScore(list, name);
  return S_OK;
}

namespace {

Result ProbeNamed(const void* handle, std::u16string_view list, const uint8_t* data, uint32_t mode,
                  const char16_t* name, bool nameInEveryMode, uint32_t* score, StreamDescription* description,
                  std::string_view codecName, uint32_t channels, uint32_t rate) {
  if (handle == nullptr) return E_POINTER;
  if (Result result = ProbeStart(list, data, mode, name, score, description); Failed(result)) return result;
  // Tested after ProbeStart, so a bad mode gives E_INVALIDARG even when the name is null, and the
  // score is already 0 when E_POINTER is returned.
  if ((nameInEveryMode || mode == ProbeModeName) && name == nullptr) return E_POINTER;
  // Without a match the probe still succeeds, with score 0 and the description untouched.
  if (*score != 0) {
    WriteText(description->codecName, codecName);
    if (rate != 0) {
      WriteFormatText(description->formatText, channels, rate);
    } else {
      description->formatText[0] = 0;
    }
    description->profileText[0] = 0;
  }
  return S_OK;
}

}  // namespace

Result ProbeByName(const void* handle, std::u16string_view list, const uint8_t* data, uint32_t mode,
                   const char16_t* name, uint32_t* score, StreamDescription* description, std::string_view codecName,
                   uint32_t channels, uint32_t rate) {
  return ProbeNamed(handle, list, data, mode, name, false, score, description, codecName, channels, rate);
}

Result ProbeByNameInEveryMode(const void* handle, std::u16string_view list, const uint8_t* data, uint32_t mode,
                              const char16_t* name, uint32_t* score, StreamDescription* description,
                              std::string_view codecName) {
  return ProbeNamed(handle, list, data, mode, name, true, score, description, codecName, 0, 0);
}

Result ProbeNameClearing(std::u16string_view list, const uint8_t* data, uint32_t mode, const char16_t* name,
                         uint32_t* score, StreamDescription* description) {
  // Tested first, unlike in ProbeNamed, so a null name leaves the score as the caller had it.
  if (name == nullptr) return E_POINTER;
  if (Result result = ProbeStart(list, data, mode, name, score, description); Failed(result)) return result;
  std::memset(description, 0, sizeof *description);
  description->size = sizeof *description;
  return S_OK;
}

void WriteFormatText(char (&field)[32], uint32_t channels, uint32_t rate, bool lowerK) {
  // The rate in kHz has at most three decimals, so the six that are shown end in three zeros.
  char text[32];
  // Channels print as signed, like %d: 0xFFFFFFFF becomes -1. The longest text takes 11 + 1 + 7 +
  // 1 + 6 + 3 characters and a zero, 30 of the 32 bytes.
  std::size_t at = FormatDecimal(text, int64_t(int32_t(channels)));
  text[at++] = '@';
  at += FormatDecimal(text + at, rate / 1000);
  text[at++] = '.';
  // Digits are taken one by one to keep leading zeros: 11025 gives 0, 2, 5 and so 11.025000.
  for (uint32_t digit : {rate / 100 % 10, rate / 10 % 10, rate % 10, 0u, 0u, 0u}) text[at++] = char('0' + digit);
  for (char c : {lowerK ? 'k' : 'K', 'H', 'z'}) text[at++] = c;
  text[at] = 0;
  std::memcpy(field, text, at + 1);
}

}  // namespace zkaudec
