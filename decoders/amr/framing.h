// What the AMR-NB and AMR-WB framings share: the storage format's header octet and payload bits, and the serial
// formats' 16-bit words.
#pragma once

#include <cstdint>

namespace zkaudec::amr {

// A storage frame's header octet: the frame type in bits 6 to 3, the quality bit (a good frame) in bit 2.
constexpr int AmrStorageFrameType(uint8_t octet) { return (octet >> 3) & 15; }
constexpr bool AmrStorageFrameGood(uint8_t octet) { return ((octet >> 2) & 1) != 0; }

// Bit k of a storage frame's payload, which follows the header octet and fills each octet from the top.
constexpr int AmrStorageBit(const uint8_t* frame, int k) { return (frame[1 + k / 8] >> (7 - k % 8)) & 1; }

// A SID frame's payload bit after its 35 comfort-noise bits: set in a SID_UPDATE, clear in a SID_FIRST.
inline constexpr int kSidUpdateBit = 35;

// Word i of a serial frame: 16 bits, the low octet first.
constexpr int16_t AmrSerialWord(const uint8_t* frame, int i) { return int16_t(frame[2 * i] | (frame[2 * i + 1] << 8)); }

}  // namespace zkaudec::amr
