#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "filter/designs.h"
#include "filter/filter.h"
#include "voice/envelope.h"
#include "voice/smoother.h"

namespace kestrafon {
namespace {

constexpr int32_t kRate = 44100;
constexpr int kBlock = 256;

// One block of a bright saw at about 440 Hz, on the host's scale.
std::array<float, kBlock> SawBlock() {
  std::array<float, kBlock> block{};
  for (int i = 0; i < kBlock; ++i) {
    const float phase = static_cast<float>((i * 100) % 10000) / 10000.0f;
    block[i] = (phase * 2.0f - 1.0f) * 20000.0f;
  }
  return block;
}

// A resonant low-pass, one stage (mode 0) or two (mode 4), over a block.
void BM_FilterProcess(benchmark::State& state) {
  Filter filter;
  filter.Set(140, 200, static_cast<int32_t>(state.range(0)), kRate);
  filter.Reset();
  const std::array<float, kBlock> in = SawBlock();
  for (auto _ : state) {
    for (const float x : in) benchmark::DoNotOptimize(filter.Process(x));
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_FilterProcess)->ArgName("mode")->Arg(0)->Arg(4);

// A whole note of the amplitude envelope: 10 ms attack, 100 ms decay to 0.6,
// 300 ms sustain, 200 ms release, stepped per sample until idle.
void BM_EnvelopeStepNote(benchmark::State& state) {
  Envelope env;
  env.SetAttack(441);
  env.SetDecay(4410);
  env.SetSustain(0.6f);
  env.SetRelease(8820);
  constexpr int kHeld = 441 + 4410 + 13230;
  int64_t steps = 0;
  for (auto _ : state) {
    env.Trigger();
    for (int i = 0; i < kHeld; ++i) benchmark::DoNotOptimize(env.Step());
    env.Release();
    while (env.stage != Envelope::kIdle) benchmark::DoNotOptimize(env.Step());
    steps += kHeld + 8820;
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_EnvelopeStepNote);

// A voice cutoff smoother chasing a target that moves every 64 steps.
void BM_SmootherAdvance(benchmark::State& state) {
  Smoother s;
  s.SetDuration(10);
  s.SetTarget(0.0f);
  int n = 0;
  for (auto _ : state) {
    if ((++n & 63) == 0) s.SetTarget((n & 64) ? 240.0f : 0.0f);
    benchmark::DoNotOptimize(s.Advance());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmootherAdvance);

using DesignFn = void (*)(int32_t, int32_t, int32_t, float&, float&, float&, float&, float&);

// One design per iteration, walking cutoff and resonance as a sweep would.
template <DesignFn kDesign>
void BM_Design(benchmark::State& state) {
  float c0, c1, c2, c3, c4;
  int32_t n = 0;
  for (auto _ : state) {
    const int32_t cutoff = n % 241;
    const int32_t resonance = (n * 7) % 241;
    kDesign(kRate, cutoff, resonance, c0, c1, c2, c3, c4);
    benchmark::DoNotOptimize(c0);
    benchmark::DoNotOptimize(c4);
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Design<DesignLowPass>)->Name("BM_DesignLowPass");
BENCHMARK(BM_Design<DesignHighPass>)->Name("BM_DesignHighPass");
BENCHMARK(BM_Design<DesignBandPass>)->Name("BM_DesignBandPass");
BENCHMARK(BM_Design<DesignBandReject>)->Name("BM_DesignBandReject");

}  // namespace
}  // namespace kestrafon
