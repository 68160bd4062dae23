// The renderer and the plugin play the same notes alike: a MIDI file
// rendered by `kestrafon render` with no options against the plugin at its
// default controls in a real LV2 host, for the level (the default Volume),
// the ticks (an LFO set in ticks runs at one rate in both) and the pedal.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "lv2/lv2_test_host.h"
#include "plugin/parameters.h"
#include "plugin/volume.h"
#include "tools/midi_bytes.h"

namespace kestrafon::lv2::testing {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kRate = 44100;
// 125 beats a minute (the plugin's tempo until a host says) of 441 file
// ticks: a file tick is 48 samples, so every event falls on its frame.
constexpr uint32_t kMicrosPerBeat = 480000;
constexpr uint16_t kDivision = 441;
constexpr int64_t kSamplesPerFileTick = 48;

double WindowDb(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
}

std::vector<float> ReadMono(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<float> x(static_cast<size_t>(info.frames));
  sf_readf_float(file, x.data(), info.frames);
  sf_close(file);
  return x;
}

TEST(RenderAndPlugin, PlayTheSameNotesAtOneLevelTickRateAndPedal) {
  ASSERT_NE(KestrafonPlugin(), nullptr) << "bundle not found on LV2_PATH";
  // LFO 1 sweeps the cutoff every 6 ticks: the level moves at the tick rate.
  const char* sets = " --set lfo1Rate=6 --set lfo1Cutoff=90 --set cutoff=70 --set resonance=120";
  struct Step {
    int64_t fileTick;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Step> steps = {{0, {0xB0, 64, 127}},    {20, {0x90, 57, 100}}, {20, {0x90, 64, 90}},
                                   {400, {0x80, 57, 0}},    {400, {0x80, 64, 0}},  {1000, {0xB0, 64, 0}}};
  kestrafon::testing::MidiTrack track;
  track.Tempo(0, kMicrosPerBeat);
  Schedule schedule;
  int64_t at = 0;
  for (const Step& s : steps) {
    const auto delta = static_cast<uint32_t>(s.fileTick - at);
    if (s.bytes.size() == 3) track.Event(delta, {s.bytes[0], s.bytes[1], s.bytes[2]});
    at = s.fileTick;
    const int64_t frame = s.fileTick * kSamplesPerFileTick;
    if (s.bytes[0] == 0xB0) schedule.events.push_back(Controller(frame, s.bytes[1], s.bytes[2]));
    if (s.bytes[0] == 0x90) schedule.events.push_back(NoteOn(frame, s.bytes[1], s.bytes[2]));
    if (s.bytes[0] == 0x80) schedule.events.push_back(NoteOff(frame, s.bytes[1]));
  }
  const std::vector<uint8_t> midi = kestrafon::testing::MidiFileBytes(0, kDivision, {track});
  const fs::path dir = fs::path(::testing::TempDir()) / ("kestrafon_render_agrees_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "a.mid").string();
  if (std::FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(midi.data(), 1, midi.size(), f);
    std::fclose(f);
  }
  const auto render = [&](const std::string& options) {
    const std::string out = (dir / "a.wav").string();
    const std::string command = std::string(KESTRAFON_TOOL) + " render " + in + " -o " + out + sets + options + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadMono(out);
  };

  PluginInstance plugin(kRate);
  ASSERT_TRUE(plugin.Ok());
  plugin.SetControl(kVolume, static_cast<float>(kVolumeDefaultDb));
  plugin.SetControl(kConcertPitch, 1.0f);
  plugin.SetControl(MachineParameter(20), 6.0f);    // lfo1Rate
  plugin.SetControl(MachineParameter(21), 90.0f);   // lfo1Cutoff
  plugin.SetControl(MachineParameter(12), 70.0f);   // cutoff
  plugin.SetControl(MachineParameter(13), 120.0f);  // resonance
  const int64_t total = 1100 * kSamplesPerFileTick;
  const std::vector<float> played = plugin.Play(schedule, total, {512});

  // Window by window (an eighth of an LFO period) the levels agree: the same
  // gain, the LFO at the same rate, the pedal holding the notes from their
  // note-offs (19200) to its lift (48000). They differ by the blocks alone
  // (the plugin cuts every 100th sample, the renderer blocks of 256 from each
  // tick), a dB or two where the sweep is steep; at 8 ticks a beat, the
  // renderer's old default, the LFO runs twice as fast and they part by tens
  // of dB.
  const auto worst = [&](const std::vector<float>& rendered) {
    constexpr size_t kWindow = 4000;
    double most = 0.0;
    for (size_t from = 2000; from + kWindow <= static_cast<size_t>(total) && from + kWindow <= rendered.size();
         from += kWindow) {
      if (WindowDb(played, from, from + kWindow) < -80.0) continue;
      most = std::fmax(most, std::fabs(WindowDb(rendered, from, from + kWindow) - WindowDb(played, from, from + kWindow)));
    }
    return most;
  };
  const std::vector<float> rendered = render("");
  ASSERT_GE(rendered.size(), static_cast<size_t>(total));
  EXPECT_LT(worst(rendered), 2.5);
  EXPECT_GT(worst(render(" --ticks-per-beat 8")), 10.0);
  EXPECT_GT(WindowDb(played, 40000, 47000), -50.0);
  EXPECT_GT(WindowDb(rendered, 40000, 47000), -50.0);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrafon::lv2::testing
