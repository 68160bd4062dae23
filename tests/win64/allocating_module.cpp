// A module that allocates and frees on the heap when called, built and
// linked as the plugins are (runtimes linked in), for the heap watch to
// catch: operator new and malloc end in msvcrt's malloc and free, HeapAlloc
// and HeapFree in kernel32's.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {
std::string* volatile kept = nullptr;
void* volatile raw = nullptr;
}  // namespace

extern "C" __declspec(dllexport) void AllocateAndFree() {
  kept = new std::string(100, 'x');
  delete kept;
  raw = std::malloc(64);
  std::free(raw);
  const HANDLE heap = GetProcessHeap();
  raw = HeapAlloc(heap, 0, 64);
  HeapFree(heap, 0, raw);
}
