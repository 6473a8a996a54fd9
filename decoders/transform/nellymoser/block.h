// One Nellymoser block: 64 bytes, read LSB first, that decode to 256 mono samples in two halves of 128.
#pragma once

#include <array>
#include <cstdint>

namespace zkaudec::nellymoser {

constexpr int kBlockBytes = 64;
constexpr int kBlockSamples = 256;
constexpr int kHalfSamples = 128;
constexpr int kBands = 23;
constexpr int kCoefficients = 124;  // coded in each half; the last 4 of 128 are zero
constexpr int kBitsPerHalf = 198;

// What carries from block to block: the overlap of the transform, and the generator of the signs of the
// coefficients that are coded with no bits.
struct NellymoserDecHistory {
  std::array<int32_t, kHalfSamples> overlap;
  std::array<int32_t, 64> signRing;
  uint32_t signCounter;
};

// Sets the history as Open and Reset leave it: no overlap, and a sign ring seeded with fixed values of which
// some are odd (an all-even ring would give every uncoded coefficient the same sign).
void NellymoserDecClearHistory(NellymoserDecHistory& history);

// Energies of the 124 coefficients (shared by both halves), in units of 1/2048 of a doubling, and their
// amplitudes, 2^(13 + energy / 2048) saturated to 32 bits.
struct NellymoserDecEnergies {
  std::array<int32_t, kCoefficients> energy;
  std::array<int32_t, kCoefficients> amplitude;
};
void NellymoserDecReadEnergies(const uint8_t* block, NellymoserDecEnergies& energies);

// The bits (0 to 6) of each coefficient, 198 in all, from the coefficients' energies.
void NellymoserDecAllocate(const std::array<int32_t, kCoefficients>& energy, std::array<uint8_t, kCoefficients>& bits);

// The 256-point inverse transform: 128 coefficients (Q23 by amplitude) to 256 unfolded values.
void NellymoserDecImdct(const std::array<int32_t, kHalfSamples>& coefficients, std::array<int32_t, kBlockSamples>& y);

// Decodes one block into 256 samples at `out`, a host's buffer at any address.
void NellymoserDecBlock(NellymoserDecHistory& history, const uint8_t* block, uint8_t* out);

}  // namespace zkaudec::nellymoser
