// The allocation watch the format tests put around process/run counts an
// allocation however it is made: by operator new, by malloc, or by the C
// library for itself; and nothing while it is off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "plugin/allocation_watch.h"

namespace kestrafon::plugin::testing {
namespace {

void* volatile kept = nullptr;

constexpr bool kUnderThreadSanitizer =
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

struct Allocation {
  const char* how;
  std::function<void()> make;
  // ThreadSanitizer's runtime (clang 14) calls no allocation hook for
  // aligned_alloc.
  bool seenUnderThreadSanitizer = true;
};

const Allocation kAllocations[] = {
    {"operator new", [] { kept = new std::string(100, 'x'); delete static_cast<std::string*>(kept); }},
    {"malloc", [] { kept = std::malloc(64); std::free(kept); }},
    {"calloc", [] { kept = std::calloc(8, 8); std::free(kept); }},
    {"realloc", [] { kept = std::realloc(nullptr, 64); std::free(kept); }},
    {"aligned_alloc", [] { kept = std::aligned_alloc(64, 128); std::free(kept); }, false},
    {"strdup, in the C library", [] { kept = strdup("x"); std::free(kept); }},
};

TEST(AllocationWatch, CountsEveryKindOfAllocationWhileOnAndNoneWhileOff) {
  for (const Allocation& a : kAllocations) {
    if (kUnderThreadSanitizer && !a.seenUnderThreadSanitizer) continue;
    allocationsWatched = 0;
    a.make();
    EXPECT_EQ(allocationsWatched.load(), 0) << a.how << " counted while the watch is off";
    watchAllocations = true;
    a.make();
    watchAllocations = false;
    EXPECT_GE(allocationsWatched.load(), 1) << a.how << " not counted";
  }
}

}  // namespace
}  // namespace kestrafon::plugin::testing
