/*
 * Backs the heap with malloc and free.
 */
#include "platform/heap.h"

#include <cstdlib>

namespace zkaudec {

// malloc(0) may return null, which would read as exhaustion.
void* HeapAllocate(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void HeapFree(void* block) { std::free(block); }

}  // namespace zkaudec
