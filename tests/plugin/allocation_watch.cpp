#include "plugin/allocation_watch.h"

#include <cstdlib>
#include <new>

namespace kestrafon::plugin::testing {

std::atomic<bool> watchAllocations{false};
std::atomic<int> allocationsWatched{0};

namespace {
void* Allocate(std::size_t n) {
  if (watchAllocations.load(std::memory_order_relaxed)) allocationsWatched.fetch_add(1);
  return std::malloc(n ? n : 1);
}
}  // namespace

}  // namespace kestrafon::plugin::testing

using kestrafon::plugin::testing::Allocate;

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
