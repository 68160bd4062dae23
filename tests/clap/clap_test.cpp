// The CLAP plugin loaded by our own CLAP host from the build tree: its
// factory and parameters as a host scans them, and its output at 44100 and
// 48000 held bit for bit against the host emulator's render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "clap/clap_test_host.h"
#include "plugin/reference.h"
#include "common/exact_math.h"
#include "names/parameter_names.h"
#include "plugin/allocation_watch.h"
#include "plugin/machine_driver.h"
#include "plugin/presets.h"
#include "plugin/value_text_cases.h"
#include "plugin/tuning_cases.h"
#include "plugin/wheel_cases.h"
#include "plugin/volume.h"

namespace kestrafon::clap::testing {
namespace {

constexpr uint32_t kCutoff = MachineParameter(12);
constexpr uint32_t kResonance = MachineParameter(13);
constexpr uint32_t kWave1 = MachineParameter(0);
constexpr uint32_t kFilterType = MachineParameter(14);

using BlockSizes = std::vector<uint32_t>;

TEST(ClapScan, OneInstrumentInTheFactory) {
  ASSERT_TRUE(Module().Ok()) << Module().Error();
  const clap_plugin_factory_t* factory = Module().Factory();
  ASSERT_EQ(factory->get_plugin_count(factory), 1u);
  const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->id, "tovrel.kestrafon-ii");
  EXPECT_STREQ(d->name, "Tovrel Kestrafon II");
  EXPECT_STREQ(d->vendor, "Tovrel");
  bool instrument = false;
  for (const char* const* f = d->features; f && *f; ++f) instrument |= std::strcmp(*f, "instrument") == 0;
  EXPECT_TRUE(instrument);
  ClapInstance other("com.example.other");
  EXPECT_FALSE(other.Ok()) << "another plugin's id creates nothing";
}

std::string Text(const ClapInstance& plugin, uint32_t id, double value) {
  char text[128] = {};
  return plugin.Params()->value_to_text(plugin.Plugin(), id, value, text, sizeof text) ? text : "?";
}

// The parameters in the same order as every format, English names, the
// machine's ranges and defaults, value texts from the English table.
TEST(ClapParameters, EnglishNamesRangesAndValueTexts) {
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Ok()) << Module().Error();
  ASSERT_NE(plugin.Params(), nullptr);
  const clap_plugin_params_t* params = plugin.Params();
  ASSERT_EQ(params->count(plugin.Plugin()), kParameterCount);
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    clap_param_info_t info{};
    ASSERT_TRUE(params->get_info(plugin.Plugin(), i, &info));
    EXPECT_EQ(info.id, i);
    if (!IsMachineParameter(i)) continue;
    const uint32_t m = i - kFirstMachineParameter;
    SCOPED_TRACE(names::NameOf(static_cast<int>(m))->field);
    EXPECT_STREQ(info.name, names::NameOf(static_cast<int>(m))->english);
    EXPECT_EQ(info.min_value, MachineDriver::MinimumOf(m));
    EXPECT_EQ(info.max_value, MachineDriver::MaximumOf(m));
    EXPECT_EQ(info.default_value, MachineDriver::DefaultOf(m));
    EXPECT_TRUE(info.flags & CLAP_PARAM_IS_AUTOMATABLE);
    EXPECT_TRUE(info.flags & CLAP_PARAM_IS_STEPPED);
  }
  clap_param_info_t info{};
  ASSERT_TRUE(params->get_info(plugin.Plugin(), kOutputPeak, &info));
  EXPECT_STREQ(info.name, "Output peak");
  EXPECT_TRUE(info.flags & CLAP_PARAM_IS_READONLY);
  ASSERT_TRUE(params->get_info(plugin.Plugin(), kVolume, &info));
  EXPECT_STREQ(info.name, "Volume");
  EXPECT_EQ(info.min_value, kVolumeMinDb);
  EXPECT_EQ(info.max_value, kVolumeMaxDb);
  EXPECT_EQ(info.default_value, kVolumeDefaultDb);
  ASSERT_TRUE(params->get_info(plugin.Plugin(), kConcertPitch, &info));
  EXPECT_STREQ(info.name, "Concert pitch");
  EXPECT_EQ(info.default_value, 1.0);
  ASSERT_TRUE(params->get_info(plugin.Plugin(), kTicksPerBeat, &info));
  EXPECT_STREQ(info.name, "Ticks per beat");

  EXPECT_EQ(Text(plugin, kFilterType, 7), "Band-reject ×2");
  EXPECT_EQ(Text(plugin, kWave1, 1), "Saw");
  EXPECT_EQ(Text(plugin, kCutoff, 240), names::ValueText(12, 240, 44100));
  EXPECT_EQ(Text(plugin, kCutoff, 0), "55 Hz");
  EXPECT_EQ(Text(plugin, MachineParameter(4), 52), "-12 st");
  EXPECT_EQ(Text(plugin, kResonance, 120), "50.0 %");
}

std::optional<double> ValueOf(const ClapInstance& plugin, uint32_t id, const std::string& text) {
  double value = 0.0;
  if (!plugin.Params()->text_to_value(plugin.Plugin(), id, text.c_str(), &value)) return std::nullopt;
  return value;
}

// One instance not yet activated (its texts are for 44100) and one at each
// other rate of the cases.
class TextInstances {
 public:
  const ClapInstance& At(int32_t rate) {
    if (rate == 44100) return unactivated_;
    auto& p = activated_[rate];
    if (!p) {
      p = std::make_unique<ClapInstance>();
      EXPECT_TRUE(p->Activate(rate));
    }
    return *p;
  }

 private:
  ClapInstance unactivated_;
  std::map<int32_t, std::unique_ptr<ClapInstance>> activated_;
};

// Every value shows its unit, as the VST3 build and the renderer show it
// (tests/plugin/value_text_cases.h), and the text reads back, with or
// without the unit.
TEST(ClapParameters, ValueTextsInTheirUnits) {
  ASSERT_TRUE(Module().Ok()) << Module().Error();
  TextInstances instances;
  for (const ValueTextCase& c : kValueTextCases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.rate));
    const ClapInstance& plugin = instances.At(c.rate);
    EXPECT_EQ(Text(plugin, c.parameter, c.value), c.text);
    const std::optional<double> back = ValueOf(plugin, c.parameter, c.text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(Text(plugin, c.parameter, *back), c.text);
    const std::string text = c.text;
    const size_t space = text.find(' ');
    if (space != std::string::npos && std::isdigit(static_cast<unsigned char>(text.back())) == 0) {
      EXPECT_EQ(ValueOf(plugin, c.parameter, text.substr(0, space)), back) << "without the unit";
      EXPECT_EQ(ValueOf(plugin, c.parameter, text.substr(0, space) + text.substr(space + 1)), back) << "unspaced";
    }
  }
}

// Every value of every machine parameter, at two rates: the text a host
// writes back reads as a value with the same text.
TEST(ClapParameters, EveryValueTextReadsBack) {
  ASSERT_TRUE(Module().Ok()) << Module().Error();
  TextInstances instances;
  for (const int32_t rate : {44100, 48000}) {
    const ClapInstance& plugin = instances.At(rate);
    for (uint32_t m = 0; m < kMachineParameterCount; ++m) {
      const uint32_t id = MachineParameter(m);
      for (int32_t v = MachineDriver::MinimumOf(m); v <= MachineDriver::MaximumOf(m); ++v) {
        const std::string text = Text(plugin, id, v);
        const std::optional<double> back = ValueOf(plugin, id, text);
        ASSERT_TRUE(back.has_value()) << names::NameOf(static_cast<int>(m))->field << " " << text;
        ASSERT_EQ(Text(plugin, id, *back), text) << names::NameOf(static_cast<int>(m))->field << " " << v;
      }
    }
    for (double db = kVolumeMinDb; db <= kVolumeMaxDb; db += 0.25) {
      ASSERT_EQ(Text(plugin, kVolume, *ValueOf(plugin, kVolume, Text(plugin, kVolume, db))), Text(plugin, kVolume, db));
    }
  }
}

// What a user may type: other spellings of a value, and texts that are no
// value of the parameter (refused, so the host keeps the old value).
TEST(ClapParameters, TypedTexts) {
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Ok()) << Module().Error();
  constexpr uint32_t kAttack = MachineParameter(8);
  constexpr uint32_t kTranspose = MachineParameter(4);
  const struct {
    uint32_t id;
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {kAttack, "  250ms ", 250.0},
      {kAttack, "99999 ms", 1000.0},  // the nearest value shown
      {kAttack, "0", 5.0},
      {kFilterType, "band-reject x2", 7.0},
      {kFilterType, "LOW-PASS", 0.0},
      {kFilterType, "3", 3.0},
      {kTranspose, "+12 st", 76.0},
      {kTranspose, "+0.5 st", 64.0},  // halfway between +0 and +1: the lower
      {kTranspose, "0.51", 65.0},
      {kCutoff, "592 Hz", 100.0},     // halfway between 585 and 599 Hz
      {kCutoff, "592.01", 101.0},
      {kResonance, "50 %", 120.0},
      {kCutoff, "16036", 240.0},
      {kVolume, "-6", -6.0},
      {kVolume, "+40 dB", kVolumeMaxDb},
      {kConcertPitch, "on", 1.0},
      {kConcertPitch, "0", 0.0},
      {kTicksPerBeat, "6", 6.0},
      {kAttack, "5 Hz", std::nullopt},
      {kAttack, "fast", std::nullopt},
      {kAttack, "", std::nullopt},
      {kFilterType, "Band", std::nullopt},
      {kFilterType, "9", std::nullopt},
      {kVolume, "loud", std::nullopt},
      {kVolume, "-6 ms", std::nullopt},
      {kVolume, "nan", std::nullopt},
      {kConcertPitch, "maybe", std::nullopt},
      {kConcertPitch, "2", std::nullopt},
      {kParameterCount, "1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueOf(plugin, c.id, c.text), c.value) << c.id << " '" << c.text << "'";
  char text[14];  // "Band-reject " and the first byte of "×" would fit
  EXPECT_TRUE(plugin.Params()->value_to_text(plugin.Plugin(), kFilterType, 7, text, sizeof text));
  EXPECT_STREQ(text, "Band-reject ") << "cut at a character boundary";
  EXPECT_FALSE(plugin.Params()->value_to_text(plugin.Plugin(), kParameterCount, 0, text, sizeof text));
}

// A host's preset browser finds every preset of presets/ inside the plugin,
// under both factory ids.
TEST(ClapPresets, TheBrowserListsEveryPreset) {
  ASSERT_TRUE(Module().Ok()) << Module().Error();
  for (const char* id : {CLAP_PRESET_DISCOVERY_FACTORY_ID, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT}) {
    SCOPED_TRACE(id);
    const PresetIndex index = IndexPresets(id);
    ASSERT_TRUE(index.found);
    EXPECT_TRUE(index.errors.empty()) << index.errors.front();
    ASSERT_EQ(index.providers.size(), 1u);
    EXPECT_EQ(index.providers[0], "tovrel.kestrafon-ii.presets (Tovrel Kestrafon II presets, Tovrel)");
    ASSERT_EQ(index.locations.size(), 1u);
    EXPECT_EQ(index.locations[0].kind, static_cast<uint32_t>(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN));
    EXPECT_FALSE(index.locations[0].hasPath);
    EXPECT_EQ(index.locations[0].flags, static_cast<uint32_t>(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));
    const auto presets = Presets();
    ASSERT_EQ(index.presets.size(), presets.size());
    for (size_t i = 0; i < presets.size(); ++i) {
      const DiscoveredPreset& found = index.presets[i];
      SCOPED_TRACE(found.loadKey);
      EXPECT_EQ(found.name, presets[i].name);
      EXPECT_EQ(found.loadKey, presets[i].stem);
      EXPECT_EQ(found.description, presets[i].description);
      EXPECT_EQ(found.pluginIds, std::vector<std::string>{"clap:tovrel.kestrafon-ii"});
      EXPECT_EQ(found.flags, static_cast<uint32_t>(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));
      // The default patch has no category.
      const std::vector<std::string> features =
          *presets[i].category ? std::vector<std::string>{presets[i].category} : std::vector<std::string>{};
      EXPECT_EQ(found.features, features);
    }
  }
}

// A preset that is not there, or asked for as a file, is refused: false,
// the host's on_error told, the parameters as they were.
TEST(ClapPresets, UnknownPresetsAreRefused) {
  const struct {
    uint32_t kind;
    const char* location;
    const char* key;
  } cases[] = {
      {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "no-such-preset"},
      {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr},
      {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Breathing pad"},  // a name is no load key
      {CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/pad.txt", "pad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key ? c.key : "(no key)");
    ClapInstance plugin;
    ASSERT_TRUE(plugin.Ok()) << Module().Error();
    EXPECT_FALSE(plugin.LoadPreset(c.kind, c.location, c.key));
    ASSERT_EQ(plugin.LoadErrors().size(), 1u);
    EXPECT_NE(plugin.LoadErrors()[0].find("Tovrel Kestrafon II"), std::string::npos) << plugin.LoadErrors()[0];
    EXPECT_TRUE(plugin.Rescans().empty());
    for (uint32_t m = 0; m < kMachineParameterCount; ++m) {
      EXPECT_EQ(plugin.Parameter(MachineParameter(m)), MachineDriver::DefaultOf(m)) << m;
    }
  }
  ClapInstance plugin;
  EXPECT_EQ(plugin.Plugin()->get_extension(plugin.Plugin(), CLAP_EXT_PRESET_LOAD_COMPAT),
            plugin.Plugin()->get_extension(plugin.Plugin(), CLAP_EXT_PRESET_LOAD));
}

class PlaysLikeTheEmulator : public ::testing::TestWithParam<std::tuple<int32_t, BlockSizes>> {};

TEST_P(PlaysLikeTheEmulator, ChordsOnAnyChannel) {
  const auto& [rate, blocks] = GetParam();
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Ok()) << Module().Error();
  ASSERT_TRUE(plugin.Activate(rate));
  const Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 4));
  const int64_t total = 3 * static_cast<int64_t>(rate);
  const std::vector<float> out = plugin.Play(schedule, total, blocks);
  EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, schedule, NoteCalls(schedule), plugin.BlockStarts(), total)));
  EXPECT_EQ(FirstNonZero(out), 1000u);
  EXPECT_GT(Rms(out, 1000, 20000), 0.01);
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, PlaysLikeTheEmulator,
                         ::testing::Combine(::testing::Values(44100, 48000),
                                            ::testing::Values(BlockSizes{256},
                                                              BlockSizes{1, 64, 333, 1024, 17, 4096, 100})));

class ClapPlugin : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override { ASSERT_TRUE(Module().Ok()) << Module().Error(); }
  int32_t Rate() const { return GetParam(); }
};

// Parameter events, the transport's tempo and Ticks per beat reach the
// machine as the reference has them.
TEST_P(ClapPlugin, ParameterEventsAndTempo) {
  const int32_t rate = Rate();
  const Schedule schedule = ParameterAndTempoSchedule();
  const int64_t total = 80000;
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Ok());
  ASSERT_TRUE(plugin.Activate(rate));
  const std::vector<float> out = plugin.Play(schedule, total, {512});
  EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 3, schedule, NoteCalls(schedule), plugin.BlockStarts(), total)));
  EXPECT_EQ(plugin.Parameter(kCutoff), 60.0);
}

// The pitch wheel and its range, and the modulation wheel's vibrato.
TEST_P(ClapPlugin, PitchWheelAndModWheel) {
  ExpectWheelsPlayed(Rate(), [this](const Schedule& schedule, const Settings& settings, int64_t total) {
    ClapInstance plugin;
    EXPECT_TRUE(plugin.Ok());
    for (const auto& [parameter, value] : settings) plugin.SetParameter(parameter, value);
    EXPECT_TRUE(plugin.Activate(Rate()));
    return plugin.Play(schedule, total, {256});
  });
}

// A key's own pressure sent as the pressure note expression of the CLAP
// dialect moves its note alone, as MIDI's does (PitchWheelAndModWheel).
TEST_P(ClapPlugin, KeyPressureAsNoteExpressionMovesItsNoteAlone) {
  ExpectKeyPressurePlayed(Rate(), [this](const Schedule& schedule, const Settings& settings, int64_t total) {
    ClapInstance plugin;
    EXPECT_TRUE(plugin.Ok());
    plugin.keyPressureAsExpression = true;
    for (const auto& [parameter, value] : settings) plugin.SetParameter(parameter, value);
    EXPECT_TRUE(plugin.Activate(Rate()));
    return plugin.Play(schedule, total, {256});
  });
}

// Tuning files in the state play their pitches and are saved with it.
TEST_P(ClapPlugin, TuningFilesInTheState) {
  ClapInstance first;
  ASSERT_TRUE(first.Ok());
  ExpectTuningPlayed(Rate(), first.SaveState(), PlayThroughState<ClapInstance>(Rate()));
}

// The meter reaches the host as output events in the blocks it moves; a
// control a bound controller moves reaches it as a value event of the
// block too (the framework's wrapper dropped it); no other parameter does.
TEST_P(ClapPlugin, MeterAndLearnedControlReachTheHost) {
  const struct {
    const char* learning;
    bool cutoffTold;
  } cases[] = {{"", false}, {"cutoff", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.learning);
    ClapInstance plugin;
    ASSERT_TRUE(plugin.Ok());
    ASSERT_TRUE(plugin.LoadState(WithStateText(plugin.SaveState(), "learning", c.learning)));
    ASSERT_TRUE(plugin.Activate(Rate()));
    Schedule s;
    s.events = {NoteOn(0, 69, 100), Controller(1000, 74, 0)};
    plugin.Play(s, Rate() / 4, {256});
    for (uint32_t p = 0; p < kParameterCount; ++p) {
      if (p == kOutputPeak) {
        EXPECT_GT(plugin.Told()[p], kOutputPeakFloorDb);
      } else if (p == kCutoff && c.cutoffTold) {
        EXPECT_EQ(plugin.Told()[p], 0.0);
        EXPECT_EQ(plugin.Parameter(p), 0.0);
      } else {
        EXPECT_TRUE(std::isnan(plugin.Told()[p])) << p << " told " << plugin.Told()[p];
      }
    }
  }
}

// A control learns the next controller moved; the binding is in the state.
TEST_P(ClapPlugin, LearnedControllerMovesItsControlAndIsSaved) {
  ClapInstance first;
  ASSERT_TRUE(first.Ok());
  ExpectLearnedControl(Rate(), first.SaveState(), PlayThroughState<ClapInstance>(Rate()));
}

// Concert pitch on (the default) plays each note an octave up in the machine.
TEST_P(ClapPlugin, ConcertPitchAndVolume) {
  const int32_t rate = Rate();
  const Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 4));
  const int64_t total = 40000;
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Ok());
  plugin.SetParameter(kConcertPitch, 1.0);
  plugin.SetParameter(kVolume, -6.0);
  ASSERT_TRUE(plugin.Activate(rate));
  const std::vector<float> out = plugin.Play(schedule, total, {256});
  std::vector<float> expected =
      ReferenceRender(rate, 4, schedule, NoteCalls(schedule, kConcertPitchShift), plugin.BlockStarts(), total);
  const double gain = kestrafon::Pow(10.0, -6.0 / 20.0);
  for (float& x : expected) x = static_cast<float>(static_cast<double>(x) * gain);
  EXPECT_TRUE(SameSamples(out, expected));
}

// A Volume that is not a number is refused: the level stays where it was,
// in blocks shorter than a ramp too.
TEST_P(ClapPlugin, VolumeNotANumberIsRefused) {
  const int32_t rate = Rate();
  const Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 4));
  Schedule notANumber = schedule;
  notANumber.controls = {{4096, kVolume, std::nanf("")}};
  const int64_t total = 30000;
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Ok());
  ASSERT_TRUE(plugin.Activate(rate));
  const std::vector<float> out = plugin.Play(notANumber, total, {64});
  EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, schedule, NoteCalls(schedule), plugin.BlockStarts(), total)));
  EXPECT_EQ(plugin.Parameter(kVolume), 0.0);
}

// 128..139 and sound there as in the renderer.
TEST_P(ClapPlugin, ConcertPitchPlaysTheTopMidiNotes) {
  const int32_t rate = Rate();
  Schedule schedule;
  schedule.events = {NoteOn(0, 116, 100), NoteOn(100, 127, 90), NoteOff(15000, 116), NoteOff(15000, 127)};
  const int64_t total = 30000;
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Ok());
  plugin.SetParameter(kConcertPitch, 1.0);
  ASSERT_TRUE(plugin.Activate(rate));
  const std::vector<float> out = plugin.Play(schedule, total, {256});
  EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, schedule, NoteCalls(schedule, kConcertPitchShift),
                                               plugin.BlockStarts(), total)));
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01f);
}

// Every seventh preset loaded by its key, before activation or on an
// active instance by turns: the host is told to rescan the values, the
// parameters are the preset's and it plays like the emulator with the
// preset's values; Volume, Concert pitch and Ticks per beat stay as the
// player set them.
TEST_P(ClapPlugin, PresetLoadPlaysThePreset) {
  const int32_t rate = Rate();
  const auto presets = Presets();
  for (size_t i = 0; i < presets.size(); i += 7) {
    const bool beforeActivation = i % 2 == 0;
    SCOPED_TRACE(std::string(presets[i].stem) + (beforeActivation ? " before activation" : " while active"));
    ClapInstance plugin;
    ASSERT_TRUE(plugin.Ok());
    if (!beforeActivation) {
      ASSERT_TRUE(plugin.Activate(rate));
    }
    ASSERT_TRUE(plugin.LoadPreset(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, presets[i].stem));
    if (beforeActivation) {
      ASSERT_TRUE(plugin.Activate(rate));
    }
    EXPECT_TRUE(plugin.LoadErrors().empty());
    ASSERT_FALSE(plugin.Rescans().empty());
    EXPECT_TRUE(plugin.Rescans().back() & CLAP_PARAM_RESCAN_VALUES);
    for (uint32_t m = 0; m < kMachineParameterCount; ++m) {
      EXPECT_EQ(plugin.Parameter(MachineParameter(m)), presets[i].values[m]) << m;
    }
    Schedule schedule;
    schedule.events = {NoteOn(100, 45, 100), NoteOn(100, 52, 100), NoteOff(20000, 45), NoteOff(20000, 52)};
    const std::vector<float> out = plugin.Play(schedule, 30000, {512});
    Schedule expected = schedule;
    for (uint32_t m = 0; m < kMachineParameterCount; ++m) {
      expected.controls.push_back({0, MachineParameter(m), static_cast<float>(presets[i].values[m])});
    }
    EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, expected, NoteCalls(schedule), plugin.BlockStarts(), 30000)));

    plugin.SetParameter(kTicksPerBeat, 7.0);
    plugin.SetParameter(kVolume, -7.25);
    plugin.Play(Schedule{}, 64, {64});
    ASSERT_TRUE(plugin.LoadPreset(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, presets[(i + 1) % presets.size()].stem));
    EXPECT_EQ(plugin.Parameter(kTicksPerBeat), 7.0);
    EXPECT_EQ(plugin.Parameter(kVolume), -7.25);
    EXPECT_EQ(plugin.Parameter(kConcertPitch), 0.0);
  }
}

// The saved state holds every control: a new instance that loads it shows
// the same values and plays the same samples.
TEST_P(ClapPlugin, StateRestoresEveryControl) {
  const int32_t rate = Rate();
  ClapInstance first;
  ASSERT_TRUE(first.Ok());
  ASSERT_NE(first.State(), nullptr);
  first.SetParameter(kCutoff, 70.0);
  first.SetParameter(kWave1, 5.0);
  first.SetParameter(MachineParameter(11), 400.0);  // release
  first.SetParameter(kTicksPerBeat, 6.0);
  first.SetParameter(kVolume, -9.5);
  first.SetParameter(kConcertPitch, 1.0);
  ASSERT_TRUE(first.Activate(rate));
  const Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 6));
  const std::vector<float> played = first.Play(schedule, 30000, {512});
  const std::vector<uint8_t> state = first.SaveState();
  ASSERT_FALSE(state.empty());

  ClapInstance second;
  ASSERT_TRUE(second.Ok());
  ASSERT_TRUE(second.LoadState(state));
  for (uint32_t p = 0; p < kParameterCount; ++p) {
    if (p == kOutputPeak) continue;
    EXPECT_EQ(second.Parameter(p), first.Parameter(p)) << p;
  }
  ClapInstance again;
  ASSERT_TRUE(again.LoadState(state));
  ASSERT_TRUE(again.Activate(rate));
  EXPECT_TRUE(SameSamples(again.Play(schedule, 30000, {512}), played));
}

TEST_P(ClapPlugin, ProcessAllocatesNothing) {
  const int32_t rate = Rate();
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Ok());
  ASSERT_TRUE(plugin.Activate(rate));
  plugin.Play(Schedule{}, 64, {64});
  plugin::testing::allocationsWatched = 0;
  plugin.aroundProcess = [](bool running) { plugin::testing::watchAllocations = running; };
  Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 4));
  schedule.events.push_back(Tempo(44032, 133.0f));
  schedule.events.push_back(Controller(45000, kSustain, 100));
  schedule.events.push_back(Controller(46000, kSustain, 0));
  schedule.events.push_back(Controller(47000, kAllNotesOff, 0));
  SortByFrame(schedule);
  schedule.controls = {{4096, kCutoff, 100.0f}, {8192, kVolume, -3.0f}};
  plugin.Play(schedule, 80000, {64, 1024, 77});
  EXPECT_EQ(plugin::testing::allocationsWatched.load(), 0);
}

// Instances at different rates in one process, activated one after the
// other and playing on two threads at once, each play at their own rate.
TEST(ClapInstances, TwoRatesOnTwoThreads) {
  ASSERT_TRUE(Module().Ok()) << Module().Error();
  ClapInstance a, b;
  ASSERT_TRUE(a.Ok() && b.Ok());
  ASSERT_TRUE(a.Activate(kTwoRates[0]));
  ASSERT_TRUE(b.Activate(kTwoRates[1]));
  ClapInstance* instances[2] = {&a, &b};
  const auto out = PlayOnThreads(2, [&](int i) {
    return instances[i]->Play(TwoRatesSchedule(i), kTwoRatesLength, {256, 100});
  });
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(PlaysAtItsOwnRate(i, out[i], instances[i]->BlockStarts()));
}

INSTANTIATE_TEST_SUITE_P(Rates, ClapPlugin, ::testing::Values(44100, 48000));

}  // namespace
}  // namespace kestrafon::clap::testing
