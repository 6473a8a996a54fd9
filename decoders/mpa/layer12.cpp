// Layers I and II (ISO/IEC 11172-3 2.4.1.5, 2.4.1.6, 2.4.3.2 and 2.4.3.3; ISO/IEC 13818-3 for the lower
// sampling frequencies): allocation, scale factors, samples and their requantisation.
#include "decoders/mpa/tables/layer12.h"
#include "decoders/mpa/decoder.h"
#include "decoders/mpa/fixed.h"
#include "decoders/mpa/tables/layer2.h"

#include <array>
#include <cstring>

namespace zkaudec::mpa {
namespace {

constexpr int kForbiddenLayer1Allocation = 15;
constexpr int kLayer1Blocks = 12;
constexpr int kLayer2Granules = 12;
// A layer II code as a fraction of 2^32 has its top bit inverted, and one unit added.
constexpr uint32_t kInvertTopBit = 0x80000001u;
constexpr int kStepFactorBits = 28;  // the step factor is Q28
constexpr int64_t kStepFactorHalf = int64_t(1) << (kStepFactorBits - 1);

// A layer II quantisation class as the sample loop uses it.
struct Layer2Class {
  uint32_t steps;
  int width;        // bits per codeword
  bool grouped;     // three samples in one codeword
  uint32_t unit;    // a code as a fraction of 2^32, about 2^(32 - l) for the smallest l with 2^l >= steps
  int32_t factor;   // Q28
  uint32_t offset;  // Q31
};
constexpr std::array<Layer2Class, 17> kLayer2 = [] {
  std::array<Layer2Class, 17> c{};
  for (int i = 0; i < 17; ++i) {
    const int32_t* row = kClasses[i];
    const uint32_t steps = uint32_t(row[0]);
    int l = 0;
    while ((1u << l) < steps) ++l;
    c[i] = {steps, int(row[1]), row[2] == 1, kLayer2CodeUnit[l], row[3], uint32_t(row[4])};
  }
  return c;
}();

// Layer I's factor and offset of a sample width side by side, for the sample loop.
struct Layer1Step {
  uint32_t factor, offset;
};
constexpr std::array<Layer1Step, 16> kLayer1Steps = [] {
  std::array<Layer1Step, 16> t{};
  for (int n = 0; n < 16; ++n) t[n] = {kLayer1Factor[n], kLayer1Offset[n]};
  return t;
}();

// Saturated, not wrapped: the fixed code unit of the 16-bit class is 2^16 + 1, which takes its largest code
// (65,534, just below 1.0) past the largest Q31 value, where wrapping would make it about -1.
constexpr int32_t Dequantise(uint32_t code, const Layer2Class& q) {
  const int32_t x = int32_t(code * q.unit + kInvertTopBit + q.offset);
  return Saturate32((int64_t(x) * q.factor + kStepFactorHalf) >> kStepFactorBits);
}

// The fractions of every code of the classes up to 255 steps, looked up rather than computed: as many as the
// steps of a grouped class, 2^width of the others (the all-ones code of damaged data included).
constexpr int kTabledClasses = 9;
constexpr std::array<int, kTabledClasses + 1> kLevelStart = [] {
  std::array<int, kTabledClasses + 1> start{};
  for (int i = 0; i < kTabledClasses; ++i)
    start[i + 1] = start[i] + (kLayer2[i].grouped ? int(kLayer2[i].steps) : 1 << kLayer2[i].width);
  return start;
}();
constexpr std::array<int32_t, kLevelStart[kTabledClasses]> kLevels = [] {
  std::array<int32_t, kLevelStart[kTabledClasses]> levels{};
  for (int i = 0; i < kTabledClasses; ++i)
    for (int code = 0; code < kLevelStart[i + 1] - kLevelStart[i]; ++code)
      levels[kLevelStart[i] + code] = Dequantise(uint32_t(code), kLayer2[i]);
  return levels;
}();

// The three samples of a grouped codeword, least significant first; the divisions by a constant need no division
// routine.
template <uint32_t kSteps>
void Ungroup(uint32_t c, uint32_t* codes) {
  for (int k = 0; k < 3; ++k) {
    codes[k] = c % kSteps;
    c /= kSteps;
  }
}
void Ungroup(uint32_t c, uint32_t steps, uint32_t* codes) {
  switch (steps) {
    case 3:
      return Ungroup<3>(c, codes);
    case 5:
      return Ungroup<5>(c, codes);
    default:
      return Ungroup<9>(c, codes);  // the grouped classes have 3, 5 or 9 steps
  }
}

const int8_t (*AllocationRows(int table))[16] {
  switch (table) {
    case 0:
      return kAllocation0;
    case 1:
      return kAllocation1;
    case 2:
      return kAllocation2;
    case 3:
      return kAllocation3;
    default:
      return kAllocation4;
  }
}
constexpr int kAllocationRowCount[5] = {27, 30, 8, 12, 30};

// Layer I scaling, in the polyphase stage's format: the high word of the 64-bit product of a Q31 fraction and a
// Q28 scale factor, doubled with saturation (Q28), then shifted to Q26. The product stays below 2^60 (scale factors
// are at most 2^29), so the doubling never saturates and the two shifts make one: the high word halved.
inline int32_t ScaleLayer1(int32_t fraction, int32_t scaleFactor) {
  return dsp::MulHigh(fraction, scaleFactor) >> (kSynthesisHeadroomBits - 1);
}

// A Q28 subband sample in the polyphase stage's format.
constexpr int32_t ToSynthesis(int32_t q28) { return q28 >> kSynthesisHeadroomBits; }

void SynthesiseRow(MpaDecState& s, const int32_t (*rows)[kSubbands], uint8_t* out) {
  const MpaDecHeader& h = s.header;
  const int outChannels = MpaDecOutputChannels(h);
  const bool twice = h.outputMode == MpaDecOutputMode::kMonoAsStereo;
  for (int ch = 0; ch < h.channels; ++ch)
    MpaDecSynthesis(s.synthesis, ch, rows[ch], 1, out + ch * kSampleBytes, outChannels, twice);
}

}  // namespace

int32_t MpaDecLayer1Requantise(uint32_t sample, int allocation) {
  const Layer1Step& step = kLayer1Steps[allocation + 1];
  return int32_t(sample * step.factor + step.offset);
}

int32_t MpaDecLayer2Dequantise(uint32_t code, int quantiser) { return Dequantise(code, kLayer2[quantiser]); }

Result MpaDecLayer1Frame(MpaDecState& s, MpaDecFrameBits& bits, uint8_t* out) {
  const MpaDecHeader& h = s.header;
  MpaDecLayer12Work& w = s.work.layer12;
  std::memset(w.allocation, 0, sizeof w.allocation);
  const int channels = h.channels, bound = channels == 2 ? h.bound : kSubbands;
  uint32_t crc = MpaDecHeaderCrc(bits.data);
  for (int sb = 0; sb < kSubbands; ++sb) {
    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
      const int a = int(MpaDecCrcUpdate(bits.Read(4), 4, crc));
      if (a == kForbiddenLayer1Allocation) return CodecErrBadData;
      w.allocation[ch][sb] = uint8_t(a);
    }
    if (sb >= bound) w.allocation[1][sb] = w.allocation[0][sb];
  }
  for (int sb = 0; sb < kSubbands; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      w.scaleIndex[ch][0][sb] = uint8_t(w.allocation[ch][sb] ? bits.Read(6) : kNoScaleFactor);
  MpaDecCheckCrc(s, crc);

  const int outChannels = MpaDecOutputChannels(h);
  for (int block = 0; block < kLayer1Blocks; ++block) {
    int32_t rows[kMaxChannels][kSubbands];
    for (int sb = 0; sb < kSubbands; ++sb) {
      uint32_t raw[kMaxChannels] = {0, 0};
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
        if (w.allocation[ch][sb]) raw[ch] = bits.Read(w.allocation[ch][sb] + 1);
      }
      if (sb >= bound) raw[1] = raw[0];
      for (int ch = 0; ch < channels; ++ch) {
        const int a = w.allocation[ch][sb];
        if (a == 0) {
          rows[ch][sb] = 0;
          continue;
        }
        const int32_t fraction = MpaDecLayer1Requantise(raw[ch], a);
        rows[ch][sb] = ScaleLayer1(fraction, kScaleFactors[w.scaleIndex[ch][0][sb]]);
      }
    }
    SynthesiseRow(s, rows, out + block * kSubbands * outChannels * kSampleBytes);
  }
  return 0;
}

Result MpaDecLayer2Frame(MpaDecState& s, MpaDecFrameBits& bits, uint8_t* out) {
  const MpaDecHeader& h = s.header;
  MpaDecLayer12Work& w = s.work.layer12;
  std::memset(w.allocation, 0, sizeof w.allocation);
  std::memset(w.selection, 0, sizeof w.selection);
  const int8_t(*table)[16] = AllocationRows(h.allocationTable);
  const int sblimit =
      h.sblimit < kAllocationRowCount[h.allocationTable] ? h.sblimit : kAllocationRowCount[h.allocationTable];
  const int channels = h.channels, bound = channels == 2 ? (h.bound < sblimit ? h.bound : sblimit) : sblimit;
  uint32_t crc = MpaDecHeaderCrc(bits.data);
  for (int sb = 0; sb < sblimit; ++sb) {
    const int nbal = table[sb][0];
    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
      w.allocation[ch][sb] = uint8_t(MpaDecCrcUpdate(bits.Read(nbal), nbal, crc));
    if (sb >= bound) w.allocation[1][sb] = w.allocation[0][sb];
  }
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (w.allocation[ch][sb]) w.selection[ch][sb] = uint8_t(MpaDecCrcUpdate(bits.Read(2), 2, crc));
  for (int sb = 0; sb < kSubbands; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      uint8_t* index[3] = {&w.scaleIndex[ch][0][sb], &w.scaleIndex[ch][1][sb], &w.scaleIndex[ch][2][sb]};
      if (sb >= sblimit || !w.allocation[ch][sb]) {
        *index[0] = *index[1] = *index[2] = kNoScaleFactor;
        continue;
      }
      switch (w.selection[ch][sb]) {
        case 0:
          for (uint8_t* i : index) *i = uint8_t(bits.Read(6));
          break;
        case 1:
          *index[0] = *index[1] = uint8_t(bits.Read(6));
          *index[2] = uint8_t(bits.Read(6));
          break;
        case 2:
          *index[0] = *index[1] = *index[2] = uint8_t(bits.Read(6));
          break;
        default:
          *index[0] = uint8_t(bits.Read(6));
          *index[1] = *index[2] = uint8_t(bits.Read(6));
          break;
      }
    }
  }
  MpaDecCheckCrc(s, crc);
  if (s.config.dabChecks) {
    if (Result r = MpaDecDabScfCheck(s); Failed(r)) return r;
  }

  const int outChannels = MpaDecOutputChannels(h);
  int32_t rows[3][kMaxChannels][kSubbands];  // by row of the granule, for the polyphase stage
  std::memset(rows, 0, sizeof rows);         // subbands from sblimit on stay 0
  int32_t scale[kMaxChannels][kSubbands];    // the scale factors of the current part (Q28)
  for (int granule = 0; granule < kLayer2Granules; ++granule) {
    if (granule % 4 == 0) {
      for (int ch = 0; ch < channels; ++ch)
        for (int sb = 0; sb < sblimit; ++sb) scale[ch][sb] = kScaleFactors[w.scaleIndex[ch][granule / 4][sb]];
    }
    for (int sb = 0; sb < sblimit; ++sb) {
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
        const int a = w.allocation[ch][sb];
        // From the bound on, channel 0's samples serve both channels, each with its own scale factor.
        const int last = sb < bound ? ch : channels - 1;
        if (a == 0) {
          for (int k = 0; k < 3; ++k)
            for (int c = ch; c <= last; ++c) rows[k][c][sb] = 0;
          continue;
        }
        const int quantiser = table[sb][a];
        if (quantiser < 0) return CodecErrBadData;
        const Layer2Class& q = kLayer2[quantiser];
        uint32_t codes[3];
        if (q.grouped) {
          Ungroup(bits.Read(q.width), q.steps, codes);
        } else {
          for (uint32_t& c : codes) c = bits.Read(q.width);
        }
        const int32_t* levels = quantiser < kTabledClasses ? kLevels.data() + kLevelStart[quantiser] : nullptr;
        for (int k = 0; k < 3; ++k) {
          const int32_t value = levels ? levels[codes[k]] : Dequantise(codes[k], q);
          for (int c = ch; c <= last; ++c) rows[k][c][sb] = ToSynthesis(Mpy32x32Positive(value, scale[c][sb]));
        }
      }
    }
    for (int k = 0; k < 3; ++k)
      SynthesiseRow(s, rows[k], out + (granule * 3 + k) * kSubbands * outChannels * kSampleBytes);
  }
  return 0;
}

}  // namespace zkaudec::mpa
