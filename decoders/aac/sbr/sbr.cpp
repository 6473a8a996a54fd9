#include "decoders/aac/sbr/sbr.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "common/invariant.h"
#include "decoders/aac/eld_tables.h"
#include "decoders/aac/ps/ps.h"
#include "decoders/aac/sbr/channel.h"
#include "zkaudec/zkaudec.h"

namespace zkaudec::aac::sbr {
namespace {

constexpr int kMaxSlots = kMaxCoreFrame / 32;
constexpr int kMaxRows = kMaxSlots + kHistoryRows;
constexpr int kSavedBands = 32;  // the generator's saved slots hold the analysis's bands

constexpr int kSbrDataWithCrc = 14;  // the fill element's extension type of SBR data with a CRC
constexpr int kCrcBits = 10;

enum AacDecSbrHeaderState { kNoHeader, kUpsampling, kValidHeader };

struct AacDecSbrElement {
  SbrElementSetup setup;
  int slots;              // QMF slots per frame
  int timeSlots;          // SBR time slots per frame
  int rate;               // QMF slots per time slot: 2, or 1 for low delay
  int historyRows;        // rows of the previous frame ahead of the new ones: 6, or none for low delay
  int bands;              // synthesis bands: 64, or 32 when down-sampled
  int outputRate;         // the rate the tables are built for
  AacDecSbrQmfRow* rows;  // the frame's QMF matrix: history rows, then the new ones
  AacDecSbrHeaderState state;
  bool conceal;
  AacDecSbrHeader header;
  AacDecSbrFreqTables tables;
  AacDecSbrParsedFrame frame;
  AacDecSbrEnergies energies[2];
  AacDecSbrChannel channels[2];
  bool psActive;  // a single-channel stream that has carried parametric stereo
  ps::AacDecPsState ps;
  AacDecSbrQmfRow right[kMaxSlots];  // the right channel's rows of a parametric-stereo frame
};

constexpr uint32_t Words(std::size_t bytes) { return static_cast<uint32_t>((bytes + 3) / 4); }

int32_t AacDecSbrMemorySize(uint32_t* elementWords, uint32_t* scratchWords, const SbrElementSetup& setup) {
  if (setup.channels < 1 || setup.channels > 2) return E_FAIL;
  *elementWords = Words(sizeof(AacDecSbrElement));
  *scratchWords = Words(sizeof(AacDecSbrQmfRow) * kMaxRows);
  return 0;
}

// After new frequency tables: the channel's data of earlier frames no longer apply, and the generator's saved
// slots hold no low band between the old kx and a greater new one.
void AacDecSbrResetChannel(AacDecSbrChannel& c, int timeSlots, int oldKx, int newKx) {
  c.prev.valid = false;
  c.prev.lastBorder = timeSlots;
  AacDecSbrResetEnvAdjust(c.adjust);
  std::memset(c.chirp, 0, sizeof c.chirp);
  for (int k = std::max(oldKx, 0); k < std::min(newKx, kSavedBands); ++k)
    c.savedRe[0][k] = c.savedRe[1][k] = c.savedIm[0][k] = c.savedIm[1][k] = 0;
}

void AacDecSbrResetChannels(AacDecSbrElement& e, int oldKx) {
  for (AacDecSbrChannel& c : e.channels) AacDecSbrResetChannel(c, e.timeSlots, oldKx, e.tables.kx);
}

Result AacDecSbrReadHeader(AacDecSbrElement& e, BitReader& r);

// The low-delay banks' prototypes of the stream's record, or null when it has none.
const EldTables* AacDecSbrLowDelayTables(const SbrElementSetup& setup) {
  const EldTables* tables = setup.eldTables ? setup.eldTables : InstalledEldTables();
  return tables && tables->sbrAnalysis && tables->sbrSynthesis64 ? tables : nullptr;
}

int32_t AacDecSbrCreateElement(void** element, const SbrElementSetup& setup, void* memory, void* scratch) {
  *element = nullptr;
  if (setup.channels < 1 || setup.channels > 2 || setup.coreFrameLength % 32 != 0 ||
      setup.coreFrameLength > kMaxCoreFrame)
    return E_FAIL;
  const EldTables* eld = setup.lowDelay ? AacDecSbrLowDelayTables(setup) : nullptr;
  if (setup.lowDelay && !eld) return E_FAIL;
  AacDecSbrElement* e = new (memory) AacDecSbrElement{};
  e->setup = setup;
  e->slots = setup.coreFrameLength / 32;
  e->rate = setup.lowDelay ? 1 : 2;
  e->historyRows = setup.lowDelay ? 0 : kHistoryRows;
  e->timeSlots = e->slots / e->rate;
  e->bands = setup.downsampled ? 32 : 64;
  for (AacDecSbrChannel& c : e->channels) {
    AacDecSbrQmfAnalysisInit(c.analysis, c.scale, eld ? eld->sbrAnalysis : nullptr);
    AacDecSbrQmfSynthesisInit(c.synthesis, c.scale,
                              eld ? (setup.downsampled ? eld->sbrAnalysis : eld->sbrSynthesis64) : nullptr);
  }
  e->outputRate = setup.downsampled ? setup.coreRate : 2 * setup.coreRate;
  e->rows = static_cast<AacDecSbrQmfRow*>(scratch);
  ps::AacDecPsInit(e->ps, e->slots);
  AacDecSbrResetChannels(*e, e->tables.kx);
  // ER AAC ELD gives the element's header in its configuration; one that asks for tables that cannot be built
  // leaves the element waiting for a header of a payload.
  if (setup.lowDelay && setup.lowDelayHeader) {
    BitReader r;
    if (BitReaderInit(r, setup.lowDelayHeader, kLowDelayHeaderBytes) == 0) AacDecSbrReadHeader(*e, r);
  }
  *element = e;
  return 0;
}

// The 10-bit CRC of an SBR payload over `bits` bits from the reader.
uint32_t AacDecSbrCrc10(BitReader r, int bits) {
  uint32_t crc = 0;
  for (int i = 0; i < bits; ++i) {
    const uint32_t bit = BitReaderRead(r, 1);
    const uint32_t top = (crc >> 9) & 1;
    crc = ((crc << 1) ^ ((top ^ bit) ? 0x233u : 0u)) & 0x3FF;
  }
  return crc;
}

// Reads the 10-bit CRC of a payload of `length` bytes and checks it over the bits that follow it: CodecErrBadData
// for a mismatch or a payload too short to hold the field.
Result AacDecSbrCrcCheck(BitReader& r, int length) {
  // The CRC covers the payload after the 4 bits that follow the extension type and the CRC field itself.
  const int bits = 8 * length - 4 - kCrcBits;
  if (bits < 0) return CodecErrBadData;
  const uint32_t expected = BitReaderRead(r, kCrcBits);
  return r.bitsLeft > 0 && AacDecSbrCrc10(r, bits) == expected ? 0 : CodecErrBadData;
}

// An SBR header, and the tables it asks for, into the header in force: CodecErrBadData (the header and tables in
// force stay) when its tables cannot be built. `reset` is set when the new tables make earlier frames' data void.
Result AacDecSbrTakeHeader(BitReader& r, int outputRate, AacDecSbrHeaderState& state, AacDecSbrHeader& header,
                           AacDecSbrFreqTables& tables, bool& reset) {
  AacDecSbrHeader next = header;
  reset = AacDecSbrParseHeader(r, next, state == kValidHeader);
  if (reset || next.limiterBands != header.limiterBands) {
    AacDecSbrFreqTables built = tables;
    if (Failed(AacDecSbrDerivedTables(built, next, outputRate)) || Failed(AacDecSbrBuildPatches(built, outputRate)) ||
        Failed(AacDecSbrLimiterTable(built, next)))
      return CodecErrBadData;
    tables = built;
  }
  header = next;
  state = kValidHeader;
  return 0;
}

// An SBR header of the element: the header in force until the next, or CodecErrBadData.
Result AacDecSbrReadHeader(AacDecSbrElement& e, BitReader& r) {
  bool reset = false;
  const int oldKx = e.tables.kx;
  if (Failed(AacDecSbrTakeHeader(r, e.outputRate, e.state, e.header, e.tables, reset))) return CodecErrBadData;
  if (reset) AacDecSbrResetChannels(e, oldKx);
  return 0;
}

// Reads the payload's header and channel data; CodecErrBadData when the frame must be concealed.
Result AacDecSbrReadPayload(AacDecSbrElement& e, const SbrPayload& payload, bool pair) {
  // The payload keeps the 4 bits after the extension type in the high half of its first byte: the reader gets
  // them right-aligned so that the data run on without a gap.
  // A low-delay payload starts with the SBR data.
  const bool lowDelay = e.setup.lowDelay;
  uint8_t bytes[kMaxSbrPayload];
  const int length = payload.length < 1 ? 1 : payload.length > kMaxSbrPayload ? kMaxSbrPayload : payload.length;
  std::memcpy(bytes, payload.data, size_t(length));
  if (!lowDelay) bytes[0] = static_cast<uint8_t>(payload.data[0] >> 4);
  BitReader r;
  if (BitReaderInit(r, bytes, uint32_t(length)) != 0) return CodecErrBadData;
  if (!lowDelay) BitReaderSkip(r, 4);
  if (payload.extensionType == kSbrDataWithCrc && Failed(AacDecSbrCrcCheck(r, length))) return CodecErrBadData;
  if (BitReaderRead(r, 1) && Failed(AacDecSbrReadHeader(e, r))) return CodecErrBadData;
  if (e.state != kValidHeader) return CodecErrBadData;
  // Parametric stereo is decoded for a one-channel stream with complex-valued processing outside low delay.
  ps::AacDecPsState* ps = e.setup.singleChannelStream && e.setup.complexValued && !lowDelay ? &e.ps : nullptr;
  const Result parsed = pair ? AacDecSbrParsePairChannel(r, e.header, e.tables, e.timeSlots, lowDelay, e.frame)
                             : AacDecSbrParseSingleChannel(r, e.header, e.tables, e.timeSlots, lowDelay, ps, e.frame);
  const int64_t used = int64_t(8) * length - r.bitsLeft;
  // The payload is used to its last byte: a low-delay payload, which the frame driver cuts from the raw data block
  // at the end of the element's data, as much as that of a fill element.
  const bool trailing = (used + 7) / 8 != length;
  if (Failed(parsed) || r.bitsLeft < 0 || trailing) {
    e.ps.dataValid = false;  // the parametric-stereo data of a refused payload are not used
    return CodecErrBadData;
  }
  if (e.frame.psData) e.psActive = true;
  return 0;
}

// Low delay: the raw data block holds the SBR data of its elements one after the other, without lengths. A scanner
// follows one element's headers in stream order, so that the frame driver can tell where that element's data end
// before the element itself (a frame later, behind the delay line) decodes them.
struct AacDecSbrScanner {
  int timeSlots;
  int outputRate;
  bool crc;  // each element's data start with a 10-bit CRC over the rest of them
  AacDecSbrHeaderState state;
  AacDecSbrHeader header;
  AacDecSbrFreqTables tables;
};

uint32_t AacDecSbrScannerWords() { return Words(sizeof(AacDecSbrScanner)); }

void AacDecSbrCreateScanner(void* memory, const SbrElementSetup& setup, bool crc) {
  AacDecSbrScanner* s = new (memory) AacDecSbrScanner{};
  s->timeSlots = setup.coreFrameLength / 32;
  s->outputRate = setup.downsampled ? setup.coreRate : 2 * setup.coreRate;
  s->crc = crc;
  s->state = kNoHeader;
  if (setup.lowDelayHeader) {
    BitReader r;
    bool reset = false;
    if (BitReaderInit(r, setup.lowDelayHeader, kLowDelayHeaderBytes) == 0)
      AacDecSbrTakeHeader(r, s->outputRate, s->state, s->header, s->tables, reset);
  }
}

// The bits of one element's SBR data that start at bit `start` of `data` and end by bit `end`, CRC field
// included, or -1 when they cannot be told (no header yet, a header without tables, data that do not parse).
// `intact` is false when they fail their CRC; the scanner then keeps its header, as the element, which never
// sees them, does.
int32_t AacDecSbrScanLowDelay(void* scanner, const uint8_t* data, uint32_t bytes, int32_t start, int32_t end, bool pair,
                              bool* intact) {
  AacDecSbrScanner& s = *static_cast<AacDecSbrScanner*>(scanner);
  *intact = false;
  BitReader r;
  if (start < 0 || end > int32_t(8 * bytes) || start >= end || BitReaderInit(r, data, bytes) != 0) return -1;
  BitReaderSkip(r, uint32_t(start));
  const uint32_t expected = s.crc ? BitReaderRead(r, kCrcBits) : 0;
  const BitReader covered = r;
  AacDecSbrHeaderState state = s.state;
  AacDecSbrHeader header = s.header;
  AacDecSbrFreqTables tables = s.tables;
  bool reset = false;
  if (BitReaderRead(r, 1) && Failed(AacDecSbrTakeHeader(r, s.outputRate, state, header, tables, reset))) return -1;
  if (state != kValidHeader) return -1;
  AacDecSbrParsedFrame frame{};
  const Result parsed = pair ? AacDecSbrParsePairChannel(r, header, tables, s.timeSlots, true, frame)
                             : AacDecSbrParseSingleChannel(r, header, tables, s.timeSlots, true, nullptr, frame);
  const int32_t used = int32_t(8 * bytes) - start - r.bitsLeft;
  if (Failed(parsed) || r.bitsLeft < 0 || start + used > end) return -1;
  *intact = !s.crc || AacDecSbrCrc10(covered, used - kCrcBits) == expected;
  if (*intact) s.state = state, s.header = header, s.tables = tables;
  return used;
}

// Splits the mono rows of a parametric-stereo frame into left (in place) and right rows, both at the stereo
// output's scale (word 6), which the right channel's scale record takes for all its ranges.
void AacDecSbrSplitStereo(AacDecSbrElement& e, AacDecSbrQmfScale& scale, int kx) {
  ps::AacDecPsState& s = e.ps;
  const int end = e.tables.end < 3 ? ps::kMaxEndBand : e.tables.end;
  ps::AacDecPsFrameStart(s, scale);
  AacDecSbrQmfScale& right = e.channels[1].scale;
  right.lowBand = right.prevLowBand = right.highBand = scale.stereo;
  int env = 0;
  for (int l = 0; l < e.slots; ++l) {
    if (env < s.numEnv && l == s.border[env]) ps::AacDecPsSetupEnvelope(s, env++, end);
    ps::AacDecPsProcessSlot(s, e.rows + l, e.right[l], scale, l, kx);
  }
}

// The low band of the new rows takes up its headroom, so that the generator's correlations of the samples' top
// bits keep their precision, and the scale record follows.
void AacDecSbrLowBandHeadroom(AacDecSbrQmfScale& scale, AacDecSbrQmfRow* rows, int kx, int h, int n,
                              bool complexValued) {
  constexpr int kScaleLimit = 32;
  const int g = AacDecSbrHeadroom(rows, 0, kx, h, h + n, complexValued);
  if (scale.lowBand + g >= kScaleLimit) return;
  AacDecSbrShiftRows(rows, 0, kx, h, h + n, g, complexValued);
  scale.lowBand = int16_t(scale.lowBand + g);
}

// A frame without a high band of its own synthesises the analysis's bands from kx on, at the analysis's scale
// `analysed`, and the history rows' high band, left by the frame before at the previous high-band scale: both come
// to the lower of the two. The rows that become the next frame's history keep the analysis's values.
void AacDecSbrAnalysedHighBand(AacDecSbrQmfScale& scale, AacDecSbrQmfRow* rows, int kx, int h, int n, int analysed,
                               bool complexValued) {
  const int common = std::min(analysed, int(scale.prevHighBand));
  AacDecSbrShiftRows(rows, kx, kQmfBands, 0, h, common - scale.prevHighBand, complexValued);
  AacDecSbrShiftRows(rows, kx, kQmfBands, h, n, common - analysed, complexValued);
  scale.highBand = int16_t(common);
  scale.prevHighBand = int16_t(analysed);
}

// After a change of kx the generator's saved slots follow the history rows' low band down to its new scale, `down`
// places lower.
void AacDecSbrShiftSaved(AacDecSbrChannel& c, int kx, int down) {
  constexpr int kMaxShift = 31;
  if (down <= 0) return;
  const int bands = std::min(kx, kSavedBands), s = std::min(down, kMaxShift);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < bands; ++k) c.savedRe[i][k] >>= s, c.savedIm[i][k] >>= s;
}

// The high band of one channel's rows from its frame data, and the previous-frame record for the next frame:
// E_FAIL, with nothing generated, when the frame's slot range ends before it starts
// (real-valued processing) or a patch reaches beyond band 64.
Result AacDecSbrHighBand(AacDecSbrElement& e, AacDecSbrChannel& state, const AacDecSbrFrameData& data,
                         const AacDecSbrEnergies& energies, bool stereo) {
  AacDecSbrQmfScale& scale = state.scale;
  const int n = e.slots, h = e.historyRows;
  const bool complexValued = e.setup.complexValued;
  const int first = data.tE[0] * e.rate;
  const int last = n + (data.tE[data.numEnv] - e.timeSlots) * e.rate;
  if (!complexValued && last < first) return E_FAIL;
  const int common = std::min(scale.lowBand, scale.prevLowBand);
  const AacDecSbrHfLayout generator{n + h, h, scale.prevLowBand - common, scale.lowBand - common};
  if (const Result r = AacDecSbrHfGenerate(state, data, e.tables, e.rows, generator, first, last, complexValued);
      Failed(r))
    return r;
  scale.highBand = int16_t(common - kAacDecSbrGeneratedScaleDrop);
  const AacDecSbrAdjustLayout layout{e.rate, e.timeSlots, complexValued, stereo, h};
  AacDecSbrAdjustEnvelope(state, data, energies, e.tables, e.header, e.rows, layout);
  for (int q = 0; q < kMaxNoiseBands; ++q) state.prev.invf[q] = data.invf[q];
  state.prev.coupling = data.coupling;
  state.prev.lastBorder = data.tE[data.numEnv];
  state.prev.kx = e.tables.kx, state.prev.end = e.tables.end;
  return 0;
}

// A frame whose high band failed keeps none: bands kx to 63 of every row are cleared, those from slot n on too.
void AacDecSbrClearHighBand(AacDecSbrQmfScale& scale, AacDecSbrQmfRow* rows, int kx, int count) {
  for (int l = 0; l < count; ++l)
    for (int k = kx; k < kQmfBands; ++k) rows[l].re[k] = rows[l].im[k] = 0;
  scale.prevHighBand = scale.lowBand;
}

// Analysis, high band and synthesis of one channel; `data` is null when the frame only upsamples. A frame whose
// high band fails is synthesised without one, and the failure returned.
Result AacDecSbrDecodeChannel(AacDecSbrElement& e, int c, int16_t* area, const AacDecSbrFrameData* data,
                              const AacDecSbrEnergies* energies, bool stereo = false) {
  AacDecSbrChannel& state = e.channels[c];
  AacDecSbrQmfScale& scale = state.scale;
  // Before the first header the element only upsamples: every band of the analysis is low band.
  const int n = e.slots, h = e.historyRows, kx = e.state == kValidHeader ? e.tables.kx : kQmfBands / 2;
  const bool complexValued = e.setup.complexValued;
  AacDecSbrQmfRow* rows = e.rows;
  std::memcpy(rows, state.history, sizeof(AacDecSbrQmfRow) * size_t(h));
  if (data) {
    const int r0 = std::clamp(e.rate * (state.prev.lastBorder - e.timeSlots), 0, h);
    const int before = scale.prevLowBand;
    AacDecSbrCrossoverChange(scale, {state.prev.kx, state.prev.end, kx, r0, h, complexValued}, rows);
    AacDecSbrShiftSaved(state, state.prev.kx, before - scale.prevLowBand);
  }
  // Without a high band of its own the frame synthesises the analysis's bands from kx on: all are rotated.
  AacDecSbrQmfAnalysis(state.analysis, scale, area, n, rows + h, complexValued, data ? kx : kQmfBands / 2);
  const int analysed = scale.lowBand;
  AacDecSbrLowBandHeadroom(scale, rows, std::min(kx, kQmfBands / 2), h, n, complexValued);
  const Result result = data ? AacDecSbrHighBand(e, state, *data, *energies, stereo) : 0;
  if (!data) AacDecSbrAnalysedHighBand(scale, rows, kx, h, n, analysed, complexValued);
  if (Failed(result)) AacDecSbrClearHighBand(scale, rows, kx, n + h);
  for (int k = 0; k < kSavedBands; ++k) {
    state.savedRe[0][k] = rows[n - 2].re[k], state.savedIm[0][k] = rows[n - 2].im[k];
    state.savedRe[1][k] = rows[n - 1].re[k], state.savedIm[1][k] = rows[n - 1].im[k];
  }
  std::memcpy(state.history, rows + n, sizeof(AacDecSbrQmfRow) * size_t(h));
  if (stereo) {
    AacDecSbrSplitStereo(e, scale, kx);
    AacDecSbrChannel& right = e.channels[1];
    AacDecSbrQmfSynthesis(right.synthesis, right.scale, {e.right, h, n, e.bands, kx, false},
                          area + 2 * e.setup.coreFrameLength, true);
  }
  AacDecSbrQmfSynthesis(state.synthesis, scale, {rows, h, n, e.bands, kx, stereo}, area, complexValued);
  scale.prevLowBand = scale.lowBand;
  return result;
}

// Replaces channel c's data by the fading continuation of its previous frame: false when there is none.
bool AacDecSbrConcealChannel(AacDecSbrElement& e, int c) {
  AacDecSbrFrameData& d = e.frame.channels[c];
  AacDecSbrPrevFrame& prev = e.channels[c].prev;
  if (!prev.valid) return false;
  AacDecSbrConcealFrame(d, prev, e.tables, e.header, e.timeSlots);
  AacDecSbrDecodeDeltas(d, prev, e.tables);
  return true;
}

// Whether a payload carries data for this element: one that followed its kind of core element, in a good raw data
// block. A low-frequency element is only upsampled: a payload after it carries no data.
bool AacDecSbrPayloadFits(const SbrPayload& payload, bool pair, bool good) {
  constexpr int kPairElement = 1, kLowFrequencyElement = 3;
  return payload.count && good && payload.elementId != kLowFrequencyElement &&
         (payload.elementId == kPairElement) == pair;
}

// The frame's grids against the previous frame's end, their deltas decoded, and values out of range or a
// concealed frame replaced by the fading continuation of the previous frame: false when a channel has no
// previous frame to continue. `repair` is set when the previous frame was concealed.
bool AacDecSbrDecodeFrameDeltas(AacDecSbrElement& e, int count, bool repair) {
  bool usable = true;
  for (int c = 0; c < count; ++c) {
    AacDecSbrFrameData& d = e.frame.channels[c];
    AacDecSbrPrevFrame& prev = e.channels[c].prev;
    const bool concealed = e.conceal;
    // A grid that does not continue the previous frame's conceals a frame coded against it, and is mended in
    // one coded absolutely.
    if (!e.conceal && !repair && d.tE[0] != prev.lastBorder - e.timeSlots) {
      if (d.dfEnv[0])
        e.conceal = true;
      else
        repair = true;
    }
    if (!e.conceal && repair && prev.valid) {
      AacDecSbrAlignFirstBorder(d, prev, e.tables, e.timeSlots);
      AacDecSbrAdoptCoupling(d, prev, e.channels[1 - c].prev, e.tables);
    }
    // Values out of range conceal the whole element, and the frames coded against them after it.
    if (e.conceal || Failed(AacDecSbrDecodeDeltas(d, prev, e.tables))) {
      e.conceal = true;
      if (!AacDecSbrConcealChannel(e, c)) {
        usable = false;
        continue;
      }
    }
    prev.valid = true;
    // A pair is concealed as one: the first channel, decoded before the second failed, follows it.
    if (c == 1 && !concealed && e.conceal) AacDecSbrConcealChannel(e, 0);
  }
  return usable;
}

// The energies of the frame's channels; a coupled pair's level and balance become left and right.
void AacDecSbrDequantizeFrame(AacDecSbrElement& e, int count, bool pair) {
  const AacDecSbrFrameData& first = e.frame.channels[0];
  if (pair && first.coupling == 1 && e.frame.channels[1].coupling == 2) {
    AacDecSbrDequantize(first, e.tables, e.energies[0]);
    AacDecSbrUncouple(first, e.frame.channels[1], e.tables, e.energies[0], e.energies[1]);
  } else {
    for (int c = 0; c < count; ++c) AacDecSbrDequantize(e.frame.channels[c], e.tables, e.energies[c]);
  }
}

int32_t AacDecSbrDecodeElement(void* element, const SbrPayload& payload, int16_t* pcm, int* channels, bool good) {
  AacDecSbrElement& e = *static_cast<AacDecSbrElement*>(element);
  const int n = e.setup.coreFrameLength;
  const int count = *channels < e.setup.channels ? *channels : e.setup.channels;
  Invariant(count <= 2);  // set-up takes 1 or 2 channels
  const bool pair = count == 2;
  const bool wasStereo = e.psActive;
  const bool ok = AacDecSbrPayloadFits(payload, pair, good) && !Failed(AacDecSbrReadPayload(e, payload, pair));
  if (e.state == kNoHeader) e.state = kUpsampling;
  const bool repair = e.conceal;  // the previous frame was concealed
  if (ok && e.frame.channels[0].dfEnv[0] == 0 && (!pair || e.frame.channels[1].dfEnv[0] == 0)) e.conceal = false;
  if (!ok) e.conceal = true;
  const AacDecSbrFrameData* data[2] = {nullptr, nullptr};
  if (e.state == kValidHeader && AacDecSbrDecodeFrameDeltas(e, count, repair)) {
    AacDecSbrDequantizeFrame(e, count, pair);
    for (int c = 0; c < count; ++c) data[c] = &e.frame.channels[c];
  }
  const bool stereo = e.psActive && count == 1;
  if (stereo) ps::AacDecPsDecodeParameters(e.ps);
  // Where parametric stereo starts, the right channel's synthesis goes on from the mono signal's.
  if (stereo && !wasStereo) e.channels[1].synthesis = e.channels[0].synthesis;
  // The element answers with the result of the last channel it decoded.
  Result result = 0;
  for (int c = 0; c < count; ++c)
    result = AacDecSbrDecodeChannel(e, c, pcm + 2 * n * c, data[c], &e.energies[c], stereo);
  if (stereo) *channels = 2;
  return result;
}

}  // namespace

const SbrDecoderOps kSbrDecoderOps = {AacDecSbrMemorySize,   AacDecSbrCreateElement, AacDecSbrDecodeElement,
                                      AacDecSbrScannerWords, AacDecSbrCreateScanner, AacDecSbrScanLowDelay};

}  // namespace zkaudec::aac::sbr
