// Real-time factor of each plugin format on the 8-voice chord: the same
// schedule (eight voices held, one of them struck again at the start of
// every host buffer) played one second at a time at 48000 through the
// driver alone (what the hand-written LV2 plugin cost), and through the
// LV2, CLAP and VST3 builds loaded by the test hosts, in buffers of 64, 256
// and 1024 samples. The formats play at the default Volume and with Concert
// pitch on, as a host that leaves those controls alone; the driver plays the
// same machine notes (an octave up). With `automation:1` the host also moves
// the cutoff at the start of every buffer (a parameter event in every block),
// and the driver is given the same values.
//
// The difference to the driver is what the framework, the plugin class and
// the host's own event handling cost. bench/plugin/count_instructions runs
// this under callgrind and splits the cost of one block between the driver,
// the plugin class and the framework's wrapper.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <vector>

#include "clap/clap_test_host.h"
#include "lv2/lv2_test_host.h"
#include "plugin/machine_driver.h"
#include "plugin/volume.h"
#include "vst3/vst3_test_host.h"

namespace kestrafon::plugin {
namespace {

constexpr int32_t kRate = 48000;
constexpr int kChord[8] = {48, 55, 60, 64, 67, 71, 74, 79};
constexpr uint32_t kCutoff = 12;  // the machine's parameter the automation moves
constexpr int kCutoffLow = 60, kCutoffSteps = 60;

float CutoffAt(int block) {
  const int phase = block % (2 * kCutoffSteps);  // up and down again
  return static_cast<float>(kCutoffLow + (phase < kCutoffSteps ? phase : 2 * kCutoffSteps - phase));
}

testing::Schedule ChordChanges(uint32_t buffer, bool automation) {
  testing::Schedule s;
  s.controls.push_back({0, kVolume, static_cast<float>(kVolumeDefaultDb)});
  s.controls.push_back({0, kConcertPitch, 1.0f});
  for (int note : kChord) s.events.push_back(testing::NoteOn(0, note, 100));
  int step = 0;
  for (int64_t at = buffer; at < kRate; at += buffer, ++step) {
    s.events.push_back(testing::NoteOff(at, kChord[step % 8]));
    s.events.push_back(testing::NoteOn(at, kChord[step % 8], 100));
  }
  if (automation) {
    int block = 0;
    for (int64_t at = 0; at < kRate; at += buffer) {
      s.controls.push_back({at, MachineParameter(kCutoff), CutoffAt(block++)});
    }
  }
  return s;
}

// Time spent inside the plugin's process call (or the driver's buffer) alone,
// without the test host's own work around it: building the event lists,
// filling and copying its buffers. Both sides pay the same two clock reads
// per buffer.
class CallClock {
 public:
  void Around(bool before) {
    const auto now = std::chrono::steady_clock::now();
    if (before) started_ = now;
    else inside_ += now - started_;
  }
  double Seconds() const { return std::chrono::duration<double>(inside_).count(); }

 private:
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration inside_{};
};

// realtime_factor: seconds of sound per second of the whole loop, the test
// host included; in_call_realtime_factor: per second inside the calls.
void Report(benchmark::State& state, int64_t samples, const CallClock& clock) {
  const double seconds = static_cast<double>(samples) / kRate;
  state.SetItemsProcessed(samples);
  state.counters["realtime_factor"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  state.counters["in_call_realtime_factor"] = clock.Seconds() > 0.0 ? seconds / clock.Seconds() : 0.0;
}

// The driver as the plugin uses it, without the plugin: one host buffer at a
// time, the cutoff set before the buffer and the notes at their frames.
struct DriverHost {
  MachineDriver driver{kRate};
  std::vector<float> out;

  // Out of line, so that callgrind can count one buffer's work.
  [[gnu::noinline]] void Block(const testing::Event* events, size_t count, int64_t start, uint32_t frames,
                               const testing::ControlChange* control) {
    if (control) driver.SetParameter(control->parameter - kFirstMachineParameter, control->value);
    uint32_t position = 0;
    for (size_t i = 0; i < count; ++i) {
      const testing::Event& e = events[i];
      const auto at = static_cast<uint32_t>(e.frame - start);
      driver.Render(out.data() + position, at - position);
      position = at;
      const int note = e.midi[1] + kConcertPitchShift;
      if ((e.midi[0] & 0xF0) == testing::kMidiNoteOn) driver.NoteOn(0, note, e.midi[2]);
      else driver.NoteOff(0, note);
    }
    driver.Render(out.data() + position, frames - position);
  }
};

void BM_Driver(benchmark::State& state) {
  const auto buffer = static_cast<uint32_t>(state.range(0));
  DriverHost host;
  if (!host.driver.Open()) return state.SkipWithError("no machine");
  const testing::Schedule schedule = ChordChanges(buffer, state.range(1) != 0);
  host.out.resize(buffer);
  CallClock clock;
  int64_t samples = 0;
  for (auto _ : state) {
    size_t next = 0;
    size_t control = 0;
    for (int64_t start = 0; start < kRate; start += buffer) {
      const auto frames = static_cast<uint32_t>(std::min<int64_t>(buffer, kRate - start));
      const size_t first = next;
      while (next < schedule.events.size() && schedule.events[next].frame < start + frames) ++next;
      // The controls at frame 0 are the plugin's own (Volume, Concert pitch).
      while (control < schedule.controls.size() && !IsMachineParameter(schedule.controls[control].parameter)) {
        ++control;
      }
      const testing::ControlChange* change = nullptr;
      if (control < schedule.controls.size() && schedule.controls[control].frame == start) {
        change = &schedule.controls[control++];
      }
      clock.Around(true);
      host.Block(schedule.events.data() + first, next - first, start, frames, change);
      clock.Around(false);
      benchmark::DoNotOptimize(host.out.data());
    }
    samples += kRate;
  }
  Report(state, samples, clock);
}

template <class Instance>
void PlayThrough(benchmark::State& state, Instance& instance, std::function<void(bool)>& around) {
  const auto buffer = static_cast<uint32_t>(state.range(0));
  const testing::Schedule schedule = ChordChanges(buffer, state.range(1) != 0);
  // One silent buffer first: the test hosts send the values they start with
  // (Volume 0 dB, Concert pitch off) with the first buffer they play.
  instance.Play(testing::Schedule{}, buffer, {buffer});
  CallClock clock;
  around = [&clock](bool before) { clock.Around(before); };
  int64_t samples = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(instance.Play(schedule, kRate, {buffer}).data());
    samples += kRate;
  }
  around = nullptr;
  Report(state, samples, clock);
}

void BM_Lv2(benchmark::State& state) {
  if (!lv2::testing::KestrafonPlugin()) return state.SkipWithError("no LV2 bundle on LV2_PATH");
  lv2::testing::PluginInstance plugin(kRate);
  if (!plugin.Ok()) return state.SkipWithError("LV2 instance refused");
  PlayThrough(state, plugin, plugin.aroundRun);
}

void BM_Clap(benchmark::State& state) {
  clap::testing::ClapInstance plugin;
  if (!plugin.Ok() || !plugin.Activate(kRate)) return state.SkipWithError("no CLAP plugin");
  PlayThrough(state, plugin, plugin.aroundProcess);
}

void BM_Vst3(benchmark::State& state) {
  vst3::testing::Vst3Instance plugin;
  if (!plugin.Ok() || !plugin.Activate(kRate)) return state.SkipWithError("no VST3 plugin");
  PlayThrough(state, plugin, plugin.aroundProcess);
}

void Buffers(benchmark::internal::Benchmark* b) {
  b->ArgNames({"buffer", "automation"})->ArgsProduct({{64, 256, 1024}, {0, 1}})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Driver)->Apply(Buffers);
BENCHMARK(BM_Lv2)->Apply(Buffers);
BENCHMARK(BM_Clap)->Apply(Buffers);
BENCHMARK(BM_Vst3)->Apply(Buffers);

}  // namespace
}  // namespace kestrafon::plugin
