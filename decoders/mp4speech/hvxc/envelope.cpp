// The spectral envelope: 44 values of the shape books and gain, the silence decision, the band-limited
// interpolation to the harmonics of the frame's pitch, and the 4.0 kbit/s residual of the lowest harmonics.
#include "decoders/mp4speech/hvxc/basic_ops.h"
#include "decoders/mp4speech/hvxc/core.h"

#include <algorithm>
#include <array>

namespace zkaudec::hvxc {
namespace {

// Turns a frame's envelope indices into amplitudes at the harmonics of its lag.
// Mp4HvxcDecDecodeEnvelope builds points in e[1..44], damps the lowest after a class error, clears
// negatives and measures the rest with Rms, whose result stays in silenceRms for a later silence
// test. Mp4HvxcDecResampleEnvelope then reads the padded points at the harmonic positions.
// Residuals come last because they are indexed by harmonic, not by envelope point.
constexpr int kDimension = 44;
// The padding is exact: the last interpolation step, i = 44 with t = 7, reads x[52], the final
// element. Changing the tap count means changing this size and both fills of x.
constexpr int kPadded = 4 + kDimension + 1 + 4;
// Gains of SE_gain.
constexpr int16_t kEnvelopeGains[32] = {57,    98,    206,  152,  625,  480,   278,   364,   4544,  3787,  2460,
                                        3077,  826,   1110, 1940, 1482, 26628, 22212, 17853, 20138, 12642, 13691,
                                        16103, 14774, 5362, 6172, 8005, 7125,  11519, 10688, 8954,  9856};
// Damped lowest values of a frame whose classes were hit by errors.
constexpr int16_t kClassErrorScale[5] = {8192, 13107, 18022, 22938, 27853};
// The interpolation filter: a windowed sinc, 8 taps per input point, symmetric about tap 32.
constexpr int16_t kHalfFilter[33] = {0,     -2,    -19,  -57,  -113, -169,  -191,  -145,  0,     254,   596,
                                     970,   1288,  1440, 1319, 847,  0,     -1169, -2518, -3826, -4807, -5156,
                                     -4589, -2899, 0,    4044, 9005, 14508, 20067, 25144, 29218, 31855, 32767};
constexpr auto kFilter = [] {
  std::array<int16_t, 65> taps{};
  for (int i = 0; i < 65; ++i) taps[std::size_t(i)] = kHalfFilter[i <= 32 ? i : 64 - i];
  return taps;
}();
constexpr int16_t kSilentRms = 16;
constexpr int16_t kSilentMeanRms = 22;
constexpr int16_t kInputStep = 5660;
constexpr int16_t kHarmonicShare = 15565;  // about 0.475 of the lag

// The rms of e[1..44], r = sqrt(sum e^2 / 44) in envelope units.
int16_t Rms(const int16_t* e) {
  int32_t energy = 0;
  for (int i = 1; i <= kDimension; ++i) energy = BasicOpLAddSat(energy, e[i] * e[i]);
  const int s1 = BasicOpNormL(kDimension) - 16;
  const int32_t mn = kDimension << s1;
  const int e1 = s1 - 15;
  const int s2 = BasicOpNormL(energy);
  // A shift of a 32-bit value by more than 31 is undefined in C++, hence the cap.
  int32_t en = int32_t(uint32_t(energy) << (s2 > 31 ? 31 : s2)) >> 16;
  int e2 = s2 - 23;
  // The fractional division needs a numerator no larger than mn, so a larger one is halved and the
  // exponent takes the factor back.
  if (en > mn) en >>= 1, e2 -= 1;
  const int32_t q = BasicOpDivL(en * 65536, mn);
  const Mp4HvxcDecRoot root = Mp4HvxcDecSqrt(q * 65536, e2 - e1);
  const int k = root.exponent + 11;
  return k >= 0 ? int16_t(root.mantissa >> (k > 15 ? 15 : k)) : BasicOpShl(root.mantissa, -k);
}

// Each envelope step is split into 8 sub-steps. For sub-step k, sum a is the envelope at i + k / 8
// and sum b at i + (k + 1) / 8, and the harmonic between them is interpolated linearly. At lags up
// to 147 harmonics lie about 5 or more sub-steps apart, so one output per sub-step is enough.
void Mp4HvxcDecResampleEnvelope(const int16_t* x, int16_t* out, int harmonics, int32_t w0) {
  const int32_t step = kInputStep >> 3;
  int j = 0;
  for (int i = 0; i <= kDimension; ++i) {
    for (int k = 0; k < 8 && j <= harmonics; ++k) {
      const int32_t d = (8 * i + k + 1) * step - (4 * w0) * j;
      // Harmonic j lies at or beyond the upper end of this sub-step, so j waits for a later one.
      if (d <= 0) continue;
      // Scales the distance to the upper end into a Q15 weight for the lower point: a whole
      // sub-step of 707 gives 32745.
      const int32_t f = Saturate16((int64_t(d) * 11857) >> 8), g = 32767 - f;
      int64_t a = 0, b = 0;
      for (int t = 0; t < 8; ++t) {
        a += kFilter[8 - k + 8 * t] * x[i + 1 + t];
        b += kFilter[7 - k + 8 * t] * x[i + 1 + t];
      }
      const int64_t sum = ((int64_t(Wrap32(a)) * f) >> 16) + ((int64_t(Wrap32(b)) * g) >> 16);
      out[j++] = Saturate16(Saturate32(2 * sum) >> 15);
    }
  }
  for (; j <= harmonics; ++j) out[j] = 0;
}

}  // namespace

void Mp4HvxcDecDecodeEnvelope(const Mp4HvxcDecState& state, int16_t& pitch, int vuv,
                              const Mp4HvxcDecEnvelopeIndices& in, int16_t& silenceRms, int16_t* amplitudes) {
  int16_t e[kDimension + 1] = {};
  if (vuv != 0) {
    const Mp4HvxcDecBooks& books = *state.books;
    const int32_t gain = kEnvelopeGains[in.gain & 31];
    for (int i = 0; i < kDimension; ++i) {
      const int32_t shape = books.envelopeShape1[in.shape1 & 15][i] + books.envelopeShape2[in.shape2 & 15][i];
      e[i + 1] = Saturate16((shape * gain) >> 15);
    }
  }
  // The factors are about 0.25, 0.4, 0.55, 0.7 and 0.85. They act before the rms is taken, so the
  // damping can also tip a weak frame into silence.
  if (state.conceal.classError != 0)
    for (int i = 0; i < 5; ++i) e[i + 1] = BasicOpMult(e[i + 1], kClassErrorScale[i]);
  for (int16_t& v : e) v = std::max<int16_t>(v, 0);
  const int16_t r = Rms(e);
  // The second test gives hysteresis: with a stored rms of 0, a frame needs at least 44 to sound,
  // while with a stored 30 an rms of 16 passes. The stored value must be read before the next line
  // replaces it, which happens for silent frames too.
  const bool silent = r < kSilentRms || ((silenceRms + r) >> 1) < kSilentMeanRms;
  silenceRms = r;
  if (silent) std::fill_n(e, kDimension + 1, int16_t(0));

  // The scaled and limited lag goes back to the caller, so that the amplitudes and the lag used
  // later agree. The upper limit of 147 gives 69 harmonics, well inside kHarmonics.
  const int16_t p = int16_t(std::clamp((pitch * state.pitchFactor) >> 8, 8, 147));
  pitch = p;
  const int n = BasicOpNormL(p) - 16;
  const int16_t v = BasicOpDivL(0x40000000, p << n);
  const int s = 12 - n;
  // w0 is 2^17 / p; a lag of 80 gives 1638 and, with the share above, 38 harmonics.
  const int32_t w0 = s >= 0 ? v >> s : BasicOpShl(v, -s);
  const int harmonics = BasicOpMult(p, kHarmonicShare);

  int16_t x[kPadded] = {};
  std::copy_n(e, kDimension + 1, x + 4);
  std::fill_n(x + 4 + kDimension + 1, 4, e[kDimension]);
  int16_t out[kHarmonics] = {};
  Mp4HvxcDecResampleEnvelope(x, out, harmonics, w0);

  const bool upper = state.frameMode == 1 || state.frameMode == 2;
  if (!silent && upper && state.conceal.enhancementError == 0) {
    const Mp4HvxcDecBooks& books = *state.books;
    int16_t res[15] = {};
    for (int i = 0; i < 2; ++i) res[1 + i] = int16_t(books.residual0[in.residual[0] & 127][i] >> 2);
    for (int i = 0; i < 4; ++i) {
      res[3 + i] = int16_t(books.residual1[in.residual[1] & 1023][i] >> 2);
      res[7 + i] = int16_t(books.residual2[in.residual[2] & 511][i] >> 1);
      res[11 + i] = int16_t(books.residual3[in.residual[3] & 63][i] >> 2);
    }
    // Mode 2 stops at harmonic 10, so the residual3 values in res[11..14] are added in mode 1
    // only. Short lags stop earlier, at their own harmonic count.
    const int length = state.frameMode == 2 ? 10 : 14;
    for (int i = 0; i <= std::min(harmonics, length); ++i) out[i] = Saturate16(out[i] + res[i]);
  }
  // Clears the whole array because later stages read beyond the last harmonic; entry 0 stays 0.
  std::fill_n(amplitudes, kHarmonics, int16_t(0));
  for (int i = 1; i <= harmonics; ++i) amplitudes[i] = out[i];
}

}  // namespace zkaudec::hvxc
