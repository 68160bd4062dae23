// Counts every heap allocation of the process (operator new, malloc,
// calloc, realloc and the aligned ones, whoever calls them: the plugin, the
// C library, the C++ library) while the watch is on. The test program
// replaces the allocation functions to do it; under a sanitizer, whose
// runtime owns them, it uses the runtime's allocation hook.
#pragma once

#include <atomic>

namespace kestrafon::plugin::testing {

extern std::atomic<bool> watchAllocations;
extern std::atomic<int> allocationsWatched;

}  // namespace kestrafon::plugin::testing
