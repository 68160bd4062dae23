// A lock for the work a process does rarely and once for all its machines
// (the first build of the tables, the registry of shared states). Never
// taken on the audio path. On Windows a slim reader/writer lock of the
// system (the 32-bit runtime the DLL is built with has no std::mutex);
// elsewhere std::mutex. Both start unlocked with no constructor to run.
#pragma once

#if defined(_WIN32)

namespace kestrafon {

class ProcessMutex {
 public:
  constexpr ProcessMutex() = default;
  ProcessMutex(const ProcessMutex&) = delete;
  ProcessMutex& operator=(const ProcessMutex&) = delete;
  void lock();
  void unlock();

 private:
  void* lock_ = nullptr;  // the system lock: one pointer, zero when unlocked
};

}  // namespace kestrafon

#else

#include <mutex>

namespace kestrafon {
using ProcessMutex = std::mutex;
}  // namespace kestrafon

#endif
