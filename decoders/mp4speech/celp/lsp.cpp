// LSP vectors from the frame's indices: the split vector quantisers of the 8 kHz and 16 kHz base layer with their
// non-speech forms and concealment, and the bandwidth layer's quantiser predicted from the 8 kHz vector.
#include "decoders/mp4speech/celp/basic_ops.h"
#include "decoders/mp4speech/celp/core.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::mp4celp {
namespace {

// Seven parts of the last vector to one of the last non-speech one.
void Blend(const int16_t* a, const int16_t* b, int order, int16_t* out) {
  for (int i = 0; i < order; ++i) out[i] = BasicOpSaturate((a[i] * 28672 + b[i] * 4096) >> 15);
}

// One half of ten entries. `previous` is the last decoded half (for the predictive second stage); `secondStage`
// says how many of the two second-stage splits apply (the non-speech forms use fewer).
template <int F, int A, int B>
void DequantiseHalf(const Mp4CelpDecLspQuantiser<F, A, B>& q, const uint32_t* index, const int16_t* previous, int shift,
                    int predictiveShift, int secondStage, int16_t* out) {
  for (int k = 0; k < 5; ++k) {
    out[k] = q.first[0][index[0]][k];
    out[5 + k] = q.first[1][index[1]][k];
  }
  const bool predictive = secondStage == 2 && index[4] != 0;
  for (int split = 0; split < secondStage; ++split) {
    const int half = split == 0 ? A : B;  // NOLINT(bugprone-branch-clone): A and B are equal in some quantisers
    const uint32_t i = index[2 + split];
    const bool subtract = int(i) >= half;
    const int row = (split == 0 ? 0 : A) + int(subtract ? i - half : i);
    for (int k = 0; k < 5; ++k) {
      int16_t& entry = out[5 * split + k];
      if (predictive) {
        const int32_t base = 16384 * previous[5 * split + k] + 16383 * entry;
        const int32_t step = q.predictive[row][k] * (1 << predictiveShift);
        entry = BasicOpSaturate((subtract ? BasicOpLSubSat(base, step) : BasicOpLAddSat(base, step)) >> 15);
      } else {
        const int32_t step = q.second[row][k] >> shift;
        entry = BasicOpSaturate(subtract ? entry - step : entry + step);
      }
    }
  }
}

void StartPath(Mp4CelpDecLspPath& path, int order) {
  if (path.started) return;
  Mp4CelpDecInitialLsp(order, path.nonSpeech);
  Mp4CelpDecInitialLsp(order, path.previous);
  std::memcpy(path.savedGood, path.previous, sizeof path.savedGood);
  path.started = true;
}

constexpr int16_t kBwsCoef[20] = {32307, 29035, 32346, 29547, 27530, 28237, 27312, 24644, 27090, 23277,
                                  20474, 21357, 22134, 22373, 21710, 20912, 20712, 20797, 20987, 23026};
constexpr int16_t kBwsBaseWeights[20] = {16438, 16363, 16258, 16625, 16492, 16832, 16688, 16911, 16822, 17241};
constexpr int16_t kBwsSpeechDefaults[20] = {522,   2160,  3798,  5437,  7075,  8714,  10352, 11990, 13629, 15267,
                                            16906, 18544, 20182, 21821, 23459, 25098, 26736, 28374, 30013, 31651};
constexpr int16_t kBwsNoiseDefaults[20] = {521,   2159,  3798,  5436,  7074,  8713,  10351, 11990, 13628, 15266,
                                           16905, 18543, 20182, 21820, 23458, 25097, 26735, 28374, 30012, 31650};

// Negative entries take their defaults; then each pair closer than the gap is spread about its middle.
void StabilisePairs(int16_t* lsp, int16_t gap, int32_t k, const int16_t* defaults) {
  for (int i = 0; i < 20; ++i)
    if (lsp[i] < 0) lsp[i] = defaults[i];
  for (int pairs = 19; pairs >= 1; --pairs) {
    for (int i = 0; i < pairs; ++i) {
      const int32_t a = lsp[i], c = lsp[i + 1];
      if (c >= a + gap) continue;
      const int32_t middle = (a + c) * 16384, spread = gap * k;
      lsp[i] = BasicOpSaturate(BasicOpLSubSat(middle, spread) >> 15);
      lsp[i + 1] = BasicOpSaturate(BasicOpLAddSat(middle, spread) >> 15);
    }
  }
}

// The newest predictor residual that reproduces `vector` from the prediction, (v 2^15 - pred) / coef, by a
// normalised division. The concealed frame's form brings the difference to 16 bits first (halved where it would
// pass the divisor); the pause's form divides the whole normalised difference.
int16_t ShiftedResidual(int32_t q, int h) { return h > 0 ? int16_t(q >> h) : BasicOpShl(q, -h); }

int16_t ConcealedResidual(int16_t v, int32_t prediction, int16_t coef) {
  const int32_t d = BasicOpLSubSat(v * 32768, prediction);
  if (d == 0) return 0;
  const int s = BasicOpNormL(d), t = BasicOpNormL(coef);
  const int32_t dn = int32_t(uint32_t(d) << s);
  const int16_t c = int16_t(t >= 16 ? coef << (t - 16) : coef >> (16 - t));
  int16_t m = int16_t(dn >> 16);
  // One place less than the exponent that the division leaves (s - 2): with it the row would reproduce twice the
  // vector's distance from the prediction.
  int o = s - 1;
  if (std::abs(m) > c) m = int16_t((dn >> 16) >> 1), o = s - 2;
  const int32_t q = BasicOpDivL(m * 65536, c);
  return ShiftedResidual(q, o - (t - 16));
}

int16_t PauseResidual(int16_t v, int32_t prediction, int16_t coef) {
  const int32_t d = BasicOpLSubSat(v * 32768, prediction);
  const int s = BasicOpNormL(d), t = BasicOpNormL(coef);
  const int32_t dn = s >= 1 ? int32_t(uint32_t(d) << (s - 1)) : d >> 1;
  const int16_t c = int16_t(t >= 16 ? coef << (t - 16) : coef >> (16 - t));
  return ShiftedResidual(BasicOpDivL(dn, c), s - t + 14);
}

void ResidualFor(const int16_t* vector, const int32_t* prediction, bool concealed, int16_t* row) {
  for (int i = 0; i < 20; ++i)
    row[i] = concealed ? ConcealedResidual(vector[i], prediction[i], kBwsCoef[i])
                       : PauseResidual(vector[i], prediction[i], kBwsCoef[i]);
}

}  // namespace

void Mp4CelpDecInitialLsp(int order, int16_t* lsp) {
  for (int i = 0; i < order; ++i) lsp[i] = int16_t((i + 1) * 32768 / (order + 1));
}

void Mp4CelpDecDecodeLsp(const Mp4CelpDecCodeBooks* books, bool wide, bool concealing, bool keepGood, int txFlag,
                         const uint32_t* index, Mp4CelpDecLspPath& path, int16_t* vector) {
  const int order = wide ? 20 : 10;
  const size_t bytes = sizeof(int16_t) * order;
  StartPath(path, order);
  if (txFlag == 1 || txFlag == 2) {
    // The non-speech forms: at 8 kHz without the second split of the second stage; at 16 kHz the upper half
    // with its first stage only.
    const int stages = txFlag == 1 ? 2 : 1;
    if (wide) {
      DequantiseHalf(books->lsp16Lower, index, path.previous, 4, 10, 2, vector);
      DequantiseHalf(books->lsp16Upper, index + 5, path.previous + 10, 4, 10, txFlag == 1 ? 2 : 0, vector + 10);
    } else {
      DequantiseHalf(books->lsp8, index, path.previous, 3, 11, stages, vector);
      Mp4CelpDecStabilise(vector, order, 256);
    }
    if (concealing) {
      std::memcpy(vector, wide ? path.savedGood : path.previous, bytes);
    } else if (wide && keepGood) {
      std::memcpy(path.savedGood, vector, bytes);
    }
    if (txFlag == 2) {
      std::memcpy(path.nonSpeech, vector, bytes);
      if (path.speechSeen) Blend(path.previous, vector, order, vector);
    }
    path.speechSeen = true;
  } else {
    Blend(path.previous, path.nonSpeech, order, vector);
    if (keepGood) std::memcpy(path.savedGood, vector, bytes);
  }
  std::memcpy(path.previous, vector, bytes);
  if (wide) {
    Mp4CelpDecStabilise(path.nonSpeech, order, 128);
    Mp4CelpDecStabilise(vector, order, 128);
  }
}

void Mp4CelpDecDecodeBwsLsp(const Mp4CelpDecCodeBooks* books, const int16_t* base, int txFlag, uint32_t flags,
                            const uint32_t* index, Mp4CelpDecBwsLspPath& bws, int16_t* vector) {
  Mp4CelpDecLspPath& path = bws.path;
  if (!path.started) {
    StartPath(path, 20);
    for (auto& row : bws.rows) {
      std::fill(row, row + 10, int16_t(0));
      std::memcpy(row + 10, path.previous + 10, sizeof(int16_t) * 10);
    }
  }
  std::memcpy(bws.rows[3], base, sizeof(int16_t) * 10);
  std::fill(bws.rows[3] + 10, bws.rows[3] + 20, int16_t(0));
  int32_t prediction[20];
  for (int i = 0; i < 20; ++i) {
    int32_t sum = 0;
    for (int r = 1; r <= 3; ++r) {
      const int16_t weight = r == 3 ? kBwsBaseWeights[i] : books->bwsPredictor[r - 1][i];
      sum = BasicOpLAddSat(sum, weight * bws.rows[r][i]);
    }
    prediction[i] = sum;
  }
  int16_t newest[20];
  if (txFlag == 1 || txFlag == 2) {
    const bool speech = txFlag == 1;
    const int16_t(*first)[10] = speech ? books->bwsSpeechFirst : books->bwsNoiseFirst;
    const int16_t(*second)[5] = speech ? books->bwsSpeechSecond : books->bwsNoiseSecond;
    static constexpr int kSecondStarts[4] = {0, 16, 80, 208};
    int16_t residual[20];
    for (int i = 0; i < 10; ++i) {
      residual[i] = first[index[0]][i];
      residual[10 + i] = first[16 + index[1]][i];
    }
    for (int book = 0; book < (speech ? 4 : 2); ++book)
      for (int k = 0; k < 5; ++k) {
        int16_t& entry = residual[5 * book + k];
        entry = BasicOpSaturate(entry + second[kSecondStarts[book] + index[2 + book]][k]);
      }
    for (int i = 0; i < 20; ++i)
      vector[i] = BasicOpSaturate(BasicOpLAddSat(kBwsCoef[i] * residual[i], prediction[i] >> 2) >> 13);
    StabilisePairs(vector, speech ? 292 : 916, speech ? 16712 : 16708, speech ? kBwsSpeechDefaults : kBwsNoiseDefaults);
    for (int i = 0; i < 20; ++i) newest[i] = BasicOpSaturate(residual[i] * 4);
    if (flags & (1u << 8)) ResidualFor(path.previous, prediction, true, newest);
    if (flags & (1u << 3)) std::memcpy(vector, path.previous, sizeof(int16_t) * 20);
    if (!speech) {
      std::memcpy(path.nonSpeech, vector, sizeof(int16_t) * 20);
      if (path.speechSeen) Blend(path.previous, vector, 20, vector);
    }
    path.speechSeen = true;
  } else {
    Blend(path.previous, path.nonSpeech, 20, vector);
    ResidualFor(vector, prediction, false, newest);
  }
  std::memcpy(bws.rows[2], bws.rows[1], sizeof bws.rows[2]);
  std::memcpy(bws.rows[1], newest, sizeof bws.rows[1]);
  std::memcpy(path.previous, vector, sizeof(int16_t) * 20);
}

}  // namespace zkaudec::mp4celp
