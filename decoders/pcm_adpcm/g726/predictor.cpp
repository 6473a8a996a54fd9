#include "decoders/pcm_adpcm/g726/predictor.h"

#include "common/basic_op.h"
#include "common/sample_store.h"
#include "decoders/pcm_adpcm/g726/tables/g726_tables.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace zkaudec {
namespace {

// The tables come from scripts/table2cpp.py (each table as int16_t).
constexpr std::array<G726DecRate, 4> kRates = {{
    {2, kG726DecDqln2, kG726DecW2, kG726DecF2, kG726DecDecision2, 8},
    {3, kG726DecDqln3, kG726DecW3, kG726DecF3, kG726DecDecision3, 8},
    {4, kG726DecDqln4, kG726DecW4, kG726DecF4, kG726DecDecision4, 8},
    {5, kG726DecDqln5, kG726DecW5, kG726DecF5, kG726DecDecision5, 9},
}};

// Each rate has 2^(b-1) magnitudes and one decision level fewer, in ascending order.
constexpr bool WellFormed(const G726DecRate& rate) {
  const std::size_t magnitudes = std::size_t{1} << (rate.bits - 1);
  return rate.dqln.size() == magnitudes && rate.w.size() == magnitudes && rate.f.size() == magnitudes &&
         rate.decision.size() == magnitudes - 1 && std::is_sorted(rate.decision.begin(), rate.decision.end());
}
static_assert(std::all_of(kRates.begin(), kRates.end(), WellFormed));

constexpr G726DecFloat kFloatZero = G726DecMakeFloat(false, 0, 32);  // +0
constexpr int16_t kYuMin = 544, kYuMax = 5120;
constexpr int32_t kYlReset = 34816;

constexpr int16_t Clamp16(int32_t value, int32_t limit) {
  return static_cast<int16_t>(std::clamp(value, -limit, limit));
}

// The decision levels around each magnitude's interval, open at both ends: [low, high).
struct Interval {
  int16_t low, high;
};

template <int kBits>
constexpr auto kIntervals = [] {
  constexpr const G726DecRate& rate = kRates[kBits - 2];
  std::array<Interval, std::size_t{1} << (kBits - 1)> intervals{};
  for (std::size_t j = 0; j < intervals.size(); ++j) {
    intervals[j] = {j == 0 ? int16_t{INT16_MIN} : rate.decision[j - 1],
                    j + 1 == intervals.size() ? int16_t{INT16_MAX} : rate.decision[j]};
  }
  return intervals;
}();

// QUAN: the code of a difference d whose log, less the scale, is `n` (within -1280 to 1919). The interval is most
// often that of the code received (magnitude `likely`), so that one is tried first.
template <int kBits>
inline unsigned Quantize(int32_t d, int32_t n, std::size_t likely) {
  constexpr const auto& intervals = kIntervals<kBits>;
  std::size_t j = likely;
  if (n < intervals[j].low || n >= intervals[j].high) {
    j = 0;
    while (n >= intervals[j].high) ++j;
  }
  constexpr std::size_t top = (1u << kBits) - 1;
  // The lowest interval of a positive difference is coded as a negative magnitude 0, but at two bits.
  return d < 0 || (j == 0 && kBits > 2) ? top - j : j;
}

// What QUAN gives a code for, as a test on n and on the sign of d: n in [low, high), and where `signMask` is set
// (its sign bit), d of the code's sign (`sign`, 0 or -1). The lowest magnitude of a positive difference is coded
// as a negative 0, but at two bits: above two bits, a negative 0 takes either sign and a positive 0 nothing.
struct CodeSet {
  int16_t low, high, sign, signMask;
};

template <int kBits>
constexpr auto kCodeSets = [] {
  constexpr std::size_t codes = std::size_t{1} << kBits, top = codes - 1;
  std::array<CodeSet, codes> sets{};
  for (std::size_t code = 0; code < codes; ++code) {
    const bool negative = code >= codes / 2;
    const std::size_t k = negative ? top - code : code;
    const Interval interval = kIntervals<kBits>[k];
    if (k == 0 && kBits > 2) {
      sets[code] = negative ? CodeSet{interval.low, interval.high, 0, 0} : CodeSet{0, 0, 0, 0};
    } else {
      sets[code] = {interval.low, interval.high, int16_t(negative ? -1 : 0), int16_t{INT16_MIN}};
    }
  }
  return sets;
}();

// Whether QUAN gives `code` for d and n, without finding the code it gives.
template <int kBits>
inline bool Requantizes(unsigned code, int32_t d, int32_t n) {
  const CodeSet& set = kCodeSets<kBits>[code];
  return n >= set.low && n < set.high && ((d ^ set.sign) & set.signMask) >= 0;
}

// One level more positive (up) or more negative; the outermost levels stay, and crossing zero lands on the other
// sign's step 0 (A-law) or step 1 (mu-law, whose two zeros are one value).
inline G726DecLevel Step(G726DecLevel level, G726DecLaw law, bool up) {
  constexpr int kOutermost = 127;
  if (level.negative != up) return {level.negative, std::min(level.level + 1, kOutermost)};
  if (level.level > 0) return {level.negative, level.level - 1};
  return {!level.negative, law == G726DecLaw::MuLaw ? 1 : 0};
}

// EXPAND on the 14-bit scale of SR, for each sign and level: [negative << 7 | level].
template <G726DecLaw kLaw>
constexpr auto kExpanded = [] {
  std::array<int16_t, 256> linear{};
  for (int i = 0; i < 256; ++i) linear[i] = static_cast<int16_t>(G726DecExpand({i >= 128, i & 127}, kLaw) >> 2);
  return linear;
}();

// SYNC: the level that re-encodes to `code`, of magnitude k. The difference of the output level from the signal
// estimate SE is quantized again (SUBTA, LOG, SUBTB, QUAN); when that gives another code, the level moves one step
// towards it.
template <int kBits, G726DecLaw kLaw>
[[gnu::always_inline]] inline G726DecLevel G726DecSync(G726DecLevel level, unsigned code, unsigned k, int32_t se,
                                                       int32_t y) {
  const int32_t d = kExpanded<kLaw>[level.negative << 7 | level.level] - se;  // EXPAND, SUBTA
  const int32_t n = G726DecLog(std::abs(d)) - (y >> 2);                       // LOG, SUBTB
  if (Requantizes<kBits>(code, d, n)) return level;
  // Inverting the top bit orders the codes from the most negative level to the most positive.
  constexpr unsigned top = 1u << (kBits - 1);
  const unsigned again = Quantize<kBits>(d, n, k) ^ top, received = code ^ top;
  if (again == received) return level;
  return Step(level, kLaw, again < received);
}

}  // namespace

void G726DecPredictorReset(G726DecPredictor& state) {
  state = G726DecPredictor{};
  std::fill(std::begin(state.sr), std::end(state.sr), kFloatZero);
  std::fill(std::begin(state.dqRing), std::end(state.dqRing), kFloatZero);
  state.yu = kYuMin;
  state.yl = kYlReset;
}

void G726DecPredictorClearHistory(G726DecPredictor& state) {
  state.sr[1] = kFloatZero;
  for (uint32_t n = 1; n < kG726DecZeros; ++n) {
    const uint32_t at = (state.dqNewest + n) % kG726DecZeros;
    state.dqRing[at] = state.dqRing[at + kG726DecZeros] = kFloatZero;
  }
  state.pk[1] = false;
}

namespace {

// The six sections of the zero predictor, written out.
template <std::size_t... n>
inline int32_t SumOfZeros(const int16_t (&b)[kG726DecZeros], const G726DecFloat* dq, std::index_sequence<n...>) {
  return (G726DecFmult(b[n], dq[n]) + ...);
}

template <std::size_t... n>
inline void UpdateZeros(int16_t (&b)[kG726DecZeros], const G726DecFloat* dq, int32_t gain, int leak,
                        std::index_sequence<n...>) {
  ((b[n] = Wrap16(b[n] - (b[n] >> leak) + gain * dq[n].Sign())), ...);
}

// One code word of kBits bits into the output word, a linear sample or the code of `kLaw`.
// `newest` points at DQ(k-1) within the state's ring, and moves on to DQ(k).
template <int kBits, G726DecLaw kLaw>
[[gnu::always_inline]] inline int16_t DecodeSample(G726DecPredictor& s, unsigned code, G726DecFloat*& newest) {
  constexpr const G726DecRate& rate = kRates[kBits - 2];
  const bool sign = (code >> (kBits - 1)) != 0;
  const unsigned k = sign ? (1u << kBits) - 1 - code : code;

  // FMULT, ACCUM: the signal estimate of the zero section (SEZ) and of the whole predictor (SE).
  const G726DecFloat* dq = newest;
  const int16_t z = Wrap16(SumOfZeros(s.b, dq, std::make_index_sequence<kG726DecZeros>()));
  const int32_t sez = z >> 1;
  const int32_t se = Wrap16(z + G726DecFmult(s.a[0], s.sr[0]) + G726DecFmult(s.a[1], s.sr[1])) >> 1;

  // MIX, RECONST, ANTILOG: the quantized difference.
  const int32_t y = G726DecMix(s.yu, s.yl, s.ap);
  const G726DecDifference quantized = G726DecAntilogFloat(rate.dqln[k], y, sign);  // with FLOATA
  const int32_t magnitude = quantized.magnitude;
  const int32_t difference = sign ? -magnitude : magnitude;

  // ADDB, ADDC: the reconstructed signal and the sign of the partial sum.
  const int16_t sr = Wrap16(difference + se);
  const int16_t p = Wrap16(difference + sez);
  const bool pk0 = p < 0, sigpk = p == 0;

  // TRANS: a transition from a tone, judged on the previous tone flag; TRIGA and TRIGB then restart the predictor.
  bool transition = false;
  if (s.td) {
    const int32_t integer = s.yl >> 15;
    const int32_t threshold = integer > 9 ? 31 << 10 : (32 + ((s.yl >> 10) & 31)) << integer;
    transition = magnitude > (threshold + (threshold >> 1)) >> 1;
  }

  // UPA2, LIMC, UPA1, LIMD: the pole section; TONE.
  int32_t a2 = s.a[1] - (s.a[1] >> 7);
  int32_t a1 = s.a[0] - (s.a[0] >> 8);
  if (!sigpk) {
    const int32_t fa1 = 4 * std::clamp<int32_t>(s.a[0], -8191, 8191);
    a2 += ((pk0 == s.pk[1] ? 16384 : -16384) + (pk0 == s.pk[0] ? -fa1 : fa1)) >> 7;
    a1 += pk0 == s.pk[0] ? 192 : -192;
  }
  a2 = Clamp16(a2, 12288);
  a1 = Clamp16(a1, 15360 - a2);
  const bool tone = a2 < -11776;
  s.a[0] = transition ? 0 : static_cast<int16_t>(a1);
  s.a[1] = transition ? 0 : static_cast<int16_t>(a2);

  // UPB: the zero section, against the signs of the delayed differences.
  if (transition) {
    std::fill(std::begin(s.b), std::end(s.b), int16_t{0});
  } else {
    const int32_t gain = magnitude == 0 ? 0 : sign ? -128 : 128;  // where the delayed difference is positive
    UpdateZeros(s.b, dq, gain, rate.leak, std::make_index_sequence<kG726DecZeros>());
  }

  // FUNCTW, FILTD, LIMB, FILTE: the scale factors.
  const int32_t yu = std::clamp<int32_t>(y + ((rate.w[k] * 32 - y) >> 5), kYuMin, kYuMax);
  s.yl += yu + ((-s.yl) >> 6);
  s.yu = yu;

  // FUNCTF, FILTA, FILTB, SUBTC, FILTC: the adaptation speed.
  // The means stay within 0 to 7 x 512 and 0 to 7 x 2048.
  const int32_t dms = s.dms + ((rate.f[k] * 512 - s.dms) >> 5);
  const int32_t dml = s.dml + ((rate.f[k] * 2048 - s.dml) >> 7);
  s.dms = dms;
  s.dml = dml;
  const bool stationary = y >= 1536 && !tone && std::abs(4 * dms - dml) < (dml >> 3);
  s.ap = transition ? 256 : s.ap + (((stationary ? 0 : 512) - s.ap) >> 4);
  s.td = tone && !transition;

  // FLOATA, FLOATB and the delay lines.
  newest = newest == s.dqRing ? newest + (kG726DecZeros - 1) : newest - 1;
  newest[0] = newest[kG726DecZeros] = quantized.value;
  s.sr[1] = s.sr[0];
  s.sr[0] = G726DecToFloat(sr < 0, static_cast<uint32_t>(std::abs(static_cast<int32_t>(sr))));
  s.pk[1] = s.pk[0];
  s.pk[0] = pk0;

  if constexpr (kLaw == G726DecLaw::Linear) {
    return Saturate16(sr * 4);
  } else {
    const G726DecLevel level = G726DecSync<kBits, kLaw>(G726DecCompress(sr, kLaw), code, k, se, y);
    const int word = G726DecCode(level, kLaw);
    return static_cast<int16_t>(kLaw == G726DecLaw::ALaw ? word ^ 0x55 : word);
  }
}

// Codes of kBits bits packed most significant bit first. The unread bits stand at the top of a word, with a one
// just below them, so that the word alone tells when a code needs another byte; it never reads a byte that no code
// touches.
template <int kBits>
class CodeReader {
 public:
  explicit CodeReader(const uint8_t* data) : next_(data) {}

  unsigned Read() {
    if ((pending_ << kBits) == 0) {  // the marker within the top kBits: fewer bits than a code
      const uint32_t marker = pending_ & (0 - pending_);
      pending_ = (pending_ ^ marker) | (marker >> 8) * (2u * *next_++ + 1);
    }
    const unsigned code = pending_ >> (32 - kBits);
    pending_ <<= kBits;
    return code;
  }

 private:
  const uint8_t* next_;
  uint32_t pending_ = 1u << 31;
};

// Each rate, output law and alignment of the output has loops of its own, with its tables and shifts as constants.
template <int kBits, G726DecLaw kLaw, bool kAligned>
void DecodeCodes(G726DecPredictor& state, uint32_t channels, const uint8_t* input, uint32_t codes, uint8_t* output) {
  constexpr uint32_t kSampleBytes = 2;
  // The state is worked on in a copy, which the stores to the output cannot alias.
  G726DecPredictor s = state;
  CodeReader<kBits> reader(input);
  G726DecFloat* newest = s.dqRing + s.dqNewest;
  const uint32_t stride = channels * kSampleBytes, second = stride - kSampleBytes;
  for (const uint8_t* const end = output + std::size_t{codes} * stride; output != end; output += stride) {
    const int16_t word = DecodeSample<kBits, kLaw>(s, reader.Read(), newest);
    // The second channel's word, or the first one's again: a store without a test.
    StoreSample<kAligned>(output, word);
    StoreSample<kAligned>(output + second, word);
  }
  s.dqNewest = static_cast<uint32_t>(newest - s.dqRing);
  state = s;
}

template <int kBits, bool kAligned>
void DecodeCodes(G726DecPredictor& state, G726DecLaw law, uint32_t channels, const uint8_t* input, uint32_t codes,
                 uint8_t* output) {
  switch (law) {
    case G726DecLaw::Linear:
      return DecodeCodes<kBits, G726DecLaw::Linear, kAligned>(state, channels, input, codes, output);
    case G726DecLaw::MuLaw:
      return DecodeCodes<kBits, G726DecLaw::MuLaw, kAligned>(state, channels, input, codes, output);
    default:
      return DecodeCodes<kBits, G726DecLaw::ALaw, kAligned>(state, channels, input, codes, output);
  }
}

// `run` with the bits per code (2 to 5) as a constant.
template <typename Run>
auto WithBits(int bits, Run run) {
  switch (bits) {
    case 2:
      return run(std::integral_constant<int, 2>());
    case 3:
      return run(std::integral_constant<int, 3>());
    case 4:
      return run(std::integral_constant<int, 4>());
    default:
      return run(std::integral_constant<int, 5>());
  }
}

}  // namespace

bool G726DecRequantizes(int bits, unsigned code, int32_t d, int32_t n) {
  return WithBits(bits, [&](auto kBits) { return Requantizes<kBits>(code, d, n); });
}

unsigned G726DecQuantize(int bits, int32_t d, int32_t n) {
  return WithBits(bits, [&](auto kBits) { return Quantize<kBits>(d, n, 0); });
}

void G726DecDecodeSamples(G726DecPredictor& state, int bits, G726DecLaw law, uint32_t channels, const uint8_t* input,
                          uint32_t codes, uint8_t* output) {
  const bool aligned = SampleAligned(output);
  WithBits(bits, [&](auto kBits) {
    aligned ? DecodeCodes<kBits, true>(state, law, channels, input, codes, output)
            : DecodeCodes<kBits, false>(state, law, channels, input, codes, output);
  });
}

}  // namespace zkaudec
