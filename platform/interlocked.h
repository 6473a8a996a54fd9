// Interlocked counts: the one word of the library that two threads may change at once.
#pragma once

#include <cstdint>

namespace zkaudec {

// Adds one to `*count` atomically and returns the new value.
inline int32_t InterlockedIncrement(int32_t* count) { return __atomic_add_fetch(count, 1, __ATOMIC_ACQ_REL); }

// Subtracts one from `*count` atomically and returns the new value.
inline int32_t InterlockedDecrement(int32_t* count) { return __atomic_sub_fetch(count, 1, __ATOMIC_ACQ_REL); }

}  // namespace zkaudec
