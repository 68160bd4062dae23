// The VST3 plugin loaded by our own VST3 host from the build tree: its
// factory, controller and programs as a host sees them, and its output at
// 44100 and 48000 held bit for bit against the host emulator's render.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "kestrafon/version.h"
#include "names/parameter_names.h"
#include "plugin/allocation_watch.h"
#include "plugin/machine_driver.h"
#include "plugin/presets.h"
#include "plugin/value_text_cases.h"
#include "plugin/tuning_cases.h"
#include "plugin/wheel_cases.h"
#include "plugin/volume.h"
#include "plugin/reference.h"
#include "vst3/vst3_test_host.h"

namespace kestrafon::vst3::testing {
namespace {

constexpr uint32_t kCutoff = MachineParameter(12);
constexpr uint32_t kResonance = MachineParameter(13);
constexpr uint32_t kWave1 = MachineParameter(0);
constexpr uint32_t kFilterType = MachineParameter(14);

using BlockSizes = std::vector<uint32_t>;

// The controller is a pointer to a pointer to its function table; this gives the table. Calls
// through it still pass Controller() first, and the instance must be Ok(), since the pointer is
// followed unchecked.
v3_edit_controller_cpp& Ctrl(const Vst3Instance& p) { return *reinterpret_cast<v3_edit_controller_cpp*>(*p.Controller()); }

TEST(Vst3Scan, OneInstrumentInTheFactory) {
  ASSERT_TRUE(Module().Ok()) << Module().Error();
  v3_class_info info{};
  ASSERT_TRUE(Module().FindComponent(info));
  EXPECT_STREQ(info.name, "Tovrel Kestrafon II");
  auto* f = reinterpret_cast<v3_plugin_factory_cpp*>(*Module().Factory());
  v3_factory_info factory{};
  ASSERT_EQ(f->v1.get_factory_info(Module().Factory(), &factory), V3_OK);
  EXPECT_STREQ(factory.vendor, "Tovrel");
  v3_class_info_2 info2{};
  ASSERT_EQ(f->v2.get_class_info_2(Module().Factory(), 0, &info2), V3_OK);
  EXPECT_NE(std::strstr(info2.sub_categories, "Instrument"), nullptr) << info2.sub_categories;
  EXPECT_STREQ(info2.version, KESTRAFON_VERSION);
}

std::string Text(const Vst3Instance& p, uint32_t parameter, double plain) {
  v3_str_128 text{};
  // The controller takes normalised values, so the plugin itself converts the plain one. A refusal
  // gives "?", which fails the caller's comparison and shows up in its message.
  if (Ctrl(p).ctrl.get_parameter_string_for_value(p.Controller(), p.IdOf(parameter), p.NormalizedOf(parameter, plain),
                                                   text) != V3_OK) {
    return "?";
  }
  return Utf8(text);
}

// The plugin's parameters after the framework's own, in the order of every
// format: English titles, the machine's ranges and defaults, value texts
// from the English table; the controller reads each value the processor
// was given.
TEST(Vst3Parameters, EnglishTitlesRangesAndValueTexts) {
  Vst3Instance plugin;
  ASSERT_TRUE(plugin.Ok()) << Module().Error();
  auto& ctrl = Ctrl(plugin).ctrl;
  std::vector<v3_param_info> infos;
  for (int32_t i = 0; i < plugin.ControllerParameterCount(); ++i) {
    v3_param_info p{};
    ASSERT_EQ(ctrl.get_parameter_info(plugin.Controller(), i, &p), V3_OK);
    // Ids below that of parameter 0 belong to the framework and are left out, so from here on
    // `infos` can be indexed by the plugin's parameter number.
    if (p.param_id >= plugin.IdOf(0)) infos.push_back(p);
  }
  ASSERT_EQ(infos.size(), kParameterCount);
  for (uint32_t i = 0; i < kParameterCount; ++i) EXPECT_EQ(infos[i].param_id, plugin.IdOf(i));
  EXPECT_EQ(Utf8(infos[kOutputPeak].title), "Output peak");
  EXPECT_TRUE(infos[kOutputPeak].flags & V3_PARAM_READ_ONLY);
  for (uint32_t m = 0; m < kMachineParameterCount; ++m) {
    const v3_param_info& p = infos[MachineParameter(m)];
    SCOPED_TRACE(names::NameOf(static_cast<int>(m))->field);
    EXPECT_EQ(Utf8(p.title), names::NameOf(static_cast<int>(m))->english);
    EXPECT_TRUE(p.flags & V3_PARAM_CAN_AUTOMATE);
    // Exact equality: 0, 1 and the default must come back from the normalised range as the
    // machine's own numbers, without rounding error.
    EXPECT_EQ(plugin.PlainOf(MachineParameter(m), 0.0), MachineDriver::MinimumOf(m));
    EXPECT_EQ(plugin.PlainOf(MachineParameter(m), 1.0), MachineDriver::MaximumOf(m));
    EXPECT_EQ(plugin.PlainOf(MachineParameter(m), p.default_normalised_value), MachineDriver::DefaultOf(m));
  }
  // Sends the maxima through the processor, then reads them from the controller. They are due at
  // frame 0, so one block of 256 frames delivers them, and a maximum is 1.0 once normalised.
  Schedule maxima;
  for (uint32_t m = 0; m < kMachineParameterCount; ++m) {
    maxima.controls.push_back({0, MachineParameter(m), static_cast<float>(MachineDriver::MaximumOf(m))});
  }
  ASSERT_TRUE(plugin.Activate(44100));
  plugin.Play(maxima, 256, {256});
  for (uint32_t m = 0; m < kMachineParameterCount; ++m) {
    EXPECT_EQ(ctrl.get_parameter_normalised(plugin.Controller(), plugin.IdOf(MachineParameter(m))), 1.0) << m;
  }
  EXPECT_TRUE(infos[kFilterType].flags & V3_PARAM_IS_LIST);
  EXPECT_EQ(Utf8(infos[kVolume].title), "Volume");
  EXPECT_EQ(Utf8(infos[kVolume].units), "dB");
  EXPECT_EQ(plugin.PlainOf(kVolume, 0.0), kVolumeMinDb);
  EXPECT_EQ(plugin.PlainOf(kVolume, 1.0), kVolumeMaxDb);
  // The default goes from dB to normalised and back, so a small rounding error is allowed; the
  // ends of the range must be exact.
  EXPECT_NEAR(plugin.PlainOf(kVolume, infos[kVolume].default_normalised_value), kVolumeDefaultDb, 1e-5);
  EXPECT_EQ(Utf8(infos[kConcertPitch].title), "Concert pitch");
  EXPECT_EQ(infos[kConcertPitch].default_normalised_value, 1.0);
  EXPECT_EQ(Utf8(infos[kTicksPerBeat].title), "Ticks per beat");
  EXPECT_EQ(Utf8(infos[MachineParameter(8)].units), "ms");  // attack

  EXPECT_EQ(Text(plugin, kFilterType, 7), "Band-reject x2");  // ASCII: the wrapper drops other bytes
  EXPECT_EQ(Text(plugin, kWave1, 1), "Saw");
  EXPECT_EQ(Text(plugin, kCutoff, 0), "55 Hz");
  EXPECT_EQ(Text(plugin, MachineParameter(4), 52), "-12 st");
  EXPECT_EQ(Text(plugin, kResonance, 120), "50.0 %");
}

// The value texts every format shares (tests/plugin/value_text_cases.h) as
// a VST3 host shows them: the value's text and the parameter's unit, in
// ASCII. The texts are those of the rate the instance was created at, so
// only the cases at 44100 apply.
TEST(Vst3Parameters, ValueTextsInTheirUnits) {
  Vst3Instance plugin;
  ASSERT_TRUE(plugin.Ok()) << Module().Error();
  auto& ctrl = Ctrl(plugin).ctrl;
  std::map<v3_param_id, std::string> units;
  for (int32_t i = 0; i < plugin.ControllerParameterCount(); ++i) {
    v3_param_info p{};
    ASSERT_EQ(ctrl.get_parameter_info(plugin.Controller(), i, &p), V3_OK);
    units[p.param_id] = Utf8(p.units);
  }
  for (const ValueTextCase& c : kValueTextCases) {
    // A null `vst3` means that the shared text applies, an empty one that the case is left out
    // here; any other text replaces the shared one.
    if (c.rate != 44100 || (c.vst3 && !*c.vst3)) continue;
    std::string expected = c.vst3 ? c.vst3 : c.text;
    // The two bytes are the UTF-8 multiplication sign, which becomes "x" in ASCII. The search
    // starts over after a replacement and comes to an end, since "x" cannot match again.
    for (size_t at; (at = expected.find("\xC3\x97")) != std::string::npos;) expected.replace(at, 2, "x");
    const std::string& unit = units[plugin.IdOf(c.parameter)];
    EXPECT_EQ(Text(plugin, c.parameter, c.value) + (unit.empty() ? "" : " " + unit), expected);
  }
}

class PlaysLikeTheEmulator : public ::testing::TestWithParam<std::tuple<int32_t, BlockSizes>> {};

TEST_P(PlaysLikeTheEmulator, ChordsOnAnyChannel) {
  const auto& [rate, blocks] = GetParam();
  Vst3Instance plugin;
  ASSERT_TRUE(plugin.Ok()) << Module().Error();
  ASSERT_TRUE(plugin.Activate(rate));
  const Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 4));
  const int64_t total = 3 * static_cast<int64_t>(rate);
  const std::vector<float> out = plugin.Play(schedule, total, blocks);
  EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, schedule, NoteCalls(schedule), plugin.BlockStarts(), total)));
  // The two renders would also match if both were silent, so the sound is checked too: silence up
  // to frame 1000 and an audible level in the frames that follow.
  EXPECT_EQ(FirstNonZero(out), 1000u);
  EXPECT_GT(Rms(out, 1000, 20000), 0.01);
}

// Two rates by two block lists make four cases. The uneven list puts events at changing offsets
// and includes blocks of a single frame.
INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, PlaysLikeTheEmulator,
                         ::testing::Combine(::testing::Values(44100, 48000),
                                            ::testing::Values(BlockSizes{256},
                                                              BlockSizes{1, 64, 333, 1024, 17, 4096, 100})));

class Vst3Plugin : public ::testing::TestWithParam<int32_t> {
 protected:
  // A fatal failure in SetUp makes the framework skip the test body, so a module that did not load
  // is reported here with its reason.
  void SetUp() override { ASSERT_TRUE(Module().Ok()) << Module().Error(); }
  int32_t Rate() const { return GetParam(); }
};

// Parameter changes, the context's tempo and Ticks per beat reach the
// machine as the reference has them.
TEST_P(Vst3Plugin, ParameterChangesAndTempo) {
  const int32_t rate = Rate();
  const Schedule schedule = ParameterAndTempoSchedule();
  const int64_t total = 80000;
  Vst3Instance plugin;
  ASSERT_TRUE(plugin.Ok());
  ASSERT_TRUE(plugin.Activate(rate));
  const std::vector<float> out = plugin.Play(schedule, total, {512});
  EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 3, schedule, NoteCalls(schedule), plugin.BlockStarts(), total)));
}

// The pedal and all notes off arrive as the host's MIDI controller
// parameters, at their frames.
TEST_P(Vst3Plugin, SustainPedalAndAllNotesOff) {
  const int32_t rate = Rate();
  Schedule schedule;
  schedule.events = {Controller(500, kSustain, 127), NoteOn(1000, 60, 100), NoteOn(1000, 64, 100),
                     NoteOff(10000, 60),             NoteOff(10000, 64),    NoteOn(15000, 64, 80),
                     Controller(30000, kSustain, 0), NoteOff(40000, 64),    NoteOn(45000, 67, 90),
                     Controller(50000, kAllNotesOff, 0)};
  // Written out by hand, as the pedal changes when notes end. Keys 60 and 64 go up at 10000 but
  // the pedal holds them; 64 is struck again at 15000. Pedal up at 30000 ends only 60, as key 64
  // is down until 40000. Velocity 0 is a release. Note 67 gets no release of its own: all notes
  // off at 50000 becomes kStopAll.
  const std::vector<MachineCall> calls = {
      {1000, MachineCall::kNote, 0, 60, 100}, {1000, MachineCall::kNote, 0, 64, 100},
      {15000, MachineCall::kNote, 0, 64, 80}, {30000, MachineCall::kNote, 0, 60, 0},
      {40000, MachineCall::kNote, 0, 64, 0},  {45000, MachineCall::kNote, 0, 67, 90},
      {50000, MachineCall::kStopAll},
  };
  Vst3Instance plugin;
  ASSERT_TRUE(plugin.Ok());
  ASSERT_TRUE(plugin.Activate(rate));
  const std::vector<float> out = plugin.Play(schedule, 60000, {256});
  EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, schedule, calls, plugin.BlockStarts(), 60000)));
}

// Every preset is a program: selecting it plays like the emulator with the
// preset's values.
// The pitch wheel and its range, and the modulation wheel's vibrato, sent
// as a VST3 host sends them: parameters of the MIDI mapping. The wheel at
// its top is 1.0, which must bend up.
TEST_P(Vst3Plugin, PitchWheelAndModWheel) {
  ExpectWheelsPlayed(Rate(), [this](const Schedule& schedule, const Settings& settings, int64_t total) {
    Vst3Instance plugin;
    EXPECT_TRUE(plugin.Ok());
    for (const auto& [parameter, value] : settings) plugin.SetParameter(parameter, value);
    EXPECT_TRUE(plugin.Activate(Rate()));
    return plugin.Play(schedule, total, {256});
  });
}

// Tuning files in the state play their pitches and are saved with it.
TEST_P(Vst3Plugin, TuningFilesInTheState) {
  Vst3Instance first;
  ASSERT_TRUE(first.Ok());
  ExpectTuningPlayed(Rate(), first.SaveState(), PlayThroughState<Vst3Instance>(Rate()));
}

// A control learns the next controller moved; the binding is in the state.
TEST_P(Vst3Plugin, LearnedControllerMovesItsControlAndIsSaved) {
  Vst3Instance first;
  ASSERT_TRUE(first.Ok());
  ExpectLearnedControl(Rate(), first.SaveState(), PlayThroughState<Vst3Instance>(Rate()));
}

// What the plugin tells the host in its output changes: the meter in the
// blocks it moves, and a control a learned controller moved (only then: the
// framework looks at every parameter only after such a move).
TEST_P(Vst3Plugin, MeterAndLearnedControlReachTheHost) {
  const struct {
    const char* learning;
    bool cutoffTold;
  } cases[] = {{"", false}, {"cutoff", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.learning);
    Vst3Instance plugin;
    ASSERT_TRUE(plugin.Ok());
    ASSERT_TRUE(plugin.LoadState(WithStateText(plugin.SaveState(), "learning", c.learning)));
    ASSERT_TRUE(plugin.Activate(Rate()));
    Schedule s;
    s.events = {NoteOn(0, 69, 100), Controller(1000, 74, 0)};
    plugin.Play(s, Rate() / 4, {256});
    const auto& told = plugin.Told();
    ASSERT_EQ(told.count(plugin.IdOf(kOutputPeak)), 1u);
    EXPECT_GT(told.at(plugin.IdOf(kOutputPeak)), plugin.NormalizedOf(kOutputPeak, kOutputPeakFloorDb));
    ASSERT_EQ(told.count(plugin.IdOf(kCutoff)), c.cutoffTold ? 1u : 0u);
    if (c.cutoffTold) EXPECT_EQ(told.at(plugin.IdOf(kCutoff)), 0.0);
    EXPECT_EQ(told.size(), c.cutoffTold ? 2u : 1u) << "no other parameter is told";
  }
}

// Every preset is a program: selecting it plays like the emulator with the
// preset's values.
TEST_P(Vst3Plugin, ProgramsAreThePresets) {
  const int32_t rate = Rate();
  const auto presets = Presets();
  ASSERT_FALSE(presets.empty());
  const int32_t count = static_cast<int32_t>(presets.size());
  // Takes every seventh preset, from the first, with a new instance for each so that nothing
  // carries over from the one before.
  for (int32_t i = 0; i < count; i += 7) {
    SCOPED_TRACE(presets[static_cast<size_t>(i)].name);
    Vst3Instance plugin;
    ASSERT_TRUE(plugin.Ok());
    ASSERT_TRUE(plugin.HasPrograms());
    plugin.SelectProgram(i, count);
    ASSERT_TRUE(plugin.Activate(rate));
    Schedule schedule;
    schedule.events = {NoteOn(100, 45, 100), NoteOn(100, 52, 100), NoteOff(20000, 45), NoteOff(20000, 52)};
    const std::vector<float> out = plugin.Play(schedule, 30000, {512});
    // The plugin gets the notes alone, so its sound comes from the program. The reference gets the
    // same notes plus the preset's values as controls at frame 0.
    Schedule expected = schedule;
    for (uint32_t m = 0; m < kMachineParameterCount; ++m) {
      expected.controls.push_back({0, MachineParameter(m), static_cast<float>(presets[static_cast<size_t>(i)].values[m])});
    }
    EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, expected, NoteCalls(schedule), plugin.BlockStarts(), 30000)));
  }
}

// A program selected while the plugin plays takes over at the next block,
// the notes sounding then included.
TEST_P(Vst3Plugin, AProgramSelectedWhilePlayingTakesOverAtTheNextBlock) {
  const int32_t rate = Rate();
  const auto presets = Presets();
  const int32_t count = static_cast<int32_t>(presets.size());
  constexpr int64_t kAt = 20 * 512;  // a block start
  for (const int32_t program : {5, count - 1}) {
    SCOPED_TRACE(presets[static_cast<size_t>(program)].name);
    Vst3Instance plugin;
    ASSERT_TRUE(plugin.Ok());
    ASSERT_TRUE(plugin.Activate(rate));
    int64_t frame = 0;
    plugin.aroundProcess = [&](bool running) {
      if (running && frame == kAt) plugin.SelectProgram(program, count);
      if (!running) frame += 512;
    };
    Schedule schedule;
    schedule.events = {NoteOn(100, 45, 100), NoteOn(15000, 52, 100), NoteOff(25000, 45), NoteOff(25000, 52)};
    const std::vector<float> out = plugin.Play(schedule, 35000, {512});
    Schedule expected = schedule;
    for (uint32_t m = 0; m < kMachineParameterCount; ++m) {
      expected.controls.push_back(
          {kAt, MachineParameter(m), static_cast<float>(presets[static_cast<size_t>(program)].values[m])});
    }
    EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, expected, NoteCalls(schedule), plugin.BlockStarts(), 35000)));
  }
}

// The component's state holds every control: a new instance that loads it
// plays the same samples.
TEST_P(Vst3Plugin, StateRestoresEveryControl) {
  const int32_t rate = Rate();
  Vst3Instance first;
  ASSERT_TRUE(first.Ok());
  // These wait until the first block of Play, so the state has to be saved after playing. The 6
  // ticks per beat set here match the schedule built below.
  first.SetParameter(kCutoff, 70.0);
  first.SetParameter(kWave1, 5.0);
  first.SetParameter(MachineParameter(11), 400.0);
  first.SetParameter(kTicksPerBeat, 6.0);
  first.SetParameter(kVolume, -9.5);
  first.SetParameter(kConcertPitch, 1.0);
  ASSERT_TRUE(first.Activate(rate));
  const Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 6));
  const std::vector<float> played = first.Play(schedule, 30000, {512});
  const std::vector<uint8_t> state = first.SaveState();
  ASSERT_FALSE(state.empty());

  Vst3Instance again;
  ASSERT_TRUE(again.Ok());
  // Loading also drops the volume and concert pitch queued by the constructor; left in place, they
  // would overwrite the restored -9.5 dB in the first block.
  ASSERT_TRUE(again.LoadState(state));
  ASSERT_TRUE(again.Activate(rate));
  EXPECT_TRUE(SameSamples(again.Play(schedule, 30000, {512}), played));
}

TEST_P(Vst3Plugin, ProcessAllocatesNothing) {
  const int32_t rate = Rate();
  Vst3Instance plugin;
  ASSERT_TRUE(plugin.Ok());
  ASSERT_TRUE(plugin.Activate(rate));
  // A first block takes the queued defaults and lets the plugin do its first-use work before
  // counting begins; the counter is zeroed afterwards.
  plugin.Play(Schedule{}, 64, {64});
  plugin::testing::allocationsWatched = 0;
  // Counts only inside the process call, so the host's own buffers and lists do not matter.
  plugin.aroundProcess = [](bool running) { plugin::testing::watchAllocations = running; };
  Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 4));
  schedule.events.push_back(Tempo(44032, 133.0f));
  schedule.events.push_back(Controller(45000, kSustain, 100));
  schedule.events.push_back(Controller(46000, kSustain, 0));
  schedule.events.push_back(Controller(47000, kAllNotesOff, 0));
  // The added events stand after the chords in the list, and Play stops at the first event that is
  // not yet due, so one out of order would arrive late.
  SortByFrame(schedule);
  schedule.controls = {{4096, kCutoff, 100.0f}, {8192, kVolume, -3.0f}};
  plugin.Play(schedule, 80000, {64, 1024, 77});
  EXPECT_EQ(plugin::testing::allocationsWatched.load(), 0);
}

// Instances at different rates in one process, activated one after the
// other and playing on two threads at once, each play at their own rate.
TEST(Vst3Instances, TwoRatesOnTwoThreads) {
  ASSERT_TRUE(Module().Ok()) << Module().Error();
  Vst3Instance a, b;
  ASSERT_TRUE(a.Ok() && b.Ok());
  // Both are activated before either plays: if the instances shared their rate, the second
  // activation would change the first instance's output.
  ASSERT_TRUE(a.Activate(kTwoRates[0]));
  ASSERT_TRUE(b.Activate(kTwoRates[1]));
  Vst3Instance* instances[2] = {&a, &b};
  // Each thread uses its own instance, with its own queues and block starts; the module they share
  // is already loaded.
  const auto out = PlayOnThreads(2, [&](int i) {
    return instances[i]->Play(TwoRatesSchedule(i), kTwoRatesLength, {256, 100});
  });
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(PlaysAtItsOwnRate(i, out[i], instances[i]->BlockStarts()));
}

INSTANTIATE_TEST_SUITE_P(Rates, Vst3Plugin, ::testing::Values(44100, 48000));

}  // namespace
}  // namespace kestrafon::vst3::testing
