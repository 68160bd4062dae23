// Library attach on Windows. The machine creates no threads and keeps no
// per-thread state, so it asks not to be told of threads starting and ending.
// Nothing else happens at load: the wavetable bank waits for the first reset.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
