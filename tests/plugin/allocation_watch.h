// Counts every operator new of the process, the plugin's included, while
// the watch is on. The test program replaces the global allocation
// functions to do it.
#pragma once

#include <atomic>

namespace kestrafon::plugin::testing {

extern std::atomic<bool> watchAllocations;
extern std::atomic<int> allocationsWatched;

}  // namespace kestrafon::plugin::testing
