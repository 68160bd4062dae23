// kestrafon-jack as a user runs it: against a JACK server of its own
// (jackd with the dummy backend at 48000, under a server name no other test
// uses), a MIDI client of the test sends it a note and a second client of
// the test records its output, which must sound at the expected pitch; and
// its process callback, watched by a library preloaded into it, makes no
// heap call while it plays. Started as a user starts it, it connects
// itself to the speakers and the system's MIDI sources, takes its client
// name and starting preset from the command line and prints nothing.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jack/jack_session.h"
#include "kestrafon/version.h"
#include "plugin/presets.h"

#if !defined(KESTRAFON_ALLOCATION_WATCH)
#define KESTRAFON_ALLOCATING_CLIENT ""
#endif

namespace kestrafon::jack::testing {
namespace {

class KestrafonJack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UnderThreadSanitizer()) GTEST_SKIP() << "libjack's threads are out of ThreadSanitizer's sight";
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    // A user may run only a few JACK servers at once (jackd exits at once
    // with "Failed to open server" past that), and tests on this machine start
    // and stop theirs all the time: a server that exits at once, or does not
    // answer, is tried again under a new name after a pause that grows, until
    // kJackStartBoundMs has passed.
    jack_client_t* probe = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJackStartBoundMs);
    for (int attempt = 0; probe == nullptr; ++attempt) {
      if (attempt > 0) {
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(250 * attempt, 3000) + std::rand() % 500));
      }
      server_ = "kestrafon-test-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
      setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
      jackd_ = Spawn({"jackd", "--no-realtime", "-n", server_, "-d", "dummy", "-r", std::to_string(kRate), "-p", "256"});
      ASSERT_GT(jackd_, 0) << "cannot start jackd";
      bool exited = false;
      WaitFor([&] {
        exited = waitpid(jackd_, nullptr, WNOHANG) == jackd_;
        return exited || (probe = jack_client_open("probe", JackNoStartServer, nullptr)) != nullptr;
      }, kLoadedMachineMs);
      if (probe == nullptr && !exited) Stop(jackd_);
      if (probe == nullptr) jackd_ = -1;
    }
    ASSERT_NE(probe, nullptr) << "jackd -d dummy did not come up";
    jack_client_close(probe);
    // The program opens its window as it starts; without an X server of the
    // user's it gets a virtual one of its own.
    if (!std::getenv("DISPLAY")) StartXvfb();
  }
  // The program's standard output and error go to files of the test's.
  void StartTheProgram(std::vector<std::string> args = {}) {
    args.insert(args.begin(), KESTRAFON_JACK_APP);
    app_ = SpawnInto(args, Output(), Errors());
    ASSERT_GT(app_, 0) << "cannot start " << KESTRAFON_JACK_APP;
  }
  std::string Output() const { return "/tmp/" + server_ + ".out"; }
  std::string Errors() const { return "/tmp/" + server_ + ".err"; }
  // Stops the program and gives what it printed on standard output.
  std::string StopAndReadOutput() {
    Stop(app_);
    app_ = -1;
    return ReadFile(Output());
  }
  // Records the session's note, stops the program and readies a new session
  // for the next run; gives what the program played.
  std::vector<float> RecordAndStop() {
    session_->Record();
    std::vector<float> x = session_->Samples();
    session_ = std::make_unique<NoteSession>();
    Stop(app_);
    app_ = -1;
    return x;
  }
  // Starts `program` with the allocation watch preloaded.
  void StartWatched(const std::string& program) {
    if (!AllocationWatch::Built()) GTEST_SKIP() << "no allocation watch in a sanitizer build";
    ASSERT_TRUE(watch_.Ok()) << "cannot make the allocation watch's counts file";
    app_ = Spawn(watch_.Command(program));
    ASSERT_GT(app_, 0) << "cannot start " << program;
  }
  // Xvfb picks a free display number and writes it to the pipe once it
  // takes connections: nothing here chooses a number another test could hold.
  void StartXvfb() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
    close(fds[1]);
    if (xvfb_ <= 0) {
      close(fds[0]);
      GTEST_SKIP() << "kestrafon-jack opens a window: no DISPLAY and no Xvfb";
    }
    std::string number;
    char c = 0;
    pollfd in{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&in, 1, 120000) == 1 && read(fds[0], &c, 1) == 1) {
      number += c;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n')) number.pop_back();
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display number";
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  void TearDown() override {
    session_.reset();
    Stop(app_);
    unlink(Output().c_str());
    unlink(Errors().c_str());
    Stop(jackd_);
    if (xvfb_ > 0) {
      Stop(xvfb_);
      unsetenv("DISPLAY");
    }
  }

  std::string server_;
  pid_t jackd_ = -1, app_ = -1, xvfb_ = -1;
  AllocationWatch watch_;
  std::unique_ptr<NoteSession> session_ = std::make_unique<NoteSession>();
};

// Both channels of the stereo output carry the note, the same samples.
TEST_F(KestrafonJack, PlaysANoteFromAJackMidiClientAtConcertPitch) {
  StartTheProgram();
  session_->Record();
  if (HasFatalFailure()) return;
  ExpectConcertA(session_->Samples());
  EXPECT_TRUE(plugin::testing::SameBits(session_->Samples(), session_->RightSamples()));
}

// A new user's start: the output reaches both speakers, the system's MIDI
// keyboard (a physical MIDI source of the test's) reaches the input, and
// nothing is printed (the framework's "libjack.so.0 loaded successfully!"
// is gone).
TEST_F(KestrafonJack, ConnectsItselfToTheSpeakersAndTheSystemsMidiSources) {
  const std::string name = "Kestrafon test";
  session_ = std::make_unique<NoteSession>(name);
  session_->OpenKeyboard();
  StartTheProgram({"--name", name});
  session_->Record();
  if (HasFatalFailure()) return;
  ExpectConcertA(session_->Samples());
  EXPECT_EQ(session_->ConnectionsOf("outLeft"), (std::vector<std::string>{"kestrafon-recorder:in", "system:playback_1"}));
  EXPECT_EQ(session_->ConnectionsOf("outRight"),
            (std::vector<std::string>{"kestrafon-recorder:right", "system:playback_2"}));
  EXPECT_EQ(session_->ConnectionsOf("events-in"), std::vector<std::string>{"kestrafon-keyboard:out"});
  EXPECT_EQ(StopAndReadOutput(), "");
}

// With --no-connect only the test's own connections are there, though a
// system MIDI source exists.
TEST_F(KestrafonJack, NoConnectLeavesThePortsToTheUser) {
  NoteSession keyboard;
  keyboard.OpenKeyboard();
  StartTheProgram({"--no-connect"});
  session_->Record();
  if (HasFatalFailure()) return;
  ExpectConcertA(session_->Samples());
  EXPECT_EQ(session_->ConnectionsOf("outLeft"), std::vector<std::string>{"kestrafon-recorder:in"});
  EXPECT_EQ(session_->ConnectionsOf("outRight"), std::vector<std::string>{"kestrafon-recorder:right"});
  EXPECT_EQ(session_->ConnectionsOf("events-in"), std::vector<std::string>{"kestrafon-notes:out"});
}

// --preset e-piano: Tine piano plays its sine an octave up, so the note
// sounds at 880 Hz.
TEST_F(KestrafonJack, StartsOnThePresetItIsGiven) {
  StartTheProgram({"--preset", "e-piano"});
  session_->Record();
  if (HasFatalFailure()) return;
  const std::vector<float>& x = session_->Samples();
  const size_t onset = Onset(x);
  ASSERT_LT(onset, x.size()) << "no sound";
  EXPECT_NEAR(FrequencyAfter(x, onset), 880.0, 880.0 * 0.003);
}

// A program change on channel 1 while the program plays reaches the sound:
// Tine piano plays its sine an octave up, so the note that sounds at 440 Hz
// as the program starts sounds at 880 Hz.
TEST_F(KestrafonJack, AProgramChangeWhilePlayingReachesTheSound) {
  const auto presets = kestrafon::plugin::Presets();
  const auto piano = std::find_if(presets.begin(), presets.end(),
                                  [](const kestrafon::plugin::Preset& p) { return std::string(p.stem) == "e-piano"; });
  ASSERT_NE(piano, presets.end());
  StartTheProgram();
  session_->ChangeProgramFirst(static_cast<int>(piano - presets.begin()));
  session_->Record();
  if (HasFatalFailure()) return;
  const std::vector<float>& x = session_->Samples();
  const size_t onset = Onset(x);
  ASSERT_LT(onset, x.size()) << "no sound";
  const double hertz = FrequencyAfter(x, onset);
  EXPECT_NEAR(hertz, 880.0, 880.0 * 0.003);
}

// --tuning with a scale of 19 equal steps: note 70 is one step above
// 440 Hz (456.35 Hz).
TEST_F(KestrafonJack, PlaysInTheTuningItsCommandLineNames) {
  const std::string scale = ::testing::TempDir() + "nineteen-" + std::to_string(getpid()) + ".scl";
  {
    std::ofstream out(scale);
    out << "! nineteen.scl\n19 equal steps\n19\n" << std::fixed;
    for (int k = 1; k <= 19; ++k) out << 1200.0 * k / 19 << "\n";
  }
  StartTheProgram({"--tuning", scale});
  session_->PlayNote(70);
  session_->Record();
  std::remove(scale.c_str());
  if (HasFatalFailure()) return;
  const std::vector<float>& x = session_->Samples();
  const size_t onset = Onset(x);
  ASSERT_LT(onset, x.size()) << "no sound";
  const double hertz = FrequencyAfter(x, onset);
  EXPECT_NEAR(1200.0 * std::log2(hertz / (440.0 * std::exp2(1.0 / 19.0))), 0.0, 0.5);
}

// --cc 74=cutoff: controller 74 at 0, sent before the note, closes the
// filter on it (against the same note with the controller unbound).
TEST_F(KestrafonJack, ControllerBoundOnTheCommandLineMovesItsControl) {
  const auto level = [this](const std::vector<std::string>& options) {
    StartTheProgram(options);
    session_->MoveControllerFirst(74, 0);
    const std::vector<float> x = RecordAndStop();
    const size_t onset = Onset(x);
    return kestrafon::testing::Rms(x, onset + kRate / 4, onset + kRate * 3 / 4);
  };
  const double open = level({});
  if (HasFatalFailure()) return;
  EXPECT_LT(level({"--cc", "74=cutoff"}), open / 4);
}

// The key's own pressure, its destination set to vibrato by a bound
// controller (--cc 20=pressureTo, 42 of 127 is the second of its four
// values): the held note swings about 50 cents; without the pressure it
// holds its pitch.
TEST_F(KestrafonJack, KeyPressureAddsVibratoToItsNote) {
  const auto depth = [this](int pressure) {
    StartTheProgram({"--cc", "20=pressureTo"});
    session_->MoveControllerFirst(20, 42);
    session_->PressTheKey(pressure);
    const std::vector<float> x = RecordAndStop();
    const size_t onset = Onset(x);
    const std::vector<float> held(x.begin() + std::min(x.size(), onset + kRate / 4),
                                  x.begin() + std::min(x.size(), onset + kRate * 9 / 10));
    return kestrafon::testing::VibratoDepthCents(kestrafon::testing::PeriodFrequencies(held, 0, kRate));
  };
  EXPECT_NEAR(depth(127), 50.0, 5.0);
  if (HasFatalFailure()) return;
  EXPECT_LT(depth(0), 5.0);
}

TEST_F(KestrafonJack, ProcessCallbackMakesNoHeapCallWhilePlaying) {
  StartWatched(KESTRAFON_JACK_APP);
  if (IsSkipped() || HasFatalFailure()) return;
  session_->Record();
  if (HasFatalFailure()) return;
  ExpectConcertA(session_->Samples());
  ExpectNoHeapCalls(watch_.Counts());
}

// The same watch on a client of the test's whose callback allocates and
// frees in every cycle.
TEST_F(KestrafonJack, AllocationWatchCatchesAnAllocatingProcessCallback) {
  StartWatched(KESTRAFON_ALLOCATING_CLIENT);
  if (IsSkipped() || HasFatalFailure()) return;
  const AllocationCounts& counts = watch_.Counts();
  ASSERT_TRUE(WaitFor([&] { return counts.cycles.load() >= 50; }, kLoadedMachineMs)) << "the watched client does not run";
  const long cycles = counts.cycles.load();
  EXPECT_GE(counts.allocations.load(), 2 * cycles);
  EXPECT_GE(counts.frees.load(), 2 * cycles);
}

// The command line alone, which needs no server: help, version, and usage
// errors that name what is wrong and exit with 2.
TEST(KestrafonJackCommandLine, HelpVersionAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: kestrafon-jack [OPTIONS]", ""},
      {{"--version"}, 0, "kestrafon-jack " KESTRAFON_VERSION "\n", ""},
      {{"--preset", "no-such"}, 2, "", "kestrafon-jack: no preset 'no-such'; the presets are default, acid-bass, "},
      {{"--name", "a:b"}, 2, "", "--name 'a:b': a JACK client name is not empty and holds no ':'"},
      {{"--name", ""}, 2, "", "--name '': a JACK client name"},
      {{"--loud"}, 2, "", "--loud"},
  };
  const std::string out = "/tmp/kestrafon-jack-cli-" + std::to_string(getpid()) + ".out";
  const std::string err = "/tmp/kestrafon-jack-cli-" + std::to_string(getpid()) + ".err";
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), KESTRAFON_JACK_APP);
    const pid_t pid = SpawnInto(args, out, err);
    ASSERT_GT(pid, 0);
    int status = -1;
    waitpid(pid, &status, 0);
    const std::string printed = ReadFile(out), errors = ReadFile(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.args[0] << ": " << status << errors;
    if (c.args[0] == "--version") {
      EXPECT_EQ(printed, c.out);
    } else {
      EXPECT_NE(printed.find(c.out), std::string::npos) << c.args[0] << ": " << printed;
    }
    EXPECT_NE(errors.find(c.err), std::string::npos) << c.args[0] << ": " << errors;
    if (c.args[0] == "--help") {
      for (const char* option : {"--preset", "--name", "--no-connect", "--version"}) {
        EXPECT_NE(printed.find(option), std::string::npos) << option;
      }
    }
  }
  unlink(out.c_str());
  unlink(err.c_str());
}

}  // namespace
}  // namespace kestrafon::jack::testing
