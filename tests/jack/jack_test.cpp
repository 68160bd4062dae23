// kestrafon-jack as a user runs it: against a JACK server of its own
// (jackd with the dummy backend at 48000, under a server name no other test
// uses), a MIDI client of the test sends it a note and a second client of
// the test records its output, which must sound at the expected pitch.
#include <cstdlib>
#include <memory>
#include <string>

#include "jack/jack_session.h"

namespace kestrafon::jack::testing {
namespace {

class KestrafonJack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UnderThreadSanitizer()) GTEST_SKIP() << "libjack's threads are out of ThreadSanitizer's sight";
    server_ = "kestrafon-test-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    jackd_ = Spawn({"jackd", "--no-realtime", "-n", server_, "-d", "dummy", "-r", std::to_string(kRate), "-p", "256"});
    ASSERT_GT(jackd_, 0) << "cannot start jackd";
    jack_client_t* probe = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (probe = jack_client_open("probe", JackNoStartServer, nullptr)) != nullptr; }, 10000))
        << "jackd -d dummy did not come up";
    jack_client_close(probe);
    // The program opens its window as it starts; without an X server of the
    // user's it gets a virtual one of its own.
    if (!std::getenv("DISPLAY")) StartXvfb();
    app_ = Spawn({KESTRAFON_JACK_APP});
    ASSERT_GT(app_, 0) << "cannot start " << KESTRAFON_JACK_APP;
  }
  void StartXvfb() {
    const std::string display = ":" + std::to_string(200 + getpid() % 500);
    xvfb_ = Spawn({"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    if (xvfb_ <= 0) GTEST_SKIP() << "kestrafon-jack opens a window: no DISPLAY and no Xvfb";
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    ASSERT_TRUE(WaitFor([&] { return access(socket.c_str(), F_OK) == 0; }, 10000)) << "Xvfb did not come up";
    setenv("DISPLAY", display.c_str(), 1);
  }
  void TearDown() override {
    session_.reset();
    Stop(app_);
    Stop(jackd_);
    if (xvfb_ > 0) {
      Stop(xvfb_);
      unsetenv("DISPLAY");
    }
  }

  std::string server_;
  pid_t jackd_ = -1, app_ = -1, xvfb_ = -1;
  std::unique_ptr<NoteSession> session_ = std::make_unique<NoteSession>();
};

TEST_F(KestrafonJack, PlaysANoteFromAJackMidiClientAtConcertPitch) {
  session_->Record();
  if (HasFatalFailure()) return;
  ExpectConcertA(session_->Samples());
}

}  // namespace
}  // namespace kestrafon::jack::testing
