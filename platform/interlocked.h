// Interlocked counts: the one word of the library that two threads may change at once.
#pragma once

#include <cstdint>

namespace zkaudec {

// The __sync forms (full barriers) on purpose: ARMv5 has no atomic instructions, and for these both g++ and clang
// call the kernel-assisted helpers that libgcc links in, where clang's __atomic forms would need libatomic.

// Adds one to `*count` atomically and returns the new value.
inline int32_t InterlockedIncrement(int32_t* count) { return __sync_add_and_fetch(count, 1); }

// Subtracts one from `*count` atomically and returns the new value.
inline int32_t InterlockedDecrement(int32_t* count) { return __sync_sub_and_fetch(count, 1); }

}  // namespace zkaudec
