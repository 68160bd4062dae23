// Real-time factor of the plugin's engine: eight voices held (a default
// patch and a cascaded-filter patch with both oscillators and the LFOs),
// rendered through MachineDriver in host buffers of 64, 256 and 1024 samples
// with a note change every buffer, as a busy host would send them.
#include <benchmark/benchmark.h>

#include <vector>

#include "plugin/machine_driver.h"

namespace kestrafon::plugin {
namespace {

constexpr int32_t kRate = 48000;
constexpr int kChord[8] = {48, 55, 60, 64, 67, 71, 74, 79};

void Patch(MachineDriver& d, bool rich) {
  if (!rich) return;
  d.SetParameter(3, 2.0f);     // wave2: pulse
  d.SetParameter(6, 64.0f);    // oscMix: half and half
  d.SetParameter(1, 90.0f);    // pwmDepth
  d.SetParameter(14, 4.0f);    // filterType: 2x LP
  d.SetParameter(13, 160.0f);  // resonance
  d.SetParameter(21, 100.0f);  // lfo1Cutoff
  d.SetParameter(27, 80.0f);   // lfo2Vibrato
}

void BM_DriverRender(benchmark::State& state) {
  const auto buffer = static_cast<uint32_t>(state.range(0));
  const bool rich = state.range(1) != 0;
  MachineDriver driver(kRate);
  if (!driver.Open()) {
    state.SkipWithError("no machine");
    return;
  }
  Patch(driver, rich);
  for (int note : kChord) driver.NoteOn(0, note, 100);
  std::vector<float> out(buffer);
  int64_t samples = 0;
  int step = 0;
  for (auto _ : state) {
    // One voice changes note per buffer: the other seven keep sounding.
    const int voice = step++ % 8;
    driver.NoteOff(0, kChord[voice]);
    driver.NoteOn(0, kChord[voice], 100);
    driver.Render(out.data(), buffer);
    benchmark::DoNotOptimize(out.data());
    samples += buffer;
  }
  state.SetItemsProcessed(samples);
  state.counters["realtime_factor"] = benchmark::Counter(
      static_cast<double>(samples) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DriverRender)
    ->ArgNames({"buffer", "rich"})
    ->ArgsProduct({{64, 256, 1024}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrafon::plugin
