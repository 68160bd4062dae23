// What the kestrafon-jack tests share, whichever JACK server they run
// against: starting and stopping programs, a JACK MIDI client of the test
// that sends one note, a JACK client of the test that records
// kestrafon-jack's output, and the check that the recording is note 69 at
// concert pitch.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "jack/allocation_counts.h"
#include "plugin/schedule.h"
#include "support/audio.h"

extern char** environ;

namespace kestrafon::jack::testing {

constexpr int kRate = 48000;
// How long a server, a client or a recording may take to be there on a
// loaded machine (the waits end as soon as it is).
constexpr int kLoadedMachineMs = 60000;
// How long a test keeps trying to start a JACK server of its own.
constexpr int kJackStartBoundMs = 180000;
constexpr char kAppClient[] = "Tovrel Kestrafon II";

inline pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Starts a program with its standard output and error into files.
inline pid_t SpawnInto(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

template <class Ready>
bool WaitFor(Ready ready, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 50) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

// Sends one note: on at frame `onAt` after its port is connected, off at
// `offAt`; before it, at `programAt`, a controller and a program change on
// channel 1 when they are set; while it is held, at `pressureAt`, the key's
// own pressure when that is set.
struct Sender {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  int note = 69;
  int program = -1;
  int controller = -1, controllerValue = 0;  // a controller sent with the program change's timing
  int keyPressure = -1;
  jack_nframes_t programAt = kRate / 4, onAt = kRate / 2, offAt = kRate / 2 + kRate, pressureAt = kRate / 2 + kRate / 10;
  std::atomic<jack_nframes_t> frame{0};

  static int Process(jack_nframes_t n, void* arg) {
    auto* s = static_cast<Sender*>(arg);
    void* buffer = jack_port_get_buffer(s->port, n);
    jack_midi_clear_buffer(buffer);
    if (!jack_port_connected(s->port)) return 0;  // what it sent now would be lost
    const jack_nframes_t start = s->frame.load();
    if (s->controller >= 0 && s->programAt >= start && s->programAt < start + n) {
      const jack_midi_data_t message[3] = {0xB0, static_cast<jack_midi_data_t>(s->controller),
                                           static_cast<jack_midi_data_t>(s->controllerValue)};
      jack_midi_event_write(buffer, s->programAt - start, message, 3);
    }
    if (s->program >= 0 && s->programAt >= start && s->programAt < start + n) {
      const jack_midi_data_t message[2] = {0xC0, static_cast<jack_midi_data_t>(s->program)};
      jack_midi_event_write(buffer, s->programAt - start, message, 2);
    }
    if (s->keyPressure >= 0 && s->pressureAt >= start && s->pressureAt < start + n) {
      const jack_midi_data_t message[3] = {0xA0, static_cast<jack_midi_data_t>(s->note),
                                           static_cast<jack_midi_data_t>(s->keyPressure)};
      jack_midi_event_write(buffer, s->pressureAt - start, message, 3);
    }
    for (const auto& [at, velocity] : {std::pair{s->onAt, 100}, std::pair{s->offAt, 0}}) {
      if (at >= start && at < start + n) {
        const jack_midi_data_t message[3] = {0x90, static_cast<jack_midi_data_t>(s->note),
                                             static_cast<jack_midi_data_t>(velocity)};
        jack_midi_event_write(buffer, at - start, message, 3);
      }
    }
    s->frame = start + n;
    return 0;
  }
};

// Records both channels of the program's output into buffers sized before
// activation.
struct Recorder {
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;       // "in": the left channel
  jack_port_t* rightPort = nullptr;  // "right"
  std::vector<float> samples = std::vector<float>(3 * kRate, 0.0f);
  std::vector<float> right = std::vector<float>(3 * kRate, 0.0f);
  std::atomic<size_t> recorded{0};

  static int Process(jack_nframes_t n, void* arg) {
    auto* r = static_cast<Recorder*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(r->port, n));
    const auto* inRight = static_cast<const float*>(jack_port_get_buffer(r->rightPort, n));
    const size_t at = r->recorded.load();
    const size_t count = std::min<size_t>(n, r->samples.size() - at);
    std::copy(in, in + count, r->samples.begin() + static_cast<long>(at));
    std::copy(inRight, inRight + count, r->right.begin() + static_cast<long>(at));
    r->recorded = at + count;
    return 0;
  }
};

// The test's two clients on the server the environment names: the
// recorder is connected to kestrafon-jack's output first, then the sender
// to its MIDI input, whose note follows half a second after that. With a
// keyboard (opened before the program starts) the sender's port is a
// physical MIDI source, which the program connects itself.
class NoteSession {
 public:
  explicit NoteSession(std::string app = kAppClient) : app_(std::move(app)) {}
  ~NoteSession() {
    for (jack_client_t* c : {sender_.client, recorder_.client}) {
      if (c) {
        jack_deactivate(c);
        jack_client_close(c);
      }
    }
  }

  void OpenKeyboard() {
    sender_.client = jack_client_open("kestrafon-keyboard", JackNoStartServer, nullptr);
    ASSERT_TRUE(sender_.client);
    sender_.port = jack_port_register(sender_.client, "out", JACK_DEFAULT_MIDI_TYPE,
                                      JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal, 0);
    jack_set_process_callback(sender_.client, &Sender::Process, &sender_);
    ASSERT_EQ(jack_activate(sender_.client), 0);
  }

  // The program change to send before the note.
  void ChangeProgramFirst(int program) { sender_.program = program; }
  void MoveControllerFirst(int controller, int value) {
    sender_.controller = controller;
    sender_.controllerValue = value;
  }
  void PlayNote(int note) { sender_.note = note; }
  void PressTheKey(int pressure) { sender_.keyPressure = pressure; }

  // Plays the note and records three seconds of kestrafon-jack's output.
  void Record() {
    const std::string in = app_ + ":events-in";
    const std::string out = app_ + ":outLeft";
    const std::string outRight = app_ + ":outRight";
    const bool keyboard = sender_.client != nullptr;
    recorder_.client = jack_client_open("kestrafon-recorder", JackNoStartServer, nullptr);
    if (!keyboard) sender_.client = jack_client_open("kestrafon-notes", JackNoStartServer, nullptr);
    ASSERT_TRUE(recorder_.client && sender_.client);
    ASSERT_TRUE(WaitFor([&] { return jack_port_by_name(recorder_.client, in.c_str()) &&
                                     jack_port_by_name(recorder_.client, out.c_str()); }, kLoadedMachineMs))
        << "kestrafon-jack shows no ports " << in << " and " << out;
    EXPECT_EQ(static_cast<int>(jack_get_sample_rate(recorder_.client)), kRate);

    recorder_.port = jack_port_register(recorder_.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    recorder_.rightPort = jack_port_register(recorder_.client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(recorder_.client, &Recorder::Process, &recorder_);
    if (!keyboard) {
      sender_.port = jack_port_register(sender_.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
      jack_set_process_callback(sender_.client, &Sender::Process, &sender_);
    }
    ASSERT_EQ(jack_activate(recorder_.client), 0);
    // The program's ports appear before its client is active; connecting
    // waits for that.
    ASSERT_TRUE(WaitFor([&] { return jack_connect(recorder_.client, out.c_str(), "kestrafon-recorder:in") == 0; }, kLoadedMachineMs))
        << "cannot connect " << out;
    ASSERT_EQ(jack_connect(recorder_.client, outRight.c_str(), "kestrafon-recorder:right"), 0) << "cannot connect " << outRight;
    if (keyboard) {
      ASSERT_TRUE(WaitFor([&] { return jack_port_connected_to(sender_.port, in.c_str()); }, kLoadedMachineMs))
          << "the program did not connect the keyboard to " << in;
    } else {
      ASSERT_EQ(jack_activate(sender_.client), 0);
      ASSERT_TRUE(WaitFor([&] { return jack_connect(sender_.client, "kestrafon-notes:out", in.c_str()) == 0; }, kLoadedMachineMs))
          << "cannot connect " << in;
    }
    ASSERT_TRUE(WaitFor([&] { return recorder_.recorded.load() == recorder_.samples.size(); }, kLoadedMachineMs))
        << "recorded only " << recorder_.recorded.load() << " samples";
  }

  const std::vector<float>& Samples() const { return recorder_.samples; }  // the left channel
  const std::vector<float>& RightSamples() const { return recorder_.right; }

  // The full names of the ports connected to one of the program's ports.
  std::vector<std::string> ConnectionsOf(const std::string& port) const {
    std::vector<std::string> names;
    jack_port_t* p = jack_port_by_name(recorder_.client, (app_ + ":" + port).c_str());
    if (p == nullptr) return names;
    if (const char** all = jack_port_get_all_connections(recorder_.client, p)) {
      for (const char** c = all; *c != nullptr; ++c) names.emplace_back(*c);
      jack_free(all);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string app_;
  Sender sender_;
  Recorder recorder_;
};

// Where the recording's sound begins (its size when it never does).
inline size_t Onset(const std::vector<float>& x) {
  size_t onset = 0;
  while (onset < x.size() && std::fabs(x[onset]) < 1.0e-4f) ++onset;
  return onset;
}

// The pitch from a quarter to three quarters of a second after the onset:
// the median of the pitches of its five tenths of a second. On a loaded
// machine the dummy driver's graph can miss a cycle (an xrun), which drops
// or repeats a buffer of the recording and bends the pitch measured across
// it; the median passes by the one tenth that holds it.
inline double FrequencyAfter(const std::vector<float>& x, size_t onset) {
  constexpr size_t kParts = 5;
  std::vector<double> parts;
  for (size_t k = 0; k < kParts; ++k) {
    const size_t from = onset + kRate / 4 + k * (kRate / 10);
    parts.push_back(kestrafon::testing::MeasureFrequency(x, from, from + kRate / 10, kRate));
  }
  std::nth_element(parts.begin(), parts.begin() + kParts / 2, parts.end());
  return parts[kParts / 2];
}

// The recording starts silent, the note sounds from about half a second on
// at 440 Hz (MIDI note 69 with Concert pitch on) and peaks below -1 dBFS at
// the default Volume.
inline void ExpectConcertA(const std::vector<float>& x) {
  const size_t onset = Onset(x);
  ASSERT_LT(onset, x.size()) << "no sound";
  EXPECT_GT(onset, static_cast<size_t>(kRate / 4)) << "sound before the note";
  const double hertz = FrequencyAfter(x, onset);
  EXPECT_NEAR(hertz, 440.0, 440.0 * 0.003) << "MIDI note 69 at concert pitch";
  const double peak = kestrafon::testing::Peak(x, 0, x.size());
  ::testing::Test::RecordProperty("hertz", std::to_string(hertz));
  ::testing::Test::RecordProperty("peak_dbfs", std::to_string(20.0 * std::log10(peak)));
  EXPECT_GT(peak, 0.01);
  EXPECT_LT(20.0 * std::log10(peak), -1.0);
}

// A session watched from kestrafon-jack's activation on, through the note's
// onset, its sound and its release: no heap call in any process cycle.
inline void ExpectNoHeapCalls(const AllocationCounts& counts) {
  ::testing::Test::RecordProperty("cycles_watched", std::to_string(counts.cycles.load()));
  EXPECT_GT(counts.cycles.load(), kRate * 2 / 256) << "the watch saw too few of the program's process cycles";
  EXPECT_EQ(counts.allocations.load(), 0);
  EXPECT_EQ(counts.frees.load(), 0);
}

// libjack, which the program loads at run time, starts its process thread
// where ThreadSanitizer does not see it, and the sanitizer's runtime then
// crashes on the first instrumented call there.
inline bool UnderThreadSanitizer() {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

}  // namespace kestrafon::jack::testing
