/*
 * Computes the transform's windows, rotation factors, FFT twiddles and bit-reversal order at
 * compile time and hands out pointers to them. Angles are whole parts of a turn of 32768, so the
 * template builders get them by exact integer arithmetic before any sine is taken. Each builder is
 * instantiated for eight sizes, collected in pointer arrays that the accessors index by log2 size.
 * Callers must keep to block sizes of 64 to 8192, or 16 to 2048 points for the twiddles. The
 * tables have static storage, so nobody frees them.
 */
#include "decoders/vorbis/tables/transform_tables.h"

#include "decoders/vorbis/tables/constexpr_math.h"

#include <array>

namespace zkaudec::vorbis {
namespace {

// Rounds to nearest. 1.0 would be 32768, which does not fit, so it becomes 32767, while -1.0 is
// exactly -32768.
constexpr int16_t Q15(double x) { return static_cast<int16_t>(RoundLimited(32768 * x, -32768, 32767)); }

// A pair (cos, -sin) of the angle 2 pi turn / kTurn.
constexpr uint32_t Pair(int32_t turn) { return FftTwiddleWord(Q15(CosineOfTurn(turn)), Q15(-SineOfTurn(turn))); }

// Makes the rising half of the window, sin(pi/2 * sin^2(pi (k + 1/2) / n)), for k below n / 2. At
// n = 8192 the angle step kTurn / 4 / n is exactly 1, so larger blocks would need a finer kTurn.
template <uint32_t kLog2>
constexpr std::array<int16_t, (1u << kLog2) / 2> MakeWindow() {
  constexpr uint32_t n = 1u << kLog2;
  std::array<int16_t, n / 2> window{};
  for (uint32_t k = 0; k < n / 2; ++k) {
    // pi (k + 1/2) / n is (2k + 1) 8192 / n parts of the turn.
    const double s = SineOfTurn(static_cast<int32_t>((2 * k + 1) * (kTurn / 4 / n)));
    // The square of s is at most 1, which keeps the argument inside the 0 to pi/2 that
    // SineQuadrant accepts.
    const double value = 32768 * SineQuadrant(kPi / 2 * s * s);
    // Window values are rounded down, unlike those from Q15, so the two are not interchangeable.
    const auto floored = static_cast<int32_t>(FloorOf(value));
    window[k] = static_cast<int16_t>(floored > 32767 ? 32767 : floored);
  }
  return window;
}

// Entry k has the angle 2 pi (k + 1/4) / n. For n = 64 the unit is 128 parts, so entry 0 is 128 /
// 32768, or 1/256 of a turn.
template <uint32_t kLog2>
constexpr std::array<uint32_t, (1u << kLog2) / 4> MakePreRotation() {
  constexpr uint32_t n = 1u << kLog2;
  std::array<uint32_t, n / 4> table{};
  for (uint32_t k = 0; k < n / 4; ++k) table[k] = Pair(static_cast<int32_t>((4 * k + 1) * (kTurn / 4 / n)));
  return table;
}

// Entry k has the angle 2 pi k / n, without the quarter step of the pre-rotation. With n / 4
// entries the angles stay below a quarter turn.
template <uint32_t kLog2>
constexpr std::array<uint32_t, (1u << kLog2) / 4> MakePostRotation() {
  constexpr uint32_t n = 1u << kLog2;
  std::array<uint32_t, n / 4> table{};
  for (uint32_t k = 0; k < n / 4; ++k) table[k] = Pair(static_cast<int32_t>(k * (kTurn / n)));
  return table;
}

// Covers the whole turn, one entry per point, so any exponent already reduced modulo the size can
// be used as an index.
template <uint32_t kLog2>
constexpr std::array<uint32_t, (1u << kLog2)> MakeFftTwiddles() {
  constexpr uint32_t points = 1u << kLog2;
  std::array<uint32_t, points> table{};
  for (uint32_t k = 0; k < points; ++k) table[k] = Pair(static_cast<int32_t>(k * (kTurn / points)));
  return table;
}

// Mirrors 11 bits, enough for the largest FFT: 1 becomes 1024 and 3 becomes 1536. Shifting an
// entry right gives the order for fewer points: for 16 points, 1024 >> 7 = 8, the four-bit mirror
// of 1.
constexpr std::array<uint16_t, 2048> MakeBitReverse11() {
  std::array<uint16_t, 2048> table{};
  for (uint32_t i = 0; i < 2048; ++i) {
    uint32_t reversed = 0;
    for (uint32_t b = 0; b < 11; ++b) reversed |= ((i >> b) & 1) << (10 - b);
    table[i] = static_cast<uint16_t>(reversed);
  }
  return table;
}

// The alignment lets two neighbouring 16-bit values be loaded as one 32-bit word, which int16_t
// alone does not guarantee.
alignas(4) constexpr auto kWindow64 = MakeWindow<6>();
alignas(4) constexpr auto kWindow128 = MakeWindow<7>();
alignas(4) constexpr auto kWindow256 = MakeWindow<8>();
alignas(4) constexpr auto kWindow512 = MakeWindow<9>();
alignas(4) constexpr auto kWindow1024 = MakeWindow<10>();
alignas(4) constexpr auto kWindow2048 = MakeWindow<11>();
alignas(4) constexpr auto kWindow4096 = MakeWindow<12>();
alignas(4) constexpr auto kWindow8192 = MakeWindow<13>();
// The position is the log2 size minus that of the smallest block, so the entries must stay in
// increasing size without gaps, as in the arrays below.
constexpr const int16_t* kWindows[] = {kWindow64.data(),   kWindow128.data(),  kWindow256.data(),  kWindow512.data(),
                                       kWindow1024.data(), kWindow2048.data(), kWindow4096.data(), kWindow8192.data()};

constexpr auto kPre64 = MakePreRotation<6>();
constexpr auto kPre128 = MakePreRotation<7>();
constexpr auto kPre256 = MakePreRotation<8>();
constexpr auto kPre512 = MakePreRotation<9>();
constexpr auto kPre1024 = MakePreRotation<10>();
constexpr auto kPre2048 = MakePreRotation<11>();
constexpr auto kPre4096 = MakePreRotation<12>();
constexpr auto kPre8192 = MakePreRotation<13>();
constexpr const uint32_t* kPre[] = {kPre64.data(),   kPre128.data(),  kPre256.data(),  kPre512.data(),
                                    kPre1024.data(), kPre2048.data(), kPre4096.data(), kPre8192.data()};

constexpr auto kPost64 = MakePostRotation<6>();
constexpr auto kPost128 = MakePostRotation<7>();
constexpr auto kPost256 = MakePostRotation<8>();
constexpr auto kPost512 = MakePostRotation<9>();
constexpr auto kPost1024 = MakePostRotation<10>();
constexpr auto kPost2048 = MakePostRotation<11>();
constexpr auto kPost4096 = MakePostRotation<12>();
constexpr auto kPost8192 = MakePostRotation<13>();
constexpr const uint32_t* kPost[] = {kPost64.data(),   kPost128.data(),  kPost256.data(),  kPost512.data(),
                                     kPost1024.data(), kPost2048.data(), kPost4096.data(), kPost8192.data()};

constexpr auto kFft16 = MakeFftTwiddles<4>();
constexpr auto kFft32 = MakeFftTwiddles<5>();
constexpr auto kFft64 = MakeFftTwiddles<6>();
constexpr auto kFft128 = MakeFftTwiddles<7>();
constexpr auto kFft256 = MakeFftTwiddles<8>();
constexpr auto kFft512 = MakeFftTwiddles<9>();
constexpr auto kFft1024 = MakeFftTwiddles<10>();
constexpr auto kFft2048 = MakeFftTwiddles<11>();
constexpr const uint32_t* kFft[] = {kFft16.data(),  kFft32.data(),  kFft64.data(),   kFft128.data(),
                                    kFft256.data(), kFft512.data(), kFft1024.data(), kFft2048.data()};

constexpr auto kBitReverse11 = MakeBitReverse11();

}  // namespace

const int16_t* VorbisDecWindow(uint32_t log2n) { return kWindows[log2n - kTableMinLog2]; }
const uint32_t* VorbisDecPreRotation(uint32_t log2n) { return kPre[log2n - kTableMinLog2]; }
const uint32_t* VorbisDecPostRotation(uint32_t log2n) { return kPost[log2n - kTableMinLog2]; }
// Takes the log2 of the FFT's points, which are a quarter of the block size. A block of 2048 uses
// 512 points, so log2N is 9 and the index is 9 - 4 = 5.
const uint32_t* VorbisDecFftTwiddles(uint32_t log2N) { return kFft[log2N - (kTableMinLog2 - 2)]; }
const uint16_t* VorbisDecBitReverse11() { return kBitReverse11.data(); }

}  // namespace zkaudec::vorbis
