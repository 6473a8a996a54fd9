#include "decoders/aac/sbr/sbr.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "common/invariant.h"
#include "decoders/aac/ps/ps.h"
#include "decoders/aac/sbr/channel.h"
#include "zkaudec/zkaudec.h"

namespace zkaudec::aac::sbr {
namespace {

constexpr int kMaxSlots = kMaxCoreFrame / 32;
constexpr int kMaxRows = kMaxSlots + kHistoryRows;

enum HeaderState { kNoHeader, kUpsampling, kValidHeader };

struct Element {
  SbrElementSetup setup;
  int slots;       // QMF slots per frame
  int timeSlots;   // SBR time slots per frame
  int rate;        // QMF slots per time slot
  int bands;       // synthesis bands: 64, or 32 when down-sampled
  int outputRate;  // the rate the tables are built for
  QmfRow* rows;    // the frame's QMF matrix: history rows, then the new ones
  HeaderState state;
  bool conceal;
  Header header;
  FreqTables tables;
  ParsedFrame frame;
  Energies energies[2];
  ChannelState channels[2];
  bool psActive;  // a single-channel stream that has carried parametric stereo
  ps::PsState ps;
  QmfRow right[kMaxSlots];  // the right channel's rows of a parametric-stereo frame
};

constexpr uint32_t Words(std::size_t bytes) { return static_cast<uint32_t>((bytes + 3) / 4); }

int32_t MemorySize(uint32_t* elementWords, uint32_t* scratchWords, const SbrElementSetup& setup) {
  if (setup.channels < 1 || setup.channels > 2) return E_FAIL;
  *elementWords = Words(sizeof(Element));
  *scratchWords = Words(sizeof(QmfRow) * kMaxRows);
  return 0;
}

void ResetChannels(Element& e) {
  for (ChannelState& c : e.channels) {
    c.prev.valid = false;
    c.prev.lastBorder = e.timeSlots;
    c.prevTransient = -1;
    c.historyFilled = false;
    c.noiseIndex = 0;
    std::memset(c.chirp, 0, sizeof c.chirp);
  }
}

int32_t CreateElement(void** element, const SbrElementSetup& setup, void* memory, void* scratch) {
  *element = nullptr;
  if (setup.channels < 1 || setup.channels > 2 || setup.coreFrameLength % 32 != 0 ||
      setup.coreFrameLength > kMaxCoreFrame || setup.lowDelay)
    return E_FAIL;
  Element* e = new (memory) Element{};
  e->setup = setup;
  e->slots = setup.coreFrameLength / 32;
  e->rate = 2;
  e->timeSlots = e->slots / e->rate;
  e->bands = setup.downsampled ? 32 : 64;
  e->outputRate = setup.downsampled ? setup.coreRate : 2 * setup.coreRate;
  e->rows = static_cast<QmfRow*>(scratch);
  ps::PsInit(e->ps, e->slots);
  ResetChannels(*e);
  *element = e;
  return 0;
}

// The 10-bit CRC of an SBR payload over `bits` bits from the reader.
uint32_t Crc10(BitReader r, int bits) {
  uint32_t crc = 0;
  for (int i = 0; i < bits; ++i) {
    const uint32_t bit = BitReaderRead(r, 1);
    const uint32_t top = (crc >> 9) & 1;
    crc = ((crc << 1) ^ ((top ^ bit) ? 0x233u : 0u)) & 0x3FF;
  }
  return crc;
}

// Reads the payload's header and channel data; false when the frame must be concealed.
bool ReadPayload(Element& e, const SbrPayload& payload, bool pair) {
  // The payload keeps the 4 bits after the extension type in the high half of its first byte: the reader gets
  // them right-aligned so that the data run on without a gap.
  uint8_t bytes[kMaxSbrPayload];
  const int length = payload.length < 1 ? 1 : payload.length > kMaxSbrPayload ? kMaxSbrPayload : payload.length;
  std::memcpy(bytes, payload.data, size_t(length));
  bytes[0] = static_cast<uint8_t>(payload.data[0] >> 4);
  BitReader r;
  if (BitReaderInit(r, bytes, uint32_t(length)) != 0) return false;
  BitReaderSkip(r, 4);
  if (payload.extensionType == 14) {
    const int bits = 8 * length - 14;
    if (bits < 0) return false;
    const uint32_t expected = BitReaderRead(r, 10);
    if (r.bitsLeft <= 0 || Crc10(r, bits) != expected) return false;
  }
  if (BitReaderRead(r, 1)) {
    Header next = e.header;
    const bool reset = ParseHeader(r, next, e.state == kValidHeader);
    if (reset || next.limiterBands != e.header.limiterBands) {
      FreqTables tables = e.tables;
      if (BuildFreqTables(tables, next, e.outputRate) != 0 || BuildPatches(tables, next, e.outputRate) != 0)
        return false;
      e.tables = tables;
      if (reset) ResetChannels(e);
    }
    e.header = next;
    e.state = kValidHeader;
  }
  if (e.state != kValidHeader) return false;
  ps::PsState* ps = e.setup.singleChannelStream && e.setup.complexValued ? &e.ps : nullptr;
  const bool parsed = ParseChannelData(r, e.header, e.tables, e.timeSlots, pair, ps, e.frame);
  const int64_t used = int64_t(8) * length - r.bitsLeft;
  if (!parsed || r.bitsLeft < 0 || (used + 7) / 8 != length) {
    e.ps.dataValid = false;  // the parametric-stereo data of a refused payload are not used
    return false;
  }
  if (e.frame.psData) e.psActive = true;
  return true;
}

// Analysis, high band and synthesis of one channel; `data` is null when the frame only upsamples.
// Splits the mono rows of a parametric-stereo frame into left (in place) and right rows.
void SplitStereo(Element& e) {
  ps::PsState& s = e.ps;
  const int end = e.tables.end < 3 ? ps::kMaxEndBand : e.tables.end;
  int env = 0;
  for (int l = 0; l < e.slots; ++l) {
    if (env < s.numEnv && l == s.border[env]) ps::PsSetupEnvelope(s, env++, end);
    ps::PsProcessSlot(s, e.rows[l].re, e.rows[l].im, e.right[l].re, e.right[l].im, e.rows[l + 6].re, e.rows[l + 6].im);
  }
}

void DecodeChannel(Element& e, int c, int16_t* area, const FrameData* data, const Energies* energies,
                   bool stereo = false) {
  ChannelState& state = e.channels[c];
  const int n = e.slots, h = kHistoryRows;
  QmfRow* rows = e.rows;
  std::memcpy(rows, state.history, sizeof state.history);
  QmfAnalyse(state.analysis, area, n, rows + h, e.setup.complexValued);
  if (data) {
    const int first = data->tE[0] * e.rate;
    const int last = n + (data->tE[data->numEnv] - e.timeSlots) * e.rate;
    GenerateHighBand(state, *data, e.tables, rows, n + h, first, last, e.setup.complexValued);
    AdjustEnvelopes(state, *data, *energies, e.tables, e.header, rows, e.rate, e.setup.complexValued);
    for (int q = 0; q < kMaxNoiseBands; ++q) state.prev.invf[q] = data->invf[q];
    state.prev.coupling = data->coupling;
    state.prev.lastBorder = data->tE[data->numEnv];
  }
  for (int k = 0; k < 32; ++k) {
    state.savedRe[0][k] = rows[n - 2].re[k], state.savedIm[0][k] = rows[n - 2].im[k];
    state.savedRe[1][k] = rows[n - 1].re[k], state.savedIm[1][k] = rows[n - 1].im[k];
  }
  if (stereo) {
    SplitStereo(e);
    QmfSynthesise(e.channels[1].synthesis, e.right, n, e.bands, area + 2 * e.setup.coreFrameLength, true);
  }
  QmfSynthesise(state.synthesis, rows, n, e.bands, area, e.setup.complexValued);
  std::memcpy(state.history, rows + n, sizeof state.history);
}

// Replaces channel c's data by the fading continuation of its previous frame: false when there is none.
bool ConcealChannel(Element& e, int c) {
  FrameData& d = e.frame.channels[c];
  PrevFrame& prev = e.channels[c].prev;
  if (!prev.valid) return false;
  ConcealFrame(d, prev, e.tables, e.header, e.timeSlots);
  DecodeDeltas(d, prev, e.tables);
  return true;
}

int32_t DecodeElement(void* element, const SbrPayload& payload, int16_t* pcm, int* channels, bool good) {
  Element& e = *static_cast<Element*>(element);
  const int n = e.setup.coreFrameLength;
  const int count = *channels < e.setup.channels ? *channels : e.setup.channels;
  Invariant(count <= 2);  // set-up takes 1 or 2 channels
  const bool pair = count == 2;
  const bool wasStereo = e.psActive;
  bool ok = false;
  // A low-frequency element is only upsampled: a payload after it carries no data.
  const bool lowFrequency = payload.elementId == 3;
  if (payload.count && good && !lowFrequency && (payload.elementId == 1) == pair) ok = ReadPayload(e, payload, pair);
  if (e.state == kNoHeader) e.state = kUpsampling;
  bool repair = e.conceal;  // the previous frame was concealed
  if (ok && e.frame.channels[0].dfEnv[0] == 0 && (!pair || e.frame.channels[1].dfEnv[0] == 0)) e.conceal = false;
  if (!ok) e.conceal = true;
  const FrameData* data[2] = {nullptr, nullptr};
  if (e.state == kValidHeader) {
    bool usable = true;
    for (int c = 0; c < count; ++c) {
      FrameData& d = e.frame.channels[c];
      PrevFrame& prev = e.channels[c].prev;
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
        AlignFirstBorder(d, prev, e.tables, e.timeSlots);
        AdoptCoupling(d, prev, e.channels[1 - c].prev, e.tables);
      }
      // Values out of range conceal the whole element, and the frames coded against them after it.
      if (e.conceal || !DecodeDeltas(d, prev, e.tables)) {
        e.conceal = true;
        if (!ConcealChannel(e, c)) {
          usable = false;
          continue;
        }
      }
      prev.valid = true;
      // A pair is concealed as one: the first channel, decoded before the second failed, follows it.
      if (c == 1 && !concealed && e.conceal) ConcealChannel(e, 0);
    }
    if (usable) {
      const FrameData& first = e.frame.channels[0];
      if (pair && first.coupling == 1 && e.frame.channels[1].coupling == 2) {
        Dequantise(first, e.tables, e.energies[0]);
        Uncouple(first, e.frame.channels[1], e.tables, e.energies[0], e.energies[1]);
      } else {
        for (int c = 0; c < count; ++c) Dequantise(e.frame.channels[c], e.tables, e.energies[c]);
      }
      for (int c = 0; c < count; ++c) data[c] = &e.frame.channels[c];
    }
  }
  const bool stereo = e.psActive && count == 1;
  if (stereo) ps::PsDecodeParameters(e.ps);
  // Where parametric stereo starts, the right channel's synthesis goes on from the mono signal's.
  if (stereo && !wasStereo) e.channels[1].synthesis = e.channels[0].synthesis;
  for (int c = 0; c < count; ++c) DecodeChannel(e, c, pcm + 2 * n * c, data[c], &e.energies[c], stereo);
  if (stereo) *channels = 2;
  return 0;
}

}  // namespace

const SbrDecoderOps kSbrDecoderOps = {MemorySize, CreateElement, DecodeElement};

}  // namespace zkaudec::aac::sbr
