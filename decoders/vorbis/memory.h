// The blocks of one decoder's set-up. The setup header is outside input that sizes them, so they come from a
// budget: a header that asks for more than a real stream could need is refused before the heap runs dry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zkaudec::vorbis {

// Far above what real streams use (a few hundred kilobytes), far below what a small device can spare.
inline constexpr std::size_t kSetupBudgetBytes = 8u << 20;

class VorbisDecSetupMemory {
 public:
  VorbisDecSetupMemory() = default;
  VorbisDecSetupMemory(const VorbisDecSetupMemory&) = delete;
  VorbisDecSetupMemory& operator=(const VorbisDecSetupMemory&) = delete;
  ~VorbisDecSetupMemory() { Release(); }

  // `count` zeroed objects of T that live until Release, or null when the budget or the heap is exhausted.
  template <typename T>
  T* Allocate(std::size_t count) {
    if (count > kSetupBudgetBytes / sizeof(T)) return nullptr;
    return static_cast<T*>(AllocateBytes(count * sizeof(T)));
  }

  // A zeroed scratch block outside the kept blocks, counted against the same budget until FreeScratch.
  void* AllocateScratch(std::size_t bytes);
  void FreeScratch(void* block, std::size_t bytes);

  void Release();
  std::size_t used() const { return used_; }

 private:
  void* AllocateBytes(std::size_t bytes);
  bool Take(std::size_t bytes);

  struct Block;
  Block* blocks_ = nullptr;
  std::size_t used_ = 0;
};

}  // namespace zkaudec::vorbis
