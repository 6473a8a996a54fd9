// What the library does when it is loaded: on Windows, turn off the per-thread attach and detach calls, which
// it has no use for. Elsewhere loading does nothing.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
#endif
