/*
 * Routes each engine operation to the standard, Pro or lossless implementation according to
 * `state.kind`, which must be set beforehand. Save and restore form a pair around decoding a
 * frame, and all the data they work on lives in the shared state.
 */
#include "decoders/wma/engine.h"

#include "decoders/wma/lossless.h"
#include "decoders/wma/pro/pro.h"
#include "decoders/wma/standard/standard.h"

namespace zkaudec::wma {

void WmaDecEngineReset(WmaDecState& state) {
  switch (state.kind) {
    case WmaDecEngineKind::Standard:
      return WmaDecStdReset(state);
    case WmaDecEngineKind::Pro:
      return WmaDecProReset(state);
    case WmaDecEngineKind::Lossless:
      return WmaDecLosslessReset(state);
  }
}

bool WmaDecEngineSave(WmaDecState& state) {
  switch (state.kind) {
    case WmaDecEngineKind::Standard:
      return false;
    case WmaDecEngineKind::Pro:
      WmaDecProSave(state);
      return true;
    case WmaDecEngineKind::Lossless:
      WmaDecLosslessSave(state);
      return true;
  }
  return false;
}

// Does nothing for the standard engine, matching the false that saving returns for it.
void WmaDecEngineRestore(WmaDecState& state) {
  if (state.kind == WmaDecEngineKind::Pro) {
    WmaDecProRestore(state);
  } else if (state.kind == WmaDecEngineKind::Lossless) {
    WmaDecLosslessRestore(state);
  }
}

Result WmaDecEngineDecodeFrame(WmaDecState& state, uint8_t* out, uint32_t* written) {
  switch (state.kind) {
    case WmaDecEngineKind::Standard:
      return WmaDecStdDecodeFrame(state, out, written);
    case WmaDecEngineKind::Pro:
      return WmaDecProDecodeFrame(state, out, written);
    // Leaves the switch for the lossless call below, so the function returns a result on every
    // path.
    case WmaDecEngineKind::Lossless:
      break;
  }
  return WmaDecLosslessDecodeFrame(state, out, written);
}

}  // namespace zkaudec::wma
