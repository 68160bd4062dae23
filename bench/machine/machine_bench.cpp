// The cost of sound: nanoseconds per voice-sample and per output sample for
// each mixing path with a single and a cascaded filter, 1, 2, 4 and 8 voices,
// on each render path (AVX2, SSE2, scalar); a whole machine with eight
// sounding voices in 256-sample blocks; the rich patch (the target case) on
// each render path, with and without the control steps, and its control step
// alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kestrafon/machine_abi.h"
#include "machine/global_values.h"
#include "machine/synth_machine.h"
#include "wave/wavetable_bank.h"

// The render paths arrived with the vector renderer; built against an older
// tree the path benchmarks measure its one renderer.
#if __has_include("voice/render_passes.h")
#include "voice/render_passes.h"
#define KESTRAFON_RENDER_PATHS 1
#endif

namespace kestrafon {
namespace {

namespace at = global_offset;

struct BenchHost {
  KfHostTiming timing{0, 0, 44100, 5512};
  struct Services {
    KfHostServices base;
  } services{};
  std::vector<void*> table = std::vector<void*>(KF_SERVICE_COUNT, nullptr);
  static void* KF_THISCALL Handle(KfHostServices*) { return nullptr; }
  static int32_t KF_THISCALL Flags(KfHostServices*) { return 0; }
  BenchHost() {
    table[KF_SERVICE_MACHINE_HANDLE] = reinterpret_cast<void*>(&Handle);
    table[KF_SERVICE_STATE_FLAGS] = reinterpret_cast<void*>(&Flags);
    services.base.table = table.data();
  }
};

struct Patch {
  uint8_t wave1, wave2, oscMix, filterType;
  uint8_t pwmDepth = 60;
  uint8_t vibrato = 70;  // LFO 1's depth on the pitch (64: none)
};

// A machine with eight notes held in sustain and both LFOs moving.
std::unique_ptr<SynthMachine> SoundingMachine(BenchHost& host, const Patch& patch, int voices) {
  auto m = std::make_unique<SynthMachine>(nullptr);
  m->header.hostTiming = &host.timing;
  m->header.hostServices = &host.services.base;
  m->Initialize();
  m->SetTrackCount(8);
  uint8_t* g = m->globalValues;
  std::memset(g, kByteNoChange, kGlobalValuesSize);
  auto word = [&](int offset, uint16_t v) {
    g[offset] = static_cast<uint8_t>(v);
    g[offset + 1] = static_cast<uint8_t>(v >> 8);
  };
  word(at::kAttack, 5);
  word(at::kDecay, 100);
  word(at::kRelease, 300);
  word(at::kFilterAttack, 200);
  word(at::kFilterDecay, 800);
  word(at::kFilterRelease, 300);
  g[at::kSustain] = 100;
  g[at::kWave1] = patch.wave1;
  g[at::kWave2] = patch.wave2;
  g[at::kOscMix] = patch.oscMix;
  g[at::kFilterType] = patch.filterType;
  g[at::kCutoff] = 150;
  g[at::kResonance] = 120;
  g[at::kFilterEnvAmount] = 200;
  g[at::kPwmDepth] = patch.pwmDepth;
  g[at::kPwmRate] = 20;
  g[at::kDetune] = 20;
  g[at::kLfo1Rate] = 7;
  g[at::kLfo1Cutoff] = 90;
  g[at::kLfo1Vibrato] = patch.vibrato;
  g[at::kLfo2Rate] = 13;
  g[at::kLfo2Cutoff] = 50;
  g[at::kLfo2FilterEnv] = 80;
  static const uint8_t kChord[8] = {0x31, 0x38, 0x41, 0x45, 0x48, 0x4C, 0x53, 0x58};
  for (int t = 0; t < 8; ++t) {
    m->trackValues[t * 2] = t < voices ? kChord[t] : 0;
    m->trackValues[t * 2 + 1] = 100;
  }
  m->ProcessTick();
  std::memset(g, kByteNoChange, kGlobalValuesSize);
  for (int offset : {at::kAttack, at::kDecay, at::kFilterAttack, at::kFilterDecay, at::kFilterRelease}) {
    word(offset, 0);
  }
  for (int t = 0; t < 8; ++t) m->trackValues[t * 2] = 0;
  return m;
}

constexpr Patch kPaths[] = {
    {Saw, Saw, 0, 0},     // A: oscillator 1 alone
    {Saw, Noise, 128, 0},  // B: noise alone
    {Saw, Pulse, 128, 0},  // C: oscillator 2 alone
    {Saw, Noise, 40, 0},   // D: oscillator 1 and noise
    {Saw, Pulse, 64, 0},   // E: both oscillators
};
constexpr const char* kPathNames[] = {"A", "B", "C", "D", "E"};

// Counters of 256-sample blocks at 44100: time per output sample and seconds
// of audio per CPU second.
constexpr double kBlockSamples = 256.0;
constexpr double kBenchRate = 44100.0;
benchmark::Counter PerOutputSample(const benchmark::State& state) {
  return benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSamples,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
benchmark::Counter RealTimeFactor(const benchmark::State& state) {
  return benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSamples / kBenchRate,
                            benchmark::Counter::kIsRate);
}

// Renders with render path `level` (0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512) while it
// lives, and names it in the benchmark's label; `ok` is false (and the
// benchmark skipped) when the processor lacks the path.
struct OnPath {
  bool ok = true;
  std::string name;
  OnPath(benchmark::State& state, int64_t level) {
#if defined(KESTRAFON_RENDER_PATHS)
    static const char* const kNames[] = {"scalar", "SSE2", "AVX2", "AVX-512"};
    const auto path = static_cast<RenderPath>(level);
    ok = path <= FastestRenderPath();
    if (!ok) {
      state.SkipWithError("the processor lacks this path");
      return;
    }
    UseRenderPath(path);
    name = kNames[level];
    state.SetLabel(name);
#else
    (void)state;
    (void)level;
#endif
  }
  ~OnPath() {
#if defined(KESTRAFON_RENDER_PATHS)
    UseRenderPath(FastestRenderPath());
#endif
  }
};

// Arguments: mixing path (A..E), two filter stages, sounding voices, render path.
void BM_VoiceSample(benchmark::State& state) {
  const OnPath on(state, state.range(3));
  if (!on.ok) return;
  Patch patch = kPaths[state.range(0)];
  patch.filterType = state.range(1) ? 4 : 0;
  const int voices = static_cast<int>(state.range(2));
  BenchHost host;
  auto m = SoundingMachine(host, patch, voices);
  std::vector<float> block(256);
  m->RenderBlock(block.data(), 256);
  for (auto _ : state) {
    m->RenderBlock(block.data(), 256);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetLabel(std::string("path ") + kPathNames[state.range(0)] +
                 (state.range(1) ? ", cascaded" : ", single stage") + (on.name.empty() ? "" : ", ") + on.name);
  const double samples = static_cast<double>(state.iterations()) * 256;
  state.counters["ns_per_voice_sample"] =
      benchmark::Counter(samples * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns_per_output_sample"] = PerOutputSample(state);
}
BENCHMARK(BM_VoiceSample)
    ->ArgNames({"mix", "cascade", "voices", "path"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {1, 2, 4, 8}, {3, 2, 1, 0}})
    ->Unit(benchmark::kMicrosecond);

// Eight voices on path E through a cascaded low-pass with both LFOs
// moving, at 44100 in 256-sample blocks: seconds of audio per CPU second.
// Argument 1 adds pulse-width modulation (two reads of oscillator 1 per
// sample instead of one).
void BM_RealTimeFactor(benchmark::State& state) {
  BenchHost host;
  const uint8_t pwmDepth = state.range(0) ? 60 : 0;
  auto m = SoundingMachine(host, {Saw, Pulse, 64, 4, pwmDepth}, 8);
  std::vector<float> block(256);
  for (auto _ : state) {
    m->RenderBlock(block.data(), 256);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["real_time_factor"] = RealTimeFactor(state);
}
BENCHMARK(BM_RealTimeFactor)->ArgName("pwm")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The rich patch: both oscillators (path E), two filter stages, pulse-width
// modulation 40, with 1, 2, 4 or 8 voices sounding, on one render path
// (0 scalar, 1 SSE2, 2 AVX2; a path the processor lacks is skipped).
void BM_RichPatch(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const OnPath on(state, state.range(1));
  if (!on.ok) return;
  BenchHost host;
  auto m = SoundingMachine(host, {Saw, Pulse, 64, 4, 40}, voices);
  std::vector<float> block(256);
  for (auto _ : state) {
    m->RenderBlock(block.data(), 256);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["ns_per_output_sample"] = PerOutputSample(state);
  state.counters["real_time_factor"] = RealTimeFactor(state);
}
BENCHMARK(BM_RichPatch)
    ->ArgNames({"voices", "path"})
    ->ArgsProduct({{1, 2, 4, 8}, {3, 2, 1, 0}})
    ->Unit(benchmark::kMicrosecond);

// The renderer alone on the rich patch: RenderVoices over the sounding
// voices, no control steps (their cost belongs to the machine, not to the
// voice loops).
void BM_RenderVoices(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const OnPath on(state, state.range(1));
  if (!on.ok) return;
  BenchHost host;
  auto m = SoundingMachine(host, {Saw, Pulse, 64, 4, 40}, voices);
  std::vector<float> block(256);
  m->RenderBlock(block.data(), 256);
  Voice* active[kTrackCount];
  int n = 0;
  for (Voice& v : m->voices) {
    if (v.Active()) active[n++] = &v;
  }
  for (auto _ : state) {
    std::fill(block.begin(), block.end(), 0.0f);
    RenderVoices(active, n, block.data(), 256);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["ns_per_output_sample"] = PerOutputSample(state);
}
BENCHMARK(BM_RenderVoices)
    ->ArgNames({"voices", "path"})
    ->ArgsProduct({{1, 2, 4, 8}, {3, 2, 1, 0}})
    ->Unit(benchmark::kMicrosecond);

// The control step alone on the rich patch (both LFOs moving, the filter
// envelopes held), and on the same patch without vibrato (the pitches held):
// what it costs per step, run every 100 samples.
void BM_ControlStep(benchmark::State& state) {
  BenchHost host;
  const uint8_t vibrato = state.range(1) != 0 ? 70 : 64;  // 64: no depth
  auto m = SoundingMachine(host, {Saw, Pulse, 64, 4, 40, vibrato}, static_cast<int>(state.range(0)));
  std::vector<float> block(256);
  m->RenderBlock(block.data(), 256);
  for (auto _ : state) {
    m->ControlStep();
    benchmark::DoNotOptimize(m->voices[0].osc1Step);
  }
}
BENCHMARK(BM_ControlStep)
    ->ArgNames({"voices", "vibrato"})
    ->ArgsProduct({{1, 8}, {1, 0}})
    ->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace kestrafon
