/*
 * Hands out zeroed heap memory under one byte budget, in two kinds: kept blocks, chained so that
 * Release frees them together, and scratch blocks, which the caller returns with their size.
 */
#include "decoders/vorbis/memory.h"

#include "platform/heap.h"

#include <cstring>

namespace zkaudec::vorbis {

// Each kept block is preceded by its link, padded to keep the payload aligned for any scalar.
struct alignas(std::max_align_t) VorbisDecSetupMemory::Block {
  Block* next;
  std::size_t bytes;
};

bool VorbisDecSetupMemory::Take(std::size_t bytes) {
  // Subtracting from the budget, which used_ never exceeds, avoids a sum that could wrap for a
  // huge request.
  if (bytes > kSetupBudgetBytes - used_) return false;
  used_ += bytes;
  return true;
}

void* VorbisDecSetupMemory::AllocateBytes(std::size_t bytes) {
  const std::size_t total = sizeof(Block) + bytes;
  if (!Take(total)) return nullptr;
  auto* block = static_cast<Block*>(HeapAllocate(total));
  if (block == nullptr) {
    used_ -= total;
    return nullptr;
  }
  block->next = blocks_;
  block->bytes = total;
  blocks_ = block;
  void* payload = block + 1;
  std::memset(payload, 0, bytes);
  return payload;
}

void* VorbisDecSetupMemory::AllocateScratch(std::size_t bytes) {
  if (!Take(bytes)) return nullptr;
  void* block = HeapAllocate(bytes);
  if (block == nullptr) {
    used_ -= bytes;
    return nullptr;
  }
  std::memset(block, 0, bytes);
  return block;
}

// The size must equal the one allocated, or the tally drifts. Scratch is not on the chain, so free
// it before Release resets the tally.
void VorbisDecSetupMemory::FreeScratch(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  HeapFree(block);
  used_ -= bytes;
}

void VorbisDecSetupMemory::Release() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    HeapFree(blocks_);
    blocks_ = next;
  }
  used_ = 0;
}

}  // namespace zkaudec::vorbis
