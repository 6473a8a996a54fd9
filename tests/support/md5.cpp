/*
 * Computes the MD5 digest of a byte span, block by block over a padded copy, and returns it as 32
 * lower-case hex digits.
 */
#include "tests/support/md5.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace zkaudec::testing {
namespace {

constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The count must be 1 to 31, as a shift by 32 is undefined; kShifts stays within 4 to 23.
uint32_t Rotate(uint32_t x, int n) { return x << n | x >> (32 - n); }

}  // namespace

std::string Md5Hex(std::span<const uint8_t> data) {
  std::array<uint32_t, 64> sines;
  for (int i = 0; i < 64; ++i) sines[i] = uint32_t(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
  std::vector<uint8_t> message(data.begin(), data.end());
  const uint64_t bits = uint64_t(data.size()) * 8;
  // A 0x80 byte and zeros leave 8 bytes of the last block for the length: 3 bytes pad to 56, and
  // 56 bytes pad to 120.
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  // The multiplication binds before the shift, so the low byte of the bit count goes first.
  for (int i = 0; i < 8; ++i) message.push_back(uint8_t(bits >> 8 * i));
  uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  for (std::size_t block = 0; block < message.size(); block += 64) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
      const uint8_t* p = &message[block + 4 * i];
      m[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
      const int round = i / 16;
      uint32_t f;
      int g;
      switch (round) {
        case 0:
          f = (b & c) | (~b & d), g = i;
          break;
        case 1:
          f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
          break;
        case 2:
          f = b ^ c ^ d, g = (3 * i + 5) % 16;
          break;
        default:
          f = c ^ (b | ~d), g = (7 * i) % 16;
          break;
      }
      const uint32_t next = b + Rotate(a + f + sines[i] + m[g], kShifts[round][i % 4]);
      a = d, d = c, c = b, b = next;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint32_t word : state)
    for (int byte = 0; byte < 4; ++byte) {
      // Low byte first, so the word 0x67452301 would print as "01234567".
      const uint8_t value = uint8_t(word >> 8 * byte);
      text += kHex[value >> 4];
      text += kHex[value & 15];
    }
  return text;
}

}  // namespace zkaudec::testing
