// The counts the preloaded allocation watch (process_allocation_watch.cpp)
// keeps in a file the test maps too: process cycles run, and heap calls
// made inside the JACK process callback.
#pragma once

#include <atomic>

namespace kestrafon::jack::testing {

struct AllocationCounts {
  std::atomic<long> cycles;
  std::atomic<long> allocations;
  std::atomic<long> frees;
};
static_assert(std::atomic<long>::is_always_lock_free, "the counts are shared between processes");

}  // namespace kestrafon::jack::testing
