#include "decoders/transform/nellymoser/block.h"

#include "common/basic_op.h"
#include "common/bit_reader.h"
#include "common/const_math.h"
#include "common/sample_store.h"
#include "common/transform.h"
#include "decoders/transform/nellymoser/tables/nellymoser_tables.h"
#include "platform/dsp.h"

#include <algorithm>
#include <cstdlib>

namespace zkaudec::nellymoser {
namespace {

constexpr int kFirstEnergyBits = 6;
constexpr int kDeltaBits = 5;
constexpr int kEnergyBits = kFirstEnergyBits + (kBands - 1) * kDeltaBits;  // 116: where the first half starts
constexpr int kMaxCoefficientBits = 6;
constexpr int32_t kStepFactor = 4228;        // 2^19 / 124: an excess shared among the 124 coefficients
constexpr int32_t kUncodedLevel = 0x5A8200;  // Q23 level of a coefficient coded with no bits
constexpr int kMaxEvaluations = 20;
// Twenty steps of at most 2^22 from a 16-bit start stay below this; the limit only keeps the sums in range.
constexpr int32_t kMaxOffset = 1 << 28;

// Power table: 32768 2^(k / 2048).
struct PowerTable {
  uint16_t values[2048];
  constexpr PowerTable() : values{} {
    for (int k = 0; k < 2048; ++k) values[k] = uint16_t(const_math::Round(32768 * const_math::Exp2(k / 2048.0)));
  }
};
constexpr PowerTable kPower;
static_assert(kPower.values[0] == 32768 && kPower.values[1024] == 46341);

// Window: 32768 sin(pi (k + 0.5) / 256), limited to 32767.
struct Window {
  int16_t values[128];
  constexpr Window() : values{} {
    for (int k = 0; k < 128; ++k)
      values[k] = int16_t(const_math::Limit(
          const_math::Round(32768 * const_math::Sin(const_math::kPi * (k + 0.5) / 256)), -32768, 32767));
  }
};
constexpr Window kWindow;

// Words of (c, s) = 32768 (cos t, -sin t), t = 2 pi (k + phase) / period, each value limited to 32767; the pre-
// and post-rotations truncate toward zero, the FFT twiddles round.
struct RotationTable {
  uint32_t words[64];
  constexpr RotationTable(double phase, double period, bool round) : words{} {
    for (int k = 0; k < 64; ++k) {
      const double t = 2 * const_math::kPi * (k + phase) / period;
      const double c = 32768 * const_math::Cos(t), s = -32768 * const_math::Sin(t);
      const int64_t ci = const_math::Limit(round ? const_math::Round(c) : int64_t(c), -32768, 32767);
      const int64_t si = const_math::Limit(round ? const_math::Round(s) : int64_t(s), -32768, 32767);
      words[k] = uint32_t(uint16_t(ci)) | uint32_t(uint16_t(si)) << 16;
    }
  }
};
constexpr RotationTable kPreRotation(0.25, 256, false);
constexpr RotationTable kPostRotation(0, 256, false);
constexpr RotationTable kTwiddles(0, 64, true);
static_assert(kPostRotation.words[0] == 0x7FFF && kTwiddles.words[16] == 0x80000000u);

constexpr const int32_t* kDequantise[kMaxCoefficientBits + 1] = {nullptr,      kDequantise1, kDequantise2, kDequantise3,
                                                                 kDequantise4, kDequantise5, kDequantise6};

// The left shift that brings x to bit 30 (the top bit below the sign), 31 for 0.
int Normalise(int32_t x) {
  if (x == 0) return 31;
  return dsp::Clz(uint32_t(x < 0 ? ~x : x)) - 1;
}

// x shifted left by a positive count, right by a negative one, without overflow of the shift itself.
int32_t ShiftBy(int32_t x, int count) {
  if (count >= 0) return int32_t(uint32_t(x) << std::min(count, 31));
  return x >> std::min(-count, 31);
}

struct Allocation {
  std::array<int32_t, kCoefficients> scaled;  // energies in the scale of the offset
  int shift;                                  // of the scaled energies to units of half a bit
  // Runs of equal scaled energies (a band's coefficients share one), so that a sum is taken once a run.
  std::array<int32_t, kCoefficients> runValue, runLength;
  int runs;
};

// Offsets stay within kMaxOffset, so the differences fit 32 bits.
int BitsOf(const Allocation& a, int k, int32_t offset) {
  const int32_t value = (((a.scaled[k] - offset) >> (a.shift - 6)) + 1) >> 1;
  return std::clamp<int32_t>(value, 0, kMaxCoefficientBits);
}

int SumOfBits(const Allocation& a, int32_t offset) {
  int sum = 0;
  for (int r = 0; r < a.runs; ++r) {
    const int32_t value = (((a.runValue[r] - offset) >> (a.shift - 6)) + 1) >> 1;
    sum += a.runLength[r] * std::clamp<int32_t>(value, 0, kMaxCoefficientBits);
  }
  return sum;
}

}  // namespace

void NellymoserDecClearHistory(NellymoserDecHistory& history) {
  history.overlap.fill(0);
  // Odd and even values alike, so that the additive generator gives both signs from the first block.
  uint32_t seed = 0x2545F491u;
  for (int32_t& value : history.signRing) {
    seed = seed * 1664525u + 1013904223u;
    value = int32_t(seed >> 1);
  }
  history.signCounter = 0;
}

void NellymoserDecReadEnergies(const uint8_t* block, NellymoserDecEnergies& energies) {
  BitReader reader;
  LsbBitReaderInit(reader, block, kBlockBytes);
  int32_t energy = kFirstEnergy[LsbBitReaderRead(reader, kFirstEnergyBits)];
  for (int band = 0, k = 0; band < kBands; ++band) {
    if (band > 0) energy += kEnergyDeltas[LsbBitReaderRead(reader, kDeltaBits)];
    // The energy can reach 2^18 or so; its amplitude saturates, the allocation takes the energy as it is.
    const int shift = (energy >> 11) - 2;
    const int64_t power = kPower.values[energy & 2047];
    const int64_t amplitude = shift >= 0 ? power << std::min(shift, 32) : shift <= -32 ? 0 : power >> -shift;
    for (int i = 0; i < kBandWidths[band]; ++i, ++k) {
      energies.energy[k] = energy;
      energies.amplitude[k] = int32_t(std::min<int64_t>(amplitude, INT32_MAX));
    }
  }
}

void NellymoserDecAllocate(const std::array<int32_t, kCoefficients>& energy, std::array<uint8_t, kCoefficients>& bits) {
  Allocation a;
  const int32_t largest = *std::max_element(energy.begin(), energy.end());
  a.shift = Normalise(largest);
  int32_t total = 0;
  for (int k = 0; k < kCoefficients; ++k) {
    const int32_t truncated = int16_t(uint16_t(uint32_t(ShiftBy(energy[k], a.shift - 16))));
    a.scaled[k] = truncated * 3 >> 2;
    total += a.scaled[k];
  }
  a.runs = 0;
  for (int k = 0; k < kCoefficients; ++k) {
    if (a.runs > 0 && a.runValue[a.runs - 1] == a.scaled[k]) {
      ++a.runLength[a.runs - 1];
    } else {
      a.runValue[a.runs] = a.scaled[k], a.runLength[a.runs++] = 1;
    }
  }

  // The first offset: the excess over the target, shared among the coefficients.
  const int32_t excess = total - ShiftBy(kBitsPerHalf, a.shift - 5);
  const int excessShift = Normalise(excess);
  const int32_t normalised = ShiftBy(excess, excessShift);
  int32_t offset = int16_t(uint16_t(uint32_t(ShiftBy(((normalised >> 16) * kStepFactor) >> 15, 12 - excessShift))));
  int sum = SumOfBits(a, offset);
  int evaluations = 1;

  if (sum != kBitsPerHalf) {
    // Steps of the offset that would each move the sum by its distance from the target, until it crosses over.
    int32_t distance = sum - kBitsPerHalf;
    int doublings = 0;
    while (std::abs(distance) <= 0x3FFF) distance *= 2, ++doublings;
    const int32_t step = ShiftBy((distance * kStepFactor) >> 15, a.shift - 9 - doublings);
    int32_t previousOffset = offset;
    int previousSum = sum;
    while (evaluations < kMaxEvaluations) {
      previousOffset = offset, previousSum = sum;
      offset = std::clamp(offset + step, -kMaxOffset, kMaxOffset);
      sum = SumOfBits(a, offset);
      ++evaluations;
      if ((sum - kBitsPerHalf) * int64_t(previousSum - kBitsPerHalf) <= 0) break;
    }
    // Bisection between the two offsets that bracket the target; `low` gives 199 bits or more.
    int32_t low = offset, high = previousOffset;
    int lowSum = sum, highSum = previousSum;
    if (sum <= kBitsPerHalf) std::swap(low, high), std::swap(lowSum, highSum);
    while (sum != kBitsPerHalf && evaluations < kMaxEvaluations) {
      offset = int32_t((int64_t(low) + high) >> 1);
      sum = SumOfBits(a, offset);
      ++evaluations;
      if (sum > kBitsPerHalf) {
        low = offset, lowSum = sum;
      } else {
        high = offset, highSum = sum;
      }
    }
    if (sum != kBitsPerHalf) {
      const bool lowCloser = std::abs(lowSum - kBitsPerHalf) < std::abs(highSum - kBitsPerHalf);
      offset = lowCloser ? low : high;
      sum = lowCloser ? lowSum : highSum;
    }
  }

  int running = 0;
  for (int k = 0; k < kCoefficients; ++k) {
    int b = BitsOf(a, k, offset);
    if (sum > kBitsPerHalf) b = std::min(b, kBitsPerHalf - running);
    bits[k] = uint8_t(b);
    running += b;
  }
}

void NellymoserDecImdct(const std::array<int32_t, kHalfSamples>& coefficients, std::array<int32_t, kBlockSamples>& y) {
  std::array<int32_t, kHalfSamples> work;
  MdctPreRotate(coefficients.data(), work.data(), kBlockSamples, kPreRotation.words);
  FftComplexRadix4(work.data(), 64, false, kTwiddles.words);
  std::array<int32_t, kHalfSamples> h;
  MdctPostRotate(work.data(), h.data(), kBlockSamples, kPostRotation.words);
  const auto negate = [](int32_t x) { return int32_t(0u - uint32_t(x)); };
  for (int k = 0; k < 32; ++k) {
    y[192 + 2 * k] = y[191 - 2 * k] = negate(h[2 * k]);
    y[193 + 2 * k] = y[190 - 2 * k] = negate(h[2 * k + 1]);
    y[2 * k] = h[64 + 2 * k];
    y[2 * k + 1] = h[65 + 2 * k];
    y[127 - 2 * k] = negate(h[64 + 2 * k]);
    y[126 - 2 * k] = negate(h[65 + 2 * k]);
  }
}

namespace {

// The first half of the transform's output against the overlap, through the window, into 128 samples at `out`;
// the second half becomes the next overlap.
void NellymoserDecOverlap(NellymoserDecHistory& history, const std::array<int32_t, kBlockSamples>& y, uint8_t* out) {
  StoreInterleaved(out, uint32_t(kHalfSamples), 1, [&](uint32_t i, uint32_t) {
    const int64_t sum =
        int64_t(dsp::SmulWB(history.overlap[i], kWindow.values[127 - i])) + dsp::SmulWB(y[i], kWindow.values[i]);
    return Saturate16(sum >> 7);
  });
  std::copy(y.begin() + kHalfSamples, y.end(), history.overlap.begin());
}

}  // namespace

void NellymoserDecBlock(NellymoserDecHistory& history, const uint8_t* block, uint8_t* out) {
  NellymoserDecEnergies energies;
  NellymoserDecReadEnergies(block, energies);
  std::array<uint8_t, kCoefficients> bits;
  NellymoserDecAllocate(energies.energy, bits);

  for (int half = 0; half < 2; ++half) {
    BitReader reader;
    LsbBitReaderInit(reader, block, kBlockBytes);
    LsbBitReaderSkip(reader, kEnergyBits + kBitsPerHalf * half);
    std::array<int32_t, kHalfSamples> coefficients{};
    for (int k = 0; k < kCoefficients; ++k) {
      // The amplitude is at most 2^31 - 1, so its negation is a 32-bit value too.
      const int32_t negativeAmplitude = -energies.amplitude[k];
      if (bits[k] > 0) {
        const int32_t level = kDequantise[bits[k]][LsbBitReaderRead(reader, bits[k])];
        coefficients[k] = int32_t(-((int64_t(level) * negativeAmplitude) >> 31));
      } else {
        int32_t c = int32_t(-((int64_t(negativeAmplitude) * kUncodedLevel) >> 31));
        const uint32_t u = history.signCounter % 64;
        auto& ring = history.signRing;
        ring[u] = int32_t(uint32_t(ring[(u + 40) % 64]) + uint32_t(ring[(u + 9) % 64]));
        ++history.signCounter;
        if ((ring[u] & 1) != 0) c = -c;
        coefficients[k] = c;
      }
    }

    std::array<int32_t, kBlockSamples> y;
    NellymoserDecImdct(coefficients, y);
    NellymoserDecOverlap(history, y, out + sizeof(int16_t) * kHalfSamples * half);
  }
}

}  // namespace zkaudec::nellymoser
