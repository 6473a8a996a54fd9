// The timestamp queue: a first-in first-out list of fixed-size records, each keyed by a position in an
// instance's count of consumed input bytes. A small reference-counted object in the component-model manner:
// an outer part that owns its life, and the ITimestampQueue interface, whose first three operations forward
// to the outer part.
#pragma once

#include "common/codec.h"

#include <cstdint>

namespace zkaudec {

// {49A69FC6-54BE-4B37-B5E9-7F3C492E8560}
inline constexpr GUID CLSID_TimestampQueue = {
    0x49A69FC6, 0x54BE, 0x4B37, {0xB5, 0xE9, 0x7F, 0x3C, 0x49, 0x2E, 0x85, 0x60}};
// {D07214C3-93C6-4DB1-853B-F1F9FA63E4C8}
inline constexpr GUID IID_ITimestampQueue = {
    0xD07214C3, 0x93C6, 0x4DB1, {0x85, 0x3B, 0xF1, 0xF9, 0xFA, 0x63, 0xE4, 0xC8}};
// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool SameGuid(const GUID& a, const GUID& b);

class IUnknownPart {
 public:
  virtual Result QueryInterface(const GUID& id, void** object) = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

 protected:
  ~IUnknownPart() = default;
};

class ITimestampQueue : public IUnknownPart {
 public:
  // Frees every node first when the size changes.
  virtual Result SetPayloadSize(uint32_t bytes) = 0;
  // Appends a record; E_OUTOFMEMORY leaves the queue as it was.
  virtual Result Push(uint32_t key, uint32_t value, const void* payload) = 0;
  // The last record of the leading run whose keys are at or before `key` (a signed 32-bit difference, so keys
  // may wrap), copied to `payload` when it is not null; the run is removed when `consume` is set. E_FAIL when
  // no record is due.
  virtual Result Find(uint32_t key, void* payload, bool consume) = 0;
  virtual Result Clear() = 0;
  virtual int32_t HasEntries() = 0;

 protected:
  ~ITimestampQueue() = default;
};

// Creates a queue for `classId` and hands out the interface `interfaceId` (with one reference).
Result TimestampQueueCreate(const GUID& classId, void* reserved1, void* reserved2, const GUID& interfaceId,
                            void** object);

}  // namespace zkaudec
