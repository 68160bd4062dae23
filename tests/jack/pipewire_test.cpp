// kestrafon-jack on PipeWire's JACK: a PipeWire daemon of the test's own
// (its own runtime directory and configuration, tests/jack/pipewire.conf: a
// dummy driver at 48000, no session manager, no D-Bus) and the program and
// the test's clients all on PipeWire's libjack, as `pw-jack` gives it (the
// test runs under pw-jack, and the program inherits its library path). The
// same note and the same checks as against jackd, the allocation watch's
// among them: PipeWire's libjack is other code under the program's callback.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "jack/jack_session.h"

// PipeWire's libjack keeps some of a client's memory (its ports, its
// properties) after jack_client_close; LeakSanitizer would take that as the
// test's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:pipewire-0.3/jack/libjack.so\nleak:libpipewire-0.3.so\n";
}

namespace kestrafon::jack::testing {
namespace {

// True when this process's libjack is PipeWire's, not jackd's.
bool OnPipeWiresLibjack() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("pipewire-0.3/jack/libjack.so") != std::string::npos) return true;
  }
  return false;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KestrafonOnPipeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UnderThreadSanitizer()) GTEST_SKIP() << "libjack's threads are out of ThreadSanitizer's sight";
    ASSERT_TRUE(OnPipeWiresLibjack()) << "run this test under pw-jack (PipeWire's libjack is not loaded)";
    char dir[] = "/tmp/kestrafon-pipewire-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    runtime_ = dir;
    // Every PipeWire client of this process and of its children finds the
    // daemon there, and nowhere else.
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", runtime_.c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    const std::string log = runtime_ + "/pipewire.log";
    daemon_ = Spawn({"sh", "-c", "exec pipewire -c \"$0\" >\"$1\" 2>&1", KESTRAFON_PIPEWIRE_CONF, log});
    ASSERT_GT(daemon_, 0) << "cannot start pipewire";
    jack_client_t* probe = nullptr;
    bool exited = false;
    WaitFor([&] {
      exited = waitpid(daemon_, nullptr, WNOHANG) == daemon_;
      return exited || (probe = jack_client_open("probe", JackNoStartServer, nullptr)) != nullptr;
    }, 10000);
    if (!probe) {
      if (!exited) Stop(daemon_);
      daemon_ = -1;
      GTEST_SKIP() << "PipeWire cannot run here (its daemon " << (exited ? "stopped" : "took no JACK client within 10 s")
                   << "): " << Contents(log);
    }
    jack_client_close(probe);
    // The program plays without its window where there is no display.
    unsetenv("DISPLAY");
    app_ = Spawn(watch_.Command(KESTRAFON_JACK_APP));
    ASSERT_GT(app_, 0) << "cannot start " << KESTRAFON_JACK_APP;
  }
  void TearDown() override {
    session_.reset();
    Stop(app_);
    Stop(daemon_);
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_);
  }

  std::string runtime_;
  pid_t daemon_ = -1, app_ = -1;
  AllocationWatch watch_;
  std::unique_ptr<NoteSession> session_ = std::make_unique<NoteSession>();
};

// kestrafon-jack runs with the allocation watch preloaded wherever the build
// has one.
TEST_F(KestrafonOnPipeWire, PlaysANoteFromAJackMidiClientAtConcertPitch) {
  session_->Record();
  if (HasFatalFailure()) return;
  ExpectConcertA(session_->Samples());
  if (!AllocationWatch::Built()) return;
  ASSERT_TRUE(watch_.Ok()) << "cannot make the allocation watch's counts file";
  ExpectNoHeapCalls(watch_.Counts());
}

}  // namespace
}  // namespace kestrafon::jack::testing
