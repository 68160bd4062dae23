// The reload cycles of reload_cycles.h on kestrafon.dll under wine: the
// process's committed private memory (every heap and large allocation)
// must stay flat. Exit status 0 when it does and every cycle plays alike.
#include "win32/reload_cycles.h"

#include <windows.h>

#include <cstdio>
#include <exception>

namespace {

size_t CommittedPrivateBytes() {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION info;
  for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: %s kestrafon.dll\n", argv[0]);
    return 2;
  }
  try {
    const std::string failure = kestrafon::ReloadCycles::Run(argv[1], CommittedPrivateBytes);
    if (!failure.empty()) {
      std::printf("%s\n", failure.c_str());
      return 1;
    }
    std::printf("%d loads, plays and unloads: the same samples, memory flat (%zu bytes committed)\n",
                kestrafon::ReloadCycles::kCycles, CommittedPrivateBytes());
    return 0;
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
}
