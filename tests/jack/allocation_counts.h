// The counts the preloaded allocation watch (process_allocation_watch.cpp)
// keeps in a file the test maps too: process cycles run, and heap calls
// made inside the JACK process callback; and the test's side of it.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace kestrafon::jack::testing {

struct AllocationCounts {
  std::atomic<long> cycles;
  std::atomic<long> allocations;
  std::atomic<long> frees;
};
static_assert(std::atomic<long>::is_always_lock_free, "the counts are shared between processes");

// A counts file of its own, mapped here, and the command that starts a
// program with the watch preloaded and counting into it. Sanitizer builds
// have no watch (their runtime replaces the allocator and must be the first
// library loaded).
class AllocationWatch {
 public:
  AllocationWatch() {
#if defined(KESTRAFON_ALLOCATION_WATCH)
    char path[] = "/tmp/kestrafon-allocations-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    file_ = path;
    void* shared = ftruncate(fd, sizeof(AllocationCounts)) == 0
                       ? mmap(nullptr, sizeof(AllocationCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
    close(fd);
    if (shared != MAP_FAILED) counts_ = static_cast<AllocationCounts*>(shared);
#endif
  }
  ~AllocationWatch() {
    if (counts_) munmap(counts_, sizeof(AllocationCounts));
    if (!file_.empty()) unlink(file_.c_str());
  }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  static bool Built() {
#if defined(KESTRAFON_ALLOCATION_WATCH)
    return true;
#else
    return false;
#endif
  }
  bool Ok() const { return counts_ != nullptr; }
  const AllocationCounts& Counts() const { return *counts_; }

  std::vector<std::string> Command(const std::string& program) const {
#if defined(KESTRAFON_ALLOCATION_WATCH)
    return {"env", std::string("LD_PRELOAD=") + KESTRAFON_ALLOCATION_WATCH, "KESTRAFON_ALLOCATION_COUNTS=" + file_,
            program};
#else
    return {program};
#endif
  }

 private:
  std::string file_;
  AllocationCounts* counts_ = nullptr;
};

}  // namespace kestrafon::jack::testing
