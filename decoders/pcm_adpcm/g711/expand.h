// Expansion of G.711 code bytes (ITU-T G.711) to 16-bit linear samples.
#pragma once

#include <array>
#include <cstdint>

namespace zkaudec {

// The standard A-law expansion of a transmitted code, whose even bits are inverted. Magnitudes reach 32256.
constexpr int16_t G711DecAlawExpand(uint8_t code) {
  const uint32_t c = code ^ 0x55u;
  const uint32_t segment = (c >> 4) & 7u;
  uint32_t t = (c & 0x0Fu) << 4;
  if (segment == 0) {
    t += 8;
  } else {
    t = (t + 0x108u) << (segment - 1);
  }
  return static_cast<int16_t>((code & 0x80u) ? static_cast<int32_t>(t) : -static_cast<int32_t>(t));
}

// The standard mu-law expansion. Magnitudes reach 32124.
constexpr int16_t G711DecUlawExpand(uint8_t code) {
  const uint32_t u = ~code & 0xFFu;
  const int32_t t = static_cast<int32_t>((((u & 0x0Fu) << 3) + 132u) << ((u >> 4) & 7u));
  return static_cast<int16_t>((code & 0x80u) ? t - 132 : 132 - t);
}

// The three code sets a stream may carry, each with its table of 256 samples.
enum class G711Codes : uint8_t {
  kAlaw,       // A-law with the even-bit inversion, as transmitted
  kAlawPlain,  // A-law codes without the inversion
  kUlaw,
};

// The sample of each code. An entry holds the sample's 16 bits zero-extended, so that two entries make one
// output word with a shift and an OR; a 16-bit table would cost an extra instruction a sample on ARMv5.
using G711Table = std::array<uint32_t, 256>;

constexpr G711Table MakeG711Table(G711Codes codes) {
  G711Table table{};
  for (uint32_t code = 0; code < 256; ++code) {
    const auto byte = static_cast<uint8_t>(code);
    const int16_t sample = codes == G711Codes::kUlaw        ? G711DecUlawExpand(byte)
                           : codes == G711Codes::kAlawPlain ? G711DecAlawExpand(byte ^ 0x55u)
                                                            : G711DecAlawExpand(byte);
    table[code] = static_cast<uint16_t>(sample);
  }
  return table;
}

constexpr int16_t G711Sample(const G711Table& table, uint8_t code) { return static_cast<int16_t>(table[code]); }

inline constexpr G711Table kG711Alaw = MakeG711Table(G711Codes::kAlaw);
inline constexpr G711Table kG711AlawPlain = MakeG711Table(G711Codes::kAlawPlain);
inline constexpr G711Table kG711Ulaw = MakeG711Table(G711Codes::kUlaw);

static_assert(G711Sample(kG711Alaw, 0xD5) == 8 && G711Sample(kG711Alaw, 0x55) == -8);
static_assert(G711Sample(kG711Alaw, 0xAA) == 32256 && G711Sample(kG711Alaw, 0x2A) == -32256);
static_assert(G711Sample(kG711AlawPlain, 0x80) == 8);
static_assert(G711Sample(kG711Ulaw, 0xFF) == 0 && G711Sample(kG711Ulaw, 0x7F) == 0);
static_assert(G711Sample(kG711Ulaw, 0x80) == 32124 && G711Sample(kG711Ulaw, 0x00) == -32124);

}  // namespace zkaudec
