// The first Initialize of a process builds the whole wavetable bank (211
// tables, each a forward and an inverse transform) and the renderer's
// precomputed table terms. It happens once per process, so it is measured
// once: one iteration in a program of its own.
#include <benchmark/benchmark.h>

#include <memory>

#include "machine/synth_machine.h"

namespace kestrafon {
namespace {

void BM_FirstInitialize(benchmark::State& state) {
  KfHostTiming timing{0, 0, 44100, 5512};
  for (auto _ : state) {
    auto machine = std::make_unique<SynthMachine>(nullptr);
    machine->header.hostTiming = &timing;
    machine->Initialize();
    benchmark::DoNotOptimize(machine.get());
  }
  state.counters["machine_object_bytes"] = sizeof(SynthMachine);
}
BENCHMARK(BM_FirstInitialize)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrafon
