// The plugin loaded by a lilv host from the bundle in the build tree, held
// bit for bit against the host emulator playing the same notes into the
// machine library with the same ticks and block cuts.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "lv2/allocation_watch.h"
#include "lv2/lv2_test_host.h"
#include "lv2/ports.h"

namespace kestrafon::lv2::testing {
namespace {

constexpr uint8_t kSustain = 64;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;
constexpr uint32_t kCutoffPort = 12;
constexpr uint32_t kWave1Port = 0;
constexpr uint32_t kResonancePort = 13;

// Reports the first differing sample; bit for bit, so -0 and +0 differ.
::testing::AssertionResult SameSamples(const std::vector<float>& actual,
                                       const std::vector<float>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "lengths " << actual.size() << " and " << expected.size();
  }
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    if (std::memcmp(&actual[i], &expected[i], sizeof(float)) != 0) {
      if (differing++ == 0) first = i;
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " samples differ, first at " << first << ": "
                                       << actual[first] << " instead of " << expected[first];
}

double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

size_t FirstNonZero(const std::vector<float>& x) {
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] != 0.0f) return i;
  }
  return x.size();
}

void SortByFrame(Schedule& s) {
  std::stable_sort(s.events.begin(), s.events.end(),
                   [](const Event& a, const Event& b) { return a.frame < b.frame; });
}

// Chords on several channels with mixed velocities: more notes at once than
// voices, a note on a tick, notes ending while others start, a note-off for
// a note that is not playing.
Schedule ChordSchedule(int32_t samplesPerTick) {
  Schedule s;
  const int64_t tick5 = 5 * static_cast<int64_t>(samplesPerTick);
  s.events = {
      NoteOn(1000, 60, 100),        NoteOn(1000, 64, 90),         NoteOn(1000, 67, 80),
      NoteOff(20000, 64),           NoteOn(22050, 57, 127, 3),    NoteOn(22050, 64, 64, 3),
      NoteOff(tick5, 60),           NoteOn(tick5, 72, 110, 9),    NoteOff(30000, 99),
      NoteOn(33333, 48, 100),       NoteOn(33333, 52, 100),       NoteOn(33333, 55, 100),
      NoteOn(33334, 59, 100),       NoteOn(33335, 62, 100),       NoteOn(33336, 76, 30, 15),
      NoteOff(50000, 67),           NoteOff(50000, 57, 3),        NoteOff(60001, 72, 9),
      NoteOff(70000, 48),           NoteOff(70000, 52),           NoteOff(70000, 55),
      NoteOff(70000, 59),           NoteOff(70000, 62),           NoteOff(71000, 76, 15),
      NoteOff(71000, 64, 3),
  };
  SortByFrame(s);
  return s;
}

using RunSizes = std::vector<uint32_t>;

class PlaysLikeTheEmulator
    : public ::testing::TestWithParam<std::tuple<int32_t, RunSizes>> {};

TEST_P(PlaysLikeTheEmulator, ChordsOnAnyChannel) {
  const auto& [rate, runs] = GetParam();
  ASSERT_NE(KestrafonPlugin(), nullptr) << "bundle not found on LV2_PATH";
  PluginInstance plugin(rate);
  ASSERT_TRUE(plugin.Ok());
  const Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 4));
  const int64_t total = 3 * static_cast<int64_t>(rate);
  const std::vector<float> out = plugin.Play(schedule, total, runs);

  EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, schedule, NoteCalls(schedule),
                                               plugin.RunStarts(), total)));
  EXPECT_EQ(FirstNonZero(out), 1000u) << "the first chord starts at its frame";
  EXPECT_GT(Rms(out, 1000, 20000), 0.01);
  EXPECT_LT(Rms(out, 1000, 20000), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    RatesAndBuffers, PlaysLikeTheEmulator,
    ::testing::Combine(::testing::Values(44100, 48000),
                       ::testing::Values(RunSizes{256}, RunSizes{1, 64, 333, 1024, 17, 4096, 100})));

class Lv2Plugin : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override { ASSERT_NE(KestrafonPlugin(), nullptr) << "bundle not found on LV2_PATH"; }
  int32_t Rate() const { return GetParam(); }
};

// A control changed before a run reaches the machine at the next tick, and
// changes the sound from there on.
TEST_P(Lv2Plugin, ControlChangeReachesTheSoundAtTheNextTick) {
  const int32_t rate = Rate();
  const RunSizes runs = {512};
  const int64_t change = 512 * 60;
  Schedule schedule;
  schedule.events = {NoteOn(1000, 57, 100), NoteOn(1000, 64, 100), NoteOff(90000, 57),
                     NoteOff(90000, 64)};
  Schedule changed = schedule;
  changed.controls = {{change, kCutoffPort, 60.0f}, {change, kResonancePort, 200.0f},
                      {change, kWave1Port, 2.0f}};
  const int64_t total = 100000;

  PluginInstance plain(rate);
  PluginInstance plugin(rate);
  ASSERT_TRUE(plain.Ok() && plugin.Ok());
  const std::vector<float> before = plain.Play(schedule, total, runs);
  const std::vector<float> after = plugin.Play(changed, total, runs);
  EXPECT_TRUE(SameSamples(after, ReferenceRender(rate, 4, changed, NoteCalls(changed),
                                                 plugin.RunStarts(), total)));

  const int64_t tick = SamplesPerTick(rate, 125.0, 4);
  const int64_t nextTick = (change + tick - 1) / tick * tick;
  const std::vector<float> head(after.begin(), after.begin() + nextTick);
  EXPECT_TRUE(SameSamples(head, std::vector<float>(before.begin(), before.begin() + nextTick)));
  EXPECT_GT(std::fabs(Rms(after, nextTick, nextTick + tick) - Rms(before, nextTick, nextTick + tick)),
            1.0e-3);
}

// The host's tempo and the ticks-per-beat control place the ticks; a tempo
// change shortens the tick in progress to at most one new tick.
TEST_P(Lv2Plugin, HostTempoPlacesTheTicks) {
  const int32_t rate = Rate();
  const RunSizes runs = {480};
  // 180 beats per minute just after the fifth tick: the tick in progress
  // ends one new tick later, sooner than the old tick would have.
  const int64_t faster = 4 * static_cast<int64_t>(SamplesPerTick(rate, 100.0, 3)) + 100;
  Schedule schedule;
  schedule.events = {Tempo(0, 100.0f),         NoteOn(0, 62, 100),       NoteOn(700, 69, 90),
                     Tempo(faster, 180.0f),    NoteOff(100000, 62),      NoteOff(100000, 69),
                     Tempo(70001, 100.0f)};
  SortByFrame(schedule);
  for (int k = 1; k <= 12; ++k) {
    schedule.controls.push_back({480 * 17 * k, kCutoffPort, static_cast<float>(240 - 15 * k)});
  }
  const int64_t total = 120000;

  PluginInstance plugin(rate);
  ASSERT_TRUE(plugin.Ok());
  plugin.SetControl(kTicksPerBeatPort, 3.0f);
  const std::vector<float> out = plugin.Play(schedule, total, runs);
  const std::vector<float> expected =
      ReferenceRender(rate, 3, schedule, NoteCalls(schedule), plugin.RunStarts(), total);
  EXPECT_TRUE(SameSamples(out, expected));

  // The same render with the default tempo places the changes elsewhere.
  Schedule noTempo = schedule;
  std::erase_if(noTempo.events, [](const Event& e) { return e.kind == Event::kTempo; });
  EXPECT_FALSE(SameSamples(out, ReferenceRender(rate, 3, noTempo, NoteCalls(noTempo),
                                                plugin.RunStarts(), total)));
}

// With the pedal down note-offs wait for it to be lifted; a note struck
// again meanwhile is held by its key, not by the pedal.
TEST_P(Lv2Plugin, SustainPedalHoldsNoteOffsUntilLifted) {
  const int32_t rate = Rate();
  Schedule schedule;
  schedule.events = {Controller(500, kSustain, 127), NoteOn(1000, 60, 100), NoteOn(1000, 64, 100),
                     NoteOn(1000, 67, 100),          NoteOff(10000, 60),    NoteOff(10000, 64),
                     NoteOff(10000, 67),             NoteOn(15000, 64, 80), Controller(30000, kSustain, 0),
                     NoteOff(40000, 64)};
  std::vector<MachineCall> calls = {
      {1000, MachineCall::kNote, 0, 60, 100}, {1000, MachineCall::kNote, 0, 64, 100},
      {1000, MachineCall::kNote, 0, 67, 100}, {15000, MachineCall::kNote, 0, 64, 80},
      {30000, MachineCall::kNote, 0, 60, 0},  {30000, MachineCall::kNote, 0, 67, 0},
      {40000, MachineCall::kNote, 0, 64, 0},
  };
  const int64_t total = 60000;
  PluginInstance plugin(rate);
  ASSERT_TRUE(plugin.Ok());
  const std::vector<float> out = plugin.Play(schedule, total, {256});
  EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, schedule, calls, plugin.RunStarts(), total)));

  // Without the pedal only the note struck again would still sound there.
  const std::vector<float> unheld =
      ReferenceRender(rate, 4, schedule, NoteCalls(schedule), plugin.RunStarts(), total);
  EXPECT_GT(Rms(out, 25000, 30000), 1.4 * Rms(unheld, 25000, 30000));
  EXPECT_GT(Rms(unheld, 25000, 30000), 0.01);
}

// All notes off and all sound off release every voice; notes the pedal
// held are forgotten, so lifting it afterwards does not release them again.
TEST_P(Lv2Plugin, AllNotesOffAndAllSoundOffReleaseEveryVoice) {
  const int32_t rate = Rate();
  Schedule schedule;
  schedule.events = {NoteOn(1000, 60, 100),        NoteOn(1000, 63, 100),
                     Controller(20000, kAllNotesOff, 0),
                     Controller(30000, kSustain, 127), NoteOn(40000, 55, 100),
                     NoteOn(40000, 70, 100),       NoteOff(45000, 55),
                     Controller(50000, kAllSoundOff, 0, 7), Controller(51000, kSustain, 0)};
  std::vector<MachineCall> calls = {
      {1000, MachineCall::kNote, 0, 60, 100},  {1000, MachineCall::kNote, 0, 63, 100},
      {20000, MachineCall::kStopAll},          {40000, MachineCall::kNote, 0, 55, 100},
      {40000, MachineCall::kNote, 0, 70, 100}, {50000, MachineCall::kStopAll},
  };
  const int64_t total = 70000;
  PluginInstance plugin(rate);
  ASSERT_TRUE(plugin.Ok());
  const std::vector<float> out = plugin.Play(schedule, total, {333});
  EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, schedule, calls, plugin.RunStarts(), total)));
  EXPECT_GT(Rms(out, 10000, 20000), 0.01);
  EXPECT_EQ(Rms(out, 35000, 40000), 0.0) << "silent once the release has run out";
  EXPECT_EQ(Rms(out, 62000, 70000), 0.0);
}

// Deactivating and activating again starts a fresh machine: the same input
// gives the same output.
TEST_P(Lv2Plugin, ActivationStartsAgainFromTheBeginning) {
  const int32_t rate = Rate();
  const Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 4));
  PluginInstance plugin(rate);
  ASSERT_TRUE(plugin.Ok());
  const std::vector<float> first = plugin.Play(schedule, 40000, {512});
  plugin.Deactivate();
  plugin.Activate();
  EXPECT_TRUE(SameSamples(plugin.Play(schedule, 40000, {512}), first));
}

TEST_P(Lv2Plugin, RunAllocatesNothing) {
  const int32_t rate = Rate();
  PluginInstance plugin(rate);
  ASSERT_TRUE(plugin.Ok());
  // Activating a used instance makes a new machine: the watch sees the
  // plugin's own allocations.
  plugin.Play(Schedule{}, 100, {100});
  allocationsWatched = 0;
  watchAllocations = true;
  plugin.Deactivate();
  plugin.Activate();
  watchAllocations = false;
  ASSERT_GT(allocationsWatched.load(), 0);

  allocationsWatched = 0;
  plugin.aroundRun = [](bool running) { watchAllocations = running; };
  Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 4));
  schedule.events.push_back(Tempo(44000, 133.0f));
  schedule.events.push_back(Controller(45000, kSustain, 100));
  schedule.events.push_back(Controller(46000, kSustain, 0));
  schedule.events.push_back(Controller(47000, kAllNotesOff, 0));
  SortByFrame(schedule);
  schedule.controls = {{4096, kCutoffPort, 100.0f}};
  plugin.Play(schedule, 80000, {64, 1024, 77});
  EXPECT_EQ(allocationsWatched.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, Lv2Plugin, ::testing::Values(44100, 48000));

TEST(Lv2Instantiate, RefusesWithoutUridMapOrAtAnUnusableRate) {
  ASSERT_NE(KestrafonPlugin(), nullptr);
  EXPECT_FALSE(PluginInstance(44100, /*withoutFeatures=*/true).Ok());
  EXPECT_FALSE(PluginInstance(1000).Ok());
  EXPECT_FALSE(PluginInstance(0).Ok());
  EXPECT_TRUE(PluginInstance(22050).Ok());
  EXPECT_TRUE(PluginInstance(192000).Ok());
}

// ---- Presets -------------------------------------------------------------

std::vector<std::filesystem::path> PresetFiles() {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(KESTRAFON_PRESETS_DIR, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  return files;
}

struct PresetValues {
  UridMap* urids;
  std::vector<std::pair<std::string, float>> values;
};

void SetPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
  auto* preset = static_cast<PresetValues*>(data);
  float v = std::nanf("");
  if (type == preset->urids->Map(LV2_ATOM__Float) && size == sizeof(float)) {
    std::memcpy(&v, value, sizeof v);
  } else if (type == preset->urids->Map(LV2_ATOM__Double) && size == sizeof(double)) {
    double d;
    std::memcpy(&d, value, sizeof d);
    v = static_cast<float>(d);
  } else if (type == preset->urids->Map(LV2_ATOM__Int) && size == sizeof(int32_t)) {
    int32_t i;
    std::memcpy(&i, value, sizeof i);
    v = static_cast<float>(i);
  }
  preset->values.emplace_back(symbol, v);
}

// Every preset file is an LV2 preset; loading one through lilv and playing
// sounds as the emulator does with those parameter values.
TEST(Lv2Presets, EachPresetFilePlaysLikeTheEmulator) {
  const LilvPlugin* plugin = KestrafonPlugin();
  ASSERT_NE(plugin, nullptr);
  LilvWorld* world = World();
  LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
  LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
  lilv_node_free(presetClass);
  const size_t count = presets ? lilv_nodes_size(presets) : 0;
  EXPECT_EQ(count, PresetFiles().size()) << "one LV2 preset per file in " << KESTRAFON_PRESETS_DIR;
  if (count == 0) {
    lilv_nodes_free(presets);
    GTEST_SKIP() << "no preset files in " << KESTRAFON_PRESETS_DIR;
  }

  UridMap urids;
  LILV_FOREACH(nodes, i, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, i);
    lilv_world_load_resource(world, preset);
    LilvState* state = lilv_state_new_from_world(world, urids.Feature(), preset);
    ASSERT_NE(state, nullptr) << lilv_node_as_uri(preset);
    PresetValues preset_values{&urids, {}};
    lilv_state_emit_port_values(state, &SetPortValue, &preset_values);
    const auto& values = preset_values.values;
    EXPECT_EQ(values.size(), kParameterPortCount) << lilv_node_as_uri(preset);

    PluginInstance instance(44100);
    ASSERT_TRUE(instance.Ok());
    Schedule schedule;
    for (const auto& [symbol, value] : values) {
      EXPECT_EQ(value, std::floor(value)) << symbol << " of " << lilv_node_as_uri(preset);
      for (uint32_t port = 0; port < kParameterPortCount; ++port) {
        if (symbol == kParameterSymbols[port]) schedule.controls.push_back({0, port, value});
      }
    }
    schedule.events = {NoteOn(100, 45, 100), NoteOn(100, 52, 100), NoteOff(30000, 45),
                       NoteOff(30000, 52)};
    const std::vector<float> out = instance.Play(schedule, 50000, {512});
    EXPECT_TRUE(SameSamples(out, ReferenceRender(44100, 4, schedule, NoteCalls(schedule),
                                                 instance.RunStarts(), 50000)))
        << lilv_node_as_uri(preset);
    EXPECT_GT(Rms(out, 100, 30000), 1.0e-4) << lilv_node_as_uri(preset) << " is silent";
    lilv_state_free(state);
  }
  lilv_nodes_free(presets);
}

}  // namespace
}  // namespace kestrafon::lv2::testing
