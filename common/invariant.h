// What a function may take for granted because every caller has checked it, said where the static analyser can
// see it. The analyser follows one file's paths and not the range checks that a stream's set-up made elsewhere, so
// without this it reports shifts, divisors and indexes that no caller can reach. In a build the statement is
// nothing: it costs nothing, changes no output and protects nothing, so a condition that untrusted input can break
// takes a real check instead.
#pragma once

namespace zkaudec {

/// States that `holds` is true wherever this point is reached.
constexpr void Invariant([[maybe_unused]] bool holds) {
#ifdef __clang_analyzer__
  if (!holds) __builtin_unreachable();
#endif
}

}  // namespace zkaudec
