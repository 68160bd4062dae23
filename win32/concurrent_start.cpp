// The concurrent cold start of concurrent_start.h on kestrafon.dll under
// wine, with Windows threads (the runtime of this build has no std::thread).
// Exit status 0 when every machine plays as it does alone.
#include "win32/concurrent_start.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

using kestrafon::ConcurrentStart;
using C = ConcurrentStart;

// State common to main and the threads. Neither vector changes size while the threads run and
// thread n touches only element n of each, so the counter alone has to be atomic.
struct Shared {
  std::vector<std::unique_ptr<kestrafon::emulator::Host>> hosts;
  std::vector<std::vector<float>> together = std::vector<std::vector<float>>(C::kThreads);
  std::atomic<int> waiting{0};
};

// What one thread is given: the common state and its machine number, which also picks its part in
// Play.
struct Job {
  Shared* shared;
  int n;
};

DWORD WINAPI Run(void* argument) {
  const Job& job = *static_cast<Job*>(argument);
  Shared& s = *job.shared;
  // Counted before the wait, so the sixteenth arrival lets everyone through; nothing lowers the
  // count, so a thread that looks late still passes.
  s.waiting.fetch_add(1);
  while (s.waiting.load() < C::kThreads) Sleep(0);  // all start Initialize at once
  s.hosts[job.n]->Initialize();
  s.together[job.n] = C::Play(*s.hosts[job.n], job.n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: %s kestrafon.dll\n", argv[0]);
    return 2;
  }
  try {
    // Declared before shared and so destroyed after it: the hosts go before the library they were
    // made from.
    const kestrafon::emulator::MachineLibrary library(argv[1]);
    Shared shared;
    // Made but not initialized, as an Initialize here would end the cold start before the threads
    // run.
    for (int n = 0; n < C::kThreads; ++n) shared.hosts.push_back(C::Made(library));
    Job jobs[C::kThreads];
    HANDLE threads[C::kThreads];
    for (int n = 0; n < C::kThreads; ++n) {
      jobs[n] = {&shared, n};
      threads[n] = CreateThread(nullptr, 0, Run, &jobs[n], 0, nullptr);
      if (!threads[n]) {
        std::printf("CreateThread failed, error %lu\n", GetLastError());
        return 1;
      }
    }
    // TRUE waits for every thread, so the results can be read below without a lock.
    WaitForMultipleObjects(C::kThreads, threads, TRUE, INFINITE);
    for (HANDLE t : threads) CloseHandle(t);

    int differing = 0;
    for (int n = 0; n < C::kThreads; ++n) {
      if (!C::SameBits(shared.together[n], C::Alone(library, n))) {
        std::printf("machine %d plays differently from the same machine alone\n", n);
        ++differing;
      }
    }
    std::printf("%d machines initialized at once, %d differ from alone\n", C::kThreads, differing);
    return differing == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
}
