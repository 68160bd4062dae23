// kestrafon-jack as a user runs it: against a JACK server of its own
// (jackd with the dummy backend at 48000, under a server name no other test
// uses), a MIDI client of the test sends it a note and a second client of
// the test records its output, which must sound at the expected pitch; and
// its process callback, watched by a library preloaded into it, makes no
// heap call while it plays.
#include <fcntl.h>
#include <sys/mman.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "jack/allocation_counts.h"
#include "jack/jack_session.h"

#if !defined(KESTRAFON_ALLOCATION_WATCH)
#define KESTRAFON_ALLOCATING_CLIENT ""
#endif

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
  }
  void StartTheProgram() {
    app_ = Spawn({KESTRAFON_JACK_APP});
    ASSERT_GT(app_, 0) << "cannot start " << KESTRAFON_JACK_APP;
  }
  // Starts `program` with the allocation watch preloaded; its counts are
  // then in counts_.
  void StartWatched(const std::string& program) {
#if !defined(KESTRAFON_ALLOCATION_WATCH)
    GTEST_SKIP() << "no allocation watch in a sanitizer build (the sanitizer's runtime must come first)";
#else
    char path[] = "/tmp/kestrafon-allocations-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    countsFile_ = path;
    ASSERT_EQ(ftruncate(fd, sizeof(AllocationCounts)), 0);
    void* shared = mmap(nullptr, sizeof(AllocationCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(shared, MAP_FAILED);
    counts_ = static_cast<AllocationCounts*>(shared);
    app_ = Spawn({"env", std::string("LD_PRELOAD=") + KESTRAFON_ALLOCATION_WATCH,
                  "KESTRAFON_ALLOCATION_COUNTS=" + countsFile_, program});
    ASSERT_GT(app_, 0) << "cannot start " << program;
#endif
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
    if (counts_) munmap(counts_, sizeof(AllocationCounts));
    if (!countsFile_.empty()) unlink(countsFile_.c_str());
    if (xvfb_ > 0) {
      Stop(xvfb_);
      unsetenv("DISPLAY");
    }
  }

  std::string server_;
  pid_t jackd_ = -1, app_ = -1, xvfb_ = -1;
  std::string countsFile_;
  AllocationCounts* counts_ = nullptr;
  std::unique_ptr<NoteSession> session_ = std::make_unique<NoteSession>();
};

TEST_F(KestrafonJack, PlaysANoteFromAJackMidiClientAtConcertPitch) {
  StartTheProgram();
  session_->Record();
  if (HasFatalFailure()) return;
  ExpectConcertA(session_->Samples());
}

// Every cycle from the program's activation on is watched, through the
// note's onset, its sound and its release.
TEST_F(KestrafonJack, ProcessCallbackMakesNoHeapCallWhilePlaying) {
  StartWatched(KESTRAFON_JACK_APP);
  if (IsSkipped() || HasFatalFailure()) return;
  session_->Record();
  if (HasFatalFailure()) return;
  ExpectConcertA(session_->Samples());
  RecordProperty("cycles_watched", std::to_string(counts_->cycles.load()));
  EXPECT_GT(counts_->cycles.load(), kRate * 2 / 256) << "the watch saw too few of the program's process cycles";
  EXPECT_EQ(counts_->allocations.load(), 0);
  EXPECT_EQ(counts_->frees.load(), 0);
}

// The same watch on a client of the test's whose callback allocates and
// frees in every cycle.
TEST_F(KestrafonJack, AllocationWatchCatchesAnAllocatingProcessCallback) {
  StartWatched(KESTRAFON_ALLOCATING_CLIENT);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return counts_->cycles.load() >= 50; }, 10000)) << "the watched client does not run";
  const long cycles = counts_->cycles.load();
  EXPECT_GE(counts_->allocations.load(), 2 * cycles);
  EXPECT_GE(counts_->frees.load(), 2 * cycles);
}

}  // namespace
}  // namespace kestrafon::jack::testing
