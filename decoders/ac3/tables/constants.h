// Tables of the AC-3 decoder that follow from a formula, computed at compile time.
#pragma once

#include <array>
#include <cstdint>

namespace zkaudec::ac3 {

// Sample rates per fscod; nominal E-AC-3 blocks per numblkscod; exponent group size per strategy.
inline constexpr std::array<uint32_t, 3> kSampleRate = {48000, 44100, 32000};
inline constexpr std::array<uint8_t, 4> kBlocksPerCode = {1, 2, 3, 6};
inline constexpr std::array<uint8_t, 4> kGroupSize = {0, 1, 2, 4};

// CRC-16 of the generator x^16 + x^15 + x^2 + 1, one byte at a time, most significant bit first.
inline constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1;
    table[byte] = crc & 0xFFFF;
  }
  return table;
}();

// The same two bytes at a time: the register after the first byte of the pair and a zero byte.
inline constexpr std::array<uint32_t, 256> kCrcTablePair = [] {
  std::array<uint32_t, 256> table{};
  for (int x = 0; x < 256; ++x) table[x] = ((kCrcTable[x] << 8) ^ kCrcTable[kCrcTable[x] >> 8]) & 0xFFFF;
  return table;
}();

// Three base-`radix` digits of a group code, most significant first, in bits 0-3, 4-7 and 8-11; codes beyond the
// valid combinations give 0.
template <int Radix, int Count, int Digits>
constexpr std::array<uint16_t, Count> MakeUngroup() {
  std::array<uint16_t, Count> table{};
  int valid = 1;
  for (int i = 0; i < Digits; ++i) valid *= Radix;
  for (int code = 0; code < valid && code < Count; ++code) {
    int rest = code;
    int weight = valid / Radix;
    uint16_t packed = 0;
    for (int i = 0; i < Digits; ++i) {
      packed = uint16_t(packed | ((rest / weight) << (4 * i)));
      rest %= weight;
      weight /= Radix;
    }
    table[code] = packed;
  }
  return table;
}
inline constexpr auto kUngroup5 = MakeUngroup<5, 128, 3>();    // exponents and bap 2
inline constexpr auto kUngroup3 = MakeUngroup<3, 32, 3>();     // bap 1
inline constexpr auto kUngroup11 = MakeUngroup<11, 128, 2>();  // bap 4

// Symmetric quantiser levels (2k - (L - 1)) / L in Q22: the positive level rounded, its negative one unit less
// in magnitude.
template <int Levels>
constexpr std::array<int32_t, Levels> MakeLevels() {
  std::array<int32_t, Levels> table{};
  for (int k = 0; k < Levels; ++k) {
    const int numerator = 2 * k - (Levels - 1);
    const int64_t magnitude = ((int64_t(numerator < 0 ? -numerator : numerator) << 23) + Levels) / (2 * Levels);
    table[k] = numerator < 0 ? int32_t(-magnitude + 1) : int32_t(magnitude);
  }
  return table;
}
inline constexpr auto kLevels3 = MakeLevels<3>();
inline constexpr auto kLevels5 = MakeLevels<5>();
inline constexpr auto kLevels7 = MakeLevels<7>();
inline constexpr auto kLevels11 = MakeLevels<11>();
inline constexpr auto kLevels15 = MakeLevels<15>();
static_assert(kLevels3[0] == -2796202 && kLevels3[2] == 2796203);

// Mantissa bits per bap; for bap 1, 2 and 4 the bits of a whole group.
inline constexpr std::array<uint8_t, 16> kMantissaBits = {0, 5, 7, 3, 7, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

// Dynamic range gain in Q11: (32 + mantissa) / 32 times 2 to the signed top three bits.
inline constexpr std::array<int32_t, 256> kDynRangeGain = [] {
  std::array<int32_t, 256> table{};
  for (int code = 0; code < 256; ++code) {
    const int exponent = (code >> 5) >= 4 ? (code >> 5) - 8 : (code >> 5);
    const int32_t base = (32 + (code & 31)) * 64;
    table[code] = exponent >= 0 ? base << exponent : base >> -exponent;
  }
  return table;
}();
static_assert(kDynRangeGain[0] == 2048 && kDynRangeGain[32] == 4096 && kDynRangeGain[128] == 128);

// Bit-allocation constants of A/52 clause 7.2.
inline constexpr std::array<int16_t, 4> kSlowDecay = {0x0f, 0x11, 0x13, 0x15};
inline constexpr std::array<int16_t, 4> kFastDecay = {0x3f, 0x53, 0x67, 0x7b};
inline constexpr std::array<int16_t, 4> kSlowGain = {0x540, 0x4d8, 0x478, 0x410};
inline constexpr std::array<int16_t, 4> kDbPerBit = {0x000, 0x700, 0x900, 0xb00};
inline constexpr std::array<int16_t, 8> kFloor = {0x2f0, 0x2b0, 0x270, 0x230, 0x1f0, 0x170, 0x0f0, -0x800};
inline constexpr std::array<int16_t, 8> kFastGain = {0x080, 0x100, 0x180, 0x200, 0x280, 0x300, 0x380, 0x400};

// Down-mix levels in Q15 by cmixlev and surmixlev.
inline constexpr std::array<int16_t, 4> kCentreMixLevel = {23167, 19497, 16384, 19497};
inline constexpr std::array<int16_t, 4> kSurroundMixLevel = {23167, 16384, 0, 16384};

// Rematrixing band limits in bins.
inline constexpr std::array<uint16_t, 5> kRematrixLimit = {13, 25, 37, 61, 253};

// sin and cos in double precision for the tables below: range-reduced Taylor series.
constexpr double kPi = 3.14159265358979323846;
constexpr double ConstSin(double x) {
  while (x > kPi) x -= 2 * kPi;
  while (x < -kPi) x += 2 * kPi;
  double term = x;
  double sum = x;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}
constexpr double ConstCos(double x) { return ConstSin(x + kPi / 2); }
constexpr int32_t RoundQ15(double v) {
  const double scaled = v * 32768.0;
  const int32_t r = int32_t(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
  return r > 32767 ? 32767 : (r < -32768 ? -32768 : r);
}

// A twiddle word: cosine in the low and sine in the high 16 bits, Q15.
constexpr uint32_t PackTwiddle(double c, double s) {
  return uint32_t(uint16_t(int16_t(RoundQ15(c)))) | uint32_t(uint16_t(int16_t(RoundQ15(s)))) << 16;
}

// Transform rotations -exp(j 2 pi (8k + 1) / (8N)) for N = 512 (128 words) and 256 (64 words).
template <int Count>
constexpr std::array<uint32_t, Count> MakeRotation() {
  std::array<uint32_t, Count> table{};
  for (int k = 0; k < Count; ++k) {
    const double angle = 2 * kPi * (8 * k + 1) / (8.0 * 4 * Count);
    table[k] = PackTwiddle(-ConstCos(angle), -ConstSin(angle));
  }
  return table;
}
inline constexpr auto kRotation512 = MakeRotation<128>();
inline constexpr auto kRotation256 = MakeRotation<64>();

// Forward FFT twiddles exp(-j 2 pi k / 128), 1.0 as 32767; the 64-point transform takes every other one.
inline constexpr std::array<uint32_t, 128> kFftTwiddle = [] {
  std::array<uint32_t, 128> table{};
  for (int k = 0; k < 128; ++k) table[k] = PackTwiddle(ConstCos(2 * kPi * k / 128), -ConstSin(2 * kPi * k / 128));
  return table;
}();

// Transient pre-noise fade windows: W256[k] = cos^2(pi k / 512) in Q15, capped at 32767; W128[k] = W256[2k].
inline constexpr std::array<int16_t, 256> kPreNoiseWindow256 = [] {
  std::array<int16_t, 256> table{};
  for (int k = 0; k < 256; ++k) {
    const double c = ConstCos(kPi * k / 512);
    table[k] = int16_t(RoundQ15(c * c));
  }
  return table;
}();
inline constexpr std::array<int16_t, 128> kPreNoiseWindow128 = [] {
  std::array<int16_t, 128> table{};
  for (int k = 0; k < 128; ++k) table[k] = kPreNoiseWindow256[2 * k];
  return table;
}();
static_assert(kPreNoiseWindow256[0] == 32767 && kPreNoiseWindow256[128] == 16384 && kPreNoiseWindow256[255] == 1);

}  // namespace zkaudec::ac3
