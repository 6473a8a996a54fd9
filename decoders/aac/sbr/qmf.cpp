#include "decoders/aac/sbr/qmf.h"

#include <cstring>

#include "decoders/aac/sbr/tables.h"

namespace zkaudec::aac::sbr {
namespace {

// cos and sin of pi j / 256 for any integer j.
inline int32_t Cos(int j) { return kQmfCosine[j & 511]; }
inline int32_t Sin(int j) { return kQmfCosine[(j - 128) & 511]; }

inline int16_t Saturate16(int64_t x) { return static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }

}  // namespace

void QmfAnalyse(QmfAnalysis& bank, const int16_t* core, int slots, QmfRow* rows, bool complexValued) {
  int16_t* x = bank.samples;
  std::memcpy(x + kAnalysisHistory, core, sizeof(int16_t) * 32 * slots);
  for (int l = 0; l < slots; ++l) {
    // The 320 samples that end with the slot's 32 new ones, newest first, windowed and folded to 64.
    const int16_t* newest = x + 32 * l + 319;
    int32_t u[64];
    for (int n = 0; n < 64; ++n) {
      int32_t sum = 0;
      for (int j = 0; j < 5; ++j) sum += int32_t(newest[-(n + 64 * j)]) * kQmfWindow[2 * (n + 64 * j)];
      u[n] = sum;
    }
    QmfRow& row = rows[l];
    for (int k = 0; k < 32; ++k) {
      const int step = 4 * (2 * k + 1);
      int64_t re = 0, im = 0;
      if (complexValued) {
        // X[k] = 2 sum u[n] e^(i pi (k + 1/2)(2n - 1/2) / 64)
        for (int n = 0, j = -(2 * k + 1); n < 64; ++n, j += step) {
          re += int64_t(u[n]) * Cos(j);
          im += int64_t(u[n]) * Sin(j);
        }
      } else {
        // X[k] = 2 sum u[n] cos(pi (k + 1/2)(2n - 96) / 64)
        for (int n = 0, j = -192 * (2 * k + 1); n < 64; ++n, j += step) re += int64_t(u[n]) * Cos(j);
      }
      row.re[k] = static_cast<int32_t>(re >> 21);
      row.im[k] = static_cast<int32_t>(im >> 21);
    }
    std::memset(row.re + 32, 0, sizeof(int32_t) * 32);
    std::memset(row.im + 32, 0, sizeof(int32_t) * 32);
  }
  std::memmove(x, x + 32 * slots, sizeof(int16_t) * kAnalysisHistory);
}

void QmfSynthesise(QmfSynthesis& bank, const QmfRow* rows, int slots, int bands, int16_t* out, bool complexValued) {
  const int m = bands;
  const int length = 20 * m;
  const int windowStep = 64 / m;
  int32_t* v = bank.v;
  for (int l = 0; l < slots; ++l) {
    const QmfRow& row = rows[l];
    std::memmove(v + 2 * m, v, sizeof(int32_t) * (length - 2 * m));
    // v[n] = 1/64 sum Re(X[k] e^(i pi (k + 1/2)(2n - 4m + 1) / 2m)), or with real values
    // 1/32 sum X[k] cos(pi (k + 1/2)(2n - m) / 2m); kept at 2^8 times the sample scale.
    const int unit = 64 / m;  // pi / 4m in steps of pi / 256
    for (int n = 0; n < 2 * m; ++n) {
      int64_t sum = 0;
      if (complexValued) {
        const int offset = 2 * n - 4 * m + 1;
        for (int k = 0, j = unit * offset; k < m; ++k, j += 2 * unit * offset)
          sum += int64_t(row.re[k]) * Cos(j) - int64_t(row.im[k]) * Sin(j);
        v[n] = static_cast<int32_t>(sum >> 21);
      } else {
        const int offset = 2 * n - m;
        for (int k = 0, j = unit * offset; k < m; ++k, j += 2 * unit * offset) sum += int64_t(row.re[k]) * Cos(j);
        v[n] = static_cast<int32_t>(sum >> 20);
      }
    }
    // Ten taps per output sample, as the standard's synthesis builds g from v and windows it.
    int16_t* o = out + l * m;
    for (int n = 0; n < m; ++n) {
      int64_t sum = 0;
      for (int i = 0; i < 5; ++i) {
        sum += int64_t(v[4 * m * i + n]) * kQmfWindow[windowStep * (2 * m * i + n)];
        sum += int64_t(v[4 * m * i + 3 * m + n]) * kQmfWindow[windowStep * (2 * m * i + m + n)];
      }
      o[n] = Saturate16((sum + (int64_t(1) << 22)) >> 23);
    }
  }
}

}  // namespace zkaudec::aac::sbr
