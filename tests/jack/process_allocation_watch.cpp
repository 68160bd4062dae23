// Preloaded into a JACK program (LD_PRELOAD), counts the heap calls its
// JACK process callback makes: every malloc, calloc, realloc, aligned
// allocation and free (operator new and delete reach malloc and free) made
// while the callback runs, on whichever thread the server runs it.
//
// A program that opens libjack at run time finds jack_set_process_callback
// through dlsym; this library answers that lookup with a wrapper that
// registers the program's callback inside a trampoline, which marks its
// thread as processing while the callback runs. The counts live in a file
// the test names in KESTRAFON_ALLOCATION_COUNTS (see allocation_counts.h),
// mapped shared, so the test reads them while the program plays and the
// callback itself makes no system call to report them.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "jack/allocation_counts.h"
#include "support/counting_allocator.h"

namespace {

using kestrafon::jack::testing::AllocationCounts;

// Initial-exec, so that reading the flag never calls the allocator itself.
__attribute__((tls_model("initial-exec"))) thread_local bool processing = false;
AllocationCounts* counts = nullptr;

__attribute__((constructor)) void MapTheCounts() {
  const char* path = std::getenv("KESTRAFON_ALLOCATION_COUNTS");
  if (!path) return;
  const int fd = open(path, O_RDWR);
  if (fd < 0) return;
  void* shared = mmap(nullptr, sizeof(AllocationCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (shared != MAP_FAILED) counts = static_cast<AllocationCounts*>(shared);
}

using ProcessCallback = int (*)(uint32_t frames, void* arg);
using SetProcessCallback = int (*)(void* client, ProcessCallback callback, void* arg);

// One slot per client the program registers a callback for.
struct Registered {
  ProcessCallback callback;
  void* arg;
};
constexpr int kSlots = 8;
Registered registered[kSlots];
std::atomic<int> slotsUsed{0};
SetProcessCallback realSetProcessCallback = nullptr;

int Trampoline(uint32_t frames, void* slot) {
  const Registered& r = *static_cast<Registered*>(slot);
  processing = true;
  const int result = r.callback(frames, r.arg);
  processing = false;
  if (counts) counts->cycles.fetch_add(1, std::memory_order_relaxed);
  return result;
}

int WatchedSetProcessCallback(void* client, ProcessCallback callback, void* arg) {
  const int slot = slotsUsed.fetch_add(1);
  if (slot >= kSlots || !callback) return realSetProcessCallback(client, callback, arg);
  registered[slot] = {callback, arg};
  return realSetProcessCallback(client, &Trampoline, &registered[slot]);
}

using Dlsym = void* (*)(void*, const char*);
Dlsym RealDlsym() {
  static const Dlsym real = [] {
    void* found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (!found) found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
    return reinterpret_cast<Dlsym>(found);
  }();
  return real;
}

}  // namespace

void kestrafon::testing::OnAllocation() {
  if (processing && counts) counts->allocations.fetch_add(1, std::memory_order_relaxed);
}
void kestrafon::testing::OnFree(void* p) {
  if (p && processing && counts) counts->frees.fetch_add(1, std::memory_order_relaxed);
}

extern "C" {

void* dlsym(void* handle, const char* name) {
  void* found = RealDlsym()(handle, name);
  if (found && std::strcmp(name, "jack_set_process_callback") == 0) {
    realSetProcessCallback = reinterpret_cast<SetProcessCallback>(found);
    return reinterpret_cast<void*>(&WatchedSetProcessCallback);
  }
  return found;
}

}  // extern "C"
