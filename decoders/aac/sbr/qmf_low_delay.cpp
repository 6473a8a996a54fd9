// The low-delay QMF banks of ER AAC ELD's SBR: a 32-band complex analysis and a 64-band (or, down-sampled,
// 32-band) synthesis, each also real-valued, with the prototypes of the stream's table record. Their modulations
// are taken as plain sums over Q15 rotation factors.
#include <cstring>

#include "common/basic_op.h"
#include "decoders/aac/sbr/qmf.h"
#include "decoders/aac/sbr/scale.h"
#include "decoders/aac/sbr/tables.h"

namespace zkaudec::aac::sbr {
namespace {

constexpr int kWindowTaps = 5;        // analysis values u[n] sum five windowed samples
constexpr int kAnalysisLength = 320;  // samples under the analysis window
constexpr int kCoreSlot = 32;         // core samples a slot
constexpr int kQ15 = 15;              // the rotation factors' and the prototype's format
constexpr int kAnalysisScale = 8;     // rows hold 2^8 times the modulated sums
// The synthesis's shifts from a range's shift s to the output scale: complex low band s - 3, complex high band
// s - 5, real values s - 4; its sums at 2^-11 go into the delay line.
constexpr int kComplexLowShift = 3, kComplexHighShift = 5, kRealShift = 4;
constexpr int kToDelayLine = 11;
constexpr int32_t kRowLimit = int32_t(1) << 30;

// cos and sin of pi j / 256 for any integer j.
constexpr int16_t Cos(int j) { return kQmfCosine[j & 511]; }
constexpr int16_t Sin(int j) { return kQmfCosine[(j - 128) & 511]; }

inline int32_t LimitRow(int64_t x) { return int32_t(x > kRowLimit ? kRowLimit : x < -kRowLimit ? -kRowLimit : x); }

// The 64 windowed values of the slot whose newest sample is at `newest`, read backwards: each the rounded sum of
// its five products.
void AacDecSbrLowDelayWindowed(const int16_t* newest, const int16_t* window, int32_t* u) {
  for (int n = 0; n < 64; ++n) {
    int64_t sum = 0;
    for (int j = 0; j < kWindowTaps; ++j) sum += int32_t(newest[-(n + 64 * j)]) * window[n + 64 * j];
    u[n] = int32_t((sum + (1 << (kQ15 - 1))) >> kQ15);
  }
}

}  // namespace

void AacDecSbrQmfAnalysisLowDelay(AacDecSbrQmfAnalysisBank& bank, const int16_t* core, int slots, AacDecSbrQmfRow* rows,
                                  bool complexValued) {
  int16_t* x = bank.samples;
  std::memcpy(x + kAnalysisHistory, core, sizeof(int16_t) * kCoreSlot * slots);
  for (int l = 0; l < slots; ++l) {
    int32_t u[64];
    AacDecSbrLowDelayWindowed(x + kCoreSlot * l + kAnalysisLength - 1, bank.lowDelayWindow, u);
    AacDecSbrQmfRow& row = rows[l];
    // The angle pi (2k + 1)(2n - 95) / 128 is 2 (2k + 1)(2n - 95) steps of pi / 256.
    for (int k = 0; k < 32; ++k) {
      int64_t re = 0, im = 0;
      for (int n = 0; n < 64; ++n) {
        const int j = 2 * (2 * k + 1) * (2 * n - 95);
        re += int64_t(u[n]) * Cos(j);
        im += int64_t(u[n]) * Sin(j);
      }
      constexpr int kShift = kQ15 - kAnalysisScale;
      row.re[k] = LimitRow((re + (1 << (kShift - 1))) >> kShift);
      if (complexValued) row.im[k] = LimitRow((im + (1 << (kShift - 1))) >> kShift);
    }
    std::memset(row.re + 32, 0, sizeof(int32_t) * 32);
    if (complexValued) std::memset(row.im + 32, 0, sizeof(int32_t) * 32);
  }
  std::memmove(x, x + kCoreSlot * slots, sizeof(int16_t) * kAnalysisHistory);
}

namespace {

// x shifted left by s (wrapping; 32 places or more give 0), or arithmetically right for a negative s (32 places or
// more give the sign).
int32_t AacDecSbrShiftLowDelay(int32_t x, int s) {
  constexpr int kWordBits = 32;
  if (s >= kWordBits) return 0;
  if (s >= 0) return int32_t(uint32_t(x) << s);
  return x >> (-s >= kWordBits ? kWordBits - 1 : -s);
}

// The 2m delay-line values of one slot from its bands, each shifted to the synthesis's input scale.
void AacDecSbrLowDelayModulate(const AacDecSbrQmfRow& row, int m, int kx, AacDecSbrSlotShifts s, bool complexValued,
                               int16_t* v) {
  int32_t re[kQmfBands], im[kQmfBands] = {};
  for (int k = 0; k < m; ++k) {
    const int shift = complexValued ? (k < kx ? s.low - kComplexLowShift : s.high - kComplexHighShift)
                                    : (k < kx ? s.low : s.high) - kRealShift;
    re[k] = AacDecSbrShiftLowDelay(row.re[k], shift);
    if (complexValued) im[k] = AacDecSbrShiftLowDelay(row.im[k], shift);
  }
  const int step = 64 / m;  // the angle pi (2k + 1)(2n - m + 1) / 4m in steps of pi / 256
  for (int n = 0; n < 2 * m; ++n) {
    int64_t sum = 0;
    for (int k = 0; k < m; ++k) {
      const int j = step * (2 * k + 1) * (2 * n - m + 1);
      sum += int64_t(re[k]) * Cos(j) - int64_t(im[k]) * Sin(j);
    }
    v[n] = Saturate16(sum >> (kQ15 + kToDelayLine));
  }
}

}  // namespace

void AacDecSbrQmfSynthesisLowDelay(AacDecSbrQmfSynthesisBank& bank, const AacDecSbrQmfScale& scale,
                                   const AacDecSbrQmfSynthesisFrame& frame, int16_t* out, bool complexValued) {
  const int m = frame.bands, length = 20 * m;
  const int16_t* window = bank.lowDelayWindow;
  for (int l = 0; l < frame.slots; ++l) {
    int16_t* v = bank.v;
    std::memmove(v + 2 * m, v, sizeof(int16_t) * (length - 2 * m));
    AacDecSbrLowDelayModulate(frame.rows[l], m, frame.kx, AacDecSbrSynthesisShifts(scale, frame, l), complexValued, v);
    // Ten taps per output sample, paired as the standard bank pairs them: v[4mi + n] with window[2mi + n] and
    // v[4mi + 3m + n] with window[2mi + m + n]; twice the saturating sum of the products >> 15.
    for (int n = 0; n < m; ++n) {
      int32_t sum = 0;
      for (int i = 0; i < 5; ++i) {
        sum = Saturate32(int64_t(sum) + ((int32_t(v[4 * m * i + n]) * window[2 * m * i + n]) >> kQ15));
        sum = Saturate32(int64_t(sum) + ((int32_t(v[4 * m * i + 3 * m + n]) * window[2 * m * i + m + n]) >> kQ15));
      }
      out[l * m + n] = Saturate16(int64_t(2) * sum);
    }
  }
}

}  // namespace zkaudec::aac::sbr
