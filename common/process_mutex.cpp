/*
 * On Windows, takes the exclusive side of a slim lock kept in the pointer member, whose matching
 * size is asserted.
 */
#include "common/process_mutex.h"

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace kestrafon {

static_assert(sizeof(SRWLOCK) == sizeof(void*));

void ProcessMutex::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_)); }
void ProcessMutex::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_)); }

}  // namespace kestrafon

#endif
