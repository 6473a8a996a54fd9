// Sixteen-bit text: the wide text of the interface is char16_t on every target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zkaudec {

// Characters before the terminating zero.
constexpr std::size_t Text16Length(const char16_t* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// Whether `pattern` occurs in `text`, letter case counting; an empty pattern occurs everywhere.
constexpr bool Text16Contains(std::u16string_view text, std::u16string_view pattern) {
  return text.find(pattern) != std::u16string_view::npos;
}

// Writes `value` in decimal; returns the characters written (at most 11).
template <class Char>
constexpr std::size_t FormatDecimal(Char* out, int64_t value) {
  Char digits[20];
  std::size_t count = 0, written = 0;
  uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  do {
    digits[count++] = Char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out[written++] = Char('-');
  while (count > 0) out[written++] = digits[--count];
  return written;
}

}  // namespace zkaudec
