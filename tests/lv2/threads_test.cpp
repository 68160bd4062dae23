// Many plugin instances at many rates on many threads: each must play what
// it plays alone, at its own rate, and see nothing of the others.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lv2/lv2_test_host.h"
#include "plugin/parameters.h"
#include "support/audio.h"
#include "support/start_line.h"

namespace kestrafon::lv2::testing {
namespace {

constexpr int kThreads = 16;
constexpr int32_t kRates[] = {22050, 44100, 48000, 96000};
constexpr uint32_t kWave1Port = MachineParameter(0);
constexpr uint32_t kPwmDepthPort = MachineParameter(1);
constexpr uint32_t kWave2Port = MachineParameter(3);
constexpr uint32_t kOscMixPort = MachineParameter(6);
constexpr uint32_t kCutoffPort = MachineParameter(12);
constexpr uint32_t kResonancePort = MachineParameter(13);
constexpr uint32_t kFilterTypePort = MachineParameter(14);
constexpr int kMidiA440 = 81;

// lilv's world is not for several threads: instances are made and freed
// under this lock, while other instances run.
std::mutex lilvLock;

using kestrafon::testing::StartLine;

// What instance n plays: its own waveforms, filter and chord.
struct Part {
  int32_t rate;
  float controls[5];
  Schedule schedule;
};

Part PartOf(int n) {
  Part p{kRates[n % 4], {static_cast<float>(n % 8), static_cast<float>((3 * n + 1) % 9),
                         static_cast<float>(16 * (n % 9)), static_cast<float>(n % 8),
                         static_cast<float>(40 + 12 * n)},
         {}};
  p.schedule.events = {NoteOn(100 + 7 * n, 48 + n, 100), NoteOn(900, 55 + n, 90),
                       NoteOff(6000, 48 + n), NoteOn(7001, 60 + n % 12, 70), NoteOff(11000, 55 + n)};
  return p;
}

void Apply(PluginInstance& plugin, const Part& p) {
  plugin.SetControl(kWave1Port, p.controls[0]);
  plugin.SetControl(kWave2Port, p.controls[1]);
  plugin.SetControl(kOscMixPort, p.controls[2]);
  plugin.SetControl(kFilterTypePort, p.controls[3]);
  plugin.SetControl(kCutoffPort, p.controls[4]);
  plugin.SetControl(kResonancePort, 150.0f);
}

constexpr int64_t kLength = 12000;

// Plays the part, activates again and plays it again: two renders.
std::vector<float> PlayTwice(PluginInstance& plugin, const Part& p) {
  Apply(plugin, p);
  std::vector<float> out = plugin.Play(p.schedule, kLength, {256, 1000, 37});
  plugin.Deactivate();
  plugin.Activate();
  const std::vector<float> again = plugin.Play(p.schedule, kLength, {512});
  out.insert(out.end(), again.begin(), again.end());
  return out;
}

// Instantiated, activated, run, activated again and run again, all 16 at
// once; then each again alone.
TEST(Lv2Threads, SixteenInstancesAtMixedRatesPlayAsTheyDoAlone) {
  ASSERT_NE(KestrafonPlugin(), nullptr);
  std::vector<std::vector<float>> together(kThreads);
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      const Part part = PartOf(n);
      start.Wait();
      std::unique_ptr<PluginInstance> plugin;
      {
        const std::lock_guard<std::mutex> hold(lilvLock);
        plugin = std::make_unique<PluginInstance>(part.rate);
      }
      if (plugin->Ok()) together[n] = PlayTwice(*plugin, part);
      const std::lock_guard<std::mutex> hold(lilvLock);
      plugin.reset();
    });
  }
  for (std::thread& t : threads) t.join();

  for (int n = 0; n < kThreads; ++n) {
    const Part part = PartOf(n);
    PluginInstance alone(part.rate);
    ASSERT_TRUE(alone.Ok());
    const std::vector<float> expected = PlayTwice(alone, part);
    ASSERT_GT(Rms(expected, 0, expected.size()), 1e-3) << "instance " << n << " sounds";
    EXPECT_TRUE(SameSamples(together[n], expected)) << "instance " << n << " at " << part.rate;
  }
}

// Before each rate had its own state, a 44100 instance played this note at
// 202 Hz once a 96000 instance existed.
TEST(Lv2Threads, InstanceKeepsItsPitchWhenAnotherRateAppears) {
  constexpr int32_t kRate = 44100;
  PluginInstance plugin(kRate);
  ASSERT_TRUE(plugin.Ok());
  plugin.SetControl(kWave1Port, 0.0f);  // sine on oscillator 1 alone, open low-pass
  plugin.SetControl(kPwmDepthPort, 0.0f);
  plugin.SetControl(kOscMixPort, 0.0f);
  plugin.SetControl(kCutoffPort, 240.0f);
  plugin.SetControl(kResonancePort, 0.0f);
  plugin.SetControl(kFilterTypePort, 0.0f);
  plugin.Play(Schedule{}, 1000, {1000});

  PluginInstance faster(96000);
  ASSERT_TRUE(faster.Ok());
  faster.Play(Schedule{}, 1000, {1000});
  faster.Deactivate();
  faster.Activate();

  Schedule note;
  note.events = {NoteOn(0, kMidiA440, 100)};
  const std::vector<float> out = plugin.Play(note, kRate, {512});
  ASSERT_GT(Rms(out, 4410, out.size()), 0.1);
  EXPECT_NEAR(kestrafon::testing::MeasureFrequency(out, 4410, out.size(), kRate), 440.0, 0.05);
}

}  // namespace
}  // namespace kestrafon::lv2::testing
