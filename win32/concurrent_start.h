// Sixteen machines loaded through the binary interface, made, then
// initialized at once on sixteen threads from a cold start (the first
// Initialize of the process builds the tables while the others ask for
// them), each then playing a part of its own. The native test runs it with
// std::thread, the wine test with Windows threads; both compare every
// machine's samples bit for bit with the same machine initialized alone.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "emulator/host_emulator.h"

namespace kestrafon {

struct ConcurrentStart {
  static constexpr int kThreads = 16;
  static constexpr int32_t kRate = 44100;  // one rate: the exports' machines share the latest reset's
  static constexpr int32_t kSamplesPerTick = 2205;
  static constexpr int kTicks = 8;

  // A host whose machine is made but not yet initialized.
  static std::unique_ptr<emulator::Host> Made(const emulator::MachineLibrary& library) {
    return std::make_unique<emulator::Host>(library, kRate, kSamplesPerTick);
  }

  // What machine `n` plays once initialized: its own waveforms, filter and
  // notes, so that a table or coefficient built wrong shows in some machine.
  static std::vector<float> Play(emulator::Host& host, int n) {
    using emulator::ParameterIndexByName;
    host.SetTrackCount(2);
    host.SetParameter(ParameterIndexByName("wave1"), n % 8);
    host.SetParameter(ParameterIndexByName("wave2"), (n * 3 + 1) % 9);
    host.SetParameter(ParameterIndexByName("oscMix"), 16 * (n % 9));
    host.SetParameter(ParameterIndexByName("filterType"), n % 8);
    host.SetParameter(ParameterIndexByName("cutoff"), 60 + 11 * n);
    host.SetParameter(ParameterIndexByName("resonance"), 13 * n);
    host.SetTrack(0, static_cast<uint8_t>(0x30 + 0x10 * (n % 5) + 1 + n % 12));
    host.SetTrack(1, static_cast<uint8_t>(0x41 + n % 12));
    std::vector<float> out;
    for (int t = 0; t < kTicks; ++t) host.RenderTick(out);
    return out;
  }

  // The same machine initialized alone, after the concurrent ones.
  static std::vector<float> Alone(const emulator::MachineLibrary& library, int n) {
    const std::unique_ptr<emulator::Host> host = Made(library);
    host->Initialize();
    return Play(*host, n);
  }

  static bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  }
};

}  // namespace kestrafon
