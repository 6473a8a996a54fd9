// The NN filters and the adaptive predictors that turn range-decoded values into samples. All arithmetic wraps
// at 32 bits, and coefficients and windows at 16, as the format's encoder computes them: the helpers below spell
// the wrap-around out.
#include <algorithm>
#include <cstring>

#include "common/basic_op.h"
#include "decoders/lossless/ape/state.h"

namespace zkaudec {
namespace {

inline uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t S(uint32_t v) { return static_cast<int32_t>(v); }
inline int32_t Mul(int32_t a, int32_t b) { return S(U(a) * U(b)); }

constexpr int32_t kInitialA[4] = {360, 317, -109, 98};
constexpr uint32_t kPredictionShift = 10;
// Orders of the predictor's own output history (A) and of the other channel's (B).
constexpr uint32_t kOrderA = 4, kOrderB = 5;
// The smoothing of the output and of the other channel: x - 31/32 of the last, as a product and a shift.
constexpr int32_t kSmoothNumerator = 31;
constexpr uint32_t kSmoothShift = 5;
// Compression levels 1000 to 5000 in steps of 1000, one row of filters each.
constexpr uint32_t kLevelStep = 1000;
constexpr uint32_t kLevels = 5;
// The newer adaptation's steps: an output beyond 3 times the running average, beyond 4/3 of it, or within; the
// average moves 1/16 of the way to each output. The older one steps by 4.
constexpr int16_t kFarStep = 32, kNearStep = 16, kUsualStep = 8;
constexpr uint32_t kAverageShift = 4;
constexpr int16_t kOldStep = 4;

// The rows by compression level / 1000 - 1: the filters in the order they run, order 0 ending a row.
constexpr ApeFilterShape kLevelFilters[kLevels][kApeMaxFilters] = {
    {{0, 0}, {0, 0}, {0, 0}},      {{16, 11}, {0, 0}, {0, 0}},        {{64, 11}, {0, 0}, {0, 0}},
    {{32, 10}, {256, 13}, {0, 0}}, {{16, 11}, {256, 13}, {1280, 15}},
};

// Applies one filter to one value: the dot product with the coefficients as they were, their adaptation, and
// the pushes into both windows.
template <uint32_t kOrder, bool kNewAdaptation>
[[gnu::always_inline]] inline int32_t ApeNnFilterValue(ApeNnFilter& f, int32_t x) {
  const uint32_t order = kOrder;
  const int16_t* input = f.input + f.at - order;
  const int16_t* adapt = f.adapt + f.at - order;
  int16_t* coefs = f.coefs;
  uint32_t dot = 0;
  if (x > 0) {
#pragma GCC unroll 16
    for (uint32_t k = 0; k < order; ++k) {
      dot += U(coefs[k] * input[k]);
      coefs[k] = static_cast<int16_t>(coefs[k] - adapt[k]);
    }
  } else if (x < 0) {
#pragma GCC unroll 16
    for (uint32_t k = 0; k < order; ++k) {
      dot += U(coefs[k] * input[k]);
      coefs[k] = static_cast<int16_t>(coefs[k] + adapt[k]);
    }
  } else {
#pragma GCC unroll 16
    for (uint32_t k = 0; k < order; ++k) dot += U(coefs[k] * input[k]);
  }
  const int32_t out = WrapAdd(x, S(dot + (1u << (f.shift - 1))) >> f.shift);

  int16_t* newestAdapt = f.adapt + f.at;
  f.input[f.at] = Saturate16(out);
  if constexpr (kNewAdaptation) {
    const uint32_t magnitude = out < 0 ? 0u - U(out) : U(out);
    const uint32_t average = U(f.runningAverage);  // never negative
    int16_t step = 0;
    if (out != 0) {
      constexpr uint32_t kNarrow = 1u << 29;  // below it the comparisons fit in 32 bits
      const bool narrow = magnitude < kNarrow && average < kNarrow;
      const bool far = narrow ? magnitude > 3 * average : uint64_t{magnitude} > 3 * uint64_t{average};
      const bool near = narrow ? 3 * magnitude > 4 * average : 3 * uint64_t{magnitude} > 4 * uint64_t{average};
      step = far ? kFarStep : near ? kNearStep : kUsualStep;
      if (out > 0) step = static_cast<int16_t>(-step);
    }
    *newestAdapt = step;
    newestAdapt[-1] = static_cast<int16_t>(newestAdapt[-1] >> 1);
    newestAdapt[-2] = static_cast<int16_t>(newestAdapt[-2] >> 1);
    newestAdapt[-8] = static_cast<int16_t>(newestAdapt[-8] >> 1);
    // Moves a sixteenth of the way, rounded toward zero.
    if (magnitude >= average) {
      f.runningAverage = S(average + ((magnitude - average) >> kAverageShift));
    } else {
      f.runningAverage = S(average - ((average - magnitude) >> kAverageShift));
    }
  } else {
    *newestAdapt = out == 0 ? 0 : out < 0 ? kOldStep : int16_t(-kOldStep);
    newestAdapt[-4] = static_cast<int16_t>(newestAdapt[-4] >> 1);
    newestAdapt[-8] = static_cast<int16_t>(newestAdapt[-8] >> 1);
  }
  if (++f.at == order + ApeNnFilter::kWindow) {
    std::memmove(f.input, f.input + ApeNnFilter::kWindow, order * sizeof(int16_t));
    std::memmove(f.adapt, f.adapt + ApeNnFilter::kWindow, order * sizeof(int16_t));
    f.at = order;
  }
  return out;
}

// The orders of the level table, each with a body of its own so that the taps unroll.
template <uint32_t kOrder, bool kNewAdaptation>
void ApeNnFilterOrder(ApeNnFilter& filter, int32_t* values, uint32_t count) {
  ApeNnFilter f = filter;  // a local copy keeps the window positions in registers
  for (uint32_t i = 0; i < count; ++i) values[i] = ApeNnFilterValue<kOrder, kNewAdaptation>(f, values[i]);
  filter = f;
}

template <bool kNewAdaptation>
void ApeNnFilterRun(ApeNnFilter& f, int32_t* values, uint32_t count) {
  switch (f.order) {
    case 16:
      return ApeNnFilterOrder<16, kNewAdaptation>(f, values, count);
    case 32:
      return ApeNnFilterOrder<32, kNewAdaptation>(f, values, count);
    case 64:
      return ApeNnFilterOrder<64, kNewAdaptation>(f, values, count);
    case 256:
      return ApeNnFilterOrder<256, kNewAdaptation>(f, values, count);
    case 1280:
      return ApeNnFilterOrder<1280, kNewAdaptation>(f, values, count);
    default:
      return;  // the table holds no other order
  }
}

// c moved by `direction` (-1, 0 or 1) times the sign of h: two conditional instructions on ARM.
inline int32_t Step(int32_t c, int32_t h, int32_t direction) {
  return h > 0 ? WrapAdd(c, direction) : h < 0 ? WrapSub(c, direction) : c;
}

// The dot product of the coefficients as they were with the history, and their adaptation: each moves by the
// sign of the value (`direction`) times the sign of its history entry. One pass loads each operand once.
template <uint32_t N>
[[gnu::always_inline]] inline int32_t DotAdapt(int32_t* __restrict coefs, const int32_t* __restrict history,
                                               int32_t direction) {
  uint32_t sum = 0;
#pragma GCC unroll 5
  for (uint32_t k = 0; k < N; ++k) {
    const int32_t c = coefs[k];
    const int32_t h = history[k];
    sum += U(c) * U(h);
    coefs[k] = Step(c, h, direction);
  }
  return S(sum);
}

inline int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

// Puts the newest value in front of a history and turns the previous newest into its difference to it.
template <uint32_t N>
[[gnu::always_inline]] inline void Push(int32_t* history, int32_t newest) {
#pragma GCC unroll 5
  for (uint32_t k = N - 1; k > 1; --k) history[k] = history[k - 1];
  history[1] = WrapSub(newest, history[0]);
  history[0] = newest;
}

inline int32_t Smooth(ApePredictor& p, int32_t x, int32_t prediction) {
  p.lastA = WrapAdd(x, prediction >> kPredictionShift);
  p.lastOut = WrapAdd(p.lastA, Mul(p.lastOut, kSmoothNumerator) >> kSmoothShift);
  return p.lastOut;
}

// One value of one channel of the two-channel form, with the other channel's sample `cross`.
[[gnu::always_inline]] inline int32_t ApePredictCoupled(ApePredictor& p, int32_t x, int32_t cross) {
  Push<kOrderA>(p.historyA, p.lastA);
  Push<kOrderB>(p.historyB, WrapSub(cross, Mul(p.lastCross, kSmoothNumerator) >> kSmoothShift));
  p.lastCross = cross;
  const int32_t direction = Sign(x);
  const int32_t a = DotAdapt<kOrderA>(p.a, p.historyA, direction);
  const int32_t b = DotAdapt<kOrderB>(p.b, p.historyB, direction);
  return Smooth(p, x, WrapAdd(a, b >> 1));
}

}  // namespace

std::array<ApeFilterShape, kApeMaxFilters> ApeFiltersOfLevel(uint32_t level) {
  std::array<ApeFilterShape, kApeMaxFilters> shapes{};
  if (level >= kLevelStep && level <= kLevels * kLevelStep)
    std::copy_n(kLevelFilters[level / kLevelStep - 1], kApeMaxFilters, shapes.begin());
  return shapes;
}

Result ApeAllocateFilters(ApeDecState& state) {
  std::size_t total = 0;
  for (const ApeFilterShape& shape : state.filters)
    total += kApeMaxChannels * (3 * shape.order + 2 * ApeNnFilter::kWindow);
  state.filterMemory = MakeArrayOnHeap<int16_t>(total == 0 ? 1 : total);
  if (state.filterMemory == nullptr) return E_OUTOFMEMORY;
  int16_t* at = state.filterMemory.get();
  for (uint32_t i = 0; i < kApeMaxFilters; ++i) {
    const ApeFilterShape& shape = state.filters[i];
    for (ApeNnFilter& f : state.nn[i]) {
      if (shape.order == 0) continue;
      f.order = shape.order;
      f.shift = shape.shift;
      f.coefs = at;
      f.input = at + shape.order;
      f.adapt = f.input + shape.order + ApeNnFilter::kWindow;
      at = f.adapt + shape.order + ApeNnFilter::kWindow;
    }
  }
  return 0;
}

void ApeResetFilters(ApeDecState& state) {
  for (auto& slot : state.nn) {
    for (ApeNnFilter& f : slot) {
      if (f.order == 0) continue;
      std::fill(f.coefs, f.coefs + f.order, 0);
      std::fill(f.input, f.input + f.order + ApeNnFilter::kWindow, 0);
      std::fill(f.adapt, f.adapt + f.order + ApeNnFilter::kWindow, 0);
      f.at = f.order;
      f.runningAverage = 0;
    }
  }
}

void ApeResetPredictors(ApeDecState& state) {
  for (ApePredictor& p : state.predictor) {
    p = ApePredictor{};
    std::copy(std::begin(kInitialA), std::end(kInitialA), p.a);
  }
}

void ApeNnFilters(ApeDecState& state, int32_t* values, uint32_t channel, uint32_t count) {
  const bool newAdaptation = state.format.version >= kApeNewFilterVersion;
  for (auto& slot : state.nn) {
    ApeNnFilter& f = slot[channel];
    if (f.order == 0) break;
    newAdaptation ? ApeNnFilterRun<true>(f, values, count) : ApeNnFilterRun<false>(f, values, count);
  }
}

void ApePredictMono(ApePredictor& p, int32_t* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t x = values[i];
    Push<kOrderA>(p.historyA, p.lastA);
    values[i] = Smooth(p, x, DotAdapt<kOrderA>(p.a, p.historyA, Sign(x)));
  }
}

void ApePredictStereo(ApePredictor& first, ApePredictor& second, int32_t* a, int32_t* b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t value = ApePredictCoupled(first, a[i], second.lastOut);
    a[i] = value;
    b[i] = ApePredictCoupled(second, b[i], value);
  }
}

}  // namespace zkaudec
