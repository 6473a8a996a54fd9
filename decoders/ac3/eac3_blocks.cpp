// E-AC-3 block loop (in progress).
#include "decoders/ac3/eac3_state.h"
#include "decoders/ac3/stages.h"

namespace zkaudec::ac3 {

void InitPreNoise(Eac3State& state) {
  state.activeHead = kNoNode;
  state.freeHead = 0;
  state.nodes[0].next = 1;
  state.nodes[1].next = kNoNode;
}

Result DecodeBlocksEac3(State&, const Bsi&, BitReader&, int16_t*, uint32_t, bool&) { return CodecErrUnsupported; }

}  // namespace zkaudec::ac3
