// The reload cycles of win32/reload_cycles.h on the native library: dlclose
// really unloads it, and the memory the allocator hands out stays flat.
#include "win32/reload_cycles.h"

#include <dlfcn.h>
#include <malloc.h>
#include <gtest/gtest.h>

namespace kestrafon::testing {
namespace {

using emulator::MachineLibrary;

size_t AllocatedBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // in use from the heap, and mapped on their own
}

TEST(Reload, LoadPlayUnloadManyTimesKeepsMemoryFlatAndPlaysAlike) {
  const std::string path = MachineLibrary::DefaultPath();
  ReloadCycles::PlayOnce(path);
  // Gone after the last handle is closed, so the next load starts afresh.
  void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr) << "dlclose left the library loaded";
  if (still) dlclose(still);
  EXPECT_EQ(ReloadCycles::Run(path, AllocatedBytes), "");
}

}  // namespace
}  // namespace kestrafon::testing
