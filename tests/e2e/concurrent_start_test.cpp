// The concurrent cold start of win32/concurrent_start.h on the native
// library. This program holds nothing else, so the library is loaded fresh
// when its test starts.
#include "win32/concurrent_start.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/audio.h"
#include "support/start_line.h"

namespace kestrafon::testing {
namespace {

using emulator::Host;
using emulator::MachineLibrary;
using C = ConcurrentStart;

TEST(ConcurrentStart, SixteenFirstInitializesPlayAsSerializedOnes) {
  const MachineLibrary library(MachineLibrary::DefaultPath());

  std::vector<std::unique_ptr<Host>> hosts;
  for (int n = 0; n < C::kThreads; ++n) hosts.push_back(C::Made(library));
  std::vector<std::vector<float>> together(C::kThreads);
  StartLine start(C::kThreads);
  std::vector<std::thread> threads;
  for (int n = 0; n < C::kThreads; ++n) {
    threads.emplace_back([&, n] {
      start.Wait();  // all start Initialize at once
      hosts[n]->Initialize();
      together[n] = C::Play(*hosts[n], n);
    });
  }
  for (std::thread& t : threads) t.join();

  for (int n = 0; n < C::kThreads; ++n) {
    const std::vector<float> expected = C::Alone(library, n);
    ASSERT_GT(Rms(expected, 0, expected.size()), 100.0) << "machine " << n << " sounds";
    EXPECT_TRUE(C::SameBits(together[n], expected)) << "machine " << n;
  }
}

}  // namespace
}  // namespace kestrafon::testing
