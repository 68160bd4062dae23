/*
 * Counts the process's heap allocations while a flag is on, through one of two routes chosen at
 * compile time. Under a sanitizer its runtime calls the installed hooks; otherwise the counting
 * allocator calls OnAllocation, and the operators new and delete here go through malloc and free
 * so that they are counted there as well. Both routes end in Count. A test zeroes the counter,
 * sets the flag, runs its code and clears the flag before reading.
 */
#include "plugin/allocation_watch.h"

#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KESTRAFON_SANITIZER 1
#endif
#endif

#if defined(KESTRAFON_SANITIZER)
#include <sanitizer/allocator_interface.h>
#else
#include "support/counting_allocator.h"
#endif

namespace kestrafon::plugin::testing {

std::atomic<bool> watchAllocations{false};
std::atomic<int> allocationsWatched{0};

namespace {
// Runs inside the allocator, so it must not allocate itself. The relaxed load is enough because
// the flag publishes no other data.
void Count() {
  if (watchAllocations.load(std::memory_order_relaxed)) allocationsWatched.fetch_add(1);
}
}  // namespace

}  // namespace kestrafon::plugin::testing

#if defined(KESTRAFON_SANITIZER)

// A sanitizer's runtime defines the allocation functions itself; its
// allocator calls these hooks for every allocation instead, malloc included.
namespace {
void OnAllocate(const volatile void*, std::size_t) { kestrafon::plugin::testing::Count(); }
void OnFree(const volatile void*) {}
// The initialiser makes the call during static initialisation, before main runs.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnFree);
}  // namespace

#else

void kestrafon::testing::OnAllocation() { kestrafon::plugin::testing::Count(); }
void kestrafon::testing::OnFree(void*) {}

// operator new and delete through malloc and free, which count.
namespace {
// malloc(0) may return null, which operator new would take for a failure, so a request for 0 bytes
// asks for 1.
void* Allocate(std::size_t n) { return std::malloc(n ? n : 1); }
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#endif
