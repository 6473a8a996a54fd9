// Low-delay SBR (ER AAC ELD) on a synthetic set of prototypes: the grid, the filter banks against a
// double-precision model of their formulas, and whole elements, mono and stereo, at 512 and 480 samples a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "decoders/aac/eld_tables.h"
#include "decoders/aac/sbr/frame_data.h"
#include "decoders/aac/sbr/qmf.h"
#include "decoders/aac/sbr/scale.h"
#include "decoders/aac/sbr/tables.h"
#include "decoders/aac/sbr_seam.h"
#include "tests/support/bit_writer.h"

namespace zkaudec::aac::sbr {
namespace {

// An index from int arithmetic.
inline size_t At(int i) { return static_cast<size_t>(i); }

using zkaudec::testing::BitWriter;
constexpr double kPi = std::numbers::pi;

// A synthetic pair of prototypes: smooth bumps over 320 and 640 coefficients, Q15. They are no part of the format;
// the banks only have to compute their formulas with whatever prototypes the record holds.
struct SyntheticSet {
  std::vector<int16_t> analysis, synthesis64;
  EldTables tables{};
  SyntheticSet() : analysis(320), synthesis64(640) {
    for (int i = 0; i < 320; ++i) analysis[i] = int16_t(std::lround(20000 * std::sin(kPi * (i + 0.5) / 320)));
    for (int i = 0; i < 640; ++i) synthesis64[i] = int16_t(std::lround(12000 * std::sin(kPi * (i + 0.5) / 640)));
    tables.sbrAnalysis = analysis.data();
    tables.sbrSynthesis64 = synthesis64.data();
  }
};
const SyntheticSet& Set() {
  static const SyntheticSet set;
  return set;
}

// The banks' formulas in double precision, slot after slot over a whole signal.
struct Model {
  const std::vector<int16_t>& analysisWindow;
  const std::vector<int16_t>& synthesisWindow;
  int bands;  // synthesis bands, 64 or 32
  bool complexValued;
  std::vector<double> input = std::vector<double>(288, 0.0);  // the analysis's history starts silent
  std::vector<double> v;                                      // newest first

  Model(int m, bool complex)
      : analysisWindow(Set().analysis),
        synthesisWindow(m == 64 ? Set().synthesis64 : Set().analysis),
        bands(m),
        complexValued(complex),
        v(At(20 * m), 0.0) {}

  // q[k] = 2^8 sum u[n] e^(i pi (k + 1/2)(2n - 95) / 64), u[n] = sum_j x[newest - n - 64j] w[n + 64j].
  std::vector<std::complex<double>> Analyse(const int16_t* samples) {
    input.insert(input.end(), samples, samples + 32);
    const size_t newest = input.size() - 1;
    std::vector<std::complex<double>> q(32);
    for (int k = 0; k < 32; ++k)
      for (int n = 0; n < 64; ++n) {
        double u = 0;
        for (int j = 0; j < 5; ++j) u += input[newest - At(n + 64 * j)] * analysisWindow[At(n + 64 * j)] / 32768;
        q[At(k)] += 256 * u * std::polar(1.0, kPi * (k + 0.5) * (2 * n - 95) / 64);
      }
    if (!complexValued)
      for (auto& x : q) x = x.real();
    return q;
  }

  // One slot of output from q (bands at and above 32 silent) at the analysis's scales, with the bands from kx
  // on at a quarter of their weight when complex-valued: v enters the 16-bit delay line at 2^-6 of the sum,
  // rounded down, and an output sample is twice the sum of its ten products, each rounded down at 2^-15.
  std::vector<double> Synthesise(const std::vector<std::complex<double>>& q, int kx = 32) {
    const int m = bands;
    v.insert(v.begin(), At(2 * m), 0.0);
    v.resize(At(20 * m));
    for (int n = 0; n < 2 * m; ++n) {
      double sum = 0;
      for (int k = 0; k < 32 && k < m; ++k) {
        const double angle = kPi * (k + 0.5) * (2 * n - m + 1) / (2 * m);
        const double weight = complexValued && k >= kx ? 0.25 : 1.0;
        sum += weight * (complexValued ? (q[At(k)] * std::polar(1.0, angle)).real() / 64
                                       : q[At(k)].real() * std::cos(angle) / 32);
      }
      v[At(n)] = std::clamp(std::floor(sum / 64), -32768.0, 32767.0);
    }
    std::vector<double> out(static_cast<size_t>(m));
    for (int n = 0; n < m; ++n)
      for (int i = 0; i < 5; ++i)
        out[At(n)] += 2 * (std::floor(v[At(4 * m * i + n)] * synthesisWindow[At(2 * m * i + n)] / 32768) +
                           std::floor(v[At(4 * m * i + 3 * m + n)] * synthesisWindow[At(2 * m * i + m + n)] / 32768));
    return out;
  }
};

// A test signal: two sines and a little noise, well inside the 16-bit range.
std::vector<int16_t> Signal(int count, uint32_t seed) {
  std::vector<int16_t> x(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    x[At(i)] =
        int16_t(std::lround(2000 * std::sin(0.05 * i) + 1500 * std::sin(0.9 * i + 1) + double(int32_t(seed) >> 23)));
  }
  return x;
}

// Both variants of the analysis against the model over three frames: within 2^-12 of the largest value (each of
// the 64 terms of a band is off by up to 2^-16 of its size through the Q15 rotation factors).
TEST(SbrLowDelay, AnalysisComputesItsModulation) {
  for (bool complexValued : {true, false}) {
    SCOPED_TRACE(complexValued);
    AacDecSbrQmfAnalysisBank bank{};
    bank.lowDelayWindow = Set().analysis.data();
    Model model(64, complexValued);
    const std::vector<int16_t> x = Signal(6 * 512, 7);
    double worst = 0, largest = 0;
    std::vector<AacDecSbrQmfRow> rows(16);
    for (int frame = 0; frame < 6; ++frame) {
      AacDecSbrQmfScale scale;
      AacDecSbrQmfAnalysis(bank, scale, x.data() + 512 * frame, 16, rows.data(), complexValued);
      EXPECT_EQ(scale.lowBand, complexValued ? -8 : -10);
      for (int l = 0; l < 16; ++l) {
        const auto q = model.Analyse(x.data() + 512 * frame + 32 * l);
        for (int k = 0; k < 32; ++k) {
          largest = std::max(largest, std::abs(q[At(k)]));
          worst = std::max(worst, std::abs(rows[At(l)].re[k] - q[At(k)].real()));
          if (complexValued) worst = std::max(worst, std::abs(rows[At(l)].im[k] - q[At(k)].imag()));
        }
        for (int k = 32; k < 64; ++k) EXPECT_EQ(rows[At(l)].re[k], 0);
      }
    }
    EXPECT_GT(largest, 1 << 22);
    EXPECT_LT(worst, largest / (1 << 12));
  }
}

// A low-delay synthesis bank of m bands on the synthetic windows, every range at the analysis's scale.
void InitSynthesis(int m, bool complexValued, AacDecSbrQmfSynthesisBank& bank, AacDecSbrQmfScale& scale) {
  AacDecSbrQmfSynthesisInit(bank, scale, m == 64 ? Set().synthesis64.data() : Set().analysis.data());
  scale.lowBand = scale.highBand = complexValued ? -8 : -10;
}

// The synthesis of given rows at the analysis's scales against the model, in all four variants, the high band
// from kx = 20 on: within 8 units of the 16-bit output (a delay-line value may lie a unit off the model's
// through the Q15 rotation factors, and each counts twice at up to 0.37 a tap).
TEST(SbrLowDelay, SynthesisComputesItsModulationAndWindow) {
  for (int m : {64, 32})
    for (bool complexValued : {true, false}) {
      SCOPED_TRACE(::testing::Message() << m << " bands, complex " << complexValued);
      AacDecSbrQmfSynthesisBank bank;
      AacDecSbrQmfScale scale;
      InitSynthesis(m, complexValued, bank, scale);
      constexpr int kx = 20;
      Model model(m, complexValued);
      uint32_t seed = 3;
      double worst = 0, largest = 0;
      for (int frame = 0; frame < 6; ++frame) {
        std::vector<AacDecSbrQmfRow> rows(16);
        for (auto& row : rows)
          for (int k = 0; k < 64; ++k) {
            seed = seed * 1664525u + 1013904223u;
            row.re[k] = k < 32 ? int32_t(seed) >> 10 : 0;
            seed = seed * 1664525u + 1013904223u;
            row.im[k] = k < 32 && complexValued ? int32_t(seed) >> 10 : 0;
          }
        std::vector<int16_t> out(static_cast<size_t>(16 * m));
        AacDecSbrQmfSynthesis(bank, scale, {rows.data(), 0, 16, m, kx, false}, out.data(), complexValued);
        for (int l = 0; l < 16; ++l) {
          std::vector<std::complex<double>> q(32);
          for (int k = 0; k < 32; ++k) q[At(k)] = {double(rows[At(l)].re[k]), double(rows[At(l)].im[k])};
          const auto expected = model.Synthesise(q, kx);
          for (int n = 0; n < m; ++n) {
            largest = std::max(largest, std::abs(expected[At(n)]));
            worst = std::max(worst, std::abs(out[At(l * m + n)] - expected[At(n)]));
          }
        }
      }
      EXPECT_GT(largest, 1000);
      EXPECT_LT(largest, 32000);  // no saturation in the comparison
      EXPECT_LE(worst, 8);
    }
}

// Loud slots: where the model's delay-line values pass 16 bits they are clipped, and output samples beyond the 16-bit
// range are saturated (twice the sum of the ten terms, limited). The others stay within 32 units of the model: the
// delay-line values of the loud slots that do not clip carry 2^8 times the rotation factors' error.
TEST(SbrLowDelay, LoudSlotsClipAndSaturate) {
  for (int m : {64, 32})
    for (bool complexValued : {true, false}) {
      SCOPED_TRACE(::testing::Message() << m << " bands, complex " << complexValued);
      AacDecSbrQmfSynthesisBank bank;
      AacDecSbrQmfScale scale;
      InitSynthesis(m, complexValued, bank, scale);
      constexpr int kx = 20;
      Model model(m, complexValued);
      uint32_t seed = 5;
      double worst = 0;
      int saturated = 0;
      for (int frame = 0; frame < 3; ++frame) {
        std::vector<AacDecSbrQmfRow> rows(16);
        for (int l = 0; l < 16; ++l)
          for (int k = 0; k < 64; ++k) {
            const int down = l % 4 == 1 ? 2 : 10;  // every fourth slot some 2^8 times louder
            seed = seed * 1664525u + 1013904223u;
            rows[At(l)].re[k] = k < 32 ? int32_t(seed) >> down : 0;
            seed = seed * 1664525u + 1013904223u;
            rows[At(l)].im[k] = k < 32 && complexValued ? int32_t(seed) >> down : 0;
          }
        std::vector<int16_t> out(static_cast<size_t>(16 * m));
        AacDecSbrQmfSynthesis(bank, scale, {rows.data(), 0, 16, m, kx, false}, out.data(), complexValued);
        for (int l = 0; l < 16; ++l) {
          std::vector<std::complex<double>> q(32);
          for (int k = 0; k < 32; ++k) q[At(k)] = {double(rows[At(l)].re[k]), double(rows[At(l)].im[k])};
          const auto expected = model.Synthesise(q, kx);
          for (int n = 0; n < m; ++n) {
            const double e = expected[At(n)];
            const int16_t got = out[At(l * m + n)];
            if (std::abs(e) > 32767 + 8) {
              ++saturated;
              ASSERT_EQ(got, e > 0 ? 32767 : -32768) << l << " " << n;
            } else {
              worst = std::max(worst, std::abs(got - std::clamp(e, -32768.0, 32767.0)));
            }
          }
        }
      }
      EXPECT_GT(saturated, 0);
      EXPECT_LE(worst, 32);
    }
}

// Low-delay grids: FIXFIX with one envelope carries its own amplitude resolution, LD_TRAN takes its borders from
// the table of transient positions, and position 15 has no row at 15 time slots.
TEST(SbrLowDelay, GridFollowsTheTransientTable) {
  struct Case {
    int slots;
    std::vector<std::pair<uint32_t, int>> bits;  // value, width
    bool valid;
    int numEnv, transient, ldAmpRes;
    std::vector<int> tE, tQ;
  };
  const Case cases[] = {
      {16, {{0, 1}, {0, 2}, {0, 1}, {1, 1}}, true, 1, -1, 0, {0, 16}, {0, 16}},
      {15, {{0, 1}, {2, 2}, {1, 1}}, true, 4, -1, -1, {0, 3, 6, 9, 15}, {0, 6, 15}},
      {16, {{1, 1}, {0, 4}, {1, 1}, {1, 1}}, true, 2, 0, -1, {0, 4, 16}, {0, 4, 16}},
      {16, {{1, 1}, {7, 4}, {1, 1}, {0, 1}, {1, 1}}, true, 3, 1, -1, {0, 7, 11, 16}, {0, 7, 16}},
      {16, {{1, 1}, {10, 4}, {1, 3}}, true, 3, 1, -1, {0, 10, 14, 16}, {0, 10, 16}},
      {15, {{1, 1}, {10, 4}, {1, 2}}, true, 2, 1, -1, {0, 10, 15}, {0, 10, 15}},
      {16, {{1, 1}, {15, 4}, {1, 2}}, true, 2, 1, -1, {0, 15, 16}, {0, 15, 16}},
      {15, {{1, 1}, {15, 4}, {1, 2}}, false, 0, 0, 0, {}, {}},
      {16, {{0, 1}, {3, 2}, {0, 1}}, false, 0, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << &c - cases);
    BitWriter w;
    for (auto [value, width] : c.bits) w.Put(value, width);
    const std::vector<uint8_t> bytes = w.Padded();
    BitReader r;
    ASSERT_EQ(BitReaderInit(r, bytes.data(), uint32_t(bytes.size())), 0);
    AacDecSbrFrameData f{};
    const Result result = AacDecSbrParseGridLowDelay(r, c.slots, f);
    ASSERT_EQ(Failed(result), !c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(BitReaderBitsUsed(r), w.used);
    EXPECT_EQ(f.numEnv, c.numEnv);
    EXPECT_EQ(f.transient, c.transient);
    EXPECT_EQ(f.ldAmpRes, c.ldAmpRes);
    EXPECT_EQ(std::vector<int>(f.tE, f.tE + f.numEnv + 1), c.tE);
    EXPECT_EQ(std::vector<int>(f.tQ, f.tQ + f.numNoise + 1), c.tQ);
  }
}

// A whole low-delay element, mono and stereo, at 512 and 480 samples a frame, until its first header: it
// upsamples, and its output is the model's analysis and synthesis of the core signal within 12 units (the
// analysis's 2^-12, and the delay line's and the window's rounding, as in the synthesis alone).
TEST(SbrLowDelay, ElementUpsamplesThroughBothBanks) {
  const SbrDecoderOps& ops = *InstalledSbrDecoder();
  for (int frameLength : {512, 480})
    for (int channels : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << frameLength << " samples, " << channels << " channels");
      SbrElementSetup setup{};
      setup.coreRate = 24000, setup.coreFrameLength = frameLength, setup.channels = channels;
      setup.complexValued = true, setup.lowDelay = true, setup.eldTables = &Set().tables;
      uint32_t elementWords = 0, scratchWords = 0;
      ASSERT_EQ(ops.memorySize(&elementWords, &scratchWords, setup), 0);
      std::vector<uint32_t> memory(elementWords), scratch(scratchWords);
      void* element = nullptr;
      ASSERT_EQ(ops.createElement(&element, setup, memory.data(), scratch.data()), 0);
      ASSERT_NE(element, nullptr);
      std::vector<Model> models(static_cast<size_t>(channels), Model(64, true));
      const int slots = frameLength / 32;
      double worst = 0, largest = 0;
      for (int frame = 0; frame < 6; ++frame) {
        std::vector<int16_t> pcm(static_cast<size_t>(2 * frameLength * channels));
        std::vector<std::vector<int16_t>> core;
        for (int c = 0; c < channels; ++c) {
          core.push_back(Signal(frameLength, uint32_t(11 * frame + c)));
          std::copy(core.back().begin(), core.back().end(), pcm.begin() + 2 * frameLength * c);
        }
        const SbrPayload none{};
        int count = channels;
        ASSERT_EQ(ops.decodeElement(element, none, pcm.data(), &count, true), 0);
        EXPECT_EQ(count, channels);
        for (int c = 0; c < channels; ++c)
          for (int l = 0; l < slots; ++l) {
            const auto out = models[At(c)].Synthesise(models[At(c)].Analyse(core[At(c)].data() + 32 * l));
            for (int n = 0; n < 64; ++n) {
              largest = std::max(largest, std::abs(out[At(n)]));
              worst = std::max(worst, std::abs(pcm[At(2 * frameLength * c + 64 * l + n)] - out[At(n)]));
            }
          }
      }
      EXPECT_GT(largest, 1000);
      EXPECT_LT(largest, 32000);
      EXPECT_LE(worst, 12);
    }
}

// The tests' SBR header: start band 5, stop band 8, no extra fields.
void PutHeader(BitWriter& w, const AacDecSbrHeader& header) {
  w.Put(header.ampRes, 1), w.Put(header.startFreq, 4), w.Put(header.stopFreq, 4), w.Put(header.xoverBand, 3);
  w.Put(0, 2), w.Put(0, 2);  // reserved, no extra fields
}

AacDecSbrHeader TestHeader() {
  AacDecSbrHeader header;
  header.startFreq = 5, header.stopFreq = 8;
  return header;
}

// A low-delay payload as the frame driver passes it, from its first bit: the header or none, then per channel
// one FIXFIX envelope at `level` in 3 dB steps (the grid's own amplitude resolution) and one noise floor, coded
// in frequency.
SbrPayload LowDelayPayload(int channels, int level, bool withHeader) {
  const AacDecSbrHeader header = TestHeader();
  AacDecSbrFreqTables tables{};
  EXPECT_EQ(AacDecSbrDerivedTables(tables, header, 48000), 0);
  BitWriter w;
  w.Put(withHeader, 1);  // bs_header_flag
  if (withHeader) PutHeader(w, header);
  w.Put(0, 1);                                                                            // no extra data
  if (channels == 2) w.Put(0, 1);                                                         // no coupling
  for (int c = 0; c < channels; ++c) w.Put(0, 1), w.Put(0, 2), w.Put(1, 1), w.Put(1, 1);  // FIXFIX, 1, 3 dB, high
  for (int c = 0; c < channels; ++c) w.Put(0, 2);                                         // frequency coded
  for (int c = 0; c < channels; ++c) w.Put(0, 2 * tables.nQ);                             // no inverse filtering
  const auto zeros = [&w](const auto& book, int first, int count) {
    for (int i = 0; i < count; ++i) w.Put(book[At(-first)].code, book[At(-first)].length);
  };
  for (int c = 0; c < channels; ++c) w.Put(uint32_t(level), 6), zeros(kFEnv30dB, kFEnv30dBFirst, tables.nHigh - 1);
  for (int c = 0; c < channels; ++c) w.Put(10, 5), zeros(kFEnv30dB, kFEnv30dBFirst, tables.nQ - 1);
  w.Put(0, channels), w.Put(0, 1);  // no sinusoids, no extended data
  w.Align();
  SbrPayload p{};
  p.count = 1, p.elementId = uint8_t(channels == 2 ? 1 : 0), p.extensionType = 13;
  p.length = uint16_t(w.bytes.size());
  std::copy(w.bytes.begin(), w.bytes.end(), p.data);
  return p;
}

// A low-delay payload is used, mono and stereo, at 512 and 480: its high band adds to the upsampled core. The
// header may come from the configuration instead (the same output), and a payload without either only upsamples.
TEST(SbrLowDelay, PayloadAddsTheHighBand) {
  const SbrDecoderOps& ops = *InstalledSbrDecoder();
  BitWriter configured;
  PutHeader(configured, TestHeader());
  configured.Put(0, 16);  // the configuration keeps 4 bytes
  enum { kNone, kInPayload, kInConfiguration };
  for (int frameLength : {512, 480})
    for (int channels : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << frameLength << " samples, " << channels << " channels");
      std::vector<int16_t> outputs[3];
      for (int header : {kNone, kInPayload, kInConfiguration}) {
        SbrElementSetup setup{};
        setup.coreRate = 24000, setup.coreFrameLength = frameLength, setup.channels = channels;
        setup.complexValued = true, setup.lowDelay = true, setup.eldTables = &Set().tables;
        if (header == kInConfiguration) setup.lowDelayHeader = configured.bytes.data();
        uint32_t elementWords = 0, scratchWords = 0;
        ASSERT_EQ(ops.memorySize(&elementWords, &scratchWords, setup), 0);
        std::vector<uint32_t> memory(elementWords), scratch(scratchWords);
        void* element = nullptr;
        ASSERT_EQ(ops.createElement(&element, setup, memory.data(), scratch.data()), 0);
        const SbrPayload payload = LowDelayPayload(channels, 30, header == kInPayload);
        for (int frame = 0; frame < 4; ++frame) {
          std::vector<int16_t> pcm(static_cast<size_t>(2 * frameLength * channels));
          for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frameLength; ++i)
              pcm[At(2 * frameLength * c + i)] =
                  int16_t(std::lround(2000 * std::sin(0.05 * (frameLength * frame + i))));
          int count = channels;
          ASSERT_EQ(ops.decodeElement(element, payload, pcm.data(), &count, true), 0);
          if (frame == 3) outputs[header] = pcm;
        }
      }
      EXPECT_EQ(outputs[kInConfiguration], outputs[kInPayload]);
      // The difference is the generated high band: a signal of its own, rough from sample to sample.
      double difference = 0, roughness = 0;
      for (size_t i = 1; i < outputs[kNone].size(); ++i) {
        const double d = outputs[kInPayload][i] - outputs[kNone][i];
        const double previous = outputs[kInPayload][i - 1] - outputs[kNone][i - 1];
        difference += d * d, roughness += (d - previous) * (d - previous);
      }
      EXPECT_GT(difference, 1e5 * double(outputs[kNone].size()) / 1024);
      EXPECT_GT(roughness, difference);  // above a quarter of the output rate
    }
}

// A mono LD_TRAN payload with its header: the transient at time slot 7 (borders 0, 7, 11, 16), a silent first
// envelope and two loud ones (envelope values 0 and 40 in 3 dB steps), a negligible noise floor.
SbrPayload TransientPayload() {
  const AacDecSbrHeader header = TestHeader();
  AacDecSbrFreqTables tables{};
  EXPECT_EQ(AacDecSbrDerivedTables(tables, header, 48000), 0);
  BitWriter w;
  w.Put(1, 1);  // bs_header_flag
  PutHeader(w, header);
  w.Put(0, 1);                            // no extra data
  w.Put(1, 1), w.Put(7, 4), w.Put(7, 3);  // LD_TRAN at 7, high resolution in all three envelopes
  w.Put(0, 3 + 2);                        // all frequency coded
  w.Put(0, 2 * tables.nQ);                // no inverse filtering
  const auto zeros = [&w](int count) {
    for (int i = 0; i < count; ++i) w.Put(kFEnv30dB[At(-kFEnv30dBFirst)].code, kFEnv30dB[At(-kFEnv30dBFirst)].length);
  };
  for (int level : {0, 20, 20}) w.Put(uint32_t(level), 6), zeros(tables.nHigh - 1);
  for (int q = 0; q < 2; ++q) w.Put(30, 5), zeros(tables.nQ - 1);
  w.Put(0, 1), w.Put(0, 1);  // no sinusoids, no extended data
  w.Align();
  SbrPayload p{};
  p.count = 1, p.elementId = 0, p.extensionType = 13;
  p.length = uint16_t(w.bytes.size());
  std::copy(w.bytes.begin(), w.bytes.end(), p.data);
  return p;
}

// In low delay a time slot is one QMF slot: the high band is silent until the border at slot 7 and loud from
// there on, so that the first frame's high band (its output less that of the same element without the payload,
// 64 samples a slot) has come up well within the frame, the banks' delay of a few slots included, while a time
// slot of two QMF slots would put the border at slot 14. The synthesis gives the high band a quarter of the
// low band's weight, a sixteenth of its energy.
TEST(SbrLowDelay, EnvelopeBordersAreQmfSlots) {
  const SbrDecoderOps& ops = *InstalledSbrDecoder();
  std::vector<int16_t> outputs[2];
  for (int used = 0; used < 2; ++used) {
    SbrElementSetup setup{};
    setup.coreRate = 24000, setup.coreFrameLength = 512, setup.channels = 1;
    setup.complexValued = true, setup.lowDelay = true, setup.eldTables = &Set().tables;
    uint32_t elementWords = 0, scratchWords = 0;
    ASSERT_EQ(ops.memorySize(&elementWords, &scratchWords, setup), 0);
    std::vector<uint32_t> memory(elementWords), scratch(scratchWords);
    void* element = nullptr;
    ASSERT_EQ(ops.createElement(&element, setup, memory.data(), scratch.data()), 0);
    std::vector<int16_t> pcm(1024);
    for (int i = 0; i < 512; ++i)
      pcm[At(i)] = int16_t(std::lround(2000 * std::sin(0.05 * i) + 1500 * std::sin(0.9 * i)));
    int count = 1;
    ASSERT_EQ(ops.decodeElement(element, used ? TransientPayload() : SbrPayload{}, pcm.data(), &count, true), 0);
    outputs[used] = pcm;
  }
  std::vector<double> energy(16, 0.0);
  for (int i = 0; i < 1024; ++i) energy[At(i / 64)] += std::pow(double(outputs[1][At(i)] - outputs[0][At(i)]), 2);
  double quiet = 0, loud = 0;
  for (int l = 0; l < 7; ++l) quiet += energy[At(l)] / 7;
  for (int l = 12; l < 16; ++l) loud += energy[At(l)] / 4;
  EXPECT_GT(loud, 1e8 / 16);
  EXPECT_GT(loud, 100 * quiet / 16);
}

// The single envelope of a FIXFIX frame spans all 16 time slots, which are the frame's 16 QMF slots: over a
// steady input the high band is as strong in every slot of the third and fourth frames (at the sixteenth of
// the energy that the synthesis gives the high band).
TEST(SbrLowDelay, OneEnvelopeSpansTheFrame) {
  const SbrDecoderOps& ops = *InstalledSbrDecoder();
  std::vector<int16_t> outputs[2];
  for (int used = 0; used < 2; ++used) {
    SbrElementSetup setup{};
    setup.coreRate = 24000, setup.coreFrameLength = 512, setup.channels = 1;
    setup.complexValued = true, setup.lowDelay = true, setup.eldTables = &Set().tables;
    uint32_t elementWords = 0, scratchWords = 0;
    ASSERT_EQ(ops.memorySize(&elementWords, &scratchWords, setup), 0);
    std::vector<uint32_t> memory(elementWords), scratch(scratchWords);
    void* element = nullptr;
    ASSERT_EQ(ops.createElement(&element, setup, memory.data(), scratch.data()), 0);
    const SbrPayload payload = LowDelayPayload(1, 20, used == 1);
    for (int frame = 0; frame < 4; ++frame) {
      std::vector<int16_t> pcm(1024);
      for (int i = 0; i < 512; ++i) {
        const int t = 512 * frame + i;
        pcm[At(i)] = int16_t(std::lround(2000 * std::sin(0.05 * t) + 1500 * std::sin(0.9 * t)));
      }
      int count = 1;
      ASSERT_EQ(ops.decodeElement(element, payload, pcm.data(), &count, true), 0);
      if (frame >= 2) outputs[used].insert(outputs[used].end(), pcm.begin(), pcm.end());
    }
  }
  std::vector<double> energy(32, 0.0);
  double mean = 0;
  for (int i = 0; i < 2048; ++i) energy[At(i / 64)] += std::pow(double(outputs[1][At(i)] - outputs[0][At(i)]), 2);
  for (double e : energy) mean += e / 32;
  EXPECT_GT(mean, 1e8 / 16);
  for (int l = 0; l < 32; ++l) EXPECT_NEAR(energy[At(l)] / mean, 1.0, 0.5) << l;
}

// Without the record's prototypes a low-delay element is not created.
TEST(SbrLowDelay, ElementNeedsThePrototypes) {
  const SbrDecoderOps& ops = *InstalledSbrDecoder();
  SbrElementSetup setup{};
  setup.coreRate = 24000, setup.coreFrameLength = 512, setup.channels = 1, setup.lowDelay = true;
  uint32_t elementWords = 0, scratchWords = 0;
  ASSERT_EQ(ops.memorySize(&elementWords, &scratchWords, setup), 0);
  std::vector<uint32_t> memory(elementWords), scratch(scratchWords);
  void* element = &memory;
  const EldTables coreOnly{};
  setup.eldTables = &coreOnly;
  EXPECT_EQ(ops.createElement(&element, setup, memory.data(), scratch.data()), E_FAIL);
  EXPECT_EQ(element, nullptr);
}

}  // namespace
}  // namespace zkaudec::aac::sbr
