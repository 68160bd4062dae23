// Machines a plugin host makes (CreateMachineSharing on the state of their
// rate), used on many threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/exports.h"
#include "support/start_line.h"

namespace kestrafon::plugin {
namespace {

using kestrafon::testing::StartLine;

constexpr int kThreads = 16;

// Machines made for a plugin host on 16 threads, several per rate, each
// describing its own values over and over: every text is the machine's own.
TEST(SharedStateThreads, ValueTextsOfOneMachineAreNeverAnothers) {
  struct Ask {
    int32_t rate;
    int32_t index;
    int32_t value;
  };
  auto askOf = [](int n) { return Ask{n % 2 ? 48000 : 44100, n % 3 ? 12 : 4 + (n % 4) * 10, 10 * n + 5}; };
  auto make = [](int32_t rate) { return CreateMachineSharing(AcquireSharedState(rate)); };

  std::vector<std::string> expected(kThreads);
  for (int n = 0; n < kThreads; ++n) {
    const Ask a = askOf(n);
    KfMachine* m = make(a.rate);
    ASSERT_NE(m, nullptr);
    expected[n] = m->ops->DescribeParameterValue(m, a.index, a.value);
    m->ops->destroy(m, 1);
  }
  for (const auto& [rate, text] : {std::pair{44100, "16036 Hz"}, std::pair{48000, "17454 Hz"}}) {
    KfMachine* m = make(rate);
    EXPECT_STREQ(m->ops->DescribeParameterValue(m, 12, 240), text) << "the cutoff at its own rate";
    m->ops->destroy(m, 1);
  }

  std::vector<KfMachine*> machines(kThreads);
  for (int n = 0; n < kThreads; ++n) machines[n] = make(askOf(n).rate);
  std::vector<int> wrong(kThreads, 0);
  std::vector<const char*> buffers(kThreads);
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      const Ask a = askOf(n);
      KfMachine* m = machines[n];
      start.Wait();
      for (int i = 0; i < 2000; ++i) {
        const char* text = m->ops->DescribeParameterValue(m, a.index, a.value);
        buffers[n] = text;
        if (expected[n] != text) ++wrong[n];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int n = 0; n < kThreads; ++n) {
    EXPECT_EQ(wrong[n], 0) << "machine " << n;
    for (int k = 0; k < n; ++k) EXPECT_NE(buffers[n], buffers[k]) << n << " and " << k;
    machines[n]->ops->destroy(machines[n], 1);
  }
}

}  // namespace
}  // namespace kestrafon::plugin
