// The fixed part of a frame: frame_length, the BSAC header, the general header and the TNS data.
#include "decoders/aac/bsac/syntax.h"

#include "common/invariant.h"
#include "decoders/aac/bsac/layers.h"

#include <cstring>

namespace zkaudec::bsac {
namespace {

// Turns the bytes of one frame into quantised spectra and then runs the spectral tools on them.
// BsacDecParseFrame chains the two halves: BsacDecDecodeQuantised reads the length, confines the
// reader to the frame, parses the header and walks the layers, and BsacDecApplyTools works on what
// that leaves. All of it passes through BsacDecFrame, so the order is fixed: the header's band
// limits, grouping and flags steer both the layer walk and the tools. The first failing Result
// ends the frame.
constexpr int kLengthBits = 11;
constexpr int kMinFrameBytes = 2;  // the length field itself
constexpr int kMaxOverrun = 32;    // bits past the frame that read as zeros

// Filters come from the highest band down, each starting where the one before ended: from top 40,
// lengths 10 and 12 give 40 to 30, then 30 to 18.
void BsacDecParseTns(BsacDecFrameReader& r, const BsacDecStreamParams& stream, bool eightShort, BsacDecTnsData& tns) {
  tns.windows = eightShort ? kWindows : 1;
  for (int w = 0; w < tns.windows; ++w) {
    BsacDecTnsWindowData& window = tns.window[w];
    window.filters = uint8_t(r.Read(eightShort ? 1 : 2));
    if (window.filters == 0) continue;
    window.width = uint8_t(3 + r.Read(1));
    int top = eightShort ? stream.numShort : stream.numLong;
    for (int f = 0; f < window.filters; ++f) {
      BsacDecTnsFilterData& filter = window.filter[f];
      filter.top = int8_t(top);
      const int length = int(r.Read(eightShort ? 4 : 6));
      filter.bottom = int8_t(top - length);
      top = filter.bottom;
      filter.order = int8_t(r.Read(eightShort ? 3 : 5));
      // With order 0 no direction, compression or coefficient bits follow, so reading them would
      // put later fields out of step. The filter's bands are used up all the same, as top has
      // already moved.
      if (filter.order == 0) continue;
      filter.direction = uint8_t(r.Read(1));
      filter.compress = uint8_t(r.Read(1));
      const int bits = window.width - filter.compress;
      Invariant(bits >= 2 && bits <= 4);  // a width of 3 or 4, less a bit of compression
      for (int k = 0; k < filter.order; ++k) {
        const int32_t code = int32_t(r.Read(bits));
        // Sign extension from `bits` bits: at 3 bits, code 5 becomes 5 - 8 = -3 and code 3 stays
        // 3.
        filter.coefficients[k] = int16_t(code >= (1 << (bits - 1)) ? code - (1 << bits) : code);
      }
    }
  }
}

// The header is not cleared between frames: pnsStart and tns[ch] are written only when their flags
// are set, so test the flag before using them.
Result BsacDecParseHeader(BsacDecFrame& state) {
  BsacDecFrameReader& r = state.reader;
  BsacDecFrameHeader& h = state.header;
  const BsacDecStreamParams& stream = state.stream;
  const int channels = stream.channels;
  r.Read(4);                                       // header_length
  if (r.Read(1) != 0) return CodecErrUnsupported;  // segmented arithmetic coding
  h.topLayer = int(r.Read(6));
  h.lowestBasePlane = int(r.Read(2)) + 1;
  for (int ch = 0; ch < channels; ++ch) h.maxScf[ch] = int(r.Read(8));
  h.baseBand = int(r.Read(5));
  for (int ch = 0; ch < channels; ++ch) {
    h.cbandType[ch] = int(r.Read(5));
    h.baseScfModel[ch] = int(r.Read(3));
    h.enhScfModel[ch] = int(r.Read(3));
    h.siLength[ch] = int(r.Read(4));
  }
  r.Read(1);  // reserved_bit
  h.windowSequence = uint8_t(r.Read(2));
  h.windowShape = uint8_t(r.Read(1));
  const bool eightShort = h.windowSequence == kEightShort;
  h.groups = 1;
  h.groupLength[0] = 1;
  if (eightShort) {
    h.maxSfb = int(r.Read(4));
    if (h.maxSfb > stream.numShort) return CodecErrBadData;
    const uint32_t grouping = r.Read(7);
    // The highest bit speaks for window 1: a 1 joins the window to the current group, a 0 opens a
    // new one. 1011000 gives groups of 2, 3, 1, 1 and 1; the lengths add up to 8 for any value.
    for (int bit = 6; bit >= 0; --bit) {
      if ((grouping >> bit & 1) != 0) {
        ++h.groupLength[h.groups - 1];
      } else {
        h.groupLength[h.groups++] = 1;
      }
    }
  } else {
    h.maxSfb = int(r.Read(6));
    if (h.maxSfb > stream.numLong) return CodecErrBadData;
  }
  h.pnsPresent = r.Read(1) != 0;
  if (h.pnsPresent) h.pnsStart = int(r.Read(6));
  // Mono frames carry no such field, so these resets keep a stereo frame's flags from switching on
  // tools here.
  h.msMaskPresent = 0;
  h.msAll = false;
  h.intensityPresent = false;
  if (channels == 2) {
    h.msMaskPresent = int(r.Read(2));
    h.msAll = h.msMaskPresent == 2;
    h.intensityPresent = h.msMaskPresent == 3;
  }
  for (int ch = 0; ch < channels; ++ch) {
    h.tnsPresent[ch] = r.Read(1) != 0;
    if (h.tnsPresent[ch]) BsacDecParseTns(r, stream, eightShort, h.tns[ch]);
    if (r.Read(1) != 0) return CodecErrUnsupported;  // long-term prediction data
  }
  return S_OK;
}

// The layered data into the quantised spectra (short windows: then into the frame's eight windows).
Result BsacDecLayers(BsacDecFrame& state, const BsacDecTables& tables) {
  BsacDecFrameHeader& h = state.header;
  BsacDecLayerMap map;
  if (Result result = BsacDecMapLayers(state.stream, h, map); Failed(result)) return result;
  // The layers start on a byte boundary. Aligning comes before Used() so that the padding counts
  // towards the first layer's start, and before the arithmetic decoder takes over the reader.
  state.reader.ByteAlign();
  BsacDecLayerStarts(state.stream, h, map, int(state.reader.Used()));
  BsacDecArState decoder(state.reader);
  BsacDecLayerWalk<BsacDecArState> walk(state.stream, h, state.info, state.spectra, map, tables.spectralProbabilities,
                                        decoder);
  if (Result result = walk.Run(BsacDecLayersToDecode(h, map, state.layerLimit)); Failed(result)) return result;
  if (h.windowSequence != kEightShort) return S_OK;
  BsacDecSpectra& s = state.spectra;
  for (int ch = 0; ch < state.stream.channels; ++ch) {
    for (int g = 0; g < h.groups; ++g) {
      const int n = h.groupLength[g], origin = map.groupStart[g] * kShortLength;
      for (int j = 0; j < n * kShortLength; ++j) {
        // A group's windows are interleaved in runs of four values. With n = 3, j = 17 lies in run
        // 4, so w = 4 % 3 = 1 and k = 1 * 4 + 1 = 5.
        const int w = (j / 4) % n, k = (j / (4 * n)) * 4 + j % 4;
        s.shortSpectra[ch][map.groupStart[g] + w][k] = s.spectrum[ch][origin + j];
      }
    }
  }
  return S_OK;
}

}  // namespace

Result BsacDecDecodeQuantised(BsacDecFrame& state, const BsacDecTables& tables, const uint8_t* data, uint32_t size,
                              uint32_t& frameBytes) {
  std::memset(&state.info, 0, sizeof state.info);
  std::memset(&state.spectra, 0, sizeof state.spectra);
  frameBytes = 0;
  if (size < uint32_t(kMinFrameBytes)) return CodecErrNeedInput;
  BsacDecFrameReader& r = state.reader;
  aac::AacDecReaderInit(r.bits, data, size);
  // Only the length field may be read until its value sets the real budget.
  r.budget = kLengthBits;
  const uint32_t length = r.Read(kLengthBits);
  // Set before the checks, so that a caller told CodecErrNeedInput learns how many bytes the frame
  // takes.
  frameBytes = length;
  if (length > size) return CodecErrNeedInput;
  if (length < uint32_t(kMinFrameBytes)) return CodecErrBadData;
  r.bits.size = length;
  r.budget = int32_t(length * 8) - kLengthBits;
  state.header.frameBits = length * 8;
  if (Result result = BsacDecParseHeader(state); Failed(result)) return result;
  if (Result result = BsacDecLayers(state, tables); Failed(result)) return result;
  // Tested once the layers are done: a budget of -32 still passes, -33 fails.
  return r.budget < -kMaxOverrun ? CodecErrBadData : S_OK;
}

Result BsacDecApplyTools(BsacDecFrame& state) {
  const BsacDecFrameHeader& h = state.header;
  if (Result result = BsacDecDequant(state); Failed(result)) return result;
  // Called without a condition, mono included, so BsacDecMs has to decide from the header whether
  // there is anything to do.
  BsacDecMs(state);
  if (h.pnsPresent) BsacDecPns(state);
  if (h.intensityPresent) BsacDecIntensity(state);
  for (int ch = 0; ch < state.stream.channels; ++ch)
    if (h.tnsPresent[ch])
      if (Result result = BsacDecTnsChannel(state, ch); Failed(result)) return result;
  if (h.windowSequence == kEightShort) BsacDecPackShortWindows(state);
  return S_OK;
}

Result BsacDecParseFrame(BsacDecFrame& state, const BsacDecTables& tables, const uint8_t* data, uint32_t size,
                         uint32_t& frameBytes) {
  if (Result result = BsacDecDecodeQuantised(state, tables, data, size, frameBytes); Failed(result)) return result;
  return BsacDecApplyTools(state);
}

}  // namespace zkaudec::bsac
