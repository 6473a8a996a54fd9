// One frame's parse and spectral tools: the fixed part, the layered part (layers.h) and then rescaling,
// mid/side, noise substitution, intensity stereo and TNS. The result is each channel's spectrum in
// Spectra::spectrum: one long window, or the eight short windows one after another.
#pragma once

#include "common/codec.h"
#include "decoders/aac/bsac/frame.h"
#include "decoders/aac/bsac/spectral_tables.h"

#include <cstdint>

namespace zkaudec::bsac {

struct FrameState {
  StreamParams stream;
  FrameHeader header;
  BandInfo info;
  Spectra spectra;
  FrameReader reader;
  int layerLimit = 0;  // enhancement layers decoded, 0 to 65
  uint32_t noiseSeed = 0;
  uint32_t bandSeeds[kNoiseSeeds] = {};
};

// Parses and decodes the frame at `data` (`size` bytes). `frameBytes` receives frame_length, or 0 when the
// frame's length could not be read. CodecErrNeedInput: frame_length exceeds the input; CodecErrUnsupported:
// segmented arithmetic coding or long-term prediction; CodecErrBadData: anything that no stream holds. After a
// failure the spectra hold a part-decoded frame.
Result DecodeFrameData(FrameState& state, const BsacTables& tables, const uint8_t* data, uint32_t size,
                       uint32_t& frameBytes);

// The two halves of DecodeFrameData: the parse and the layered data, which leave the quantised values in the
// spectra (short windows: in the eight short spectra), and the tools after them.
Result DecodeQuantised(FrameState& state, const BsacTables& tables, const uint8_t* data, uint32_t size,
                       uint32_t& frameBytes);
Result ApplyTools(FrameState& state);

// The tools, in order.
Result Rescale(FrameState& state);
void MidSide(FrameState& state);
void NoiseSubstitution(FrameState& state);
void IntensityStereo(FrameState& state);
Result TemporalNoiseShaping(FrameState& state, int channel);
// Fills n values with one band of noise of unit energy scaled to the band's width; false (values left 0) when
// the generated values have no energy.
bool NoiseBand(int32_t* values, int n, uint32_t& seed);
// The eight short windows of each channel, packed one after another into the channel's spectrum.
void PackShortWindows(FrameState& state);

}  // namespace zkaudec::bsac
