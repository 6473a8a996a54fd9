// LSP decoding with the switched moving-average predictor, its concealment, and the LSP to LPC conversion.
#include "decoders/speech/g729/basic_ops.h"
#include "decoders/speech/g729/constants.h"
#include "decoders/speech/g729/core.h"
#include "decoders/speech/g729/tables/lsf.h"
#include "decoders/speech/g729/tables/math.h"

namespace zkaudec::g729 {
namespace {

// Pulls neighbours that are closer than `gap` apart.
void G729DecLsfExpand(int16_t* v, int16_t gap) {
  for (int j = 1; j < kOrder; ++j) {
    // Half the shortfall goes to each side: 1000 and 1004 with a gap of 10 give t = (-4 + 10) >> 1
    // = 3, hence 997 and 1007.
    const int16_t t = BasicOpShr(BasicOpAdd(BasicOpSub(v[j - 1], v[j]), gap), 1);
    if (t > 0) {
      v[j - 1] = BasicOpSub(v[j - 1], t);
      v[j] = BasicOpAdd(v[j], t);
    }
  }
}

// The prediction error that would have given `lsf`: what an erased frame pushes into the history.
void G729DecLsfExtract(const int16_t* lsf, const int16_t (*predictor)[kOrder], const int16_t* inverse,
                       const int16_t (*history)[kOrder], int16_t* error) {
  for (int i = 0; i < kOrder; ++i) {
    int32_t acc = BasicOpDepositHigh(lsf[i]);
    for (int k = 0; k < 4; ++k) acc = BasicOpLMsu(acc, history[k][i], predictor[k][i]);
    const int16_t e = BasicOpExtractHigh(acc);
    // The doubled product, the shift by 3 and the high word together make e * inverse / 4096, so
    // an `inverse` of 8192 doubles e.
    error[i] = BasicOpExtractHigh(BasicOpLShl(BasicOpLMult(e, inverse[i]), 3));
  }
}

// One polynomial of the conversion from five LSPs (every other word of `q`), Q24.
void G729DecLspPolynomial(const int16_t* q, int32_t* f) {
  f[0] = BasicOpLMult(4096, 2048);
  f[1] = BasicOpLMsu(0, q[0], 512);
  for (int i = 2; i <= 5; ++i) {
    const int16_t word = q[2 * (i - 1)];
    // The product so far is symmetric about coefficient i - 1, so its coefficient i equals
    // coefficient i - 2.
    f[i] = f[i - 2];
    // Runs downwards because f[j - 1] and f[j - 2] must still belong to the previous product; f[1]
    // is updated after the loop for the same reason.
    for (int j = i; j >= 2; --j) {
      const int32_t t = BasicOpLShl(G729DecMultSplit(f[j - 1], word), 1);
      f[j] = BasicOpLSubSat(BasicOpLAddSat(f[j], f[j - 2]), t);
    }
    f[1] = BasicOpLMsu(f[1], word, 512);
  }
}

}  // namespace

// Reads the history without changing it, so callers predict first and push `v` afterwards. Row 0
// is the newest vector.
void G729DecLsfPredict(const int16_t* v, const int16_t (*predictor)[kOrder], const int16_t* complement,
                       const int16_t (*history)[kOrder], int16_t* lsf) {
  for (int i = 0; i < kOrder; ++i) {
    int32_t acc = BasicOpLMult(v[i], complement[i]);
    for (int k = 0; k < 4; ++k) acc = BasicOpLMac(acc, predictor[k][i], history[k][i]);
    lsf[i] = BasicOpExtractHigh(acc);
  }
}

void G729DecLsfHistoryPush(int16_t (*history)[kOrder], const int16_t* v) {
  // Starts at the oldest row, so that no row is overwritten before it has been copied.
  for (int k = 3; k > 0; --k) BasicOpCopy(history[k - 1], history[k], kOrder);
  BasicOpCopy(v, history[0], kOrder);
}

// One pass swaps neighbours that are out of order, then an ascending pass enforces the spacing on
// words it has already raised: 5000, 4900 becomes 4900, 5000 and then 4900, 5221.
void G729DecLsfStabilise(int16_t* lsf) {
  for (int j = 0; j < kOrder - 1; ++j) {
    if (BasicOpLSubSat(lsf[j + 1], lsf[j]) < 0) {
      const int16_t t = lsf[j + 1];
      lsf[j + 1] = lsf[j];
      lsf[j] = t;
    }
  }
  if (lsf[0] < 40) lsf[0] = 40;
  for (int j = 0; j < kOrder - 1; ++j) {
    if (BasicOpLSubSat(BasicOpLSubSat(lsf[j + 1], lsf[j]), 321) < 0) lsf[j + 1] = BasicOpAdd(lsf[j], 321);
  }
  if (lsf[kOrder - 1] > 25681) lsf[kOrder - 1] = 25681;
}

void G729DecLsfToLsp(const int16_t* lsf, int16_t* lsp) {
  for (int i = 0; i < kOrder; ++i) {
    // Gives a table position with 8 fraction bits: 12868 becomes 8192, which is segment 32 with
    // offset 0.
    const int32_t f = (int32_t(lsf[i]) * 20861) >> 15;
    int index = f >> 8;
    if (index > 63) index = 63;
    const int16_t offset = int16_t(f & 0xFF);
    lsp[i] = BasicOpAdd(kCosine[index], BasicOpExtractLow(BasicOpLShr(BasicOpLMult(kCosineSlope[index], offset), 13)));
  }
}

void G729DecLspDecode(G729DecState& state, const int16_t* fields, int16_t erased, int16_t* lsp) {
  int16_t lsf[kOrder];
  if (erased == 0) {
    const int mode = (fields[0] >> 7) & 1;
    const int16_t* first = kLsfStage1[fields[0] & 0x7F];
    const int16_t* lower = kLsfStage2[(fields[1] >> 5) & 0x1F];
    const int16_t* upper = kLsfStage2[fields[1] & 0x1F];
    int16_t v[kOrder];
    for (int i = 0; i < 5; ++i) v[i] = BasicOpAdd(first[i], lower[i]);
    for (int i = 5; i < kOrder; ++i) v[i] = BasicOpAdd(first[i], upper[i]);
    G729DecLsfExpand(v, 10);
    // Spreading one pair lowers its left word and can narrow the pair before it, so a second pass
    // follows with a smaller gap.
    G729DecLsfExpand(v, 5);
    G729DecLsfPredict(v, &kMaPredictor[4 * mode], kMaComplement[mode], state.lsfHistory, lsf);
    // The history takes the quantised vector, not the predicted `lsf`; an erased frame pushes an
    // equivalent error so that later predictions continue from the repeated envelope.
    G729DecLsfHistoryPush(state.lsfHistory, v);
    G729DecLsfStabilise(lsf);
    BasicOpCopy(lsf, state.lastGoodLsf, kOrder);
    state.previousMode = int16_t(mode);
  } else {
    BasicOpCopy(state.lastGoodLsf, lsf, kOrder);
    int16_t error[kOrder];
    const int mode = state.previousMode;
    G729DecLsfExtract(lsf, &kMaPredictor[4 * mode], kMaComplementInverse[mode], state.lsfHistory, error);
    G729DecLsfHistoryPush(state.lsfHistory, error);
  }
  G729DecLsfToLsp(lsf, lsp);
}

void G729DecLspToLpc(const int16_t* lsp, int16_t* a) {
  int32_t f1[6], f2[6];
  G729DecLspPolynomial(lsp, f1);
  G729DecLspPolynomial(lsp + 1, f2);
  // Multiplies f1 by (1 + 1/z) and f2 by (1 - 1/z) in place, downwards so that f[i - 1] is still
  // the old value.
  for (int i = 5; i > 0; --i) {
    f1[i] = Wrap32(int64_t(f1[i]) + f1[i - 1]);
    f2[i] = Wrap32(int64_t(f2[i]) - f2[i - 1]);
  }
  a[0] = 4096;
  for (int i = 1; i <= 5; ++i) {
    // Half the sum, from Q24 to Q12, is a shift by 12 + 1: a sum of 2^25 gives 4096, which is 1.0.
    a[i] = BasicOpExtractLow(BasicOpLShrR(Wrap32(int64_t(f1[i]) + f2[i]), 13));
    a[11 - i] = BasicOpExtractLow(BasicOpLShrR(Wrap32(int64_t(f1[i]) - f2[i]), 13));
  }
}

void G729DecInterpolateLpc(const int16_t* previous, const int16_t* lsp, int16_t (*lpc)[kOrder + 1]) {
  int16_t middle[kOrder];
  // Halving before adding keeps the sum within 16 bits but drops both low bits: 5 and 7 give 2 + 3
  // = 5.
  for (int i = 0; i < kOrder; ++i) middle[i] = BasicOpAdd(BasicOpShr(previous[i], 1), BasicOpShr(lsp[i], 1));
  G729DecLspToLpc(middle, lpc[0]);
  G729DecLspToLpc(lsp, lpc[1]);
}

}  // namespace zkaudec::g729
