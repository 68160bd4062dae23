// Counts the heap calls a loaded Windows module makes while the watch is on
// for the calling thread. The module's C runtime is linked in, so its heap
// calls cannot be interposed by the host; they end in imports of Windows'
// own libraries (msvcrt's malloc family, kernel32's heap, virtual, local and
// global memory functions), and the watch redirects those entries of the
// module's import address table to counting wrappers that call the
// original. Calls the module makes through functions it looks up at run
// time (GetProcAddress) are not seen.
#pragma once

#include <windows.h>

#include <string>

namespace kestrafon::win64::testing {

// Patches `module`'s imports once; returns the names of the functions it
// redirected ("msvcrt.dll!malloc", ...), empty when it found none.
std::string WatchHeapCalls(HMODULE module);

// Turns counting on or off for the calling thread.
void CountHeapCallsOnThisThread(bool on);

// Heap calls counted since the last reset, and the functions they went to.
long HeapCallsCounted();
std::string HeapCallsByName();
void ResetHeapCalls();

}  // namespace kestrafon::win64::testing
