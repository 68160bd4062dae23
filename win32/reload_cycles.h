// A host that loads the machine library, plays a machine and unloads the
// library again, many times in one process, as a tracker does when a song
// is closed and another opened. Every cycle must play the same samples (the
// tables are built afresh each time), and the process must not keep the
// memory of the cycles before: before the library freed its tables on
// unload, each cycle kept about 15 MB and a 32-bit host ran out after about
// 130. The native test runs it with dlopen, the wine test with LoadLibrary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/host_emulator.h"

namespace kestrafon {

struct ReloadCycles {
  static constexpr int kCycles = 300;
  static constexpr int kSettle = 5;               // cycles before the memory is taken as the baseline
  static constexpr size_t kSlack = size_t{4} << 20;  // allowed growth after them: a fraction of one lost cycle

  // One cycle: load, make, initialize, play two voices on waveforms of
  // several families, destroy, unload.
  static std::vector<float> PlayOnce(const std::string& path) {
    using emulator::ParameterIndexByName;
    const emulator::MachineLibrary library(path);
    emulator::Host host(library, 44100, 2205);
    host.Initialize();
    host.SetTrackCount(2);
    host.SetParameter(ParameterIndexByName("wave1"), 1);
    host.SetParameter(ParameterIndexByName("wave2"), 5);
    host.SetParameter(ParameterIndexByName("oscMix"), 70);
    host.SetParameter(ParameterIndexByName("pwmDepth"), 60);
    host.SetTrack(0, 0x41);
    host.SetTrack(1, 0x58);
    std::vector<float> out;
    for (int t = 0; t < 4; ++t) host.RenderTick(out);
    return out;
  }

  // Runs every cycle; `memoryInUse()` gives the bytes the process holds.
  // Returns an empty string when every cycle played the first one's samples
  // and the memory stayed within kSlack of its value after kSettle cycles,
  // else what went wrong.
  template <class Memory>
  static std::string Run(const std::string& path, Memory memoryInUse) {
    const std::vector<float> first = PlayOnce(path);
    size_t baseline = 0;
    for (int cycle = 1; cycle < kCycles; ++cycle) {
      const std::vector<float> again = PlayOnce(path);
      if (again.size() != first.size() || std::memcmp(again.data(), first.data(), first.size() * sizeof(float)) != 0) {
        return "cycle " + std::to_string(cycle) + " played other samples than the first";
      }
      const size_t now = memoryInUse();
      if (cycle == kSettle) baseline = now;
      if (cycle > kSettle && now > baseline + kSlack) {
        return "cycle " + std::to_string(cycle) + ": " + std::to_string(now) + " bytes in use, " +
               std::to_string(baseline) + " after cycle " + std::to_string(kSettle);
      }
    }
    return {};
  }
};

}  // namespace kestrafon
