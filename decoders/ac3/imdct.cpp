// The inverse transforms of A/52 clause 7.9.4: one 512-sample transform or two 256-sample ones, each as a
// complex FFT of N/4 points between two rotations, then windowing, de-interleaving and overlap-add.
//
// The inverse FFT is the forward one on conjugated data: the pre-rotation writes the conjugate, in bit-reversed
// order, and the post-rotation reads the conjugate back, so neither costs a pass of its own. The post-rotation,
// the window, the de-interleave and the overlap-add run as one pass, which for 512 samples also takes the FFT's
// last stage.
#include "decoders/ac3/fixed_point.h"
#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/ac3_tables.h"
#include "decoders/ac3/tables/constants.h"

namespace zkaudec::ac3 {
namespace {

struct Complex {
  int32_t re, im;
};

inline int32_t Double(int32_t a) { return dsp::QAdd(a, a); }

// (x + jy)(c + js) for a twiddle word, halved: each part the saturating sum of two 32 by 16 products. The full
// rotation doubles both parts, saturating, so that a full-scale value clips rather than changing its sign; where
// a sum or difference follows, the doubling goes into it (QDAdd, QDSub), with the same bits.
inline Complex RotateHalf(int32_t x, int32_t y, uint32_t word) {
  const int32_t w = int32_t(word);
  return {BasicOpLSubSat(dsp::SmulWB(x, w), dsp::SmulWT(y, w)), BasicOpLAddSat(dsp::SmulWT(x, w), dsp::SmulWB(y, w))};
}
inline Complex RotateHalf(Complex v, uint32_t word) { return RotateHalf(v.re, v.im, word); }
inline Complex Doubled(Complex h) { return {Double(h.re), Double(h.im)}; }

// (x - jy)(c + js). Each inner sum is at most sqrt(2) / 2 of full scale, so it needs no saturation.
inline Complex RotateConjugate(Complex v, uint32_t word) {
  const int32_t w = int32_t(word);
  return {Double(dsp::SmlaWT(dsp::SmulWB(v.re, w), v.im, w)),
          Double(WrapSub(dsp::SmulWT(v.re, w), dsp::SmulWB(v.im, w)))};
}

inline Complex Add(Complex a, Complex b) { return {BasicOpLAddSat(a.re, b.re), BasicOpLAddSat(a.im, b.im)}; }
inline Complex Sub(Complex a, Complex b) { return {BasicOpLSubSat(a.re, b.re), BasicOpLSubSat(a.im, b.im)}; }
// a + 2h and a - 2h for a halved rotation h, saturating.
inline Complex AddDoubled(Complex a, Complex h) { return {dsp::QDAdd(a.re, h.re), dsp::QDAdd(a.im, h.im)}; }
inline Complex SubDoubled(Complex a, Complex h) { return {dsp::QDSub(a.re, h.re), dsp::QDSub(a.im, h.im)}; }

// The end of a radix-4 butterfly on points in bit-reversed order, from the sums and differences of its two
// pairs, saturating; the results go to p[0], p[quarter], p[2 quarter] and p[3 quarter].
inline void Combine(Complex s01, Complex d01, Complex s23, Complex d23, Complex* p, int quarter) {
  p[0] = Add(s01, s23);
  p[2 * quarter] = Sub(s01, s23);
  p[quarter] = {BasicOpLAddSat(d01.re, d23.im), BasicOpLSubSat(d01.im, d23.re)};
  p[3 * quarter] = {BasicOpLSubSat(d01.re, d23.im), BasicOpLAddSat(d01.im, d23.re)};
}

// Binary bit reversal of 7-bit indices; 6-bit indices are the same shifted right by one.
constexpr std::array<uint8_t, 128> kBitReverse = [] {
  std::array<uint8_t, 128> table{};
  for (int i = 0; i < 128; ++i) {
    int r = 0;
    for (int bit = 0; bit < 7; ++bit) r |= ((i >> bit) & 1) << (6 - bit);
    table[i] = uint8_t(r);
  }
  return table;
}();

// One radix-4 stage of the FFT after its first, in place on bit-reversed data: butterflies on points a quarter
// span apart, the points after the first of each group turned by the twiddles of 32 / Quarter steps.
template <int Points, int Quarter>
void Radix4Stage(Complex* data) {
  constexpr int kUnit = 32 / Quarter;  // through the 128-point twiddles
  for (Complex* p = data; p < data + Points; p += 4 * Quarter) {
    Combine(Add(p[0], p[Quarter]), Sub(p[0], p[Quarter]), Add(p[2 * Quarter], p[3 * Quarter]),
            Sub(p[2 * Quarter], p[3 * Quarter]), p, Quarter);
    for (int j = 1; j < Quarter; ++j) {
      // The pairing of twiddles with points follows from the bit-reversed order.
      Complex* q = p + j;
      const Complex x0 = q[0];
      const Complex h1 = RotateHalf(q[Quarter], kFftTwiddle[2 * kUnit * j]);
      const Complex x2 = Doubled(RotateHalf(q[2 * Quarter], kFftTwiddle[kUnit * j]));
      const Complex h3 = RotateHalf(q[3 * Quarter], kFftTwiddle[3 * kUnit * j]);
      Combine(AddDoubled(x0, h1), SubDoubled(x0, h1), AddDoubled(x2, h3), SubDoubled(x2, h3), q, Quarter);
    }
  }
}

// The FFT's radix-4 stages after its first; for 128 points the last, radix-2, stage is left to the caller.
template <int Points>
void Ac3DecFft(Complex* data) {
  Radix4Stage<Points, 4>(data);
  Radix4Stage<Points, 16>(data);
}

// The pre-rotation of N/2 coefficients taken every `Step`, conjugated, in bit-reversed order, each four points
// going straight through the FFT's first radix-4 stage; then the FFT's other radix-4 stages. The points 4i to
// 4i + 3 are those of k, k + 2Q, k + Q and k + 3Q for a quarter Q of the points, k the reversal of 4i; the loop
// runs over k, so that the coefficients and rotations are read in order and only the output is placed.
template <int Points, int Step>
void Core(const int32_t* coefficients, const uint32_t* rotation, Complex* data) {
  constexpr int kQuarter = Points / 4;
  constexpr int kLast = 2 * Points - 1;
  constexpr int kShift = Points == 128 ? 2 : 3;
  // Point k + jQ takes the coefficients at Step (2k + 2jQ) and Step (2N - 1 - 2k - 2jQ).
  const int32_t* up = coefficients;
  const int32_t* down = coefficients + Step * kLast;
  for (int k = 0; k < kQuarter; ++k, up += 2 * Step, down -= 2 * Step) {
    const uint32_t* turn = rotation + k;
    auto rotated = [&](int j) {
      return RotateHalf(down[-Step * 2 * kQuarter * j], up[Step * 2 * kQuarter * j], turn[kQuarter * j]);
    };
    // The conjugate of each doubled rotation, taken pair by pair so that few values are live at once: the real
    // parts of the second and fourth points stay halved for the sums that follow.
    const Complex z0 = rotated(0), z1 = rotated(2);
    const Complex x0 = {Double(z0.re), dsp::QDSub(0, z0.im)};
    const int32_t im1 = dsp::QDSub(0, z1.im);
    const Complex s01 = {dsp::QDAdd(x0.re, z1.re), BasicOpLAddSat(x0.im, im1)};
    const Complex d01 = {dsp::QDSub(x0.re, z1.re), BasicOpLSubSat(x0.im, im1)};
    const Complex z2 = rotated(1), z3 = rotated(3);
    const Complex x2 = {Double(z2.re), dsp::QDSub(0, z2.im)};
    const int32_t im3 = dsp::QDSub(0, z3.im);
    const Complex s23 = {dsp::QDAdd(x2.re, z3.re), BasicOpLAddSat(x2.im, im3)};
    const Complex d23 = {dsp::QDSub(x2.re, z3.re), BasicOpLSubSat(x2.im, im3)};
    Combine(s01, d01, s23, d23, data + 4 * kBitReverse[k << kShift], 1);
  }
  Ac3DecFft<Points>(data);
}

// The window entries of the de-interleave, four words per output pair n: each word holds the entry of a sample of
// the first half (low) and of the second half (high) at the same index, negated where the transform negates.
constexpr uint32_t PackWindow(int first, int second) {
  return uint32_t(uint16_t(int16_t(first))) | uint32_t(uint16_t(int16_t(second))) << 16;
}
constexpr std::array<std::array<uint32_t, 4>, 64> kWindowPairs = [] {
  std::array<std::array<uint32_t, 4>, 64> table{};
  for (int n = 0; n < 64; ++n) {
    table[n] = {PackWindow(-kWindow[2 * n], -kWindow[255 - 2 * n]),
                PackWindow(kWindow[2 * n + 1], kWindow[254 - 2 * n]),
                PackWindow(-kWindow[128 + 2 * n], kWindow[127 - 2 * n]),
                PackWindow(kWindow[129 + 2 * n], -kWindow[126 - 2 * n])};
  }
  return table;
}();

// Windows one sample of each half at `index`: out = sat(2 sat(first + delay)), and the delay takes the second.
inline void Overlap(int32_t* out, int32_t* delay, int index, int32_t first, int32_t second, uint32_t window) {
  const int32_t w = int32_t(window);
  out[index] = Double(dsp::QDAdd(delay[index], dsp::SmulWB(first, w)));
  delay[index] = Double(dsp::SmulWT(second, w));
}

// The words that the last pass of the 512-sample transform takes for output pairs n and m = 63 - n, side by side:
// the radix-2 twiddles of points n and m, the post-rotations of n, n + 64, m and m + 64, and both pairs' window
// entries.
struct LastPassWords {
  uint32_t twiddleN, twiddleM;
  std::array<uint32_t, 2> rotationN, rotationM;
  std::array<uint32_t, 4> windowN, windowM;
};
constexpr std::array<LastPassWords, 32> kLastPass512 = [] {
  std::array<LastPassWords, 32> table{};
  for (int n = 0; n < 32; ++n) {
    const int m = 63 - n;
    table[n] = {kFftTwiddle[n],
                kFftTwiddle[m],
                {kRotation512[n], kRotation512[n + 64]},
                {kRotation512[m], kRotation512[m + 64]},
                kWindowPairs[n],
                kWindowPairs[m]};
  }
  return table;
}();

}  // namespace

void Ac3DecImdct512(int32_t* buffer, int32_t* delay) {
  std::array<Complex, 128> z;
  Core<128, 1>(buffer, kRotation512.data(), z.data());
  // The FFT's last, radix-2, stage on the pairs (n, n + 64) and (m, m + 64), m = 63 - n, then the
  // post-rotation of those four points, which are all that the outputs of pairs n and m take from the transform:
  // the window, the de-interleave and the overlap-add of both. Pointers walk up from output pair 0 and down from
  // pair 63; each output pair's samples lie at offsets 0, 1, 128 and 129.
  int32_t* outN = buffer;
  int32_t* delayN = delay;
  int32_t* outM = buffer + 126;
  int32_t* delayM = delay + 126;
  for (int n = 0; n < 32; ++n, outN += 2, delayN += 2, outM -= 2, delayM -= 2) {
    const Complex* pointN = z.data() + n;
    const Complex* pointM = z.data() + 63 - n;
    const LastPassWords& c = kLastPass512[n];
    // Each point goes to its two outputs as soon as it is known, so that few values are live at once.
    const Complex hn = RotateHalf(pointN[64], c.twiddleN);
    const Complex low = RotateConjugate(AddDoubled(pointN[0], hn), c.rotationN[0]);  // point n
    Overlap(outN, delayN, 128, low.re, low.im, c.windowN[2]);
    Overlap(outM, delayM, 1, low.re, low.im, c.windowM[1]);
    const Complex high = RotateConjugate(SubDoubled(pointN[0], hn), c.rotationN[1]);  // point n + 64
    Overlap(outN, delayN, 0, high.im, high.re, c.windowN[0]);
    Overlap(outM, delayM, 129, high.im, high.re, c.windowM[3]);
    const Complex hm = RotateHalf(pointM[64], c.twiddleM);
    const Complex mirror = RotateConjugate(AddDoubled(pointM[0], hm), c.rotationM[0]);  // point 63 - n
    Overlap(outN, delayN, 1, mirror.re, mirror.im, c.windowN[1]);
    Overlap(outM, delayM, 128, mirror.re, mirror.im, c.windowM[2]);
    const Complex top = RotateConjugate(SubDoubled(pointM[0], hm), c.rotationM[1]);  // point 127 - n
    Overlap(outN, delayN, 129, top.im, top.re, c.windowN[3]);
    Overlap(outM, delayM, 0, top.im, top.re, c.windowM[0]);
  }
}

void Ac3DecImdct256(int32_t* buffer, int32_t* delay) {
  std::array<Complex, 64> a;
  std::array<Complex, 64> b;
  Core<64, 2>(buffer, kRotation256.data(), a.data());
  Core<64, 2>(buffer + 1, kRotation256.data(), b.data());
  // The post-rotation of points n and m = 63 - n of both transforms, then the outputs of pairs n and m.
  for (int n = 0; n < 32; ++n) {
    const int m = 63 - n;
    const Complex an = RotateConjugate(a[n], kRotation256[n]);
    const Complex am = RotateConjugate(a[m], kRotation256[m]);
    const Complex bn = RotateConjugate(b[n], kRotation256[n]);
    const Complex bm = RotateConjugate(b[m], kRotation256[m]);
    const auto& w = kWindowPairs[n];
    Overlap(buffer, delay, 2 * n, an.im, bn.re, w[0]);
    Overlap(buffer, delay, 2 * n + 1, am.re, bm.im, w[1]);
    Overlap(buffer, delay, 128 + 2 * n, an.re, bn.im, w[2]);
    Overlap(buffer, delay, 129 + 2 * n, am.im, bm.re, w[3]);
    const auto& v = kWindowPairs[m];
    Overlap(buffer, delay, 2 * m, am.im, bm.re, v[0]);
    Overlap(buffer, delay, 2 * m + 1, an.re, bn.im, v[1]);
    Overlap(buffer, delay, 128 + 2 * m, am.re, bm.im, v[2]);
    Overlap(buffer, delay, 129 + 2 * m, an.im, bn.re, v[3]);
  }
}

}  // namespace zkaudec::ac3
