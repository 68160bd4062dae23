// The 100-sample control cadence, the machine-wide modulation and each
// voice's control update.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

#include "support/machine_fixture.h"
#include "wave/wavetable_bank.h"

namespace kestrafon {
namespace {

namespace at = global_offset;
using testing::MachineUnderTest;

// With an LFO step of 2^-12 the phase counts control steps exactly.
constexpr float kCountingStep = 1.0f / 4096.0f;

// Counts control steps through LFO 1: its phase grows by kCountingStep at each one, so the growth
// over a block divided by that step is the number of steps. The total has to stay within 4096,
// where the phase would wrap. `each` may be null when only the total is wanted.
int ControlStepsOf(MachineUnderTest& t, const std::vector<int32_t>& blocks, std::vector<int>* each) {
  t.machine->lfo1Step = kCountingStep;
  t.machine->lfo1Phase = 0.0f;
  int total = 0;
  for (int32_t n : blocks) {
    const float before = t.machine->lfo1Phase;
    // No block passed in may be longer than 512 samples.
    float scratch[512];
    t.machine->RenderBlock(scratch, n);
    const int steps = static_cast<int>(std::lround((t.machine->lfo1Phase - before) / kCountingStep));
    if (each) each->push_back(steps);
    total += steps;
  }
  return total;
}

TEST(ControlCadence, BlocksOf256RunTwoThreeAndTwoSteps) {
  MachineUnderTest t;
  std::vector<int> each;
  ControlStepsOf(t, {256, 256, 256}, &each);
  // The counter gains the block length and gives up 100 per step while it is above 100: 256 leaves
  // 56 after two steps, 312 leaves 12 after three, 268 leaves 68 after two.
  EXPECT_EQ(each, (std::vector<int>{2, 3, 2}));
  // 3 * 256 = 768 samples less 7 steps of 100.
  EXPECT_EQ(t.machine->controlCounter, 68);
}

TEST(ControlCadence, BlocksOfExactly100WaitOneBlock) {
  MachineUnderTest t;
  std::vector<int> each;
  ControlStepsOf(t, {100, 100, 100, 100}, &each);
  // A step needs more than 100 samples waiting. The first block brings the counter to exactly 100
  // and runs none; the second brings it to 200, runs one and leaves 100 again, and so on.
  EXPECT_EQ(each, (std::vector<int>{0, 1, 1, 1}));
}

TEST(ControlCadence, EmptyAndNegativeBlocksCountNothing) {
  MachineUnderTest t;
  std::vector<int> each;
  ControlStepsOf(t, {0, -5000, 99}, &each);
  EXPECT_EQ(each, (std::vector<int>{0, 0, 0}));
  // The negative block must not be subtracted, or the counter would end far below zero and hold up
  // the steps that follow.
  EXPECT_EQ(t.machine->controlCounter, 99);
}

TEST(ControlStep, LfoPhaseOfExactlyOneStaysUntilTheNextStep) {
  MachineUnderTest t;
  SynthMachine& m = *t.machine;
  m.lfo1Phase = 0.75f;
  m.lfo1Step = 0.25f;
  m.ControlStep();
  // The phase wraps only when it is above 1, so 0.75 + 0.25 stays at 1.0 and the next step turns
  // 1.25 into 0.25. These fractions are exact in binary, which allows exact comparison.
  EXPECT_EQ(m.lfo1Phase, 1.0f);
  m.ControlStep();
  EXPECT_EQ(m.lfo1Phase, 0.25f);
  m.lfo2Phase = 0.5f;
  m.lfo2Step = 2.75f;
  m.ControlStep();
  // 0.5 + 2.75 = 3.25 loses three whole turns in a single step.
  EXPECT_EQ(m.lfo2Phase, 0.25f);
}

TEST(ControlStep, LfoOnlyAfterTheStepAndWithTheFactor628) {
  MachineUnderTest t;
  SynthMachine& m = *t.machine;
  m.lfo1Phase = 0.75f;
  m.lfo1Step = 0.25f;
  m.lfo1ToVibrato = 1.0f;
  m.ControlStep();
  // The phase is 1.0 after the step. A factor of two pi would give almost 0 here, and a sine taken
  // before the phase moved, at 0.75, would give about -1.
  EXPECT_EQ(m.vibratoNow, static_cast<float>(std::sin(6.28)));
  EXPECT_NEAR(m.vibratoNow, -3.2e-3, 1e-4);
}

TEST(ControlStep, ClampsCutoffAndEnvelopeAmount) {
  MachineUnderTest t;
  SynthMachine& m = *t.machine;
  m.cutoff = 200;
  // The smoother starts at its target, so smoothing adds no movement and only the modulation and
  // the clamp shape the result.
  m.cutoffSmoother.current = 200.0f;
  m.lfo1Phase = static_cast<float>(1.5707963267948966 / 6.28);  // l1 = 1
  // A step of zero holds the LFO at its peak for both control steps of this test.
  m.lfo1Step = 0.0f;
  m.lfo1ToCutoff = 1.0f;
  m.filterEnvAmount = 0.8f;
  m.envAmountSmoother.current = 0.8f;
  m.lfo1ToEnvAmount = 0.5f;
  m.ControlStep();
  EXPECT_EQ(m.cutoffNow, 240.0f);
  EXPECT_EQ(m.filterEnvAmountNow, 1.0f);
  // With the LFO still at 1, negative depths push both values through their lower bounds instead.
  m.lfo1ToCutoff = -1.0f;
  m.cutoff = 0;
  m.cutoffSmoother.current = 0.0f;
  m.filterEnvAmount = -0.8f;
  m.envAmountSmoother.current = -0.8f;
  m.lfo1ToEnvAmount = -0.5f;
  m.ControlStep();
  EXPECT_EQ(m.cutoffNow, 0.0f);
  EXPECT_EQ(m.filterEnvAmountNow, -1.0f);
}

// NaN compares false with everything, so the way the clamp is written decides where it ends. A
// clamp that let it through or chose the upper bound would fail here.
TEST(ControlStep, NotANumberEndsAtTheLowerBounds) {
  MachineUnderTest t;
  SynthMachine& m = *t.machine;
  m.lfo1ToCutoff = NAN;
  m.lfo1ToEnvAmount = NAN;
  m.lfo1Step = 0.1f;
  m.ControlStep();
  EXPECT_EQ(m.cutoffNow, 0.0f);
  EXPECT_EQ(m.filterEnvAmountNow, -1.0f);
}

// Infinity minus 1 is still infinity, so wrapping the phase by repeated subtraction would never
// finish; the phase has to come out as 0 instead.
TEST(ControlStep, InfiniteLfoStepDoesNotHang) {
  MachineUnderTest t(44100, 0);  // zero samples per tick: infinite LFO steps
  t.SetByte(at::kLfo1Rate, 10);
  t.SetByte(at::kLfo1Cutoff, 128);
  t.Tick();
  // Makes sure the tick really produced the infinite step, without which the rest would prove
  // nothing.
  ASSERT_TRUE(std::isinf(t.machine->lfo1Step));
  t.Render(1000);
  EXPECT_EQ(t.machine->lfo1Phase, 0.0f);
  EXPECT_TRUE(std::isfinite(t.machine->cutoffNow));
}

TEST(ControlStep, InfinitePulseWidthStepKeepsThePhaseAtZero) {
  MachineUnderTest t;
  SynthMachine& m = *t.machine;
  m.pwmPhaseStep = INFINITY;
  m.pwmDepth = 0.0f;
  m.ControlStep();
  EXPECT_EQ(m.pwmPhase, 0.0f);
  // An infinite phase would make the sine NaN, and zero depth times NaN is still NaN, which has no
  // valid conversion to an integer.
  EXPECT_EQ(m.pwmOffset, 0);
}

TEST(ControlStep, PulseWidthPhaseWrapsOnceAndOffsetTruncates) {
  MachineUnderTest t;
  SynthMachine& m = *t.machine;
  m.pwmPhase = 0.875f;
  m.pwmPhaseStep = 0.25f;
  m.pwmDepth = -2130706432.0f;
  m.ControlStep();
  // 0.875 + 0.25 = 1.125 wraps to 0.125.
  EXPECT_EQ(m.pwmPhase, 0.125f);
  // The sine at an eighth of a turn is about 0.707, so the offset is near -1.507e9, cut toward
  // zero. This phase is scaled by 6.28318, not by the 6.28 of the LFOs.
  EXPECT_EQ(m.pwmOffset, static_cast<int32_t>(std::sin(0.125 * static_cast<double>(6.28318f)) *
                                              -2130706432.0));
  m.pwmDepth = 0.0f;
  m.ControlStep();
  EXPECT_EQ(m.pwmOffset, 0);
}

// One glide: start, target, signed change per control update, and the pitch expected after each
// update.
struct GlideCase {
  float from;
  float to;
  float step;
  std::vector<float> pitches;
};

// Lets googletest name a failing case in readable form instead of dumping its bytes.
void PrintTo(const GlideCase& c, std::ostream* os) { *os << c.from << " to " << c.to << " by " << c.step; }

class Glide : public ::testing::TestWithParam<GlideCase> {};

TEST_P(Glide, StepsAndLandsOnTheTarget) {
  const GlideCase& c = GetParam();
  MachineUnderTest t;
  SynthMachine& m = *t.machine;
  // Any glide is off while this is left at the fixture's value, and the pitch would then jump
  // straight to the target.
  m.glideTime = 1.0f;
  Voice& v = m.voices[0];
  // The voice must be sounding: an idle one leaves its pitch alone.
  v.ampEnvelope.Trigger();
  v.pitch = c.from;
  v.targetPitch = c.to;
  v.glideStep = c.step;
  std::vector<float> seen;
  for (size_t i = 0; i < c.pitches.size(); ++i) {
    v.UpdateVoiceControl();
    seen.push_back(v.pitch);
  }
  EXPECT_EQ(seen, c.pitches);
}

// Going up, 10 + 5 would pass 12 and is held there; going down, 2 - 5 would pass 0 and is held
// there. A step of zero never arrives and must not jump to the target either.
INSTANTIATE_TEST_SUITE_P(Cases, Glide,
                         ::testing::Values(GlideCase{0, 12, 5, {5, 10, 12, 12}},
                                           GlideCase{12, 0, -5, {7, 2, 0, 0}},
                                           GlideCase{3, 9, 0, {3, 3, 3}}));

TEST(VoiceControl, WithoutGlideThePitchJumps) {
  MachineUnderTest t;
  Voice& v = t.machine->voices[0];
  v.ampEnvelope.Trigger();
  v.targetPitch = 7.0f;
  v.UpdateVoiceControl();
  EXPECT_EQ(v.pitch, 7.0f);
}

// Pitch, detune and transpose in semitones, with the phase step expected for each oscillator.
struct StepCase {
  float pitch;
  float detune;
  float transpose;
  uint32_t step1;
  uint32_t step2;
};

void PrintTo(const StepCase& c, std::ostream* os) {
  *os << "pitch " << c.pitch << " detune " << c.detune << " transpose " << c.transpose;
}

class PhaseSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(PhaseSteps, TruncateTheFrequencyTimes2To32) {
  const StepCase& c = GetParam();
  MachineUnderTest t(44100);
  SynthMachine& m = *t.machine;
  m.detune = c.detune;
  m.transpose = c.transpose;
  Voice& v = m.voices[0];
  v.ampEnvelope.Trigger();
  // Pitch and target are equal, so the result does not depend on gliding.
  v.pitch = v.targetPitch = c.pitch;
  v.UpdateVoiceControl();
  EXPECT_EQ(v.osc1Step, c.step1);
  EXPECT_EQ(v.osc2Step, c.step2);
}

// Pitch 0 is 440 Hz, and 440 / 44100 * 2^32 = 42852281.41. An octave up gives 85704562.82 and an
// octave down 21426140.71; rounding instead of truncating would make both one too large. The last
// case shows that transpose moves the second oscillator only.
INSTANTIATE_TEST_SUITE_P(At44100, PhaseSteps,
                         ::testing::Values(StepCase{0, 0, 0, 42852281u, 42852281u},
                                           StepCase{12, 0, 0, 85704562u, 85704562u},
                                           StepCase{-12, 0, 0, 21426140u, 21426140u},
                                           StepCase{0, 0, 12, 42852281u, 85704562u}));

TEST(VoiceControl, OscillatorPitchesSpreadByDetune) {
  MachineUnderTest t;
  SynthMachine& m = *t.machine;
  m.detune = 0.25f;
  m.transpose = 12.0f;
  Voice& v = m.voices[0];
  v.ampEnvelope.Trigger();
  v.UpdateVoiceControl();
  // Detune pulls the oscillators apart in both directions: 0 - 0.25 for the first, 0 + 12 + 0.25
  // for the second.
  EXPECT_EQ(v.osc1Pitch, -0.25f);
  EXPECT_EQ(v.osc2Pitch, 12.25f);
}

// The amplitude envelope is never triggered, so the new pitch and filter type must be ignored
// while volume and cutoff still move toward their targets.
TEST(VoiceControl, IdleVoiceOnlyFollowsItsSmoothers) {
  MachineUnderTest t;
  SynthMachine& m = *t.machine;
  Voice& v = m.voices[2];
  v.volumeSmoother.SetTarget(0.0f);
  m.cutoffNow = 100.0f;
  m.filterType = 5;
  v.targetPitch = 5.0f;
  const Filter before = v.filter;
  v.UpdateVoiceControl();
  EXPECT_LT(v.volumeNow, 1.0f);
  EXPECT_LT(v.cutoffSmoother.current, 240.0f);
  EXPECT_EQ(v.pitch, 0.0f);
  EXPECT_EQ(v.osc1Step, 0u);
  EXPECT_EQ(v.filter.mode, before.mode);
  EXPECT_EQ(v.lastFilterType, 0);
}

TEST(VoiceControl, EnvelopeOpensTheFilterToTheTopAndClosesItToZero) {
  for (float amount : {1.0f, -1.0f}) {
    MachineUnderTest t;
    SynthMachine& m = *t.machine;
    m.cutoffNow = 100.0f;
    m.filterEnvAmountNow = amount;
    Voice& v = m.voices[0];
    v.filterEnvelope.SetAttack(1);
    // A decay this long keeps the envelope close to 1 while the cutoff smoother catches up in the
    // loop below.
    v.filterEnvelope.SetDecay(100000);
    v.ampEnvelope.Trigger();
    v.filterEnvelope.Trigger();
    v.cutoffSmoother.current = 100.0f;
    v.UpdateVoiceControl();  // level 1 after a one-step attack
    // The envelope is bent by exp(level) - 1, which is 1.718 at level 1, and scaled by the room
    // left in its direction: 140 up to 240, or 100 down to 0. That gives 340.56 or -71.83, so the
    // target may lie outside the filter's range.
    const float expected = static_cast<float>((std::exp(1.0) - 1.0) * (amount > 0 ? 140.0f : -100.0f) + 100.0);
    EXPECT_EQ(v.cutoffSmoother.target, expected);
    EXPECT_NEAR(expected, amount > 0 ? 340.56 : -71.83, 0.01);
    int steps = 0;
    // Only the value handed to the filter is clamped, so it reaches the limit once the smoother
    // crosses it. The cap of 100 updates turns a smoother that never gets there into a failure
    // instead of a hang.
    while (v.lastCutoff != (amount > 0 ? 240 : 0) && steps < 100) {
      v.UpdateVoiceControl();
      ++steps;
    }
    EXPECT_EQ(v.filter.cutoff, amount > 0 ? 240 : 0);
  }
}

TEST(VoiceControl, TruncatesAndClampsWhatReachesTheFilter) {
  MachineUnderTest t;
  SynthMachine& m = *t.machine;
  Voice& v = m.voices[0];
  v.ampEnvelope.Trigger();
  m.resonanceNow = 239.9f;
  m.cutoffNow = 240.0f;
  v.cutoffSmoother.current = 240.7f;
  v.cutoffSmoother.target = 240.7f;
  v.UpdateVoiceControl();
  // 239.9 becomes 239: the fraction is dropped, not rounded.
  EXPECT_EQ(v.lastResonance, 239);
  EXPECT_EQ(v.lastCutoff, 240);
  // Converting NaN to an integer is undefined, so it has to be caught by the clamp before the
  // conversion.
  m.resonanceNow = NAN;
  m.cutoffNow = 0.0f;
  v.cutoffSmoother.current = -0.5f;
  v.UpdateVoiceControl();
  EXPECT_EQ(v.lastResonance, 0);
  EXPECT_EQ(v.lastCutoff, 0);
}

TEST(VoiceControl, AFilterTypeChangeAloneReachesTheFilterAndClearsItsMemory) {
  MachineUnderTest t;
  SynthMachine& m = *t.machine;
  Voice& v = m.voices[0];
  v.ampEnvelope.Trigger();
  v.UpdateVoiceControl();
  EXPECT_EQ(v.filter.mode, 0);
  // A marker in the filter's memory: it survives as long as the filter is not set up again.
  v.filter.stage1.y1 = 123.0f;
  v.UpdateVoiceControl();  // nothing changed: memory kept
  EXPECT_EQ(v.filter.stage1.y1, 123.0f);
  // Cutoff and resonance stay as they were, so the type alone has to trigger the new setup, which
  // selects the cascade and clears the marker.
  m.filterType = 4;
  v.UpdateVoiceControl();
  EXPECT_EQ(v.filter.mode, 4);
  EXPECT_TRUE(v.filter.cascade);
  EXPECT_EQ(v.filter.stage1.y1, 0.0f);
}

}  // namespace
}  // namespace kestrafon
