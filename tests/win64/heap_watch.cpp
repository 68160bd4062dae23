/*
 * Reroutes a loaded module's imported heap functions through counting wrappers. WatchHeapCalls
 * matches the module's imports against the hooks table, saves each original address and writes the
 * wrapper's address in its place. From then on a call lands in Counting, which adds to its slot's
 * counter if the calling thread is the watched one and then forwards to the original. Patch first,
 * then reset, switch counting on around the code under test, and read the totals.
 */
#include "win64/heap_watch.h"

#include <atomic>
#include <cstring>
#include <cwchar>

namespace kestrafon::win64::testing {
namespace {

// The thread counting is on for (0: none). A thread id, not a thread_local
// flag: the runtime's emulated thread-locals allocate on first use.
std::atomic<DWORD> watchedThread{0};

// Must equal the number of rows in hooks, and each row's Make slot must equal its position:
// patching and reporting index by row, the wrapper by slot.
constexpr int kHooks = 22;
void* originals[kHooks];
std::atomic<long> calls[kHooks];

// On x64 Windows every function has the one calling convention, so a plain
// function with the import's parameters stands in for it.
template <int Slot, class R, class... A>
R Counting(A... a) {
  if (GetCurrentThreadId() == watchedThread.load(std::memory_order_relaxed)) calls[Slot].fetch_add(1);
  // Only the watched module's table is patched, so heap calls msvcrt makes inside malloc are not
  // counted a second time. Returning the call also compiles when R is void, as for free.
  return reinterpret_cast<R (*)(A...)>(originals[Slot])(a...);
}

struct Hook {
  const char* dll;
  const char* name;
  void* replacement;
};

// R and A must spell out the import's exact signature, since the wrapper forwards only the
// parameters named here.
template <int Slot, class R, class... A>
Hook Make(const char* dll, const char* name) {
  return {dll, name, reinterpret_cast<void*>(&Counting<Slot, R, A...>)};
}

const Hook hooks[kHooks] = {
    Make<0, void*, size_t>("msvcrt.dll", "malloc"),
    Make<1, void*, size_t, size_t>("msvcrt.dll", "calloc"),
    Make<2, void*, void*, size_t>("msvcrt.dll", "realloc"),
    Make<3, void, void*>("msvcrt.dll", "free"),
    Make<4, void*, size_t, size_t>("msvcrt.dll", "_aligned_malloc"),
    Make<5, void*, void*, size_t, size_t>("msvcrt.dll", "_aligned_realloc"),
    Make<6, void, void*>("msvcrt.dll", "_aligned_free"),
    Make<7, char*, const char*>("msvcrt.dll", "_strdup"),
    Make<8, wchar_t*, const wchar_t*>("msvcrt.dll", "_wcsdup"),
    Make<9, void*, void*, size_t, size_t>("msvcrt.dll", "_recalloc"),
    Make<10, void*, void*, size_t>("msvcrt.dll", "_expand"),
    Make<11, LPVOID, HANDLE, DWORD, SIZE_T>("KERNEL32.dll", "HeapAlloc"),
    Make<12, LPVOID, HANDLE, DWORD, LPVOID, SIZE_T>("KERNEL32.dll", "HeapReAlloc"),
    Make<13, BOOL, HANDLE, DWORD, LPVOID>("KERNEL32.dll", "HeapFree"),
    Make<14, LPVOID, LPVOID, SIZE_T, DWORD, DWORD>("KERNEL32.dll", "VirtualAlloc"),
    Make<15, BOOL, LPVOID, SIZE_T, DWORD>("KERNEL32.dll", "VirtualFree"),
    Make<16, HLOCAL, UINT, SIZE_T>("KERNEL32.dll", "LocalAlloc"),
    Make<17, HLOCAL, HLOCAL, SIZE_T, UINT>("KERNEL32.dll", "LocalReAlloc"),
    Make<18, HLOCAL, HLOCAL>("KERNEL32.dll", "LocalFree"),
    Make<19, HGLOBAL, UINT, SIZE_T>("KERNEL32.dll", "GlobalAlloc"),
    Make<20, HGLOBAL, HGLOBAL, SIZE_T, UINT>("KERNEL32.dll", "GlobalReAlloc"),
    Make<21, HGLOBAL, HGLOBAL>("KERNEL32.dll", "GlobalFree"),
};

void Redirect(ULONG_PTR* entry, void* to) {
  DWORD was = 0;
  // Import table pages may be read-only once the loader is done, and a plain write would fault.
  VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &was);
  *entry = reinterpret_cast<ULONG_PTR>(to);
  VirtualProtect(entry, sizeof *entry, was, &was);
}

}  // namespace

std::string WatchHeapCalls(HMODULE module) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return "";
  std::string patched;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
    const char* dll = reinterpret_cast<const char*>(base + d->Name);
    // Two parallel arrays: the loader has filled FirstThunk with addresses, while
    // OriginalFirstThunk still holds the names, so both advance together.
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
        base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++entries) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const char* name = reinterpret_cast<const char*>(byName->Name);
      for (int i = 0; i < kHooks; ++i) {
        if (_stricmp(dll, hooks[i].dll) != 0 || std::strcmp(name, hooks[i].name) != 0) continue;
        // On a second pass over a module the entry already holds the wrapper; saving that as the
        // original would make Counting call itself without end.
        if (entries->u1.Function == reinterpret_cast<ULONG_PTR>(hooks[i].replacement)) continue;
        // Saved before the redirect, as another thread may call through the entry at once.
        originals[i] = reinterpret_cast<void*>(entries->u1.Function);
        Redirect(&entries->u1.Function, hooks[i].replacement);
        patched += (patched.empty() ? "" : " ") + std::string(dll) + "!" + name;
      }
    }
  }
  return patched;
}

// Watches one thread at a time: switching on replaces the previous thread, and switching off from
// any thread stops counting. Counts are kept, so many short spans add up.
void CountHeapCallsOnThisThread(bool on) { watchedThread = on ? GetCurrentThreadId() : 0; }

long HeapCallsCounted() {
  long total = 0;
  for (const auto& c : calls) total += c.load();
  return total;
}

std::string HeapCallsByName() {
  std::string text;
  for (int i = 0; i < kHooks; ++i) {
    if (const long n = calls[i].load()) text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + hooks[i].name;
  }
  return text;
}

void ResetHeapCalls() {
  for (auto& c : calls) c = 0;
}

}  // namespace kestrafon::win64::testing
