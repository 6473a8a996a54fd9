// Heap blocks for decoder state: zeroed, aligned, and owned.
#pragma once

#include "common/codec.h"
#include "platform/heap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace zkaudec {

// A zeroed block of `bytes` whose address is a multiple of `alignment` (a power of two up to 256), or null. The
// heap's own block begins up to `alignment` bytes before it; its offset is kept in the byte just below.
inline void* AlignedAllocate(std::size_t bytes, std::size_t alignment) {
  if (bytes > SIZE_MAX - alignment) return nullptr;
  auto* raw = static_cast<uint8_t*>(HeapAllocate(bytes + alignment));
  if (raw == nullptr) return nullptr;
  const std::size_t offset = alignment - reinterpret_cast<uintptr_t>(raw) % alignment;
  uint8_t* aligned = raw + offset;
  aligned[-1] = uint8_t(offset - 1);
  std::memset(aligned, 0, bytes);
  return aligned;
}

// Releases a block from AlignedAllocate to the heap when the pointer is not null: the one free of every
// decoder's handle, state blocks and buffers (the deleters below and CodecCloseFree call it).
inline void CodecFreeIfSet(void* block) {
  if (block == nullptr) return;
  auto* aligned = static_cast<uint8_t*>(block);
  HeapFree(aligned - (std::size_t(aligned[-1]) + 1));
}

struct AlignedDeleter {
  template <class T>
  void operator()(T* object) const {
    if constexpr (!std::is_trivially_destructible_v<T>) object->~T();
    CodecFreeIfSet(object);
  }
};

// A state record on the heap, value-initialised after zeroing; freed (and destroyed) with its holder.
template <class T>
using HeapPtr = std::unique_ptr<T, AlignedDeleter>;

template <class T, std::size_t alignment = alignof(T) < 16 ? 16 : alignof(T), class... Args>
HeapPtr<T> MakeOnHeap(Args&&... args) {
  void* block = AlignedAllocate(sizeof(T), alignment);
  if (block == nullptr) return nullptr;
  return HeapPtr<T>(new (block) T(std::forward<Args>(args)...));
}

// An array of `count` zeroed elements of a trivial type on the heap, or null (also when the size overflows).
template <class T>
struct HeapArrayDeleter {
  void operator()(T* block) const { CodecFreeIfSet(block); }
};
template <class T>
using HeapArray = std::unique_ptr<T[], HeapArrayDeleter<T>>;

template <class T, std::size_t alignment = 16>
HeapArray<T> MakeArrayOnHeap(std::size_t count) {
  static_assert(std::is_trivial_v<T>);
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return HeapArray<T>(static_cast<T*>(AlignedAllocate(count * sizeof(T), alignment)));
}

// The handle a decoder's Open hands to the frame: the state leaves its holder only on success.
template <class T>
Result HandOver(HeapPtr<T> state, void** handle) {
  if (state == nullptr) return E_OUTOFMEMORY;
  *handle = state.release();
  return S_OK;
}

// The state behind a handle that Open created with MakeOnHeap, and its release in Close.
template <class T>
T* StateOf(void* handle) {
  return static_cast<T*>(handle);
}
template <class T>
Result CloseState(void* handle) {
  if (handle == nullptr) return E_POINTER;
  const HeapPtr<T> state{static_cast<T*>(handle)};  // frees it on return
  return S_OK;
}

}  // namespace zkaudec
