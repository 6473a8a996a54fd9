/*
 * Turns a stream's configuration into the fixed parameters for decoding its frames.
 * BsacDecParseAsc reads the bit fields in order and yields channels, rate and frame length;
 * BsacDecSetStreamParams takes such a set-up, parsed or filled in directly, and derives band
 * tables, TNS row and layer budgets from it. Both write their result only after the last check.
 */
#include "decoders/aac/bsac/config.h"

#include "decoders/aac/bands.h"
#include "decoders/aac/bits.h"

namespace zkaudec::bsac {
namespace {

constexpr int kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
// Indexed like kRates, so the two arrays must keep the same order.
constexpr int kTnsRows[12] = {0, 0, 2, 3, 4, 5, 6, 7, 8, 8, 8, 11};
constexpr int kEscapedRate = 15;
constexpr int kBaseRate = 16000, kLayerRate = 1000;  // bits per second per channel

int ReadObjectType(aac::AacDecReader& r) {
  // Type 31 is an escape to six more bits: 31 followed by 7 gives 39.
  const int type = int(aac::AacDecReadBits(r, 5));
  return type == 31 ? 32 + int(aac::AacDecReadBits(r, 6)) : type;
}

// 0 for an index without a rate (12 to 14).
int ReadRate(aac::AacDecReader& r) {
  const int index = int(aac::AacDecReadBits(r, 4));
  // An explicit rate of 0 looks the same to the caller as an index without a rate, and is refused
  // too.
  if (index == kEscapedRate) return int(aac::AacDecReadBits(r, 24));
  return index < 12 ? kRates[index] : 0;
}

// A program config element's channel total.
int BsacDecParsePce(aac::AacDecReader& r) {
  aac::AacDecReadBits(r, 4 + 2 + 4);  // element_instance_tag, object_type, sampling_frequency_index
  // The counts precede the element lists and say how many entries to read from each.
  const int front = int(aac::AacDecReadBits(r, 4)), side = int(aac::AacDecReadBits(r, 4)),
            back = int(aac::AacDecReadBits(r, 4));
  const int lfe = int(aac::AacDecReadBits(r, 2)), assoc = int(aac::AacDecReadBits(r, 3)),
            cc = int(aac::AacDecReadBits(r, 4));
  if (aac::AacDecReadBit(r)) aac::AacDecReadBits(r, 4);  // mono mix-down
  if (aac::AacDecReadBit(r)) aac::AacDecReadBits(r, 4);  // stereo mix-down
  if (aac::AacDecReadBit(r)) aac::AacDecReadBits(r, 3);  // matrix mix-down
  // Each LFE element is one channel; associated data and coupling elements are read below but add
  // none.
  int total = lfe;
  for (int i = 0; i < front + side + back; ++i) {
    // The first bit of an entry marks a channel pair, so one single and one pair give 3.
    total += aac::AacDecReadBit(r) ? 2 : 1;
    aac::AacDecReadBits(r, 4);
  }
  for (int i = 0; i < lfe + assoc; ++i) aac::AacDecReadBits(r, 4);
  for (int i = 0; i < cc; ++i) aac::AacDecReadBits(r, 5);
  return total;
}

bool HasGaConfig(int type) { return (type >= 1 && type <= 5) || type == 7 || type == 17 || (type >= 19 && type <= 23); }

}  // namespace

Result BsacDecParseAsc(const uint8_t* data, uint32_t size, BsacDecStreamSetup& setup) {
  if (data == nullptr || size == 0) return CodecErrBadData;
  aac::AacDecReader r;
  aac::AacDecReaderInit(r, data, size);
  int type = ReadObjectType(r);
  const int rate = ReadRate(r);
  if (rate == 0) return CodecErrBadData;
  const int channelConfig = int(aac::AacDecReadBits(r, 4));
  if (type == 5 || type == 29) {
    // SBR and parametric stereo signalling: read, and of no effect here.
    ReadRate(r);
    // The inner type replaces the outer one and decides whether a GA part follows. The rate
    // remains the first one read.
    type = ReadObjectType(r);
    if (type == 22) aac::AacDecReadBits(r, 4);
  }
  bool frames960 = false;
  // For a type without a GA part, configuration 0 stays 0 and is refused below, and the frame
  // length is 1024.
  int channels = channelConfig;
  if (HasGaConfig(type)) {
    frames960 = aac::AacDecReadBit(r) != 0;
    if (aac::AacDecReadBit(r)) aac::AacDecReadBits(r, 14);  // coreCoderDelay
    aac::AacDecReadBit(r);                                  // extensionFlag: what follows it is of no use here
    if (channelConfig == 0) channels = BsacDecParsePce(r);
  }
  if (channels != 1 && channels != 2) return CodecErrBadData;
  setup = {channels, rate, frames960 ? 960 : 1024};
  return S_OK;
}

Result BsacDecSetStreamParams(const BsacDecStreamSetup& setup, BsacDecStreamParams& params) {
  if ((setup.channels != 1 && setup.channels != 2) || (setup.frameLength != 1024 && setup.frameLength != 960))
    return CodecErrBadData;
  int index = 0;
  while (index < 12 && kRates[index] != setup.sampleRate) ++index;
  // An explicit rate must equal a listed one: 44000 passes BsacDecParseAsc but ends here.
  if (index == 12) return CodecErrBadData;
  // 960-sample frames use the band tables of 1024-sample frames.
  aac::AacDecBandTables bands;
  if (aac::AacDecSetBandTables(bands, 1024, index) != 0) return CodecErrBadData;
  params.channels = setup.channels;
  params.sampleRate = setup.sampleRate;
  params.frameLength = setup.frameLength;
  params.numLong = bands.numLong;
  params.numShort = bands.numShort;
  params.longOffsets = bands.longOffsets;
  params.shortOffsets = bands.shortOffsets;
  params.tnsRow = kTnsRows[index];
  for (int k = 0; k < kMaxLayers; ++k) {
    // Rounded down to whole bytes: at 48000 Hz and 1024 values, k = 0 gives 341 bits, cut to 336,
    // and k = 1 gives 362, cut to 360.
    const uint64_t bits =
        uint64_t(kBaseRate + kLayerRate * k) * uint64_t(setup.frameLength) / uint64_t(setup.sampleRate);
    params.layerBudget[k] = uint32_t(bits) & ~7u;
  }
  return S_OK;
}

}  // namespace zkaudec::bsac
