// Lets a number of threads go at once: each calls Wait(), and none returns
// before all have called it.
#pragma once

#include <atomic>
#include <thread>

namespace kestrafon::testing {

class StartLine {
 public:
  explicit StartLine(int count) : count_(count) {}
  void Wait() {
    waiting_.fetch_add(1);
    while (waiting_.load() < count_) std::this_thread::yield();
  }

 private:
  const int count_;
  std::atomic<int> waiting_{0};
};

}  // namespace kestrafon::testing
