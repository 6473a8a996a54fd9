// The library's two exports and the DecoderApi tables they hand out.
#include "frame/decoder_instance.h"
#include "frame/decoder_table.h"
#include "frame/version.h"

#include <array>
#include <cstring>
#include <utility>

namespace zkaudec {
namespace {

constexpr CodecOpenDefaults kOpenDefaults = {{32, 256, 0, 0, 1, 0, 0, 0}};

// A handle is the instance's address under an opaque type. Create casts it one way and this casts
// it back, so the pointer must have come from Create and not yet have been released; the callers
// test for null first.
DecoderInstance* InstanceOf(DecoderHandle* handle) { return reinterpret_cast<DecoderInstance*>(handle); }

// Slots 0 and 2 are bound to one decoder's operations; the others are the same for every decoder.
template <std::size_t row>
int32_t Create(DecoderHandle** out, void*, const void* config, const void* data, uint32_t size) {
  if (out == nullptr) return E_POINTER;
  // The defaults travel as a copy, as if built on the stack for each call.
  const CodecOpenDefaults defaults = kOpenDefaults;
  DecoderInstance* instance = nullptr;
  const Result result = DecoderInstanceCreate(DecoderTable()[row].ops, &instance, &defaults, config,
                                              static_cast<const uint8_t*>(data), size);
  // On failure the caller's handle keeps the value it had before.
  if (result == S_OK) *out = reinterpret_cast<DecoderHandle*>(instance);
  return result;
}

template <std::size_t row>
int32_t GetParam(DecoderHandle* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  // A null handle is allowed in this slot alone: the question goes to the row's codec with a null
  // codec handle, so a caller can ask before creating anything. No instance is involved, so
  // CodecParamStatistics also goes to the codec here.
  if (handle == nullptr) return DecoderTable()[row].ops->getParam(nullptr, id, buffer, size, outSize);
  return InstanceOf(handle)->GetParam(id, buffer, size, outSize);
}

int32_t Release(DecoderHandle* handle) {
  if (handle == nullptr) return E_POINTER;
  return DecoderInstanceRelease(InstanceOf(handle));
}

int32_t SetParam(DecoderHandle* handle, uint32_t id, const void* buffer, uint32_t size) {
  if (handle == nullptr) return E_POINTER;
  return InstanceOf(handle)->SetParam(id, buffer, size);
}

int32_t Probe(DecoderHandle* handle, const void* data, uint32_t size, uint32_t mode, const char16_t* name,
              uint32_t reserved, uint32_t* score, StreamDescription* description) {
  if (handle == nullptr) return E_POINTER;
  return InstanceOf(handle)->Probe(static_cast<const uint8_t*>(data), size, mode, name, reserved, score, description);
}

int32_t Decode(DecoderHandle* handle, const void* side, const void* input, uint32_t inputSize, uint32_t* used,
               void* output, uint32_t outputSize, uint32_t* written, uint32_t control, uint32_t* flags) {
  if (handle == nullptr) return E_POINTER;
  return InstanceOf(handle)->Decode(side, static_cast<const uint8_t*>(input), inputSize, used,
                                    static_cast<uint8_t*>(output), outputSize, written, control, flags);
}

int32_t Reset(DecoderHandle* handle, uint32_t argument) {
  if (handle == nullptr) return E_POINTER;
  return InstanceOf(handle)->Reset(argument);
}

int32_t SetInputTimestamp(DecoderHandle* handle, uint32_t offset, const TimestampRecord* record) {
  if (handle == nullptr) return E_POINTER;
  return InstanceOf(handle)->SetInputTimestamp(offset, record);
}

int32_t GetOutputTimestamp(DecoderHandle* handle, TimestampRecord* record, uint32_t fromQueue, uint32_t consume) {
  if (handle == nullptr) return E_POINTER;
  return InstanceOf(handle)->GetOutputTimestamp(record, fromQueue, consume);
}

// The pack expands to one DecoderApi per row: row 3 gets Create<3> and GetParam<3> next to the
// seven shared functions. The functions must stand in the order of DecoderApi's slots.
template <std::size_t... rows>
constexpr auto MakeApis(std::index_sequence<rows...>) {
  return std::array<DecoderApi, sizeof...(rows)>{DecoderApi{Create<rows>, Release, GetParam<rows>, SetParam, Probe,
                                                            Decode, Reset, SetInputTimestamp, GetOutputTimestamp}...};
}

// Must match the number of rows in DecoderTable(), because GetDllInterface indexes kApis with a
// row number; a longer table would lead past the end of the array.
constexpr std::size_t kDecoderCount = 26;
constexpr auto kApis = MakeApis(std::make_index_sequence<kDecoderCount>());

}  // namespace
}  // namespace zkaudec

using namespace zkaudec;

// The result points into a constant table shared by all callers, so nobody frees it. When nothing
// matches, *api is left as it was.
extern "C" ZKAUDEC_API int32_t GetDllInterface(const GUID* id, const DecoderApi** api) {
  if (api == nullptr || id == nullptr) return E_POINTER;
  const auto table = DecoderTable();
  for (std::size_t row = 0; row < table.size(); ++row) {
    // A row with null operations is passed over, so its identifier gets the same E_NOINTERFACE as
    // an unknown one, and its Create and GetParam are not handed out.
    if (table[row].ops != nullptr && SameGuid(*id, *table[row].id)) {
      *api = &kApis[row];
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

// Sizes are in bytes, two per character, and no terminator is written. The length is added to
// *written, so the caller sets the starting value.
extern "C" ZKAUDEC_API int32_t GetZKDllVersion(char16_t* buffer, uint32_t size, uint32_t* written,
                                               uint32_t withComponents) {
  if (buffer == nullptr || written == nullptr) return E_POINTER;
  const std::u16string_view version = VersionText(), components = ComponentText();
  const uint32_t versionBytes = uint32_t(2 * version.size()), componentBytes = uint32_t(2 * components.size());
  // This check also keeps size - versionBytes below from wrapping around.
  if (size < versionBytes) return E_INVALIDARG;
  std::memcpy(buffer, version.data(), versionBytes);
  *written += versionBytes;
  // Components that do not fit whole are left out and the call still succeeds; only *written tells
  // the caller.
  if (withComponents && size - versionBytes >= componentBytes) {
    std::memcpy(reinterpret_cast<uint8_t*>(buffer) + versionBytes, components.data(), componentBytes);
    *written += componentBytes;
  }
  return S_OK;
}
