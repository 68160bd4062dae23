// The player's controllers measured in the driver's sound: the pitch wheel
// and its range, a note at a pitch of its own, the modulation wheel's
// vibrato, the pressure on the cutoff, a key's own pressure on its voice
// alone; and silence about all of them
// when none is used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "host/exports.h"
#include "plugin/machine_driver.h"
#include "support/machine_fixture.h"
#include "support/audio.h"

namespace kestrafon::plugin {
namespace {

constexpr int32_t kRate = 44100;
constexpr uint32_t kWave1 = 0, kOscMix = 6, kCutoff = 12;

double Cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

// A sine on oscillator 1 alone, open filter: one pitch, easy to measure.
void SinePatch(MachineDriver& driver) {
  ASSERT_TRUE(driver.Open());
  driver.SetParameter(kWave1, 0.0f);
  driver.SetParameter(kOscMix, 0.0f);
}

std::vector<float> Play(MachineDriver& driver, uint32_t samples) {
  std::vector<float> out(samples);
  driver.Render(out.data(), samples);
  return out;
}

std::vector<double> PeriodFrequencies(const std::vector<float>& x, size_t from) {
  return testing::PeriodFrequencies(x, from, kRate);
}

struct BendCase {
  int32_t bend;
  float range;
  bool bentFirst;  // the note struck while the wheel is already held
  double semitones;
};

// Machine note 81 is 440 Hz; the wheel's ends reach the range exactly.
TEST(Expression, PitchWheelBendsEverySoundingAndNewNoteByItsRange) {
  const BendCase cases[] = {
      {8191, 2.0f, false, 2.0},      {-8192, 2.0f, false, -2.0},  {8191, 2.0f, true, 2.0},
      {-8192, 12.0f, true, -12.0},   {4096, 2.0f, false, 4096.0 / 8191 * 2}, {-4096, 24.0f, false, -12.0},
      {8191, 24.0f, false, 24.0},    {8191, 0.0f, false, 0.0},    {0, 7.0f, false, 0.0},
  };
  for (const BendCase& c : cases) {
    MachineDriver driver(kRate);
    SinePatch(driver);
    driver.SetBendRange(c.range);
    if (c.bentFirst) driver.PitchBend(c.bend);
    driver.NoteOn(0, 81, 100);
    Play(driver, kRate / 4);
    if (!c.bentFirst) driver.PitchBend(c.bend);
    const std::vector<float> out = Play(driver, kRate / 2);
    const double f = testing::MeasureFrequency(out, kRate / 10, out.size(), kRate);
    EXPECT_NEAR(Cents(f, 440.0), c.semitones * 100.0, 0.5)
        << "bend " << c.bend << " range " << c.range << (c.bentFirst ? " before the note" : " after");
  }
}

// A slow bend over a second, from a wheel that sends only its 7-bit coarse
// value (each step 1/64 of the range, 3.1 cents at 2 semitones) and from one
// that sends all 14 bits: the coarse wheel glides between its steps, so no
// period differs from the one before by more than with the fine wheel
// (whose largest change, the glide itself and the measurement's own scatter
// of about 0.6 cent, stays under 2 cents).
TEST(Expression, SlowCoarseBendIsAsSmoothAsAFineOne) {
  const auto largestChange = [](int32_t stepSize) {
    MachineDriver driver(kRate);
    SinePatch(driver);
    driver.NoteOn(0, 81, 100);
    std::vector<float> out = Play(driver, kRate / 4);
    const size_t start = out.size();
    const int32_t steps = 8192 / stepSize;
    for (int32_t step = 1; step <= steps; ++step) {
      driver.PitchBend(std::min(step * stepSize, 8191));
      const std::vector<float> part = Play(driver, kRate / steps);
      out.insert(out.end(), part.begin(), part.end());
    }
    const std::vector<float> rest = Play(driver, kRate / 4);
    out.insert(out.end(), rest.begin(), rest.end());
    const std::vector<double> f = PeriodFrequencies(out, start - kRate / 20);
    double largest = 0.0;
    for (size_t i = 1; i < f.size(); ++i) largest = std::max(largest, std::fabs(Cents(f[i], f[i - 1])));
    EXPECT_NEAR(Cents(f.back(), 440.0), 200.0, 0.5);
    return largest;
  };
  const double fine = largestChange(1);
  EXPECT_LT(largestChange(128), fine + 0.3);
  EXPECT_LT(fine, 2.0);
}

// A note at a pitch of its own sounds there, and its note-off by number
// ends it.
TEST(Expression, NoteAtAFractionalPitchSoundsThereAndEnds) {
  MachineDriver driver(kRate);
  SinePatch(driver);
  driver.NoteOnAt(0, 81, 0.37f, 100);
  const std::vector<float> held = Play(driver, kRate / 2);
  EXPECT_NEAR(Cents(testing::MeasureFrequency(held, kRate / 10, held.size(), kRate), 440.0), 37.0, 0.5);
  driver.NoteOff(0, 81);
  const std::vector<float> after = Play(driver, kRate / 2);
  EXPECT_EQ(testing::Peak(after, after.size() - 1000, after.size()), 0.0);
}

// The wheel's vibrato: its peak deviation grows with the wheel, 50 cents at
// the top; at 0 there is none.
TEST(Expression, ModWheelVibratoDepthFollowsTheWheel) {
  for (const int32_t wheel : {0, 32, 64, 127}) {
    MachineDriver driver(kRate);
    SinePatch(driver);
    driver.NoteOn(0, 81, 100);
    driver.ModWheel(wheel);
    const double depth = testing::VibratoDepthCents(PeriodFrequencies(Play(driver, kRate * 2), kRate / 4));
    EXPECT_NEAR(depth, 50.0 * wheel / 127.0, 1.5) << "wheel " << wheel;
  }
}

std::vector<float> Minus(std::vector<float> a, const std::vector<float>& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] -= b[i];
  return a;
}

struct KeyPressureCase {
  int32_t channel;  // the channel's pressure
  int32_t key;      // the pressed key's own
  double pressedCents, otherCents;  // each note's vibrato depth
};

// A chord of two sines with one key pressed, pressure to vibrato. The
// voices sum into the block, so a note's own sound is the chord's less the
// other note played alone on the same voice: the pressed key swings with
// the larger of its pressure and the channel's, the other key with the
// channel's alone.
TEST(Expression, KeyPressureMovesOnlyTheVoiceOfItsKey) {
  constexpr int32_t kPressed = 86, kOther = 79;  // 587 and 392 Hz
  const KeyPressureCase cases[] = {
      {0, 127, 50.0, 0.0}, {0, 64, 50.0 * 64 / 127, 0.0}, {64, 127, 50.0, 50.0 * 64 / 127},
      {127, 127, 50.0, 50.0}, {127, 30, 50.0, 50.0}, {0, 0, 0.0, 0.0},
  };
  // The notes struck in order, the key pressure sent to `pressed` if it
  // sounds: two seconds of the chord.
  const auto play = [](const KeyPressureCase& c, std::initializer_list<int32_t> notes, bool pressed) {
    MachineDriver driver(kRate);
    SinePatch(driver);
    driver.SetPressureDestination(kToVibrato);
    driver.Pressure(c.channel);
    for (const int32_t note : notes) driver.NoteOn(0, note, 100);
    if (pressed) driver.KeyPressure(kPressed, c.key);
    return Play(driver, kRate * 2);
  };
  const auto depth = [](const std::vector<float>& x) { return testing::VibratoDepthCents(PeriodFrequencies(x, kRate / 4)); };
  for (const KeyPressureCase& c : cases) {
    const std::vector<float> pressedNote = Minus(play(c, {kOther, kPressed}, true), play(c, {kOther}, false));
    const std::vector<float> otherNote = Minus(play(c, {kPressed, kOther}, true), play(c, {kPressed}, true));
    EXPECT_NEAR(depth(pressedNote), c.pressedCents, 1.5) << "channel " << c.channel << " key " << c.key;
    EXPECT_NEAR(depth(otherNote), c.otherCents, 1.5) << "channel " << c.channel << " key " << c.key;
  }
}

// A key struck again starts without its old pressure; the pressure of a
// key that does not sound moves nothing.
TEST(Expression, KeyPressureEndsWithItsNote) {
  MachineDriver driver(kRate);
  SinePatch(driver);
  driver.SetPressureDestination(kToVibrato);
  driver.NoteOn(0, 81, 100);
  driver.KeyPressure(81, 127);
  driver.KeyPressure(83, 127);
  EXPECT_NEAR(testing::VibratoDepthCents(PeriodFrequencies(Play(driver, kRate), kRate / 4)), 50.0, 1.5);
  driver.NoteOff(0, 81);
  driver.NoteOn(0, 81, 100);
  EXPECT_LT(testing::VibratoDepthCents(PeriodFrequencies(Play(driver, kRate), kRate / 4)), 0.5);
}

// Key pressure sent to the cutoff opens a closed filter; with its
// destination off (the default) it does nothing.
TEST(Expression, PressureToCutoffOpensTheFilter) {
  const auto play = [](int32_t pressure, float destination) {
    MachineDriver driver(kRate);
    EXPECT_TRUE(driver.Open());
    driver.SetParameter(kCutoff, 60.0f);
    driver.SetPressureDestination(destination);
    driver.NoteOn(0, 69, 100);
    driver.Pressure(pressure);
    return testing::Brightness(Play(driver, kRate), kRate / 2);
  };
  const double closed = play(0, kToCutoff);
  EXPECT_GT(play(127, kToCutoff), closed * 3.0);
  EXPECT_EQ(play(127, kToOff), closed);
}

// Controllers at rest, however often sent, and any range or destination:
// the samples of a driver that never heard of them.
TEST(Expression, ControllersAtRestLeaveTheSamplesAlone) {
  const auto play = [](bool touched) {
    MachineDriver driver(kRate);
    EXPECT_TRUE(driver.Open());
    std::vector<float> out;
    for (int block = 0; block < 40; ++block) {
      if (touched) {
        driver.PitchBend(0);
        driver.SetBendRange(static_cast<float>(block % 25));
        driver.ModWheel(0);
        driver.Pressure(0);
        driver.KeyPressure(60 + block / 10 * 10, 0);
        driver.SetWheelDestination(static_cast<float>(block % 4));
        driver.SetPressureDestination(static_cast<float>((block + 1) % 4));
      }
      if (block % 10 == 0) driver.NoteOn(0, 60 + block, 90);
      if (block % 10 == 7) driver.NoteOff(0, 60 + block - 7);
      const std::vector<float> part = Play(driver, 1000);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  };
  EXPECT_EQ(play(true), play(false));
}

// Back at the centre after a bend, the bend is exactly 0 again: a note
// then sounds at its own pitch.
TEST(Expression, CentredAfterABendIsExactlyInTune) {
  MachineDriver driver(kRate);
  SinePatch(driver);
  driver.PitchBend(8191);
  Play(driver, kRate / 10);
  driver.PitchBend(0);
  Play(driver, kRate / 10);
  driver.NoteOn(0, 81, 100);
  const std::vector<float> out = Play(driver, kRate / 2);
  EXPECT_NEAR(Cents(testing::MeasureFrequency(out, kRate / 10, out.size(), kRate), 440.0), 0.0, 0.01);
}

// Whatever a native host hands the entries beside the operation table (not
// a number, infinities, values far out of range), every sample stays finite.
TEST(Expression, HostileValuesAtTheNativeEntriesGiveFiniteSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f, 7.5f, -48.0f};
  for (const float v : values) {
    kestrafon::testing::MachineUnderTest m(48000, 5000);
    m.Tick();
    KfMachine* machine = &m.machine->header;
    KestrafonNotePitch(machine, 0, 60, v, 100);
    KestrafonNotePitch(machine, 0, 61, 0.25f, 100);
    KestrafonBend(machine, v);
    KestrafonExpression(machine, v, v, v);
    KestrafonKeyExpression(machine, 0.25f, v, v, v);
    KestrafonKeyExpression(machine, v, v, v, v);
    const std::vector<float> out = m.Render(48000);
    for (const float x : out) ASSERT_TRUE(std::isfinite(x)) << "value " << v;
    KestrafonNotePitch(machine, 0, 60, v, 0);
  }
}

}  // namespace
}  // namespace kestrafon::plugin
