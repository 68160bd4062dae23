// The plugin loaded by a lilv host from the bundle in the build tree, held
// bit for bit against the host emulator playing the same notes into the
// machine library with the same ticks and block cuts.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "lv2/lv2_test_host.h"
#include "common/exact_math.h"
#include "names/parameter_names.h"
#include "plugin/allocation_watch.h"
#include "plugin/parameters.h"
#include "plugin/presets.h"
#include "plugin/volume.h"
#include "plugin/wheel_cases.h"
#include "support/audio.h"

namespace kestrafon::lv2::testing {
namespace {

constexpr uint32_t kCutoff = MachineParameter(12);
constexpr uint32_t kWave1 = MachineParameter(0);
constexpr uint32_t kResonance = MachineParameter(13);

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
  changed.controls = {{change, kCutoff, 60.0f}, {change, kResonance, 200.0f},
                      {change, kWave1, 2.0f}};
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

// The host's tempo (told at the start of a run) and the ticks-per-beat
// control place the ticks; a tempo change shortens the tick in progress to
// at most one new tick.
TEST_P(Lv2Plugin, HostTempoPlacesTheTicks) {
  const int32_t rate = Rate();
  constexpr int64_t kRun = 480;
  const RunSizes runs = {kRun};
  // 180 beats per minute at the first run after the fifth tick: the tick in
  // progress ends one new tick later, sooner than the old tick would have.
  const int64_t faster = (4 * static_cast<int64_t>(SamplesPerTick(rate, 100.0, 3)) + 100) / kRun * kRun + kRun;
  Schedule schedule;
  schedule.events = {Tempo(0, 100.0f),         NoteOn(0, 62, 100),       NoteOn(700, 69, 90),
                     Tempo(faster, 180.0f),    NoteOff(100000, 62),      NoteOff(100000, 69),
                     Tempo(146 * kRun, 100.0f)};
  SortByFrame(schedule);
  for (int k = 1; k <= 12; ++k) {
    schedule.controls.push_back({480 * 17 * k, kCutoff, static_cast<float>(240 - 15 * k)});
  }
  const int64_t total = 120000;

  PluginInstance plugin(rate);
  ASSERT_TRUE(plugin.Ok());
  plugin.SetControl(kTicksPerBeat, 3.0f);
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
// again meanwhile is held by its key, not by the pedal. The pedal is down
// from a controller value of 64 up and lifted below.
TEST_P(Lv2Plugin, SustainPedalHoldsNoteOffsUntilLifted) {
  const int32_t rate = Rate();
  for (const auto& [down, up] : {std::pair{127, 0}, std::pair{64, 63}}) {
    SCOPED_TRACE(::testing::Message() << "pedal " << down << " then " << up);
    Schedule schedule;
    schedule.events = {Controller(500, kSustain, down), NoteOn(1000, 60, 100), NoteOn(1000, 64, 100),
                       NoteOn(1000, 67, 100),           NoteOff(10000, 60),    NoteOff(10000, 64),
                       NoteOff(10000, 67),              NoteOn(15000, 64, 80), Controller(30000, kSustain, up),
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

// A program selected while the plugin runs takes over at the next run, the
// notes sounding then included; the control ports show its values.
TEST_P(Lv2Plugin, AProgramSelectedWhileRunningTakesOverAtTheNextRun) {
  const int32_t rate = Rate();
  const auto presets = kestrafon::plugin::Presets();
  constexpr int64_t kAt = 20 * 512;  // a run start
  for (const size_t program : {size_t{5}, presets.size() - 1}) {
    SCOPED_TRACE(presets[program].name);
    PluginInstance plugin(rate);
    ASSERT_TRUE(plugin.Ok());
    int64_t frame = 0;
    bool selected = false;
    plugin.aroundRun = [&](bool running) {
      if (running && frame == kAt) selected = plugin.SelectProgram(static_cast<uint32_t>(program));
      if (!running) frame += 512;
    };
    Schedule schedule;
    schedule.events = {NoteOn(100, 45, 100), NoteOn(15000, 52, 100), NoteOff(25000, 45), NoteOff(25000, 52)};
    const std::vector<float> out = plugin.Play(schedule, 35000, {512});
    ASSERT_TRUE(selected) << "no LV2 programs interface";
    Schedule expected = schedule;
    for (uint32_t m = 0; m < kMachineParameterCount; ++m) {
      const float value = static_cast<float>(presets[program].values[m]);
      expected.controls.push_back({kAt, MachineParameter(m), value});
      EXPECT_EQ(plugin.Control(MachineParameter(m)), value) << names::NameOf(static_cast<int>(m))->field;
    }
    EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, expected, NoteCalls(schedule), plugin.RunStarts(), 35000)));
  }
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
  schedule.controls = {{4096, kCutoff, 100.0f}};
  plugin.Play(schedule, 80000, {64, 1024, 77});
  EXPECT_EQ(allocationsWatched.load(), 0);

  // A program a host selects between two runs, on the audio thread (with
  // state keys of some length: a tuning).
  plugin.RestoreStateKeys(WithStateText(plugin.SaveStateKeys(), "scale", EqualScale(19)));
  watchAllocations = true;
  ASSERT_TRUE(plugin.SelectProgram(3));
  watchAllocations = false;
  EXPECT_EQ(allocationsWatched.load(), 0);
}

// Volume scales the machine's output by 10^(dB/20), set before the first
// run, bit for bit as the reference scaled in double.
TEST_P(Lv2Plugin, VolumeScalesTheOutput) {
  const int32_t rate = Rate();
  const Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 4));
  const int64_t total = 40000;
  for (const float db : {-60.0f, -15.0f, -6.0f, 0.0f, 12.0f}) {
    SCOPED_TRACE(db);
    PluginInstance plugin(rate);
    ASSERT_TRUE(plugin.Ok());
    plugin.SetControl(kVolume, db);
    const std::vector<float> out = plugin.Play(schedule, total, {512});
    std::vector<float> expected =
        ReferenceRender(rate, 4, schedule, NoteCalls(schedule), plugin.RunStarts(), total);
    const double gain = kestrafon::Pow(10.0, db / 20.0);
    for (float& x : expected) x = static_cast<float>(static_cast<double>(x) * gain);
    EXPECT_TRUE(SameSamples(out, expected));
  }
}

// A Volume port out of range, or no number, while playing and then across
// a deactivation (a rate or buffer change): the next activation plays at
// the end of the range (or the last good value), never the raw value.
TEST_P(Lv2Plugin, VolumeOutOfRangeAcrossAnActivationPlaysTheRangesEnd) {
  const int32_t rate = Rate();
  const Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 4));
  const int64_t total = 20000;
  struct Case {
    float sent;
    float plays;
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case c : {Case{255.0f, 12.0f}, Case{1e30f, 12.0f}, Case{inf, 12.0f}, Case{-inf, -60.0f},
                       Case{-1000.0f, -60.0f}, Case{std::nanf(""), 0.0f}}) {
    SCOPED_TRACE(c.sent);
    PluginInstance plugin(rate);
    ASSERT_TRUE(plugin.Ok());
    plugin.Play(Schedule{}, 512, {512});
    plugin.SetControl(kVolume, c.sent);
    plugin.Play(Schedule{}, 512, {512});
    plugin.Deactivate();
    plugin.Activate();
    const std::vector<float> out = plugin.Play(schedule, total, {512});
    std::vector<float> expected = ReferenceRender(rate, 4, schedule, NoteCalls(schedule), plugin.RunStarts(), total);
    const double gain = kestrafon::Pow(10.0, c.plays / 20.0);
    for (float& x : expected) x = static_cast<float>(static_cast<double>(x) * gain);
    EXPECT_TRUE(SameSamples(out, expected));
  }
}

// A Volume change while playing is a short ramp from the old gain to the
// new one, never a step beyond either: the ramp's k-th sample has the old
// gain plus k steps (added one at a time, in double), the last the new
// gain exactly; also when the ramp runs over several runs.
TEST_P(Lv2Plugin, VolumeChangeRampsWithoutAStep) {
  const int32_t rate = Rate();
  const Schedule schedule = ChordSchedule(SamplesPerTick(rate, 125.0, 4));
  Schedule louder = schedule;
  const int64_t change = 4096;
  louder.controls = {{change, kVolume, 6.0f}};
  const int64_t total = 12000;
  for (const uint32_t run : {256u, 64u}) {
    SCOPED_TRACE(::testing::Message() << "runs of " << run);
    PluginInstance plugin(rate);
    ASSERT_TRUE(plugin.Ok());
    const std::vector<float> out = plugin.Play(louder, total, {run});
    const std::vector<float> ref = ReferenceRender(rate, 4, schedule, NoteCalls(schedule), plugin.RunStarts(), total);
    const double gain = kestrafon::Pow(10.0, 6.0 / 20.0);
    const int64_t ramp = rate / 200;  // 5 ms
    const double step = (gain - 1.0) / static_cast<double>(ramp);
    double rampGain = 1.0;  // from 0 dB
    for (int64_t i = 0; i < total; ++i) {
      const double x = ref[static_cast<size_t>(i)];
      if (i < change) {
        ASSERT_EQ(out[static_cast<size_t>(i)], ref[static_cast<size_t>(i)]) << i;
      } else if (i >= change + ramp) {
        ASSERT_EQ(out[static_cast<size_t>(i)], static_cast<float>(x * gain)) << i;
      } else {
        const int64_t k = i - change + 1;
        rampGain = k == ramp ? gain : rampGain + step;
        ASSERT_EQ(out[static_cast<size_t>(i)], static_cast<float>(x * rampGain)) << "sample " << k << " of the ramp";
        if (std::fabs(x) > 1.0e-3) {
          const double ratio = out[static_cast<size_t>(i)] / x;
          ASSERT_GE(ratio, 1.0 - 1.0e-6) << i;
          ASSERT_LE(ratio, gain + 1.0e-6) << i;
        }
      }
    }
  }
}

// Concert pitch plays each note an octave up in the machine: MIDI note 69
// sounds at 440 Hz; off, at the machine's own 220 Hz. A note struck before
// Concert pitch changes ends on the note it struck.
TEST_P(Lv2Plugin, ConcertPitchPlaysTheNoteAnOctaveUp) {
  const int32_t rate = Rate();
  const Schedule chords = ChordSchedule(SamplesPerTick(rate, 125.0, 4));
  const int64_t total = 40000;
  {
    PluginInstance plugin(rate);
    ASSERT_TRUE(plugin.Ok());
    plugin.SetControl(kConcertPitch, 1.0f);
    const std::vector<float> out = plugin.Play(chords, total, {333});
    EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, chords, NoteCalls(chords, kConcertPitchShift),
                                                 plugin.RunStarts(), total)));
  }
  Schedule a4;
  a4.events = {NoteOn(0, 69, 100)};
  for (const auto& [on, hertz] : {std::pair{1.0f, 440.0}, std::pair{0.0f, 220.0}}) {
    PluginInstance plugin(rate);
    ASSERT_TRUE(plugin.Ok());
    plugin.SetControl(kConcertPitch, on);
    const std::vector<float> out = plugin.Play(a4, rate, {512});
    EXPECT_NEAR(kestrafon::testing::MeasureFrequency(out, rate / 4, rate, rate), hertz, hertz * 0.003) << on;
  }

  Schedule switched;
  switched.events = {NoteOn(1000, 60, 100), NoteOff(8192, 60), NoteOn(9000, 62, 100), NoteOff(20000, 62)};
  switched.controls = {{4096, kConcertPitch, 0.0f}};
  PluginInstance plugin(rate);
  ASSERT_TRUE(plugin.Ok());
  plugin.SetControl(kConcertPitch, 1.0f);
  const std::vector<float> out = plugin.Play(switched, 30000, {512});
  const std::vector<MachineCall> calls = {{1000, MachineCall::kNote, 0, 72, 100},
                                          {8192, MachineCall::kNote, 0, 72, 0},
                                          {9000, MachineCall::kNote, 0, 62, 100},
                                          {20000, MachineCall::kNote, 0, 62, 0}};
  EXPECT_TRUE(SameSamples(out, ReferenceRender(rate, 4, switched, calls, plugin.RunStarts(), 30000)));
}

// The pitch wheel and its range, and the modulation wheel's vibrato.
TEST_P(Lv2Plugin, PitchWheelAndModWheel) {
  ExpectWheelsPlayed(Rate(), [this](const Schedule& schedule, const Settings& settings, int64_t total) {
    PluginInstance plugin(Rate());
    EXPECT_TRUE(plugin.Ok());
    for (const auto& [parameter, value] : settings) plugin.SetControl(parameter, value);
    return plugin.Play(schedule, total, {256});
  });
}

// The output meter reads the loudest sample of its last window in dBFS,
// after Volume: the window is whole runs, the first that together last at
// least 1/30 s; runs of any length, a Volume ramp running through the last
// one (which turns it down, so the peak lies in an earlier run). A new
// instance reads silence.
TEST_P(Lv2Plugin, OutputPeakReadsTheLastMeterWindow) {
  const int32_t rate = Rate();
  for (const uint32_t run : {4096u, 1024u, 77u, 3u}) {
    SCOPED_TRACE(run);
    PluginInstance plugin(rate);
    ASSERT_TRUE(plugin.Ok());
    const int64_t window = (MeterWindow(rate) + run - 1) / run * run;
    const int64_t total = std::max<int64_t>(1, 8192 / window) * window;
    Schedule schedule;
    schedule.events = {NoteOn(0, 60, 100)};
    schedule.controls = {{total - run, kVolume, -40.0f}};  // the last run quieter than the window's first
    const std::vector<float> out = plugin.Play(schedule, total, {run});
    float peak = 0.0f;
    for (int64_t i = total - window; i < total; ++i) peak = std::max(peak, std::fabs(out[static_cast<size_t>(i)]));
    EXPECT_EQ(plugin.Control(kOutputPeak), static_cast<float>(20.0 * std::log10(static_cast<double>(peak))));
    // One run short of a full window after it, the meter still shows it.
    if (window > run) {
      plugin.Play(Schedule{}, window - run, {run});
      EXPECT_EQ(plugin.Control(kOutputPeak), static_cast<float>(20.0 * std::log10(static_cast<double>(peak))));
    }
  }
  EXPECT_EQ(PluginInstance(rate).Control(kOutputPeak), static_cast<float>(kOutputPeakFloorDb));
}

// With the controls as a new instance has them (Volume at its default,
// Concert pitch on) four-note chords of the default patch at velocity 100
// stay at or below -1 dBFS.
TEST_P(Lv2Plugin, DefaultVolumeLeavesHeadroomForAFourNoteChord) {
  const int32_t rate = Rate();
  const int chords[][4] = {{48, 52, 55, 59}, {60, 64, 67, 71}, {72, 76, 79, 83}, {57, 60, 64, 69},
                           {60, 62, 64, 65}, {36, 43, 48, 52}};
  for (const auto& chord : chords) {
    PluginInstance plugin(rate);
    ASSERT_TRUE(plugin.Ok());
    plugin.SetControl(kVolume, static_cast<float>(kVolumeDefaultDb));
    plugin.SetControl(kConcertPitch, 1.0f);
    Schedule schedule;
    for (int note : chord) schedule.events.push_back(NoteOn(100, note, 100));
    for (int note : chord) schedule.events.push_back(NoteOff(rate, note));
    const std::vector<float> out = plugin.Play(schedule, 2 * static_cast<int64_t>(rate), {512});
    const double peak = kestrafon::testing::Peak(out, 0, out.size());
    RecordProperty("peak_dbfs_" + std::to_string(chord[0]) + "_" + std::to_string(chord[1]) + "_" + std::to_string(rate), std::to_string(20.0 * std::log10(peak)));
    EXPECT_LE(20.0 * std::log10(peak), -1.0) << chord[0] << " " << chord[1] << " " << chord[2] << " " << chord[3];
    EXPECT_GT(20.0 * std::log10(peak), -20.0) << "loud enough to hear";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, Lv2Plugin, ::testing::Values(44100, 48000));

// Without urid:map and options the framework refuses; at a rate the
// machine is not played at the plugin stays silent.
TEST(Lv2Instantiate, RefusesWithoutFeaturesAndIsSilentAtAnUnusableRate) {
  ASSERT_NE(KestrafonPlugin(), nullptr);
  EXPECT_FALSE(PluginInstance(44100, /*withoutFeatures=*/true).Ok());
  Schedule chord;
  chord.events = {NoteOn(0, 60, 100), NoteOn(0, 64, 100)};
  for (const double rate : {1000.0, 0.0}) {
    PluginInstance plugin(rate);
    ASSERT_TRUE(plugin.Ok()) << rate;
    EXPECT_EQ(Rms(plugin.Play(chord, 4096, {512}), 0, 4096), 0.0) << rate;
  }
  for (const double rate : {22050.0, 192000.0}) {
    PluginInstance plugin(rate);
    ASSERT_TRUE(plugin.Ok()) << rate;
    EXPECT_GT(Rms(plugin.Play(chord, 4096, {512}), 0, 4096), 0.0) << rate;
  }
}

// The state an LV2 host saves holds every control: restored into a new
// instance it gives the same controls and the same samples.
TEST(Lv2State, RestoresEveryControl) {
  ASSERT_NE(KestrafonPlugin(), nullptr);
  constexpr int32_t kRate = 48000;
  PluginInstance first(kRate);
  ASSERT_TRUE(first.Ok());
  first.SetControl(kCutoff, 70.0f);
  first.SetControl(kWave1, 5.0f);
  first.SetControl(MachineParameter(11), 400.0f);
  first.SetControl(kTicksPerBeat, 6.0f);
  first.SetControl(kVolume, -9.5f);
  first.SetControl(kConcertPitch, 1.0f);
  LilvState* state = first.SaveState();
  ASSERT_NE(state, nullptr);
  const Schedule schedule = ChordSchedule(SamplesPerTick(kRate, 125.0, 6));
  const std::vector<float> played = first.Play(schedule, 30000, {512});

  PluginInstance again(kRate);
  ASSERT_TRUE(again.Ok());
  again.RestoreState(state);
  lilv_state_free(state);
  for (uint32_t p = 0; p < kParameterCount; ++p) {
    if (p == kOutputPeak) continue;
    EXPECT_EQ(again.Control(p), first.Control(p)) << p;
  }
  EXPECT_TRUE(SameSamples(again.Play(schedule, 30000, {512}), played));
}

// Instances at different rates in one process, instantiated one after the
// other and running on two threads at once, each play at their own rate.
TEST(Lv2Instances, TwoRatesOnTwoThreads) {
  ASSERT_NE(KestrafonPlugin(), nullptr);
  PluginInstance a(kTwoRates[0]), b(kTwoRates[1]);
  ASSERT_TRUE(a.Ok() && b.Ok());
  PluginInstance* instances[2] = {&a, &b};
  const auto out = PlayOnThreads(2, [&](int i) {
    return instances[i]->Play(TwoRatesSchedule(i), kTwoRatesLength, {256, 100});
  });
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(PlaysAtItsOwnRate(i, out[i], instances[i]->RunStarts()));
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
  // The default patch, then one per file.
  EXPECT_EQ(count, PresetFiles().size() + 1) << "one LV2 preset per file in " << KESTRAFON_PRESETS_DIR;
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
    EXPECT_EQ(values.size(), kMachineParameterCount) << lilv_node_as_uri(preset);

    PluginInstance instance(44100);
    ASSERT_TRUE(instance.Ok());
    Schedule schedule;
    for (const auto& [symbol, value] : values) {
      EXPECT_EQ(value, std::floor(value)) << symbol << " of " << lilv_node_as_uri(preset);
      for (uint32_t i = 0; i < kMachineParameterCount; ++i) {
        if (symbol == names::NameOf(static_cast<int>(i))->field) {
          schedule.controls.push_back({0, MachineParameter(i), value});
        }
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
