// One frame's parse and spectral tools: the fixed part, the layered part (layers.h) and then rescaling,
// mid/side, noise substitution, intensity stereo and TNS. The result is each channel's spectrum in
// BsacDecSpectra::spectrum: one long window, or the eight short windows one after another.
#pragma once

#include "common/codec.h"
#include "decoders/aac/bsac/frame.h"
#include "decoders/aac/bsac/spectral_tables.h"

#include <cstdint>

namespace zkaudec::bsac {

struct BsacDecFrame {
  BsacDecStreamParams stream;
  BsacDecFrameHeader header;
  BsacDecBandInfo info;
  BsacDecSpectra spectra;
  BsacDecFrameReader reader;
  int layerLimit = 0;  // enhancement layers decoded, 0 to 65
  uint32_t noiseSeed = 0;
  uint32_t bandSeeds[kNoiseSeeds] = {};
};

// Parses and decodes the frame at `data` (`size` bytes). `frameBytes` receives frame_length, or 0 when the
// frame's length could not be read. CodecErrNeedInput: frame_length exceeds the input; CodecErrUnsupported:
// segmented arithmetic coding or long-term prediction; CodecErrBadData: anything that no stream holds. After a
// failure the spectra hold a part-decoded frame.
Result BsacDecParseFrame(BsacDecFrame& state, const BsacDecTables& tables, const uint8_t* data, uint32_t size,
                         uint32_t& frameBytes);

// The two halves of BsacDecParseFrame: the parse and the layered data, which leave the quantised values in the
// spectra (short windows: in the eight short spectra), and the tools after them.
Result BsacDecDecodeQuantised(BsacDecFrame& state, const BsacDecTables& tables, const uint8_t* data, uint32_t size,
                              uint32_t& frameBytes);
Result BsacDecApplyTools(BsacDecFrame& state);

// The tools, in order.
Result BsacDecDequant(BsacDecFrame& state);
void BsacDecMs(BsacDecFrame& state);
void BsacDecPns(BsacDecFrame& state);
void BsacDecIntensity(BsacDecFrame& state);
Result BsacDecTnsChannel(BsacDecFrame& state, int channel);
// Fills n values with one band of noise of unit energy scaled to the band's width; false (values left 0) when
// the generated values have no energy.
bool BsacDecNoiseBand(int32_t* values, int n, uint32_t& seed);
// The eight short windows of each channel, packed one after another into the channel's spectrum.
void BsacDecPackShortWindows(BsacDecFrame& state);

}  // namespace zkaudec::bsac
