// A small BSAC stream writer for the tests: a synthetic set of spectral probabilities, an arithmetic encoder
// that mirrors the decoder's registers, and a frame writer that walks the decoder's own layer path with the
// encoder as its source of symbols. The fuzz target opens the decoder with the synthetic set too.
#pragma once

#include "decoders/aac/bsac/bsac.h"
#include "decoders/aac/bsac/config.h"
#include "decoders/aac/bsac/layers.h"
#include "decoders/aac/bsac/spectral_tables.h"
#include "tests/support/bit_writer.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zkaudec::bsac::testing {

// Not the format's numbers: the 16 that are known, then a spread over the range the format's values take.
struct SyntheticTables {
  std::array<int16_t, kSpecProbEntries> probabilities{};
  BsacDecTables record{};
  SyntheticTables() {
    constexpr int16_t kKnown[16] = {14592, 14848, 12032, 15104, 12032, 14080, 11264, 15104,
                                    12288, 13824, 11520, 14592, 12032, 14080, 11264, 10240};
    for (int i = 0; i < kSpecProbEntries; ++i)
      probabilities[i] = i < 16 ? kKnown[i] : int16_t(3840 + (uint32_t(i) * 2654435761u >> 8) % 12289);
    record.spectralProbabilities = probabilities.data();
  }
};

inline const BsacDecTables& Synthetic() {
  static const SyntheticTables tables;
  return tables.record;
}

// Open with the synthetic set in place: the fuzz target's way in.
inline Result SyntheticOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                            uint32_t size) {
  return BsacDecOpenWith(&Synthetic(), handle, defaults, config, data, size);
}

using zkaudec::testing::BitWriter;

// What a frame codes. Coefficients are by absolute position of the decoder's working arrays: the long window's
// position, or for short windows the interleaved position (SetShort places a window's coefficient there).
struct FrameTarget {
  int cbandSi[kMaxChannels][kWindows][kMaxCbands] = {};
  int scf[kMaxChannels][kGroupBands] = {};  // channel 1 of an intensity band: its is_position
  int stereo[kGroupBands] = {};             // the stereo symbol of ms_mask_present 1 or 3
  int noise[kMaxChannels][kGroupBands] = {};
  int noiseSame[kGroupBands] = {};
  int q[kMaxChannels][kMaxFrameLength] = {};
};

// Puts coefficient k of short window w at its interleaved position.
inline void SetShort(FrameTarget& t, const BsacDecFrameHeader& h, int ch, int w, int k, int value) {
  for (int g = 0, w0 = 0; g < h.groups; w0 += h.groupLength[g], ++g) {
    const int n = h.groupLength[g];
    if (w >= w0 + n) continue;
    t.q[ch][w0 * kShortLength + (k / 4) * 4 * n + 4 * (w - w0) + k % 4] = value;
    return;
  }
}

// The encoder: the decoder's registers with the low end of the interval kept as a bit string.
class ArEncoder {
 public:
  ArEncoder(const FrameTarget& target, const BsacDecFrameHeader& header) : t_(target), h_(header) {}

  int Symbol(const BsacDecCumulativeTable& table, BsacDecWhat what) {
    const int i = Choose(what);
    if (i < 0 || i >= table.symbols) std::abort();  // a target that the model cannot code
    Refill();
    const uint32_t r = range_ >> kProbabilityBits;
    const uint32_t low = r * table.bounds[i];
    const uint32_t high = i == 0 ? range_ & kRangeMask : r * table.bounds[i - 1];
    Add(low);
    range_ = high - low;
    pending_ = BsacDecRenormBits(range_);
    return i;
  }

  int Bit(uint32_t probabilityOfZero, BsacDecWhat what) {
    const int bit = Choose(what);
    Refill();
    const uint32_t t = probabilityOfZero * (range_ >> kProbabilityBits);
    if (bit == 0) {
      range_ = t;
    } else {
      Add(t);
      range_ = (range_ & kRangeMask) - t;
    }
    pending_ = BsacDecRenormBits(range_);
    return bit;
  }

  int Cost() const { return pending_; }

  // The code in at most `available` bits (the decoder reads zeros after them); false when it does not fit.
  bool Finish(int available, std::vector<uint8_t>& bits) {
    bits = low_;
    const int excess = int(bits.size()) - available;
    if (excess <= 0) return true;
    if (excess > 30) return false;
    uint64_t tail = 0;
    for (int i = int(bits.size()) - excess; i < int(bits.size()); ++i) tail = tail << 1 | bits[size_t(i)];
    if (tail != 0) {
      const uint64_t up = (uint64_t(1) << excess) - tail;
      if (up >= range_) return false;
      AddTo(bits, up);
    }
    bits.resize(size_t(available));
    return true;
  }

 private:
  int Choose(const BsacDecWhat& w) {
    const int ch = w.channel, e = w.index;
    switch (w.kind) {
      case BsacDecSymbolKind::kCbandSi:
        return t_.cbandSi[ch][e / kMaxCbands][e % kMaxCbands];
      case BsacDecSymbolKind::kStereo:
        return t_.stereo[e];
      case BsacDecSymbolKind::kNoiseFlag:
        return t_.noise[ch][e];
      case BsacDecSymbolKind::kNoiseSame:
        return t_.noiseSame[e];
      case BsacDecSymbolKind::kFirstNoise:
        firstNoise_[ch] = t_.scf[ch][e];
        return firstNoise_[ch];
      case BsacDecSymbolKind::kNoiseEnergy:
        return firstNoise_[ch] - t_.scf[ch][e];
      case BsacDecSymbolKind::kScf:
        return h_.maxScf[ch] - t_.scf[ch][e];
      case BsacDecSymbolKind::kIsPosition: {
        const int p = t_.scf[ch][e];
        return p >= 0 ? 2 * p : -2 * p - 1;
      }
      case BsacDecSymbolKind::kBit:
        return (std::abs(t_.q[ch][e]) >> (w.plane - 1)) & 1;
      default:
        return t_.q[ch][e] < 0 ? 1 : 0;
    }
  }

  void Refill() {
    if (pending_ > 0) {
      low_.insert(low_.end(), size_t(pending_), 0);
      range_ <<= pending_;
    }
  }
  static void AddTo(std::vector<uint8_t>& bits, uint64_t value) {
    for (size_t i = bits.size(); i-- > 0 && value != 0;) {
      const uint64_t sum = bits[i] + (value & 1);
      bits[i] = uint8_t(sum & 1);
      value = (value >> 1) + (sum >> 1);
    }
  }
  void Add(uint64_t value) { AddTo(low_, value); }

  const FrameTarget& t_;
  const BsacDecFrameHeader& h_;
  std::vector<uint8_t> low_;
  int pending_ = 30;
  uint32_t range_ = 1;
  int firstNoise_[kMaxChannels] = {};
};

// The smallest cband_si of each coding band whose planes hold its largest magnitude.
inline void ChooseCbands(FrameTarget& t, const BsacDecStreamParams& stream, const BsacDecFrameHeader& h) {
  for (int ch = 0; ch < stream.channels; ++ch) {
    for (int g = 0, w0 = 0; g < h.groups; w0 += h.groupLength[g], ++g) {
      const int origin = h.windowSequence == kEightShort ? w0 * kShortLength : 0;
      for (int k = 0; k < kMaxCbands; ++k) {
        int largest = 0;
        for (int i = 0; i < kCodingBand && origin + k * kCodingBand + i < kMaxFrameLength; ++i)
          largest = std::max(largest, std::abs(t.q[ch][origin + k * kCodingBand + i]));
        int planes = 0;
        while ((1 << planes) <= largest) ++planes;
        int m = 0;
        while (PlanesOf(m) < planes) ++m;
        t.cbandSi[ch][g][k] = m;
      }
    }
  }
}

// How the general header of a frame is written: everything that BsacDecFrameHeader holds, with the grouping bits.
struct FrameSpec {
  BsacDecFrameHeader header;
  uint32_t grouping = 0;  // seven bits, first window first
  FrameTarget target;
  int frameBytes = 0;  // 0: the smallest length that codes every target value
};

inline void GroupsOf(BsacDecFrameHeader& h, uint32_t grouping) {
  h.groups = 1;
  h.groupLength[0] = 1;
  if (h.windowSequence != kEightShort) return;
  for (int bit = 6; bit >= 0; --bit) {
    if ((grouping >> bit & 1) != 0) {
      ++h.groupLength[h.groups - 1];
    } else {
      h.groupLength[h.groups++] = 1;
    }
  }
}

inline void WriteHeader(BitWriter& w, const BsacDecStreamParams& stream, const FrameSpec& spec) {
  const BsacDecFrameHeader& h = spec.header;
  w.Put(0, 11);  // frame_length, set at the end
  w.Put(0, 4);
  w.Put(0, 1);
  w.Put(uint32_t(h.topLayer), 6);
  w.Put(uint32_t(h.lowestBasePlane - 1), 2);
  for (int ch = 0; ch < stream.channels; ++ch) w.Put(uint32_t(h.maxScf[ch]), 8);
  w.Put(uint32_t(h.baseBand), 5);
  for (int ch = 0; ch < stream.channels; ++ch) {
    w.Put(uint32_t(h.cbandType[ch]), 5);
    w.Put(uint32_t(h.baseScfModel[ch]), 3);
    w.Put(uint32_t(h.enhScfModel[ch]), 3);
    w.Put(uint32_t(h.siLength[ch]), 4);
  }
  w.Put(0, 1);
  w.Put(h.windowSequence, 2);
  w.Put(h.windowShape, 1);
  if (h.windowSequence == kEightShort) {
    w.Put(uint32_t(h.maxSfb), 4);
    w.Put(spec.grouping, 7);
  } else {
    w.Put(uint32_t(h.maxSfb), 6);
  }
  w.Put(h.pnsPresent, 1);
  if (h.pnsPresent) w.Put(uint32_t(h.pnsStart), 6);
  if (stream.channels == 2) w.Put(uint32_t(h.msMaskPresent), 2);
  const bool eightShort = h.windowSequence == kEightShort;
  for (int ch = 0; ch < stream.channels; ++ch) {
    w.Put(h.tnsPresent[ch], 1);
    if (h.tnsPresent[ch]) {
      const BsacDecTnsData& tns = h.tns[ch];
      for (int win = 0; win < (eightShort ? kWindows : 1); ++win) {
        const BsacDecTnsWindowData& window = tns.window[win];
        w.Put(window.filters, eightShort ? 1 : 2);
        if (window.filters == 0) continue;
        w.Put(uint32_t(window.width - 3), 1);
        for (int f = 0; f < window.filters; ++f) {
          const BsacDecTnsFilterData& filter = window.filter[f];
          w.Put(uint32_t(filter.top - filter.bottom), eightShort ? 4 : 6);
          w.Put(uint32_t(filter.order), eightShort ? 3 : 5);
          if (filter.order == 0) continue;
          w.Put(filter.direction, 1);
          w.Put(filter.compress, 1);
          const int bits = window.width - filter.compress;
          for (int k = 0; k < filter.order; ++k) w.Put(uint32_t(filter.coefficients[k]) & ((1u << bits) - 1), bits);
        }
      }
    }
    w.Put(0, 1);  // ltp_data_present
  }
}

// Where the layered data of a frame begin: the general header, byte-aligned.
inline int LayersStart(const BsacDecStreamParams& stream, const FrameSpec& spec) {
  BitWriter w;
  WriteHeader(w, stream, spec);
  w.Align();
  return int(w.used);
}

// Walks `layers` layers (all when negative) of a frame of `frameBytes` with the encoder; the spectra receive
// what a decoder of those layers holds. Returns the code, or an empty vector when it does not fit.
inline bool EncodeLayers(const BsacDecStreamParams& stream, const FrameSpec& spec, int frameBytes, int first,
                         int layers, BsacDecSpectra& spectra, BsacDecBandInfo& info, std::vector<uint8_t>& code) {
  BsacDecFrameHeader h = spec.header;
  GroupsOf(h, spec.grouping);
  h.frameBits = uint32_t(frameBytes) * 8;
  BsacDecLayerMap map;
  if (BsacDecMapLayers(stream, h, map) != S_OK) std::abort();
  BsacDecLayerStarts(stream, h, map, first);
  ArEncoder encoder(spec.target, h);
  spectra = {};
  info = {};
  BsacDecLayerWalk<ArEncoder> walk(stream, h, info, spectra, map, Synthetic().spectralProbabilities, encoder);
  if (walk.Run(layers < 0 ? map.count : BsacDecLayersToDecode(h, map, layers)) != S_OK) std::abort();
  return encoder.Finish(int(h.frameBits) - first, code);
}

// Whether a walk reached every target value.
inline bool Complete(const BsacDecStreamParams& stream, const FrameTarget& target, const BsacDecSpectra& spectra) {
  for (int ch = 0; ch < stream.channels; ++ch)
    for (int i = 0; i < kMaxFrameLength; ++i)
      if (spectra.spectrum[ch][i] != target.q[ch][i]) return false;
  return true;
}

// One access unit of spec.frameBytes, or with frameBytes 0 of the smallest multiple of 8 bytes that codes every
// target value.
inline std::vector<uint8_t> WriteFrame(const BsacDecStreamParams& stream, const FrameSpec& spec) {
  auto spectra = std::make_unique<BsacDecSpectra>();
  auto info = std::make_unique<BsacDecBandInfo>();
  const bool whole = spec.frameBytes == 0;
  for (int bytes = whole ? 64 : spec.frameBytes; bytes < 2048; bytes += whole ? 8 : 1) {
    BitWriter w;
    WriteHeader(w, stream, spec);
    w.Align();
    const int first = LayersStart(stream, spec);
    std::vector<uint8_t> code;
    if (!EncodeLayers(stream, spec, bytes, first, -1, *spectra, *info, code)) continue;
    if (whole && !Complete(stream, spec.target, *spectra)) continue;
    for (uint8_t bit : code) w.Put(bit, 1);
    std::vector<uint8_t> out = w.bytes;
    out.resize(size_t(bytes), 0);
    out[0] = uint8_t(bytes >> 3);
    out[1] = uint8_t((out[1] & 0x1F) | (bytes & 7) << 5);
    return out;
  }
  std::abort();
}

// A frame spec of plausible general header values.
inline std::unique_ptr<FrameSpec> BaseSpec(const BsacDecStreamParams& stream, uint8_t sequence, int maxSfb,
                                           int baseBand, int topLayer) {
  auto spec = std::make_unique<FrameSpec>();
  BsacDecFrameHeader& h = spec->header;
  h.windowSequence = sequence;
  h.maxSfb = maxSfb;
  h.baseBand = baseBand;
  h.topLayer = topLayer;
  h.lowestBasePlane = 1;
  for (int ch = 0; ch < stream.channels; ++ch) {
    h.maxScf[ch] = 120;
    h.cbandType[ch] = 31;  // any cband_si up to 22
    h.baseScfModel[ch] = h.enhScfModel[ch] = 7;
    h.siLength[ch] = 4;
  }
  return spec;
}

inline BsacDecStreamParams Stream(int channels, int rate, int frameLength = 1024) {
  BsacDecStreamParams params;
  if (BsacDecSetStreamParams({channels, rate, frameLength}, params) != S_OK) std::abort();
  return params;
}

// Four frames of a stream, one of each window sequence, with noise substitution, each stereo mode, TNS and
// grouped short windows; the layers cut their spectra short.
inline std::vector<std::vector<uint8_t>> VarietyFrames(const BsacDecStreamParams& stream) {
  std::vector<std::vector<uint8_t>> frames;
  const uint8_t sequences[] = {kOnlyLong, kEightShort, kLongStart, kLongStop};
  for (int f = 0; f < 4; ++f) {
    const bool eightShort = sequences[f] == kEightShort;
    auto spec = BaseSpec(stream, sequences[f], eightShort ? stream.numShort : 30, 6, 63);
    BsacDecFrameHeader& h = spec->header;
    h.pnsPresent = f == 0;
    h.pnsStart = 20;
    h.msMaskPresent = stream.channels == 2 ? f : 0;
    h.tnsPresent[0] = f == 2;
    h.tns[0].window[0] = {1, 4, {{30, 10, 3, 0, 0, {2, -1, 1}}}};
    spec->grouping = eightShort ? 0x35 : 0;
    GroupsOf(h, spec->grouping);
    for (int ch = 0; ch < stream.channels; ++ch) {
      for (int i = 0; i < 200; ++i) spec->target.q[ch][i * 3 % 256] = (i * 37 % 15) - 7;
      for (int e = 0; e < kGroupBands; ++e) {
        const bool noise = h.pnsPresent && e >= h.pnsStart && e % 3 == 0;
        spec->target.noise[ch][e] = noise ? 1 : 0;
        spec->target.scf[ch][e] = noise ? 115 : 110 + e % 9;
      }
    }
    ChooseCbands(spec->target, stream, h);
    spec->frameBytes = 256;  // what fits: the layers cut the spectrum short
    frames.push_back(WriteFrame(stream, *spec));
  }
  return frames;
}

}  // namespace zkaudec::bsac::testing
