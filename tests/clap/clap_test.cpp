// The CLAP plugin loaded by our own CLAP host from the build tree: its
// factory and parameters as a host scans them, and its output at 44100 and
// 48000 held bit for bit against the host emulator's render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>

#include "clap/clap_test_host.h"
#include "plugin/reference.h"
#include "common/exact_math.h"
#include "names/parameter_names.h"
#include "plugin/allocation_watch.h"
#include "plugin/machine_driver.h"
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
  Schedule schedule;
  schedule.events = {Tempo(0, 100.0f), NoteOn(0, 62, 100), NoteOn(700, 69, 90), Tempo(512 * 40, 180.0f),
                     NoteOff(60000, 62), NoteOff(60000, 69)};
  schedule.controls = {{0, kTicksPerBeat, 3.0f},
                       {512 * 30, kCutoff, 60.0f},
                       {512 * 30, kResonance, 200.0f},
                       {512 * 50, kWave1, 2.0f}};
  const int64_t total = 80000;
  ClapInstance plugin;
  ASSERT_TRUE(plugin.Ok());
  ASSERT_TRUE(plugin.Activate(rate));
  const std::vector<float> out = plugin.Play(schedule, total, {512});
  EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 3, schedule, NoteCalls(schedule), plugin.BlockStarts(), total)));
  EXPECT_EQ(plugin.Parameter(kCutoff), 60.0);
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

// The top MIDI notes, an octave up with Concert pitch, reach the machine as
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
