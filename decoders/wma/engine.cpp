#include "decoders/wma/engine.h"

#include "decoders/wma/lossless.h"
#include "decoders/wma/pro/pro.h"
#include "decoders/wma/standard/standard.h"

namespace zkaudec::wma {

void EngineReset(State& state) {
  switch (state.kind) {
    case EngineKind::Standard:
      return StdReset(state);
    case EngineKind::Pro:
      return ProReset(state);
    case EngineKind::Lossless:
      return LosslessReset(state);
  }
}

bool EngineSave(State& state) {
  switch (state.kind) {
    case EngineKind::Standard:
      return false;
    case EngineKind::Pro:
      ProSave(state);
      return true;
    case EngineKind::Lossless:
      LosslessSave(state);
      return true;
  }
  return false;
}

void EngineRestore(State& state) {
  if (state.kind == EngineKind::Pro) {
    ProRestore(state);
  } else if (state.kind == EngineKind::Lossless) {
    LosslessRestore(state);
  }
}

Result EngineDecodeFrame(State& state, uint8_t* out, uint32_t* written) {
  switch (state.kind) {
    case EngineKind::Standard:
      return StdDecodeFrame(state, out, written);
    case EngineKind::Pro:
      return ProDecodeFrame(state, out, written);
    case EngineKind::Lossless:
      break;
  }
  return LosslessDecodeFrame(state, out, written);
}

}  // namespace zkaudec::wma
