// The commands the window tests give our UI hosts on stdin, one a line:
// "set <id> <value>" (the host changes a parameter) and "quit"; and the
// line a host prints once its window is shown.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace kestrafon::ui::testing {

// Tells the test that the window is shown.
inline void SayReady() {
  std::printf("ready\n");
  std::fflush(stdout);
}

class HostCommands {
 public:
  // Reads what stdin holds without waiting and calls `set(id, value)` for
  // each set command. False once quit came or stdin ended.
  template <typename Set>
  bool Poll(Set&& set) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (running_ && poll(&input, 1, 0) > 0) {
      char chunk[256];
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) {
        running_ = false;
        break;
      }
      pending_.append(chunk, static_cast<size_t>(n));
      for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
        const std::string line = pending_.substr(0, end);
        unsigned id = 0;
        double value = 0.0;
        if (line == "quit") {
          running_ = false;
        } else if (std::sscanf(line.c_str(), "set %u %lf", &id, &value) == 2) {
          set(id, value);
        } else {
          std::fprintf(stderr, "unknown command: %s\n", line.c_str());
        }
      }
    }
    return running_;
  }

 private:
  std::string pending_;
  bool running_ = true;
};

}  // namespace kestrafon::ui::testing
