// Replacements for the C library's allocation functions: each call is
// reported to OnAllocation() or OnFree(p), which the including file defines,
// and handed to the C library's own allocator. Defined in a program, or in a
// library preloaded into one, they take the place of the C library's for
// every library of the process (libc's own calls included), so operator new
// and delete, which end in malloc and free, are reported too. Include it in
// one source file of that program or library.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace kestrafon::testing {
void OnAllocation();
void OnFree(void* p);
}  // namespace kestrafon::testing

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  kestrafon::testing::OnAllocation();
  return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
  kestrafon::testing::OnAllocation();
  return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
  kestrafon::testing::OnAllocation();
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
  kestrafon::testing::OnAllocation();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  kestrafon::testing::OnAllocation();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  kestrafon::testing::OnAllocation();
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t n) {
  kestrafon::testing::OnAllocation();
  return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), n);
}
void free(void* p) {
  kestrafon::testing::OnFree(p);
  __libc_free(p);
}
}  // extern "C"
