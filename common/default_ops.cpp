/*
 * Stateless fallbacks for decoder slots, each testing the handle for null first.
 */
#include "common/default_ops.h"

#include "common/memory.h"

namespace zkaudec {

Result CodecResetNop(void* handle, uint32_t) { return handle == nullptr ? E_POINTER : S_OK; }

Result CodecCloseFree(void* handle) {
  if (handle == nullptr) return E_POINTER;
  // No destructor runs, so any further blocks the state owned would leak.
  CodecFreeIfSet(handle);
  return S_OK;
}

Result CodecSetParamUnsupported(void* handle, uint32_t, const void* buffer, uint32_t) {
  // A null buffer gives E_POINTER whatever the id.
  if (handle == nullptr || buffer == nullptr) return E_POINTER;
  return CodecErrParamNotFound;
}

}  // namespace zkaudec
