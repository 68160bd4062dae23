// The real-time factor of a machine library as a host sees it: the rich
// 8-voice patch (both oscillators, two filter stages, pulse-width modulation
// 40, both LFOs moving) loaded through the exports and rendered in
// 256-sample blocks at 44100. Built natively it times kestrafon.so; built by
// the win32 preset it times kestrafon.dll under wine, so the two figures
// can be set side by side.
//
//   library_bench [library] [repetitions] [voices] [block]
//
// With fewer voices than 8 the first notes of the chord play; `block` (1 to
// 4096, 256 if not given) is the samples per RenderBlock call, the same
// amount of sound whatever it is.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulator/host_emulator.h"

namespace {

using kestrafon::emulator::Host;
using kestrafon::emulator::MachineLibrary;
using kestrafon::emulator::ParameterIndexByName;

constexpr int32_t kRate = 44100;
constexpr int32_t kSamplesPerRepetition = 4000 * 256;  // about 23 s of sound

void Set(Host& host, const char* name, int value) { host.SetParameter(ParameterIndexByName(name), value); }

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : MachineLibrary::DefaultPath();
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const int voices = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 8) : 8;
  const int32_t blockSize = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 4096) : 256;
  try {
    MachineLibrary library(path);
    Host host(library, kRate, 5512);
    host.Initialize();
    host.SetTrackCount(voices);
    const struct {
      const char* name;
      int value;
    } patch[] = {{"wave1", 1},         {"wave2", 2},          {"oscMix", 64},       {"filterType", 4},
                 {"cutoff", 150},      {"resonance", 120},    {"filterEnvAmount", 200}, {"pwmDepth", 40},
                 {"pwmRate", 20},      {"detune", 20},        {"lfo1Rate", 7},      {"lfo1Cutoff", 90},
                 {"lfo1Vibrato", 70},  {"lfo2Rate", 13},      {"lfo2Cutoff", 50},   {"lfo2FilterEnv", 80},
                 {"attack", 5},        {"decay", 100},        {"sustain", 100},     {"release", 300},
                 {"filterAttack", 200}, {"filterDecay", 800}, {"filterRelease", 300}};
    for (const auto& p : patch) Set(host, p.name, p.value);
    static const uint8_t kChord[8] = {0x31, 0x38, 0x41, 0x45, 0x48, 0x4C, 0x53, 0x58};
    for (int t = 0; t < voices; ++t) host.SetTrack(t, kChord[t], 100);
    host.Tick();

    std::vector<float> block(static_cast<size_t>(blockSize));
    const int blocks = kSamplesPerRepetition / blockSize;
    std::vector<double> nsPerSample;
    for (int r = 0; r < repetitions; ++r) {
      const auto start = std::chrono::steady_clock::now();
      for (int b = 0; b < blocks; ++b) host.RenderBlock(block.data(), blockSize);
      const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
      nsPerSample.push_back(took.count() / (double{1.0} * blocks * blockSize));
    }
    std::sort(nsPerSample.begin(), nsPerSample.end());
    const double median = nsPerSample[nsPerSample.size() / 2];
    // The least beside the median: on a shared machine the least is the run
    // the other load disturbed least.
    std::printf("%s: rich %d-voice patch, %d-sample blocks, median of %d: %.2f ns per output sample (least %.2f), "
                "real-time factor %.0f\n",
                path.c_str(), voices, blockSize, repetitions, median, nsPerSample.front(), 1e9 / kRate / median);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "library_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
