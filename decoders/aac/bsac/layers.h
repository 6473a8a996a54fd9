// The layered part of a frame: the layer geometry and bit budgets, and the walk over the layers that takes, in
// the format's order, every coding-band model, scale factor, stereo and noise flag and spectral bit from a
// source of symbols. In the decoder the source is the arithmetic decoder (BsacDecArState); a writer of streams can
// walk the same path with an encoder as its source, so that both sides agree by construction.
#pragma once

#include "common/codec.h"
#include "decoders/aac/bsac/frame.h"
#include "decoders/aac/bsac/spectral_tables.h"
#include "decoders/aac/bsac/tables/models.h"

#include <algorithm>
#include <cstdint>

namespace zkaudec::bsac {

// ---- The arithmetic decoder ----------------------------------------------------------------------------------

constexpr uint32_t kHalfProbability = 8192;
constexpr int kProbabilityBits = 14;
constexpr uint32_t kRangeMask = ~((1u << kProbabilityBits) - 1);

// Bits to read before the next symbol so that the range is 2^29 or more again.
inline int BsacDecRenormBits(uint32_t range) {
  if (range >= (1u << 29)) return 0;
  if (range == 0) return 30;
  return 29 - (31 - __builtin_clz(range));
}

// What a symbol stands for. The decoder ignores it; a writer uses it to choose the symbol to code.
enum class BsacDecSymbolKind : uint8_t {
  kCbandSi,
  kStereo,
  kNoiseFlag,
  kNoiseSame,
  kFirstNoise,
  kNoiseEnergy,
  kScf,
  kIsPosition,
  kBit,
  kSign
};
struct BsacDecWhat {
  BsacDecSymbolKind kind;
  uint8_t channel = 0;
  int16_t index = 0;  // band entry, coefficient, or group x 32 + coding band
  int16_t plane = 0;  // of a spectral bit
};

// The decoder's registers: the bits to read before the next symbol (after a decode: the symbol's cost in
// bits), the value and the range. The first symbol reads 30 bits.
class BsacDecArState {
 public:
  explicit BsacDecArState(BsacDecFrameReader& reader) : reader_(reader) {}

  int Symbol(const BsacDecCumulativeTable& table, BsacDecWhat) {
    Refill();
    const uint32_t r = range_ >> kProbabilityBits;
    const uint32_t v = value_ / r;
    int i = 0;
    while (i < table.symbols - 1 && table.bounds[i] > v) ++i;
    const uint32_t low = r * table.bounds[i];
    const uint32_t high = i == 0 ? range_ & kRangeMask : r * table.bounds[i - 1];
    range_ = high - low;
    value_ -= low;
    pending_ = BsacDecRenormBits(range_);
    return i;
  }

  int Bit(uint32_t probabilityOfZero, BsacDecWhat) {
    Refill();
    const uint32_t t = probabilityOfZero * (range_ >> kProbabilityBits);
    int bit = 0;
    if (value_ < t) {
      range_ = t;
    } else {
      bit = 1;
      range_ = (range_ & kRangeMask) - t;
      value_ -= t;
    }
    pending_ = BsacDecRenormBits(range_);
    return bit;
  }

  int Cost() const { return pending_; }

 private:
  void Refill() {
    if (pending_ > 0) {
      value_ = (value_ << pending_) | reader_.Read(pending_);
      range_ <<= pending_;
    }
  }

  BsacDecFrameReader& reader_;
  int pending_ = 30;
  uint32_t value_ = 0;
  uint32_t range_ = 1;
};

// ---- Geometry and budgets ------------------------------------------------------------------------------------

// The layers of a frame. Positions (tops) count coefficients: for short windows within the layer's window
// group, in interleaved order.
struct BsacDecLayerMap {
  int base = 0;   // base sublayers S
  int count = 0;  // S + top_layer
  int group[kMaxLayers] = {};
  int top[kMaxLayers] = {}, previousTop[kMaxLayers] = {};
  int cbands[kMaxLayers] = {}, previousCbands[kMaxLayers] = {};
  int bands[kMaxLayers] = {}, previousBands[kMaxLayers] = {};
  int baseTop[kWindows] = {};      // of each group
  int groupTop[kWindows] = {};     // the spectral top of each group
  int groupStart[kWindows] = {};   // first window of each group
  int side[kMaxLayers] = {};       // estimated side-information bits, all channels
  int start[kMaxLayers + 1] = {};  // bit positions from the start of the frame; start[count..65] the end
};

// The layer geometry of the frame's window kind; top_layer may be lowered to fit 65 layers. CodecErrBadData
// when there is no base sublayer.
Result BsacDecMapLayers(const BsacDecStreamParams& stream, BsacDecFrameHeader& header, BsacDecLayerMap& map);
// The layer starts, the layered data beginning at bit `first` of the frame.
void BsacDecLayerStarts(const BsacDecStreamParams& stream, const BsacDecFrameHeader& header, BsacDecLayerMap& map,
                        int first);
// Layers decoded: the base sublayers and at most `limit` enhancement layers.
inline int BsacDecLayersToDecode(const BsacDecFrameHeader& header, const BsacDecLayerMap& map, int limit) {
  return map.base + std::min(limit, header.topLayer);
}

// ---- The walk ------------------------------------------------------------------------------------------------

struct BsacDecPlaneRange {
  int begin, end;  // absolute coefficient positions
  int group;
  int origin;  // first position of the group
};

template <class Source>
class BsacDecLayerWalk {
 public:
  BsacDecLayerWalk(const BsacDecStreamParams& stream, const BsacDecFrameHeader& header, BsacDecBandInfo& info,
                   BsacDecSpectra& spectra, const BsacDecLayerMap& map, const int16_t* probabilities, Source& source)
      : stream_(stream),
        h_(header),
        info_(info),
        s_(spectra),
        map_(map),
        probabilities_(probabilities),
        source_(source),
        shortWindows_(header.windowSequence == kEightShort) {}

  // Decodes layers 0 to `layers` - 1. CodecErrBadData when the spectral data reach a situation that no stream
  // can code.
  Result Run(int layers) {
    int carry = 0;
    for (int layer = 0; layer < layers; ++layer) {
      const int allowance = carry + map_.start[layer + 1] - map_.start[layer];
      const int g = map_.group[layer];
      const BsacDecPlaneRange fresh = Range(g, map_.previousTop[layer], map_.top[layer]);
      if (shortWindows_ && allowance < 1) {
        SetPlanes(fresh);
        carry = allowance;
        continue;
      }
      const int used = CbandSi(layer, fresh) + SideInfo(layer);
      int rest = allowance - used;
      const bool base = layer < map_.base;
      const int lowest = base ? h_.lowestBasePlane : 1;
      int spent = 0;
      if (!shortWindows_) {
        const int limit = base ? map_.baseTop[0] : map_.top[layer];
        const int highest = HighestPlane({0, limit, 0, 0}, true);
        if (Failed(Planes(&fresh, 1, highest, lowest, rest, spent))) return CodecErrBadData;
        carry = rest - spent;
        if (carry > 0) {
          const BsacDecPlaneRange all = {0, limit, 0, 0};
          if (Failed(Planes(&all, 1, highest, lowest, carry, spent))) return CodecErrBadData;
          carry -= spent;
        }
        continue;
      }
      if (Failed(Planes(&fresh, 1, HighestPlane(fresh, false), lowest, rest, spent))) return CodecErrBadData;
      carry = rest - spent;
      if (carry > 0) {
        BsacDecPlaneRange all[kWindows];
        int highest = 0;
        for (int k = 0; k < h_.groups; ++k) {
          all[k] = Range(k, 0, groupTop_[k]);
          highest = std::max(highest, HighestPlane(all[k], false));
        }
        if (Failed(Planes(all, h_.groups, highest, 1, carry, spent))) return CodecErrBadData;
        carry -= spent;
      }
    }
    return S_OK;
  }

 private:
  BsacDecPlaneRange Range(int g, int begin, int end) {
    const int origin = shortWindows_ ? map_.groupStart[g] * kShortLength : 0;
    if (shortWindows_ && end > groupTop_[g]) groupTop_[g] = end;
    return {origin + begin, origin + end, g, origin};
  }

  int Cband(const BsacDecPlaneRange& range, int ch, int i) const {
    return s_.cbandSi[ch][range.group][(i - range.origin) / kCodingBand];
  }

  void SetPlanes(const BsacDecPlaneRange& range) {
    for (int ch = 0; ch < stream_.channels; ++ch)
      for (int i = range.begin; i < range.end; ++i) s_.remaining[ch][i] = uint8_t(PlanesOf(Cband(range, ch, i)));
  }

  int HighestPlane(const BsacDecPlaneRange& range, bool lastOfFour) const {
    int highest = 0;
    for (int ch = 0; ch < stream_.channels; ++ch)
      for (int i = range.begin + (lastOfFour ? 3 : 0); i < range.end; i += lastOfFour ? 4 : 1)
        highest = std::max<int>(highest, s_.remaining[ch][i]);
    return highest;
  }

  int Take(int symbol, int& bits) {
    bits += source_.Cost();
    return symbol;
  }

  // The coding-band models of the layer's new coding bands, then the planes of its new coefficients.
  int CbandSi(int layer, const BsacDecPlaneRange& fresh) {
    int bits = 0;
    const int g = map_.group[layer];
    for (int ch = 0; ch < stream_.channels; ++ch) {
      const BsacDecCbandSiType& type = BsacDecCbandSiTypes[h_.cbandType[ch]];
      for (int k = map_.previousCbands[layer]; k < map_.cbands[layer]; ++k) {
        const bool first = k == 0;
        const BsacDecWhat what{BsacDecSymbolKind::kCbandSi, uint8_t(ch), int16_t(g * kMaxCbands + k)};
        const int m = Take(source_.Symbol(BsacDecCbandModels[first ? kFirstCbandModel : type.model], what), bits);
        s_.cbandSi[ch][g][k] = uint8_t(std::min<int>(m, first ? type.firstLargest : type.largest));
      }
    }
    SetPlanes(fresh);
    return bits;
  }

  // Scale factors, stereo and noise flags of the layer's new bands, band by band, channel 0 first.
  int SideInfo(int layer) {
    int bits = 0;
    const int g = map_.group[layer];
    const bool base = layer < map_.base;
    for (int band = map_.previousBands[layer]; band < map_.bands[layer]; ++band) {
      const int e = g * h_.maxSfb + band;
      const int16_t index = int16_t(e);
      const bool noiseHere = h_.pnsPresent && band >= h_.pnsStart;
      if (stream_.channels == 2) {
        if (h_.msMaskPresent == 1 || h_.msMaskPresent == 3) {
          const BsacDecCumulativeTable& model = h_.msMaskPresent == 1 ? kMsModel : kStereoModel;
          const int info = Take(source_.Symbol(model, {BsacDecSymbolKind::kStereo, 0, index}), bits);
          info_.msUsed[e] = info == 1;
          info_.intensity[e] = uint8_t(info >= 2 ? info - 1 : 0);
        } else if (h_.msMaskPresent == 0) {
          info_.msUsed[e] = 0;
          info_.intensity[e] = 0;
        }
        if (h_.msMaskPresent != 2 && noiseHere) {
          for (int ch = 0; ch < 2; ++ch)
            info_.noise[ch][e] = uint8_t(
                Take(source_.Symbol(kNoiseFlagModel, {BsacDecSymbolKind::kNoiseFlag, uint8_t(ch), index}), bits));
          if (h_.msMaskPresent == 3 && info_.intensity[e] == 2 && info_.noise[0][e] && info_.noise[1][e])
            info_.noiseSame[e] =
                Take(source_.Symbol(kNoiseSameModel, {BsacDecSymbolKind::kNoiseSame, 0, index}), bits) != 0;
        }
      } else if (noiseHere) {
        info_.noise[0][e] =
            uint8_t(Take(source_.Symbol(kNoiseFlagModel, {BsacDecSymbolKind::kNoiseFlag, 0, index}), bits));
      }
      for (int ch = 0; ch < stream_.channels; ++ch) {
        const int modelIndex = base ? h_.baseScfModel[ch] : h_.enhScfModel[ch];
        const BsacDecCumulativeTable& model = BsacDecScfModels[modelIndex];
        const uint8_t c = uint8_t(ch);
        if (info_.noise[ch][e]) {
          if (firstNoise_[ch]) {
            firstNoise_[ch] = false;
            noiseEnergy_[ch] = Take(source_.Symbol(kFirstNoiseModel, {BsacDecSymbolKind::kFirstNoise, c, index}), bits);
          }
          info_.scf[ch][e] =
              noiseEnergy_[ch] - Take(source_.Symbol(model, {BsacDecSymbolKind::kNoiseEnergy, c, index}), bits);
        } else if (ch == 1 && info_.intensity[e] != 0) {
          int position = 0;
          if (modelIndex != 0) {
            const int s = Take(source_.Symbol(model, {BsacDecSymbolKind::kIsPosition, c, index}), bits);
            position = (s & 1) != 0 ? -(s + 1) / 2 : s / 2;
          }
          info_.scf[ch][e] = position;
        } else {
          const int delta =
              modelIndex == 0 ? 0 : Take(source_.Symbol(model, {BsacDecSymbolKind::kScf, c, index}), bits);
          info_.scf[ch][e] = h_.maxScf[ch] - delta;
        }
      }
    }
    return bits;
  }

  // One pass over the bit planes `highest` down to `lowest` of the ranges, with an allowance of `allowance`
  // bits; `spent` receives the bits it took.
  Result Planes(const BsacDecPlaneRange* ranges, int count, int highest, int lowest, int allowance, int& spent) {
    int d = allowance;
    spent = 0;
    for (int a = highest; a >= lowest; --a) {
      if (d < 1) break;
      for (int r = 0; r < count; ++r) {
        const BsacDecPlaneRange& range = ranges[r];
        for (int i = range.begin; i < range.end; ++i) {
          for (int ch = 0; ch < stream_.channels; ++ch) {
            if (s_.remaining[ch][i] < a) continue;
            const Result result = Visit(range, ch, i, a, d);
            if (result != S_OK) {
              spent = allowance - d;
              return result == kPassEnds ? S_OK : result;
            }
          }
        }
      }
    }
    spent = allowance - d;
    return S_OK;
  }

  static constexpr Result kPassEnds = 1;

  int Probability(int index) const { return probabilities_[std::min(index, kSpecProbEntries - 1)]; }

  // One coefficient at plane a: its significance or refinement bit, and its sign after its first 1 bit.
  Result Visit(const BsacDecPlaneRange& range, int ch, int i, int a, int& d) {
    const int quad = i / 4, position = i % 4;
    int32_t& value = s_.spectrum[ch][i];
    int32_t& sliced = s_.sliced[ch][i];
    const bool signOnly = sliced != 0 && !s_.signDone[ch][i];
    // A visit that only takes the sign that an earlier pass could not afford completes that pass's plane: the
    // quad's pattern of that plane is still being gathered.
    if (position == 0 && !signOnly) {
      s_.quadSeen[ch][quad] = int16_t(s_.quadSeen[ch][quad] | s_.quadNow[ch][quad]);
      s_.quadNow[ch][quad] = 0;
    }
    const int m = Cband(range, ch, i);
    if (m < 1 || m > 22) return CodecErrBadData;
    const int16_t* offsets = BsacDecSpecOffsets[m - 1];
    const int pos = PlanesOf(m) - a;
    int bit = -1;
    if (!signOnly) {
      const BsacDecWhat what{BsacDecSymbolKind::kBit, uint8_t(ch), int16_t(i), int16_t(a)};
      const int32_t weight = int32_t(1) << (a - 1);
      if (sliced == 0) {
        const int seen = s_.quadSeen[ch][quad], now = s_.quadNow[ch][quad];
        const int offset = offsets[std::min(pos, 3)];
        if (seen > 15 || now > 7 || offset < 0) return CodecErrBadData;
        const int context = BsacDecSpecContext[(seen * 4 + position) * 8 + now];
        if (context < 0) return CodecErrBadData;
        bit = source_.Bit(uint32_t(Probability(offset + context)), what);
        if (bit != 0) value = weight;
      } else {
        const int offset = offsets[std::min(pos, 4) + 3];
        if (offset < 0) return CodecErrBadData;
        bit = source_.Bit(uint32_t(Probability(offset + std::min(sliced, 16) - 1)), what);
        if (bit != 0) value += value < 0 ? -weight : weight;
      }
    }
    if (bit >= 0) {
      d -= source_.Cost();
      s_.quadNow[ch][quad] = int16_t(s_.quadNow[ch][quad] << 1 | bit);
      sliced = sliced << 1 | bit;
    }
    if (sliced != 0 && !s_.signDone[ch][i]) {
      if (d < 1) return kPassEnds;
      if (source_.Bit(kHalfProbability, {BsacDecSymbolKind::kSign, uint8_t(ch), int16_t(i)}) != 0) value = -value;
      d -= source_.Cost();
      s_.signDone[ch][i] = 1;
    }
    --s_.remaining[ch][i];
    return d < 1 ? kPassEnds : S_OK;
  }

  const BsacDecStreamParams& stream_;
  const BsacDecFrameHeader& h_;
  BsacDecBandInfo& info_;
  BsacDecSpectra& s_;
  const BsacDecLayerMap& map_;
  const int16_t* probabilities_;
  Source& source_;
  const bool shortWindows_;
  int groupTop_[kWindows] = {};
  bool firstNoise_[kMaxChannels] = {true, true};
  int noiseEnergy_[kMaxChannels] = {};
};

}  // namespace zkaudec::bsac
