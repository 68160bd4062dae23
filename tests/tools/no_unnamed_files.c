// Preloaded into the renderer to stand for a file system without unnamed
// files: opening with O_TMPFILE fails as it does there, so the renderer
// falls back to a named partial file. Every other open passes through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

typedef int (*OpenAt)(int, const char*, int, ...);

static int Refused(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

static int Through(const char* name, int folder, const char* path, int flags, mode_t mode) {
  const OpenAt real = (OpenAt)dlsym(RTLD_NEXT, name);
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(folder, path, flags, mode);
}

#define KESTRAFON_OPENAT(name)                                \
  int name(int folder, const char* path, int flags, ...) {    \
    mode_t mode = 0;                                          \
    if (flags & (O_CREAT | O_TMPFILE)) {                      \
      va_list args;                                           \
      va_start(args, flags);                                  \
      mode = (mode_t)va_arg(args, int);                       \
      va_end(args);                                           \
    }                                                         \
    if (Refused(flags)) {                                     \
      errno = EOPNOTSUPP;                                     \
      return -1;                                              \
    }                                                         \
    return Through(#name, folder, path, flags, mode);         \
  }

KESTRAFON_OPENAT(openat)
KESTRAFON_OPENAT(openat64)
