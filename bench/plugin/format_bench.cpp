// Real-time factor of each plugin format on the 8-voice chord: the same
// schedule (eight voices held, one of them struck again at the start of
// every host buffer) played one second at a time at 48000 through the
// driver alone (what the hand-written LV2 plugin cost), and through the
// LV2, CLAP and VST3 builds loaded by the test hosts, in buffers of 64, 256
// and 1024 samples. The difference to the driver is what the framework and
// the host's own event handling cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "clap/clap_test_host.h"
#include "lv2/lv2_test_host.h"
#include "plugin/machine_driver.h"
#include "vst3/vst3_test_host.h"

namespace kestrafon::plugin {
namespace {

constexpr int32_t kRate = 48000;
constexpr int kChord[8] = {48, 55, 60, 64, 67, 71, 74, 79};

testing::Schedule ChordChanges(uint32_t buffer) {
  testing::Schedule s;
  for (int note : kChord) s.events.push_back(testing::NoteOn(0, note, 100));
  int step = 0;
  for (int64_t at = buffer; at < kRate; at += buffer, ++step) {
    s.events.push_back(testing::NoteOff(at, kChord[step % 8]));
    s.events.push_back(testing::NoteOn(at, kChord[step % 8], 100));
  }
  return s;
}

void Report(benchmark::State& state, int64_t samples) {
  state.SetItemsProcessed(samples);
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(samples) / kRate, benchmark::Counter::kIsRate);
}

// The driver alone, fed the same notes at the same frames.
void BM_Driver(benchmark::State& state) {
  const auto buffer = static_cast<uint32_t>(state.range(0));
  MachineDriver driver(kRate);
  if (!driver.Open()) return state.SkipWithError("no machine");
  const testing::Schedule schedule = ChordChanges(buffer);
  std::vector<float> out(buffer);
  int64_t samples = 0;
  for (auto _ : state) {
    size_t next = 0;
    for (int64_t start = 0; start < kRate; start += buffer) {
      uint32_t position = 0;
      for (; next < schedule.events.size() && schedule.events[next].frame < start + buffer; ++next) {
        const testing::Event& e = schedule.events[next];
        const auto at = static_cast<uint32_t>(e.frame - start);
        driver.Render(out.data() + position, at - position);
        position = at;
        if ((e.midi[0] & 0xF0) == testing::kMidiNoteOn) driver.NoteOn(0, e.midi[1], e.midi[2]);
        else driver.NoteOff(0, e.midi[1]);
      }
      driver.Render(out.data() + position, buffer - position);
      benchmark::DoNotOptimize(out.data());
    }
    samples += kRate;
  }
  Report(state, samples);
}

template <class Instance>
void PlayThrough(benchmark::State& state, Instance& instance) {
  const auto buffer = static_cast<uint32_t>(state.range(0));
  const testing::Schedule schedule = ChordChanges(buffer);
  int64_t samples = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(instance.Play(schedule, kRate, {buffer}).data());
    samples += kRate;
  }
  Report(state, samples);
}

void BM_Lv2(benchmark::State& state) {
  if (!lv2::testing::KestrafonPlugin()) return state.SkipWithError("no LV2 bundle on LV2_PATH");
  lv2::testing::PluginInstance plugin(kRate);
  if (!plugin.Ok()) return state.SkipWithError("LV2 instance refused");
  PlayThrough(state, plugin);
}

void BM_Clap(benchmark::State& state) {
  clap::testing::ClapInstance plugin;
  if (!plugin.Ok() || !plugin.Activate(kRate)) return state.SkipWithError("no CLAP plugin");
  PlayThrough(state, plugin);
}

void BM_Vst3(benchmark::State& state) {
  vst3::testing::Vst3Instance plugin;
  if (!plugin.Ok() || !plugin.Activate(kRate)) return state.SkipWithError("no VST3 plugin");
  PlayThrough(state, plugin);
}

BENCHMARK(BM_Driver)->ArgName("buffer")->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lv2)->ArgName("buffer")->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clap)->ArgName("buffer")->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vst3)->ArgName("buffer")->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrafon::plugin
