// The commands the window tests give our UI hosts on stdin, one a line:
// "set <id> <value>" (the host changes a parameter), "note <key>
// <velocity>" (the host plays a note on channel 1; velocity 0 ends it) and
// "quit"; and the line a host prints once its window is shown.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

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
  // A host that plays no notes ignores the note command.
  template <typename Set>
  bool Poll(Set&& set) {
    return Poll(set, [](unsigned, unsigned) {});
  }

  template <typename Set, typename Note>
  bool Poll(Set&& set, Note&& note) {
    char chunk[256];
    long n = 0;
    while (running_ && (n = ReadWaiting(chunk, sizeof chunk)) != 0) {
      if (n < 0) {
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
        } else if (unsigned key = 0, velocity = 0; std::sscanf(line.c_str(), "note %u %u", &key, &velocity) == 2) {
          note(key & 0x7F, velocity & 0x7F);
        } else {
          std::fprintf(stderr, "unknown command: %s\n", line.c_str());
        }
      }
    }
    return running_;
  }

 private:
  // What stdin holds now, without waiting: the bytes read, 0 for none yet,
  // -1 once it has ended.
  static long ReadWaiting(char* chunk, unsigned size) {
#if defined(_WIN32)
    // Under wine a Linux pipe cannot be peeked at: a thread of its own
    // reads stdin as it comes and leaves what it read here.
    static Reader reader;
    EnterCriticalSection(&reader.lock);
    const size_t n = reader.bytes.size() < size ? reader.bytes.size() : size;
    reader.bytes.copy(chunk, n);
    reader.bytes.erase(0, n);
    const bool ended = reader.ended;
    LeaveCriticalSection(&reader.lock);
    return n > 0 ? static_cast<long>(n) : ended ? -1 : 0;
#else
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) return 0;
    const ssize_t n = read(STDIN_FILENO, chunk, size);
    return n > 0 ? static_cast<long>(n) : -1;
#endif
  }

#if defined(_WIN32)
  struct Reader {
    CRITICAL_SECTION lock;
    std::string bytes;
    bool ended = false;
    Reader() {
      InitializeCriticalSection(&lock);
      CreateThread(nullptr, 0, &Reader::Run, this, 0, nullptr);
    }
    static DWORD WINAPI Run(void* self) {
      Reader& r = *static_cast<Reader*>(self);
      char chunk[256];
      DWORD got = 0;
      bool more = true;
      while (more) {
        more = ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &got, nullptr) && got > 0;
        EnterCriticalSection(&r.lock);
        if (more) r.bytes.append(chunk, got); else r.ended = true;
        LeaveCriticalSection(&r.lock);
      }
      return 0;
    }
  };
#endif

  std::string pending_;
  bool running_ = true;
};

}  // namespace kestrafon::ui::testing
