#include "decoders/aac/sbr/sbr.h"

#include <cstddef>
#include <new>

#include "decoders/aac/sbr/qmf.h"
#include "zkaudec/zkaudec.h"

namespace zkaudec::aac::sbr {
namespace {

constexpr int kMaxSlots = kMaxCoreFrame / 32;

struct ChannelState {
  QmfAnalysis analysis;
  QmfSynthesis synthesis;
};

struct Element {
  SbrElementSetup setup;
  int slots;  // QMF slots per frame
  int bands;  // synthesis bands: 64, or 32 when down-sampled
  QmfRow* rows;
  ChannelState channels[2];
};

constexpr uint32_t Words(std::size_t bytes) { return static_cast<uint32_t>((bytes + 3) / 4); }

int32_t MemorySize(uint32_t* elementWords, uint32_t* scratchWords, const SbrElementSetup& setup) {
  if (setup.channels < 1 || setup.channels > 2) return E_FAIL;
  *elementWords = Words(sizeof(Element));
  *scratchWords = Words(sizeof(QmfRow) * kMaxSlots);
  return 0;
}

int32_t CreateElement(void** element, const SbrElementSetup& setup, void* memory, void* scratch) {
  *element = nullptr;
  if (setup.channels < 1 || setup.channels > 2 || setup.coreFrameLength % 32 != 0 ||
      setup.coreFrameLength > kMaxCoreFrame)
    return E_FAIL;
  Element* e = new (memory) Element{};
  e->setup = setup;
  e->slots = setup.coreFrameLength / 32;
  e->bands = setup.downsampled ? 32 : 64;
  e->rows = static_cast<QmfRow*>(scratch);
  *element = e;
  return 0;
}

// Every channel of the element goes through the analysis and the synthesis at the output rate; the rows are
// read in full before the synthesis overwrites the channel's area with its output.
int32_t DecodeElement(void* element, const SbrPayload& payload, int16_t* pcm, int* channels, bool good) {
  (void)payload;
  (void)good;
  Element& e = *static_cast<Element*>(element);
  const int n = e.setup.coreFrameLength;
  const int count = *channels < e.setup.channels ? *channels : e.setup.channels;
  for (int c = 0; c < count; ++c) {
    ChannelState& state = e.channels[c];
    int16_t* area = pcm + 2 * n * c;
    QmfAnalyse(state.analysis, area, e.slots, e.rows, e.setup.complexValued);
    QmfSynthesise(state.synthesis, e.rows, e.slots, e.bands, area, e.setup.complexValued);
  }
  return 0;
}

}  // namespace

const SbrDecoderOps kSbrDecoderOps = {MemorySize, CreateElement, DecodeElement};

}  // namespace zkaudec::aac::sbr
