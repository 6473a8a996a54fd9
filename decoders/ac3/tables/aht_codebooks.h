// The vector quantisation code books of the adaptive hybrid transform (hebap 1 to 7: 4, 8, 16, 32, 128, 256 and
// 512 vectors of six signed 16-bit values each, A/52 Annex E).
//
// The numbers are not in the library yet. Until they are, frames whose bins use these code books decode with
// those bins silent and report CodecFlagConcealed. Supplying them is this one file: define the seven arrays and
// point kAhtCodebooks at a record that holds them.
#pragma once

#include <array>
#include <cstdint>

namespace zkaudec::ac3 {

constexpr int kAhtVqBooks = 7;
constexpr int kAhtValues = 6;  // one value per audio block
inline constexpr std::array<int, kAhtVqBooks> kAhtVqVectors = {4, 8, 16, 32, 128, 256, 512};

// books[hebap - 1] points at kAhtVqVectors[hebap - 1] x 6 values, vector by vector.
struct Ac3DecAhtCodebooks {
  std::array<const int16_t*, kAhtVqBooks> books;
};

inline constexpr const Ac3DecAhtCodebooks* kAhtCodebooks = nullptr;

}  // namespace zkaudec::ac3
