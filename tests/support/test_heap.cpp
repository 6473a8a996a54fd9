/*
 * Backs the heap with malloc and free, keeping an atomic failure countdown and block counts that
 * the testing functions set and read.
 */
#include "tests/support/test_heap.h"

#include "platform/heap.h"

#include <atomic>
#include <cstdlib>

namespace zkaudec {
namespace {

std::atomic<int> successesLeft{-1};  // -1: never fail
std::atomic<std::size_t> live{0}, count{0};

}  // namespace

void* HeapAllocate(std::size_t bytes) {
  int left = successesLeft.load();
  // A failed exchange reloads left, so no two threads spend the same success; from 2, calls see 2,
  // 1, then 0.
  while (left >= 0 && !successesLeft.compare_exchange_weak(left, left == 0 ? 0 : left - 1)) {
  }
  if (left == 0) return nullptr;
  // malloc(0) may return null, which would look like failure.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) ++live, ++count;
  return block;
}

void HeapFree(void* block) {
  if (block == nullptr) return;
  --live;
  std::free(block);
}

namespace testing {

void FailAllocationsAfter(int successes) { successesLeft = successes; }
void AllowAllocations() { successesLeft = -1; }
std::size_t LiveBlocks() { return live; }
std::size_t AllocationCount() { return count; }

}  // namespace testing
}  // namespace zkaudec
