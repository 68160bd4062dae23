// Machines loaded through the binary interface and initialized on 16
// threads at once, from a cold start: the first Initialize of the process
// builds the tables while fifteen others ask for them. Every machine must
// then play exactly what the same machine plays alone. This program holds
// nothing else, so the library is loaded fresh when this test starts.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "emulator/host_emulator.h"
#include "support/audio.h"
#include "support/start_line.h"

namespace kestrafon::testing {
namespace {

using emulator::Host;
using emulator::MachineLibrary;
using emulator::ParameterIndexByName;

constexpr int kThreads = 16;
constexpr int32_t kRate = 44100;  // one rate: the exports' machines share the latest reset's
constexpr int32_t kSamplesPerTick = 2205;
constexpr int kTicks = 8;

// A host whose machine is made but not yet initialized.
std::unique_ptr<Host> Made(const MachineLibrary& library) {
  return std::make_unique<Host>(library, kRate, kSamplesPerTick);
}

// What machine `n` plays once initialized: its own waveforms, filter and
// notes, so that a table or coefficient built wrong shows in some machine.
std::vector<float> Play(Host& host, int n) {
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

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ConcurrentStart, SixteenFirstInitializesPlayAsSerializedOnes) {
  const MachineLibrary library(MachineLibrary::DefaultPath());

  std::vector<std::unique_ptr<Host>> hosts;
  for (int n = 0; n < kThreads; ++n) hosts.push_back(Made(library));
  std::vector<std::vector<float>> together(kThreads);
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      start.Wait();  // all start Initialize at once
      hosts[n]->Initialize();
      together[n] = Play(*hosts[n], n);
    });
  }
  for (std::thread& t : threads) t.join();

  for (int n = 0; n < kThreads; ++n) {
    const std::unique_ptr<Host> alone = Made(library);
    alone->Initialize();
    const std::vector<float> expected = Play(*alone, n);
    ASSERT_GT(Rms(expected, 0, expected.size()), 100.0) << "machine " << n << " sounds";
    EXPECT_TRUE(SameBits(together[n], expected)) << "machine " << n;
  }
}

}  // namespace
}  // namespace kestrafon::testing
