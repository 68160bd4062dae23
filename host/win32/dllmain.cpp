// Library attach and detach on Windows. The machine creates no threads and
// keeps no per-thread state, so it asks not to be told of threads starting
// and ending. Nothing else happens at load: the wavetable bank waits for the
// first reset. When a host unloads the library (FreeLibrary: `reserved` is
// null) its tables are freed, and so is the emergency buffer for exceptions
// that the C++ runtime linked into the DLL takes from the heap when it
// starts (about 19 KB a load, never given back otherwise); at process exit
// (`reserved` not null) the other threads are already gone and nothing needs
// freeing.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/exports.h"

// The C++ runtime's own entry point that frees its emergency buffer (meant
// for leak checkers at exit); nothing of this DLL runs after it.
namespace __gnu_cxx {
void __freeres();
}  // namespace __gnu_cxx

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    kestrafon::OnLibraryUnload();
    __gnu_cxx::__freeres();
  }
  return TRUE;
}
