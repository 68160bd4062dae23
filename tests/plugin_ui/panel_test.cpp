// The panel without a window: its plots against what the engine plays, its
// value texts and drags, and its layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "machine/shared_state.h"
#include "names/parameter_names.h"
#include "plugin/parameters.h"
#include "plugin/ui/controls.h"
#include "plugin/ui/curves.h"
#include "plugin/ui/panel_layout.h"
#include "plugin/reference.h"
#include "voice/envelope.h"

namespace kestrafon::ui {
namespace {

namespace kp = plugin;

// The gain the filter gives a steady sine, measured on its output.
double MeasuredGainDb(int32_t cutoff, int32_t resonance, int32_t mode, int32_t rate, double hz) {
  // The filter starts fresh for each call, so a measurement never inherits the ringing of an
  // earlier one.
  Filter filter = FilterFor(cutoff, resonance, mode, rate);
  // The first half second is played but not counted, because the filter's response to the sine's
  // sudden start would otherwise mix into the steady gain.
  const int settle = rate / 2;
  const int measure = rate / 4;
  double inPower = 0.0, outPower = 0.0;
  // One loop covers both stretches so the sine's phase runs on unbroken from settling into
  // measuring; restarting n would make a new transient.
  for (int n = 0; n < settle + measure; ++n) {
    const float x = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * hz * n / rate));
    const float y = filter.Process(x);
    if (n >= settle) {
      // Summed as double, since thousands of small squares added in float would lose precision
      // against the 0.1 dB tolerance.
      inPower += static_cast<double>(x) * x;
      outPower += static_cast<double>(y) * y;
    }
  }
  // Both sums cover the same samples, so their count cancels and no mean is needed. The factor is
  // 10, not 20, because these are powers: half the amplitude is a quarter of the power, about -6
  // dB.
  return 10.0 * std::log10(outPower / inPower);
}

struct FilterCase {
  int32_t cutoff, resonance, mode, rate;
  double hz;
};

// Holds no state of its own; gtest runs its instances as Designs/FilterPlot, apart from the plain
// FilterPlot test below, which matters when filtering by name.
class FilterPlot : public testing::TestWithParam<FilterCase> {};

// Sets a gain worked out from the filter against one heard through an equal filter. Both sides
// take the same settings through FilterFor, so this checks the gain formula and not how settings
// become a filter.
TEST_P(FilterPlot, IsTheGainTheFilterGivesASine) {
  const FilterCase c = GetParam();
  const double plotted = FilterGainDb(FilterFor(c.cutoff, c.resonance, c.mode, c.rate), c.hz, c.rate);
  const double measured = MeasuredGainDb(c.cutoff, c.resonance, c.mode, c.rate, c.hz);
  EXPECT_NEAR(plotted, measured, 0.1) << "cutoff " << c.cutoff << " resonance " << c.resonance << " mode "
                                      << c.mode << " at " << c.hz << " Hz";
}

// Each design alone and in two stages, below, near and above the cutoff,
// at two rates (the cutoff's hertz follow the rate).
INSTANTIATE_TEST_SUITE_P(Designs, FilterPlot,
                         testing::Values(FilterCase{120, 0, 0, 44100, 200}, FilterCase{120, 100, 0, 44100, 585},
                                         FilterCase{120, 100, 0, 44100, 4000}, FilterCase{200, 60, 1, 48000, 300},
                                         FilterCase{200, 60, 1, 48000, 6000}, FilterCase{150, 80, 2, 44100, 1000},
                                         FilterCase{150, 80, 3, 44100, 1500}, FilterCase{150, 200, 3, 44100, 300},
                                         FilterCase{120, 100, 4, 44100, 585}, FilterCase{120, 100, 4, 44100, 3000},
                                         FilterCase{180, 40, 5, 96000, 2000}, FilterCase{90, 120, 6, 22050, 400},
                                         FilterCase{90, 120, 7, 22050, 250}));

// Modes 4 to 7 are modes 0 to 3 run through two equal stages. Gains in series multiply, so their
// decibels add: -6 dB becomes -12 dB. Both values are calculated and not measured, which allows
// the tight tolerance.
TEST(FilterPlot, TwoStagesDoubleTheDecibels) {
  for (int mode = 0; mode < 4; ++mode) {
    const double one = FilterGainDb(FilterFor(130, 90, mode, 44100), 2500, 44100);
    const double two = FilterGainDb(FilterFor(130, 90, mode + 4, 44100), 2500, 44100);
    EXPECT_NEAR(two, 2 * one, 1e-9) << "mode " << mode;
  }
}

// Times are in envelope steps, one per millisecond; sustain is in 128ths of the full level, so 64
// is 0.5. Hold is how long the sustain lasts before release.
struct EnvelopeCase {
  int32_t attack, decay, sustain, release, hold;
};

class EnvelopePlot : public testing::TestWithParam<EnvelopeCase> {};

// The shape is the envelope's own steps: triggered, held, released.
TEST_P(EnvelopePlot, IsTheEnvelopesOwnSteps) {
  const EnvelopeCase c = GetParam();
  const EnvelopeShape shape = EnvelopeCurve(c.attack, c.decay, c.sustain, c.release, c.hold);
  Envelope envelope;
  envelope.SetAttack(c.attack);
  envelope.SetDecay(c.decay);
  envelope.SetSustain(static_cast<float>(c.sustain / 128.0));
  envelope.SetRelease(c.release);
  envelope.Trigger();
  // These two are ASSERTs because the loops below index by them. The first case, 5, 5, 128, 10, 1,
  // releases at 11 and has 22 levels: 21 steps and the level before the first.
  ASSERT_EQ(shape.releaseAt, c.attack + c.decay + c.hold);
  ASSERT_EQ(shape.levels.size(), static_cast<size_t>(c.attack + c.decay + c.hold + c.release + 1));
  EXPECT_EQ(shape.levels[0], 0.0f);
  // Compared exactly, so the curve has to come from the same float arithmetic as the envelope.
  // Step moves the envelope on, so it must be called once per level and in order.
  for (int32_t t = 1; t <= shape.releaseAt; ++t) ASSERT_EQ(shape.levels[t], envelope.Step()) << "ms " << t;
  EXPECT_EQ(shape.levels[c.attack], 1.0f);
  EXPECT_NEAR(shape.levels[shape.releaseAt], c.sustain / 128.0, 1e-4);
  // Comes only after exactly releaseAt steps, so the envelope leaves from the same level as the
  // curve does.
  envelope.Release();
  for (size_t t = shape.releaseAt + 1; t < shape.levels.size(); ++t) ASSERT_EQ(shape.levels[t], envelope.Step());
  EXPECT_EQ(shape.levels.back(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Settings, EnvelopePlot,
                         testing::Values(EnvelopeCase{5, 5, 128, 10, 1}, EnvelopeCase{100, 250, 64, 300, 100},
                                         EnvelopeCase{1000, 1000, 0, 1000, 333},
                                         EnvelopeCase{5000, 5, 90, 5000, 1666}));

// The amplitude envelope plot against the sound the same settings make: a
// sine note through the open filter, rendered by the host emulator; its peak
// in each 2 ms over its loudest is the plotted level there.
TEST(EnvelopePlot, IsTheShapeOfTheSound) {
  constexpr int32_t kRate = 44100;
  constexpr int32_t kAttack = 100, kDecay = 200, kSustain = 64, kRelease = 300, kHold = 150;
  constexpr int kNote = 93;           // 880 Hz in the machine's mapping: a period is 1.1 ms
  constexpr int32_t kWindowMs = 2;    // covers a period
  constexpr double kTolerance = 0.03;  // of the full level
  using namespace plugin::testing;
  Schedule schedule;
  const auto set = [&](int machineIndex, float value) {
    schedule.controls.push_back({0, kp::MachineParameter(static_cast<uint32_t>(machineIndex)), value});
  };
  set(0, Sine);     // oscillator 1
  set(6, 0);        // oscillator 1 alone
  set(12, 240);     // cutoff
  set(13, 0);       // resonance
  set(8, kAttack);
  set(9, kDecay);
  set(10, kSustain);
  set(11, kRelease);
  // Whole samples: 44100 / 1000 gives 44. Every time in this test uses this figure, so note off
  // falls at 450 * 44 = 19800.
  const int64_t perMs = kRate / 1000;
  const int64_t noteOff = int64_t{kAttack + kDecay + kHold} * perMs;
  // At full velocity the voice's volume starts where it settles (it glides
  // from full toward the velocity's level, which is no part of the envelope).
  schedule.events = {NoteOn(0, kNote, 127), NoteOff(noteOff, kNote)};
  // Runs 50 ms past the release, so the windows compared below lie wholly inside the render.
  const int64_t total = noteOff + int64_t{kRelease + 50} * perMs;
  const std::vector<float> out = ReferenceRender(kRate, 4, schedule, NoteCalls(schedule), {0}, total);

  const EnvelopeShape shape = EnvelopeCurve(kAttack, kDecay, kSustain, kRelease, kHold);
  // Takes the absolute value, so either half of the sine can give the peak. A window is 88 samples
  // and a period about 50, so a crest is always inside; a shorter window would follow the wave
  // instead of its envelope.
  const auto peakAt = [&](int32_t ms) {
    float peak = 0.0f;
    for (int64_t i = ms * perMs; i < (ms + kWindowMs) * perMs && i < total; ++i) peak = std::max(peak, std::fabs(out[i]));
    return peak;
  };
  // Dividing by the loudest window removes the overall gain, leaving only the shape to compare.
  float loudest = 0.0f;
  for (int32_t ms = 0; ms + kWindowMs < static_cast<int32_t>(shape.levels.size()); ++ms) loudest = std::max(loudest, peakAt(ms));
  // A silent render stops here instead of dividing by zero below.
  ASSERT_GT(loudest, 0.0f);
  // The curve has 751 levels, so ms ends at 748 and ms + kWindowMs at 750, the last level.
  for (int32_t ms = 0; ms + kWindowMs < static_cast<int32_t>(shape.levels.size()); ++ms) {
    // The window's peak falls between the plotted levels at its two ends.
    const double low = std::min(shape.levels[ms], shape.levels[ms + kWindowMs]);
    const double high = std::max(shape.levels[ms], shape.levels[ms + kWindowMs]);
    const double heard = peakAt(ms) / loudest;
    // During the sustain both ends are about 0.5, so the sound has to lie between about 0.47 and
    // 0.53.
    EXPECT_TRUE(heard > low - kTolerance && heard < high + kTolerance)
        << "at " << ms << " ms the sound is at " << heard << ", the plot between " << low << " and " << high;
  }
}

TEST(WavePlot, IsTheTableTheOscillatorReads) {
  // Held to the end of the test, because the bank used below belongs to it.
  std::shared_ptr<SharedState> state = AcquireSharedState(44100);
  ASSERT_TRUE(state);
  for (int wave = Sine; wave <= Noiz; ++wave) {
    const std::span<const float> cycle = WaveCycle(state->bank, wave);
    ASSERT_EQ(cycle.size(), static_cast<size_t>(kCycleLength));
    // Compares addresses, not samples: the plot must show the oscillator's own table, and an equal
    // copy would fail.
    EXPECT_EQ(cycle.data(), TableFor(state->bank, wave, -12.0f)) << "wave " << wave;
  }
  // Noise has no repeating cycle to draw, so callers have to expect an empty span.
  EXPECT_TRUE(WaveCycle(state->bank, Noise).empty());
}

TEST(Controls, ValueTextsAreThePluginsTexts) {
  const uint32_t cutoff = kp::MachineParameter(12);
  for (int32_t rate : {22050, 44100, 96000}) {
    for (int32_t v : {0, 120, 240}) {
      // ValueTextOf takes the plugin's parameter index and names::ValueText the machine's, here
      // 12.
      EXPECT_EQ(ValueTextOf(cutoff, static_cast<float>(v), rate), names::ValueText(12, v, rate));
    }
  }
  EXPECT_EQ(ValueTextOf(kp::MachineParameter(0), 1.0f, 44100), "Saw");
  EXPECT_EQ(ValueTextOf(kp::kVolume, -15.0f, 44100), "-15.0 dB");
  EXPECT_EQ(ValueTextOf(kp::kConcertPitch, 1.0f, 44100), "On");
  EXPECT_EQ(ValueTextOf(kp::kConcertPitch, 0.0f, 44100), "Off");
  EXPECT_EQ(ValueTextOf(kp::kTicksPerBeat, 4.0f, 44100), "4 ticks");
  EXPECT_STREQ(NameOf(cutoff), "Cutoff");
}

TEST(Controls, RangesAreTheMachines) {
  const Range cutoff = RangeOf(kp::MachineParameter(12));
  EXPECT_EQ(cutoff.minimum, 0.0f);
  EXPECT_EQ(cutoff.maximum, 240.0f);
  EXPECT_TRUE(cutoff.integer);
  const Range attack = RangeOf(kp::MachineParameter(8));
  EXPECT_EQ(attack.minimum, 5.0f);
  EXPECT_EQ(attack.maximum, 1000.0f);
  EXPECT_FALSE(RangeOf(kp::kVolume).integer);
}

// Positive pixels raise the value.
struct DragCase {
  uint32_t parameter;
  float start;
  double pixels;
  bool fine;
  float expected;
};

// The full range spans 200 pixels: -80 moves cutoff by 80 / 200 * 240 = 96, from 120 to 24. Fine
// divides by ten, so 4 pixels move it 0.48, which rounds away. Volume is not an integer range and
// keeps its fraction.
TEST(Controls, DragsMoveByTheRangeOverTheSpan) {
  const uint32_t cutoff = kp::MachineParameter(12);
  const DragCase cases[] = {
      {cutoff, 120, 100, false, 240},  // half the span: half the range
      {cutoff, 120, 50, false, 180},
      {cutoff, 120, -80, false, 24},
      {cutoff, 120, 100, true, 132},   // fine: a tenth as far
      {cutoff, 120, 4, true, 120},     // less than half a step rounds back
      {cutoff, 120, -1000, false, 0},  // clamped
      {kp::kVolume, -15, 20, true, -14.28f},
  };
  for (const DragCase& c : cases) {
    EXPECT_NEAR(DraggedValue(RangeOf(c.parameter), c.start, c.pixels, c.fine), c.expected, 1e-4)
        << NameOf(c.parameter) << " from " << c.start << " by " << c.pixels << (c.fine ? " fine" : "");
  }
  // A step up at the maximum stays there.
  EXPECT_EQ(SteppedValue(RangeOf(cutoff), 240, 1), 240.0f);
  EXPECT_EQ(SteppedValue(RangeOf(cutoff), 100, -1), 99.0f);
}

TEST(Layout, EveryParameterHasOneControlInsideItsGroup) {
  // A multiset, so a parameter placed twice counts as 2 and fails; a plain set would hide it.
  std::multiset<uint32_t> seen;
  for (const Control& c : Controls()) {
    seen.insert(c.parameter);
    const Box b = ControlBox(c);
    const Box& g = Groups()[c.group].box;
    EXPECT_TRUE(b.x >= g.x && b.y >= g.y && b.x + b.w <= g.x + g.w && b.y + b.h <= g.y + g.h)
        << NameOf(c.parameter) << " outside " << Groups()[c.group].title;
  }
  for (uint32_t p = kp::kFirstMachineParameter; p < kp::kParameterCount; ++p) {
    EXPECT_EQ(seen.count(p), 1u) << NameOf(p);
  }
  EXPECT_EQ(seen.count(kp::kOutputPeak), 0u);  // the meter is drawn in the header
}

TEST(Layout, NothingOverlaps) {
  const auto overlap = [](const Box& a, const Box& b) {
    // Strict comparisons let boxes share an edge: one ending at x 10 and one starting there do not
    // overlap.
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  };
  const auto controls = Controls();
  for (size_t i = 0; i < controls.size(); ++i) {
    // Starting at i + 1 checks each pair once and never a box against itself.
    for (size_t j = i + 1; j < controls.size(); ++j) {
      EXPECT_FALSE(overlap(ControlBox(controls[i]), ControlBox(controls[j])))
          << NameOf(controls[i].parameter) << " and " << NameOf(controls[j].parameter);
    }
    for (const Group& g : Groups()) {
      // Groups without a plot are skipped before PlotBox is asked for one.
      if (g.plot != Plot::None) {
        EXPECT_FALSE(overlap(ControlBox(controls[i]), PlotBox(g))) << g.title;
      }
    }
  }
  const auto groups = Groups();
  for (size_t i = 0; i < groups.size(); ++i) {
    const Box& a = groups[i].box;
    EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.w <= kPanelWidth && a.y + a.h <= kPanelHeight) << groups[i].title;
    EXPECT_FALSE(overlap(a, kKeyboard)) << groups[i].title;
    for (size_t j = i + 1; j < groups.size(); ++j) {
      EXPECT_FALSE(overlap(a, groups[j].box)) << groups[i].title << " and " << groups[j].title;
    }
  }
}

TEST(Layout, EveryKeyAnswersAtItsCentre) {
  for (int note = kKeyboardLowestNote; note < kKeyboardLowestNote + 12 * kKeyboardOctaves; ++note) {
    bool black = false;
    const Box b = KeyBox(note, black);
    // A white key's lower part, below the black keys.
    const double y = black ? b.y + b.h / 2 : b.y + b.h * 0.85;
    EXPECT_EQ(KeyAt(b.x + b.w / 2, y), note);
  }
  EXPECT_EQ(KeyAt(kKeyboard.x - 1, kKeyboard.y + 1), -1);
  EXPECT_FALSE(kKeyboard.Contains(kOctaveDown.x, kOctaveDown.y));
  EXPECT_FALSE(kKeyboard.Contains(kOctaveUp.x + kOctaveUp.w - 1, kOctaveUp.y));
}

// A key struck near its far end plays softly, near the player loudly, on
// white and black keys alike.
TEST(Layout, VelocityFollowsWhereTheKeyIsStruck) {
  for (int note : {60, 61}) {
    bool black = false;
    const Box b = KeyBox(note, black);
    EXPECT_EQ(VelocityAt(note, b.y), 1);
    EXPECT_EQ(VelocityAt(note, b.y + b.h), 127);
    EXPECT_LT(VelocityAt(note, b.y + b.h * 0.3), VelocityAt(note, b.y + b.h * 0.6));
    EXPECT_EQ(VelocityAt(note, b.y - 50), 1);  // a slide off the key
  }
}

TEST(Layout, OctaveNames) {
  char text[8];
  const std::pair<int, const char*> cases[] = {{0, "C-1"}, {48, "C3"}, {60, "C4"}, {69, "A4"}, {83, "B5"}, {127, "G9"}};
  for (const auto& [note, name] : cases) EXPECT_STREQ(NoteName(note, text), name) << note;
}

// The opened preset list: the presets without a category first, then each
// category under its heading, a category kept in one column, every preset
// once, the columns inside the list and the rows apart.
TEST(Layout, PresetListGroupsByCategoryInColumns) {
  const std::vector<const char*> categories = {"", "Pads", "Basses", "Pads", "Leads", "Basses", "Leads", "Pads",
                                               "Keys", "Keys", "Percussion", "Percussion"};
  const std::vector<PresetListEntry> list = PresetListLayout(categories);
  std::multiset<int> presets;
  std::vector<std::string> headings;
  const char* under = "";
  int headingColumn = 0;
  for (const PresetListEntry& e : list) {
    const Box b = PresetEntryBox(e, 0);
    if (e.column < kPresetColumnsShown) {
      EXPECT_TRUE(b.x >= kPresetList.x && b.x + b.w <= kPresetList.x + kPresetList.w);
    }
    EXPECT_LE(b.y + b.h, kPresetList.y + kPresetList.h);
    if (e.preset < 0) {
      headings.push_back(e.heading);
      under = e.heading;
      headingColumn = e.column;
      continue;
    }
    presets.insert(e.preset);
    EXPECT_STREQ(categories[static_cast<size_t>(e.preset)], under) << e.preset;
    if (*under) EXPECT_EQ(e.column, headingColumn) << e.preset;
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"Pads", "Basses", "Leads", "Keys", "Percussion"}));
  EXPECT_EQ(list.front().preset, 0);
  for (int i = 0; i < static_cast<int>(categories.size()); ++i) EXPECT_EQ(presets.count(i), 1u) << i;
  for (size_t i = 0; i < list.size(); ++i) {
    for (size_t j = i + 1; j < list.size(); ++j) {
      EXPECT_FALSE(list[i].column == list[j].column && list[i].row == list[j].row) << i << " " << j;
    }
  }
}

// Far more presets than fit: the list runs on into columns further right,
// none taller than the list.
TEST(Layout, APresetListTooLongForTheWindowRunsOnInColumns) {
  const std::vector<const char*> categories(400, "Pads");
  const std::vector<PresetListEntry> list = PresetListLayout(categories);
  int columns = 0;
  for (const PresetListEntry& e : list) {
    columns = std::max(columns, e.column + 1);
    const Box b = PresetEntryBox(e, e.column);  // scrolled so that its column comes first
    EXPECT_LE(b.y + b.h, kPresetList.y + kPresetList.h);
  }
  EXPECT_EQ(list.size(), 401u);
  EXPECT_GT(columns, kPresetColumnsShown);
}

}  // namespace
}  // namespace kestrafon::ui
