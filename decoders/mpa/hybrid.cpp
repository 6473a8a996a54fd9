// Layer III hybrid synthesis: alias reduction, inverse MDCT, windowing and overlap-add (ISO/IEC 11172-3
// 2.4.3.4.10). Lines enter in Q28 and leave as Q26 time samples, the format of the polyphase stage.
#include "decoders/mpa/dct.h"
#include "decoders/mpa/decoder.h"
#include "decoders/mpa/tables/layer3.h"

namespace zkaudec::mpa {
namespace {

constexpr int kLong = 36, kShort = 12;

struct AliasPair {
  int32_t cs, ca;  // Q31
};
constexpr std::array<AliasPair, 8> kAlias = [] {
  std::array<AliasPair, 8> a{};
  for (int i = 0; i < 8; ++i) {
    const double c = kAliasC[i] / 10000.0, root = math::Sqrt(1 + c * c);
    a[i] = {math::Q31(1 / root), math::Q31(c / root)};
  }
  return a;
}();

// The windows of block types 0 to 3 (type 2: the 12-point short window), Q31. Those of the long blocks carry the
// sign of the inverse MDCT's output: x_i = y_i+9 for i < 9, -y_26-i for 9 <= i < 27, -y_i-27 after.
constexpr std::array<std::array<int32_t, kLong>, 4> kWindows = [] {
  std::array<std::array<int32_t, kLong>, 4> w{};
  for (int i = 0; i < kLong; ++i) {
    const double normal = math::Sin(math::kPi / 36 * (i + 0.5));
    const double sign = i < 9 ? 1 : -1;
    w[0][i] = math::Q31(sign * normal);
    w[1][i] = math::Q31(sign * (i < 18   ? normal
                                : i < 24 ? 1.0
                                : i < 30 ? math::Sin(math::kPi / 12 * (i - 18 + 0.5))
                                         : 0.0));
    w[3][i] = math::Q31(sign * (i < 6    ? 0.0
                                : i < 12 ? math::Sin(math::kPi / 12 * (i - 6 + 0.5))
                                : i < 18 ? 1.0
                                         : normal));
    w[2][i] = i < kShort ? math::Q31(math::Sin(math::kPi / 12 * (i + 0.5))) : 0;
  }
  return w;
}();

void MpaDecAntialias(int32_t* lines, int boundaries) {
  for (int b = 1; b <= boundaries; ++b) {
    int32_t* edge = lines + 18 * b;
    for (int i = 0; i < 8; ++i) {
      const int32_t lower = edge[-1 - i], upper = edge[i];
      const AliasPair& a = kAlias[i];
      // Each half product once: the compiler does not merge the multiply instructions.
      const int32_t up = WrapAdd(MulHalf(upper, a.cs), MulHalf(lower, a.ca));
      const int32_t down = WrapSub(MulHalf(lower, a.cs), MulHalf(upper, a.ca));
      edge[i] = dsp::QAdd(up, up);
      edge[-1 - i] = dsp::QAdd(down, down);
    }
  }
}

// 36-point inverse MDCT of a subband's 18 lines (Q28), windowed and overlapped in one pass: the first half of the
// windowed block plus `store` replaces the lines, the second half becomes `store` (Q26). Odd subbands have every
// odd output negated (frequency inversion).
void LongBlock(int32_t* line, int32_t* store, const std::array<int32_t, kLong>& window, bool odd) {
  int32_t y[18];
#pragma GCC unroll 18
  for (int k = 0; k < 18; ++k) y[k] = line[k] >> 2;
  MpaDecDctIV<18>(y);
  // The windowed block: x_i = y_i+9 for i < 9, -y_26-i for 9 <= i < 27, -y_i-27 after, the signs in the window.
  auto put = [&](int t, int32_t now, int32_t later) {
    const int32_t sum = WrapAdd(Mul(now, window[t]), store[t]);
    line[t] = odd && (t & 1) ? Neg(sum) : sum;
    store[t] = Mul(later, window[t + 18]);
  };
#pragma GCC unroll 9
  for (int t = 0; t < 9; ++t) put(t, y[t + 9], y[8 - t]);
#pragma GCC unroll 9
  for (int t = 9; t < 18; ++t) put(t, y[26 - t], y[t - 9]);
}

// Three 12-point inverse MDCTs of the interleaved windows, windowed and overlapped at 6 + 6w.
void ShortBlocks(const int32_t* lines, int32_t* out) {
  for (int i = 0; i < kLong; ++i) out[i] = 0;
  const auto& window = kWindows[2];
  for (int w = 0; w < 3; ++w) {
    int32_t y[6];
    for (int k = 0; k < 6; ++k) y[k] = lines[w + 3 * k] >> 2;
    MpaDecDctIV<6>(y);
    int32_t* at = out + 6 + 6 * w;
    // x_i = y_i+3 for i < 3, -y_8-i for i < 9, -y_i-9 after.
    for (int i = 0; i < 3; ++i) at[i] = WrapAdd(at[i], Mul(y[i + 3], window[i]));
    for (int i = 3; i < 9; ++i) at[i] = WrapAdd(at[i], Mul(Neg(y[8 - i]), window[i]));
    for (int i = 9; i < 12; ++i) at[i] = WrapAdd(at[i], Mul(Neg(y[i - 9]), window[i]));
  }
}

}  // namespace

void MpaDecHybrid(int32_t* lines, int32_t* overlap, const MpaDecGranuleChannel& g, uint32_t nonZero) {
  const bool isShort = g.windowSwitching && g.blockType == 2;
  if (!isShort) {
    // A boundary b reaches down to line 18b - 8: those above the last non-zero line only meet zeros.
    const int reached = int((nonZero + 25) / 18) - 1;
    MpaDecAntialias(lines, reached < kSubbands - 1 ? reached : kSubbands - 1);
  } else if (g.mixedBlock) {
    MpaDecAntialias(lines, 1);
  }
  // Subbands past the last non-zero line (one more for the alias reduction) only release their overlap.
  int active = int((nonZero + 17) / 18) + 1;
  if (active > kSubbands) active = kSubbands;
  for (int sb = 0; sb < kSubbands; ++sb) {
    int32_t* line = lines + 18 * sb;
    int32_t* store = overlap + 18 * sb;
    if (sb >= active) {
      const bool odd = (sb & 1) != 0;
#pragma GCC unroll 9
      for (int t = 0; t < 18; t += 2) {
        const int32_t even = store[t], next = store[t + 1];
        line[t] = even;
        line[t + 1] = odd ? Neg(next) : next;
        store[t] = store[t + 1] = 0;
      }
      continue;
    }
    const int type = (g.mixedBlock && sb < 2) ? 0 : g.blockType;
    if (type != 2) {
      LongBlock(line, store, kWindows[type], (sb & 1) != 0);
      continue;
    }
    int32_t z[kLong];
    ShortBlocks(line, z);
    // Overlap-add; odd subbands have every odd sample negated (frequency inversion).
    for (int t = 0; t < 18; ++t) {
      line[t] = WrapAdd(z[t], store[t]);
      store[t] = z[t + 18];
    }
    if (sb & 1)
      for (int t = 1; t < 18; t += 2) line[t] = Neg(line[t]);
  }
}

}  // namespace zkaudec::mpa
