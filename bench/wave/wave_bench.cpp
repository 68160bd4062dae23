#include <benchmark/benchmark.h>

#include <cstdint>

#include "wave/build_wave_family.h"
#include "wave/noise_source.h"
#include "wave/oscillator.h"
#include "wave/wavetable_bank.h"

namespace kestrafon {
namespace {

WavetableBank testBank;  // built at 44100 from the process's tables

constexpr uint32_t kStep = 42852281;  // about 440 Hz at 44100 samples per second

void WaveOscillatorRead(benchmark::State& state) {
  BuildWavetableBank(testBank, 44100);
  const float* table = TableFor(testBank, Saw, 0.0f);
  WaveOscillator osc;
  for (auto _ : state) benchmark::DoNotOptimize(osc.Read(kStep, 0, table));
}
BENCHMARK(WaveOscillatorRead);

void PwmOscillatorRead(benchmark::State& state) {
  BuildWavetableBank(testBank, 44100);
  const float* table = TableFor(testBank, Pulse, 0.0f);
  PwmOscillator osc;
  int32_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(osc.Read(kStep, offset, table));
    offset += 4099;  // the pulse-width sweep moves the offset
  }
}
BENCHMARK(PwmOscillatorRead);

void NoiseSourceNext(benchmark::State& state) {
  NoiseSource noise;
  for (auto _ : state) benchmark::DoNotOptimize(noise.Next());
}
BENCHMARK(NoiseSourceNext);

// The whole first build of a process, allocations included, into a bank of
// its own that is freed again after every round.
void FirstBankBuild(benchmark::State& state) {
  for (auto _ : state) {
    WavetableBank bank = {};
    benchmark::DoNotOptimize(BuildAllTables(bank));
    benchmark::ClobberMemory();
    state.PauseTiming();
    delete[] bank.sineTable;
    for (WaveFamily* f : {&bank.sawFamily, &bank.pulseFamily, &bank.fibonacFamily, &bank.vowelAFamily,
                          &bank.vowelIFamily, &bank.harmFamily, &bank.noizFamily}) {
      for (float* t : *f) {
        if (t != silentTable) delete[] t;
      }
    }
    state.ResumeTiming();
  }
  state.SetLabel("211 tables");
}
BENCHMARK(FirstBankBuild)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrafon
