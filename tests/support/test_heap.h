// The heap of the test programs: it counts live blocks and can be told to fail.
#pragma once

#include <cstddef>

namespace zkaudec::testing {

// The next `successes` allocations succeed, and every one after them fails, until AllowAllocations.
void FailAllocationsAfter(int successes);
void AllowAllocations();
// Blocks allocated and not yet freed.
std::size_t LiveBlocks();
// Allocations made since the program began.
std::size_t AllocationCount();

}  // namespace zkaudec::testing
