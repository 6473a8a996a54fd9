// The parameters of one received frame: its fields, the LSPs with their concealment and background-noise rules,
// and the envelope, filed into the history from which the synthesis takes them one frame later.
#include "common/const_math.h"
#include "decoders/mp4speech/hvxc/basic_ops.h"
#include "decoders/mp4speech/hvxc/core.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace zkaudec::hvxc {
namespace {

// Turns the bits of one frame into synthesis parameters and files them in the history held by the
// decoder state. The bit readers fill a field array, from which the LSP decoder rebuilds a
// spectrum with the help of the previous one; excitation indices, class, pitch and harmonic
// amplitudes follow. The fixed-rate entry adds concealment for flagged frames, the variable-rate
// entry adds background-noise frames. Both choose their history slots by the frame counter, so it
// may advance only after everything is filed.
enum Field {
  kLsp1 = 0,
  kLsp2 = 2,
  kLsp3 = 3,
  kLsp4 = 4,
  kLsp5 = 5,
  kVuv = 6,
  kBackground = 7,
  kPitch = 8,
};

constexpr int16_t kPredictionWeight = 22938;  // 0.7
// The least gap between neighbouring LSPs and from either end of the range: 512 / 32768, about
// 0.016.
constexpr int16_t kLspDistance = 512;
// Background-noise interpolation weights round(32768 (2k + 1) / 24), Q15.
constexpr auto kBackgroundWeights = [] {
  std::array<int16_t, 12> weights{};
  for (std::size_t k = 0; k < weights.size(); ++k) weights[k] = int16_t(const_math::Round(32768.0 * (2 * k + 1) / 24));
  return weights;
}();
// The 7-bit pitch field 0 to 127 thus stands for lags 20 to 147.
constexpr int16_t kPitchOffset = 20;
constexpr int16_t kClassChangeGain = 19661;  // 0.6

// Reads the frame MSB first.
class FrameBits {
 public:
  explicit FrameBits(const uint8_t* frame, int at = 0) : frame_(frame), at_(at) {}
  int16_t Read(int n) {
    int v = 0;
    // Reading stops at the end of the frame without shifting in zeros, so a field cut short comes
    // out as the number formed by the bits that were left.
    for (int i = 0; i < n && at_ < 8 * kFrameBytes; ++i, ++at_) v = (v << 1) | ((frame_[at_ / 8] >> (7 - at_ % 8)) & 1);
    return int16_t(v);
  }

 private:
  const uint8_t* frame_;
  int at_;
};

void ReadLspFields(FrameBits& bits, int16_t* f) {
  f[kLsp1] = bits.Read(5);
  f[kLsp2] = bits.Read(7);
  f[kLsp3] = bits.Read(5);
  f[kLsp4] = bits.Read(1);
}

// These 20 bits, the 18 LSP bits and the 2 class bits fill bits 0 to 39, which is why the upper
// part can be read from bit 40 on its own.
void ReadVoicedFields(FrameBits& bits, int16_t* f) {
  f[8] = bits.Read(7);
  f[9] = bits.Read(4);
  f[10] = bits.Read(4);
  f[11] = bits.Read(5);
}

// Also 20 bits, but shape and gain alternate in the frame: shapes go to fields 8 and 9, gains to
// 10 and 11. Field 8 is the pitch in a voiced frame.
void ReadUnvoicedShapes(FrameBits& bits, int16_t* f) {
  f[8] = bits.Read(6);
  f[10] = bits.Read(4);
  f[9] = bits.Read(6);
  f[11] = bits.Read(4);
}

// The 4.0 kbit/s part from bit 40.
void ReadUpperFields(const uint8_t* frame, bool voiced, int16_t* f) {
  FrameBits bits(frame, 40);
  f[kLsp5] = bits.Read(8);
  if (voiced) {
    f[12] = bits.Read(7);
    f[13] = bits.Read(10);
    f[14] = bits.Read(9);
    f[15] = bits.Read(6);
  } else {
    // Four pairs of 5 and 3 bits make 32, as many as the four voiced fields, so both classes end
    // at bit 80.
    for (int i = 0; i < 4; ++i) f[12 + i] = bits.Read(5), f[16 + i] = bits.Read(3);
  }
}

bool Upper(const Mp4HvxcDecState& s) { return s.frameMode == 1 || s.frameMode == 2; }
bool WideVariable(const Mp4HvxcDecState& s) { return s.rateMode == 1 || s.rateMode == 2 || s.scalable; }

void Mp4HvxcDecGetFixedParams(const uint8_t* frame, const Mp4HvxcDecState& s, int16_t* f) {
  // Clearing first makes fields absent at this rate read as 0, unlike in the variable-rate reader.
  std::fill_n(f, 20, int16_t(0));
  FrameBits bits(frame);
  ReadLspFields(bits, f);
  f[kVuv] = bits.Read(2);
  if (f[kVuv] != 0)
    ReadVoicedFields(bits, f);
  else
    ReadUnvoicedShapes(bits, f);
  if (Upper(s)) ReadUpperFields(frame, f[kVuv] != 0, f);
}

// Fields that a frame does not carry keep the values of the last frame that did: a pause keeps its gains.
void Mp4HvxcDecGetVariableParams(const uint8_t* frame, Mp4HvxcDecState& s, int16_t* f) {
  FrameBits bits(frame);
  const int16_t vuv = bits.Read(2);
  Mp4HvxcDecParams& p = s.params;
  // Class 1 marks a background frame, which carries at most an update of the spectrum and one
  // gain.
  if (vuv == 1) {
    int16_t update = 0;
    if (WideVariable(s)) {
      update = bits.Read(1);
      if (update) {
        ReadLspFields(bits, f);
        f[10] = f[11] = bits.Read(4);
      }
      // Shape indices are drawn afresh for every such frame, so the noise does not repeat from
      // frame to frame.
      f[8] = int16_t(Mp4HvxcDecRandom(s.random) & 63);
      f[9] = int16_t(Mp4HvxcDecRandom(s.random) & 63);
    }
    f[kBackground] = update ? 2 : 1;
    // The class of the last ordinary frame is carried on. It cannot be 1, because this branch
    // returns before lastVuv is stored.
    f[kVuv] = p.lastVuv;
    return;
  }
  ReadLspFields(bits, f);
  f[kVuv] = vuv;
  if (vuv != 0) {
    ReadVoicedFields(bits, f);
    if (WideVariable(s)) ReadUpperFields(frame, true, f);
  } else if (WideVariable(s)) {
    ReadUnvoicedShapes(bits, f);
  } else {
    f[10] = bits.Read(4);
    f[11] = bits.Read(4);
  }
  f[kBackground] = 0;
  p.lastVuv = vuv;
}

// A second-stage vector: indices of the lower half add it, those of the upper half subtract the vector below.
const int16_t* SplitVector(const int16_t (*split)[5], int size, int index, int& sign) {
  // With size 64, index 70 gives sign -1 and row 6; a 7-bit index therefore stays within rows 0 to
  // 63.
  sign = index < size ? 1 : -1;
  return split[index < size ? index : index - size];
}

// The variable-rate caller passes conceal as false, and then the flags, the bad-frame count and
// sameClass are not looked at.
struct LspContext {
  bool predictive;  // the prediction switch
  bool conceal;     // fixed rate: the concealment rules apply
  int16_t flag, previousFlag, badFrames;
  bool sameClass;
};

void Mp4HvxcDecDecodeLsp(const Mp4HvxcDecBooks& books, const int16_t* f, const int16_t* previous, const LspContext& c,
                         int16_t* lsp) {
  std::copy_n(books.lspFirst[f[kLsp1] & 31], kOrder, lsp);
  int sign1 = 0, sign2 = 0;
  // The direct second stage does not use the previous LSPs, so it is tested first and applies to a
  // flagged frame too. In the other mode, with prediction off, the first-stage vector stands
  // alone.
  if (f[kLsp4] == 0) {
    const int16_t* v1 = SplitVector(books.lspDirect1, 64, f[kLsp2], sign1);
    const int16_t* v2 = SplitVector(books.lspDirect2, 16, f[kLsp3], sign2);
    for (int k = 0; k < kOrder; ++k) {
      const int32_t v = k < 5 ? sign1 * v1[k] : sign2 * v2[k - 5];
      // Second-stage entries have three more fraction bits than the LSPs: 1000 with a correction
      // of 20 gives 8020 >> 3 = 1002.
      lsp[k] = Saturate16((v + 8 * lsp[k]) >> 3);
    }
  } else if (c.predictive && c.conceal && c.flag != 0) {
    std::copy_n(previous, kOrder, lsp);
  } else if (c.predictive && c.conceal && c.previousFlag != 0) {
    // A good frame after a flagged one skips its second stage, since that correction was made for
    // a prediction that is not available here.
    if (c.sameClass) {
      const int32_t a = std::max(0, kPredictionWeight - BasicOpMult(3277, c.badFrames));
      for (int k = 0; k < kOrder; ++k) lsp[k] = Wrap16((previous[k] * a + lsp[k] * (32767 - a)) >> 15);
    } else {
      int32_t smallest = 32767;
      for (int k = 1; k < kOrder; ++k) smallest = std::min(smallest, std::abs(lsp[k] - lsp[k - 1]));
      if (smallest < 819) {
        // The constant is 2160 in the upper half word, so v is 2160 / (2979 - smallest) in Q15:
        // about 0.73 when two LSPs coincide and close to 1 near a gap of 819. The closer the LSPs,
        // the more the uniform set is mixed in, without a jump at the threshold.
        const int32_t v = BasicOpDivL(0x8700000, 2979 - smallest);
        for (int k = 0; k < kOrder; ++k)
          lsp[k] = Saturate16((int64_t(kUniformLsp[k]) * (32767 - v) + int64_t(lsp[k]) * v) >> 15);
      }
    }
  } else if (c.predictive) {
    const int16_t* v1 = SplitVector(books.lspPredictive1, 64, f[kLsp2], sign1);
    const int16_t* v2 = SplitVector(books.lspPredictive2, 16, f[kLsp3], sign2);
    for (int k = 0; k < kOrder; ++k) {
      const int32_t base = kPredictionWeight * previous[k] + lsp[k] * (32767 - kPredictionWeight);
      // Times 4096 and later >> 15 is a division by 8, the same scale as in the direct stage.
      const int32_t step = (k < 5 ? v1[k] : v2[k - 5]) * 4096;
      const int sign = k < 5 ? sign1 : sign2;
      lsp[k] = Saturate16((sign > 0 ? BasicOpLAddSat(base, step) : BasicOpLSubSat(base, step)) >> 15);
    }
  }
  Mp4HvxcDecLspStabilise(lsp, kLspDistance, kOrder);
}

// The weights add up to 32767, not 32768, so equal ends lose a little: 1000 and 1000 give 999.
void Interpolate(const int16_t* from, const int16_t* to, int16_t w, int16_t* lsp) {
  for (int k = 0; k < kOrder; ++k) lsp[k] = Wrap16((from[k] * (32767 - w) + w * to[k]) >> 15);
}

void ShiftLspHistory(Mp4HvxcDecParams& p, const int16_t* lsp) {
  std::copy_n(p.previousLsp, kOrder, p.beforePreviousLsp);
  std::copy_n(lsp, kOrder, p.previousLsp);
}

void FileLsp(Mp4HvxcDecParams& p, const int16_t* lsp) {
  // Must run before the counter advances. The mask keeps the slot within the ring of four even at
  // the start, where counter 0 gives -2 & 3 = 2. Values are halved because the synthesis takes
  // half-scale LSPs.
  int16_t* slot = p.lspRing[(p.counter - 2) & 3];
  for (int k = 0; k < kOrder; ++k) slot[k] = int16_t(lsp[k] >> 1);
}

Mp4HvxcDecEnvelopeIndices EnvelopeOf(const int16_t* f) { return {f[9], f[10], f[11], {f[12], f[13], f[14], f[15]}}; }

}  // namespace

// Sorts, then restores the distance d upwards, caps the top and restores it downwards. With d =
// 512, 1000 and 1100 become 1000 and 1512; two values at the cap 32255 become 31743 and 32255. The
// last pass runs from the top so that each correction carries on to the next pair.
void Mp4HvxcDecLspStabilise(int16_t* lsp, int16_t d, int n) {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int i = 0; i + 1 < n; ++i)
      if (lsp[i] > lsp[i + 1]) std::swap(lsp[i], lsp[i + 1]), swapped = true;
  }
  for (int i = 0; i < n; ++i) lsp[i] = std::max(lsp[i], d);
  for (int i = 0; i + 1 < n; ++i)
    if (lsp[i + 1] - lsp[i] < d) lsp[i + 1] = Saturate16(lsp[i] + d);
  const int16_t top = int16_t(32767 - d);
  for (int i = 0; i < n; ++i) lsp[i] = std::min(lsp[i], top);
  for (int i = n - 1; i > 0; --i)
    if (lsp[i] - lsp[i - 1] < d) lsp[i - 1] = int16_t(lsp[i] - d);
}

// Adds the correction and then opens gaps that are too small: low pairs push upwards, middle pairs
// spread around their mean, high pairs push downwards. A middle pair 10000 and 10300 becomes 9822
// and 10478. A middle pair in the wrong order has a negative gap, so the spread also puts it in
// order.
void Mp4HvxcDecLspEnhance(const Mp4HvxcDecBooks& books, int index, int16_t* lsp) {
  constexpr int16_t kGap = 655, kHalfGap = 328;
  int16_t s[kOrder];
  for (int k = 0; k < kOrder; ++k) s[k] = Saturate16(lsp[k] + books.lspEnhancement[index & 255][k]);
  for (int i = 0; i < 2; ++i) {
    if (s[i] > s[i + 1]) std::swap(s[i], s[i + 1]);
    if (s[i + 1] - s[i] < kGap) s[i + 1] = Saturate16(s[i] + kGap);
  }
  for (int i = 2; i < 6; ++i) {
    if (s[i + 1] - s[i] < kGap) {
      const int32_t m = (s[i] + s[i + 1]) >> 1;
      s[i] = int16_t(m - kHalfGap);
      s[i + 1] = Saturate16(m + kHalfGap);
    }
  }
  for (int i = 6; i < 9; ++i) {
    if (s[i] > s[i + 1]) std::swap(s[i], s[i + 1]);
    if (s[i + 1] - s[i] < kGap) s[i] = int16_t(s[i + 1] - kGap);
  }
  std::copy_n(s, kOrder, lsp);
}

int Mp4HvxcDecDecodeFixedParams(const uint8_t* frame, Mp4HvxcDecState& s) {
  Mp4HvxcDecParams& p = s.params;
  const Mp4HvxcDecConceal& c = s.conceal;
  // Before the first frame there is nothing to predict from, so the uniform set stands in for it.
  if (!p.started) std::copy_n(kUniformLsp, kOrder, p.previousLsp);
  // A flagged frame repeats the fields of the last one.
  if (c.currentFlag == 0) Mp4HvxcDecGetFixedParams(frame, s, p.fields);
  const int16_t* f = p.fields;
  const int16_t vuv = f[kVuv];
  // Compares with the newest stored class, so it has to be taken before the new class is pushed
  // below.
  const bool sameClass = (p.vuv[1] != 0) == (vuv != 0);
  int16_t lsp[kOrder];
  const LspContext context{p.lspPrediction, true, c.currentFlag, c.previousFlag, c.badFrames, sameClass};
  Mp4HvxcDecDecodeLsp(*s.books, f, p.previousLsp, context, lsp);
  // Takes effect in the next frame: prediction is barred after a frame of mode 3.
  p.lspPrediction = s.frameMode != 3;
  // The history keeps the LSPs without enhancement, because the next frame's prediction builds on
  // the unenhanced ones.
  std::copy_n(lsp, kOrder, p.previousLsp);
  if (Upper(s) && c.currentFlag == 0) Mp4HvxcDecLspEnhance(*s.books, f[kLsp5], lsp);
  FileLsp(p, lsp);
  int16_t* indices = p.excitationIndices[p.counter & 1];
  int16_t pitch = kUnvoicedLag;
  if (vuv != 0) {
    pitch = int16_t(f[kPitch] + kPitchOffset);
  } else {
    const bool flagged = c.currentFlag != 0;
    for (int h = 0; h < 2; ++h) {
      // A flagged frame draws new shapes but keeps the last gain of the repeated fields for both
      // halves.
      indices[h] = flagged ? int16_t(Mp4HvxcDecRandom(s.random) & 63) : f[8 + h];
      indices[2 + h] = flagged ? f[11] : f[10 + h];
    }
    if (Upper(s)) {
      for (int q = 0; q < 4; ++q) {
        indices[4 + q] = flagged ? int16_t(Mp4HvxcDecRandom(s.random) & 31) : f[12 + q];
        indices[8 + q] = flagged ? f[19] : f[16 + q];
      }
    }
  }
  Push(p.vuv, vuv);
  Push(p.pitch, pitch);
  int16_t amplitudes[kHarmonics];
  Mp4HvxcDecDecodeEnvelope(s, p.pitch[1], vuv, EnvelopeOf(f), p.silenceRms, amplitudes);
  int32_t g = c.gain;
  if (c.state == 7 && !sameClass) g = BasicOpMult(g, kClassChangeGain);
  std::copy_n(p.amplitudes[1], kHarmonics, p.amplitudes[0]);
  // The gain is Q14, so 16384 leaves the amplitudes as decoded.
  for (int i = 0; i < kHarmonics; ++i) p.amplitudes[1][i] = Wrap16((amplitudes[i] * g) >> 14);
  p.counter += 1;
  p.started = true;
  return 0;
}

int Mp4HvxcDecDecodeVariableParams(const uint8_t* frame, Mp4HvxcDecState& s) {
  Mp4HvxcDecParams& p = s.params;
  int16_t* f = p.fields;
  Mp4HvxcDecGetVariableParams(frame, s, f);
  const int16_t vuv = f[kVuv];
  const bool background = f[kBackground] != 0;
  int16_t* indices = p.excitationIndices[p.counter & 1];
  for (int i = 0; i < 4; ++i) indices[i] = f[8 + i];
  if (WideVariable(s))
    for (int q = 0; q < 4; ++q) indices[4 + q] = f[12 + q], indices[8 + q] = f[16 + q];
  int16_t lsp[kOrder] = {};
  // A 2.0 kbit/s pause replaces its decoded LSPs by the interpolation below; without books they are not decoded.
  if (s.books != nullptr) {
    // Books are needed for decoding only; the prediction switch still comes from the frame before.
    const LspContext context{p.lspPrediction, false, 0, 0, 0, true};
    Mp4HvxcDecDecodeLsp(*s.books, f, p.previousLsp, context, lsp);
  }
  p.lspPrediction = s.frameMode != 3;
  if (WideVariable(s)) {
    if (background) {
      // An update becomes the new end of the interpolation and the old spectrum its start, with
      // the weights starting over.
      if (f[kBackground] == 2) {
        ShiftLspHistory(p, lsp);
        p.backgroundCounter = 0;
      }
      const int h = p.backgroundCounter;
      // Moves the weight index by -3 to 3 at random. An index outside 0 to 11 falls back to the
      // counter and is not clamped: counter 1 with a draw of 0 gives -2, so 1 is used.
      int i = h + int(Mp4HvxcDecRandom(s.random) % 7) - 3;
      if (i < 0 || i > 11) i = h;
      Interpolate(p.beforePreviousLsp, p.previousLsp, kBackgroundWeights[i], lsp);
      if (p.backgroundCounter < 11) ++p.backgroundCounter;
    } else {
      ShiftLspHistory(p, lsp);
      if (Upper(s) && vuv >= 2) Mp4HvxcDecLspEnhance(*s.books, f[kLsp5], lsp);
      p.backgroundCounter = 0;
    }
  } else {
    if (background) {
      // Here the weights are taken in order without a random shift, and the last one is held once
      // the counter reaches 11.
      Interpolate(p.beforePreviousLsp, p.previousLsp, kBackgroundWeights[p.backgroundCounter], lsp);
      if (p.backgroundCounter < 11) ++p.backgroundCounter;
    } else {
      ShiftLspHistory(p, lsp);
      // A frame right after a long pause that is no louder than it keeps the pause's spectrum.
      if (p.backgroundCounter == 8 && indices[2] <= p.lastVxGain + 2) std::copy_n(p.beforePreviousLsp, kOrder, lsp);
      p.backgroundCounter = 0;
    }
    // Stored after the comparison above, which needs the gain of the frame before.
    p.lastVxGain = indices[3];
  }
  FileLsp(p, lsp);
  Push(p.vuv, vuv);
  Push(p.background, f[kBackground]);
  Push(p.pitch, vuv != 0 ? int16_t(f[kPitch] + kPitchOffset) : kUnvoicedLag);
  Mp4HvxcDecEnvelopeIndices e = EnvelopeOf(f);
  // Fields 12 to 15 may still hold an earlier frame's values, which must not reach the envelope of
  // a frame without the upper part.
  if (!(Upper(s) || s.scalable)) std::fill_n(e.residual, 4, int16_t(0));
  // The old amplitudes must move to slot 0 before the decoder overwrites slot 1.
  std::copy_n(p.amplitudes[1], kHarmonics, p.amplitudes[0]);
  Mp4HvxcDecDecodeEnvelope(s, p.pitch[1], vuv, e, p.silenceRms, p.amplitudes[1]);
  p.counter += 1;
  p.started = true;
  return 0;
}

}  // namespace zkaudec::hvxc
