/*
 * Divides a frame's spectrum and its bits among the base and enhancement layers. BsacDecMapLayers
 * works out the coefficients, coding bands and scale-factor bands that each layer adds, and
 * estimates the side information they cost. BsacDecLayerStarts then turns those estimates and the
 * stream's layer budgets into bit positions, so it must run second on the same map. Both rely on
 * header.topLayer as the mapping step has limited it.
 */
#include "decoders/aac/bsac/layers.h"

namespace zkaudec::bsac {
namespace {

// How far an enhancement layer raises its top: by sampling rate, with the 12, 12, 8 pattern of each 32
// coefficients at 44.1 and 48 kHz.
int LayerStep(int rate, int top) {
  switch (rate) {
    case 11025:
    case 12000:
    case 16000:
      return 32;
    case 22050:
    case 24000:
    case 32000:
      return 16;
    case 44100:
    case 48000:
      // From 0 the top goes to 12, 24 and 32: at 24, (24 + 8) % 32 is 0, so the step of 8 closes
      // the coding band.
      return (top + 8) % kCodingBand != 0 ? 12 : 8;
    default:
      return 64;
  }
}

int CeilCbands(int top) { return (top + kCodingBand - 1) / kCodingBand; }

// A short window group's base top: its share of base_band, cut to the rate's layer grid.
int ShortBaseTop(int rate, int length, int baseBand) {
  const int top = length * baseBand * 4;
  if (rate == 8000) return top - top % 64;
  if (rate >= 11025 && rate <= 16000) return top - top % 32;
  if (rate >= 22050 && rate <= 32000) return top - top % 16;
  if (rate == 44100 || rate == 48000) {
    const int rest = top % 32;
    // Tops land 0, 8 or 20 past a multiple of 32: two windows with baseBand 3 give 24, cut to 20,
    // while a remainder of 4 is raised to 8. LayerStep leads from 8 to 20 and from 20 to 32.
    return rest > 12 ? top - rest + 20 : rest > 0 ? top - rest + 8 : top;
  }
  return top;
}

// The new-coding-band flags and the scale-factor bands that each layer completes.
void MapBands(const BsacDecFrameHeader& header, BsacDecLayerMap& map, const int16_t* offsets, const int* scale,
              int bandCount) {
  bool isNew[kMaxLayers];
  for (int layer = 0; layer < kMaxLayers; ++layer) {
    // True for the last layer of a run that shares group and coding band count. Layers from count
    // - 1 on are all marked, which ends the search below and keeps layer + 1 inside the arrays.
    isNew[layer] = layer >= map.count - 1 || map.cbands[layer + 1] != map.cbands[layer] ||
                   map.group[layer + 1] != map.group[layer];
  }
  for (int layer = 0; layer < kMaxLayers; ++layer) {
    int j = layer;
    while (!isNew[j]) ++j;
    const int g = map.group[layer];
    int bands = header.maxSfb;
    for (int k = 0; k < bandCount; ++k) {
      // Bands are counted up to the top of the run's last layer, so the layer that opens a run
      // gets all its bands. With band ends 4, 8 and 12 and a top of 10, the count is 3. Short
      // offsets are scaled by the group's window count.
      if (offsets[k + 1] * scale[g] >= map.top[j]) {
        bands = k + 1;
        break;
      }
    }
    map.bands[layer] = std::min(bands, header.maxSfb);
  }
  int lastBands[kWindows] = {};
  for (int layer = 0; layer < kMaxLayers; ++layer) {
    const int g = map.group[layer];
    map.previousBands[layer] = lastBands[g];
    // Within a group the count never falls, so the difference from previousBands cannot be
    // negative.
    map.bands[layer] = std::max(map.bands[layer], lastBands[g]);
    lastBands[g] = map.bands[layer];
  }
}

Result BsacDecLayerMapLong(const BsacDecStreamParams& stream, BsacDecFrameHeader& header, BsacDecLayerMap& map) {
  const int spectralTop = stream.longOffsets[header.maxSfb];
  const int baseTop = std::min(header.baseBand * kCodingBand, spectralTop);
  const int base = CeilCbands(baseTop);
  if (base == 0) return CodecErrBadData;
  // Keeps base plus enhancement layers within 65: a base of 10 leaves at most 55. The header
  // itself is changed, and BsacDecLayerStarts uses the new value.
  header.topLayer = std::min(header.topLayer, kMaxLayers - base);
  map.base = base;
  map.count = base + header.topLayer;
  map.baseTop[0] = baseTop;
  map.groupTop[0] = spectralTop;
  int top = 0;
  // All 65 entries are filled, also those past count, because MapBands reads them all.
  for (int layer = 0; layer < kMaxLayers; ++layer) {
    map.previousTop[layer] = top;
    map.previousCbands[layer] = CeilCbands(top);
    // A base top of 80 gives base layers ending at 32, 64 and 80.
    top = layer < base ? std::min(kCodingBand * (layer + 1), baseTop)
                       : std::min(top + LayerStep(stream.sampleRate, top), spectralTop);
    map.top[layer] = top;
    map.cbands[layer] = CeilCbands(top);
  }
  const int scale[kWindows] = {1};
  MapBands(header, map, stream.longOffsets, scale, stream.numLong);
  return S_OK;
}

Result BsacDecLayerMapShort(const BsacDecStreamParams& stream, BsacDecFrameHeader& header, BsacDecLayerMap& map) {
  int windowGroup[kWindows] = {};
  int current[kWindows] = {};
  int base = 0;
  for (int g = 0, w = 0; g < header.groups; ++g) {
    const int length = header.groupLength[g];
    map.groupStart[g] = w;
    for (int k = 0; k < length; ++k) windowGroup[w + k] = g;
    w += length;
    map.groupTop[g] = stream.shortOffsets[header.maxSfb] * length;
    map.baseTop[g] = std::min(ShortBaseTop(stream.sampleRate, length, header.baseBand), map.groupTop[g]);
    base += CeilCbands(map.baseTop[g]);
  }
  // Small groups can be cut to a base top of 0; only when every group is does the frame fail.
  if (base == 0) return CodecErrBadData;
  header.topLayer = std::min(header.topLayer, kMaxLayers - base);
  map.base = base;
  map.count = base + header.topLayer;
  int layer = 0;
  // Base layers go group by group, each group finishing its own before the next starts.
  for (int g = 0; g < header.groups; ++g) {
    for (int i = 0; i < CeilCbands(map.baseTop[g]); ++i, ++layer) {
      map.group[layer] = g;
      map.previousTop[layer] = current[g];
      current[g] = std::min(kCodingBand * (i + 1), map.baseTop[g]);
      map.top[layer] = current[g];
    }
  }
  for (int e = 0; layer < kMaxLayers; ++layer, ++e) {
    // Enhancement layers take the windows in turn, so with groups of 3 and 5 windows, three of
    // every eight layers raise the first group and five the second.
    const int g = windowGroup[e % kWindows];
    map.group[layer] = g;
    map.previousTop[layer] = current[g];
    current[g] = std::min(current[g] + LayerStep(stream.sampleRate, current[g]), map.groupTop[g]);
    map.top[layer] = current[g];
  }
  for (layer = 0; layer < kMaxLayers; ++layer) {
    map.cbands[layer] = CeilCbands(map.top[layer]);
    map.previousCbands[layer] = CeilCbands(map.previousTop[layer]);
  }
  int scale[kWindows];
  for (int g = 0; g < kWindows; ++g) scale[g] = g < header.groups ? header.groupLength[g] : 1;
  MapBands(header, map, stream.shortOffsets, scale, stream.numShort);
  return S_OK;
}

}  // namespace

Result BsacDecMapLayers(const BsacDecStreamParams& stream, BsacDecFrameHeader& header, BsacDecLayerMap& map) {
  map = {};
  const Result result = header.windowSequence == kEightShort ? BsacDecLayerMapShort(stream, header, map)
                                                             : BsacDecLayerMapLong(stream, header, map);
  if (Failed(result)) return result;
  for (int layer = 0; layer < map.count; ++layer) {
    int bits = 0;
    for (int ch = 0; ch < stream.channels; ++ch) {
      for (int k = map.previousCbands[layer]; k < map.cbands[layer]; ++k)
        bits += k == 0 ? kFirstCbandEstimate : BsacDecCbandSiTypes[header.cbandType[ch]].estimate;
      // Each newly completed scale-factor band is estimated at siLength + 5 bits per channel: two
      // bands with siLength 3 add 16.
      bits += (map.bands[layer] - map.previousBands[layer]) * (header.siLength[ch] + 5);
    }
    map.side[layer] = bits;
  }
  return S_OK;
}

void BsacDecLayerStarts(const BsacDecStreamParams& stream, const BsacDecFrameHeader& header, BsacDecLayerMap& map,
                        int first) {
  const int channels = stream.channels;
  const int frameBits = int(header.frameBits);
  const int count = map.count, base = map.base;
  int* start = map.start;
  const int end = std::max<int>(frameBits, channels * int(stream.layerBudget[header.topLayer]));
  for (int layer = count; layer <= kMaxLayers; ++layer) start[layer] = end;
  // `r` is the latest start that still leaves the layer its estimated side information.
  int r = end - map.side[count - 1];
  for (int layer = count - 1; layer >= base; --layer) {
    // A layer starts where the budget of the layers below it ends, or earlier if the room above is
    // too small.
    start[layer] = std::min<int>(r, channels * int(stream.layerBudget[layer - base]));
    r = start[layer] - map.side[layer - 1];
  }
  for (int layer = base - 1; layer >= 1; --layer) {
    start[layer] = r;
    r -= map.side[layer - 1];
  }
  start[0] = first;
  if (first > r) {
    // Too little room for the base layer: the enhancement layers give up bits, the top one first.
    int shortfall = first - r;
    for (int layer = count - 1; layer >= base && shortfall > 0; --layer) {
      // A layer can give the bits it holds beyond its side information. Moving starts 1 to `layer`
      // together keeps the sizes of the layers between and enlarges layer 0. For a shortfall of
      // 30, a top layer with 20 to spare gives 20 and the next one 10.
      const int give = std::min(shortfall, std::max(0, start[layer + 1] - map.side[layer] - start[layer]));
      for (int j = 1; j <= layer; ++j) start[j] += give;
      shortfall -= give;
    }
  } else if (base > 1) {
    // Spare bits are shared evenly, the odd ones going to the first layers: 11 bits over 4 layers
    // give 3, 3, 3 and 2.
    const int spare = r - first, share = spare / base, odd = spare % base;
    for (int j = 1; j < base; ++j) start[j] = start[j - 1] + map.side[j - 1] + share + (j <= odd ? 1 : 0);
  }
  // Layers that would start past the frame's end become empty. The walk stops at the first start
  // inside the frame, taking the lower ones to be no later.
  for (int layer = kMaxLayers; layer >= 0 && start[layer] > frameBits; --layer) start[layer] = frameBits;
}

}  // namespace zkaudec::bsac
