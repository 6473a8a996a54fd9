// The platform's heap. Every block the library allocates comes from here.
#pragma once

#include <cstddef>

namespace zkaudec {

// A block of `bytes`, aligned for any scalar, or null when the heap is exhausted.
void* HeapAllocate(std::size_t bytes);
// Frees a block from HeapAllocate; null is ignored.
void HeapFree(void* block);

}  // namespace zkaudec
