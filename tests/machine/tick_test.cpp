// Conversion of the host's parameter values at every tick.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

#include "support/machine_fixture.h"
#include "wave/wavetable_bank.h"

namespace kestrafon {
namespace {

namespace at = global_offset;
using testing::MachineUnderTest;

// The tick length is changed from 1234 to 2599 so that the durations have to move: 2599 / 100 is
// cut to 25. The durations follow the host's timing and are set at each tick, even when no
// parameter carries a value.
TEST(Tick, AllNoChangeValuesOnlySetTheSmootherDurations) {
  MachineUnderTest t(44100, 1234);
  SynthMachine before = *t.machine;
  t.host.timing.samplesPerTick = 2599;
  t.Tick();
  const SynthMachine& m = *t.machine;
  EXPECT_EQ(m.cutoffSmoother.duration, 25.0f);
  EXPECT_EQ(m.resonanceSmoother.duration, 25.0f);
  EXPECT_EQ(m.envAmountSmoother.duration, 25.0f);
  EXPECT_EQ(m.wave1, before.wave1);
  EXPECT_EQ(m.cutoff, before.cutoff);
  EXPECT_EQ(m.glideTime, before.glideTime);
  EXPECT_EQ(m.lfo1Step, before.lfo1Step);
  for (int v = 0; v < kTrackCount; ++v) {
    EXPECT_EQ(m.voices[v].ampEnvelope.attackLength, 1000);
    EXPECT_EQ(m.voices[v].filterEnvelope.sustainLevel, 1.0f);
  }
}

// The pointer to member lets one test body check different fields of the machine, each row naming
// the byte to set and the field it should reach.
struct FloatCase {
  const char* what;
  int offset;
  uint8_t value;
  float SynthMachine::*field;
  float expected;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.what; }

class TickFloatConversion : public ::testing::TestWithParam<FloatCase> {};

TEST_P(TickFloatConversion, StoresTheConvertedValue) {
  const FloatCase& c = GetParam();
  MachineUnderTest t;
  t.SetByte(c.offset, c.value);
  t.Tick();
  // The comparison is exact, so an expected value must come from the same mix of float and double
  // arithmetic as the conversion. That is why some rows widen a float constant to double and
  // narrow only the final result.
  EXPECT_EQ((*t.machine).*c.field, c.expected) << c.what;
}

// Transpose is value - 64, detune value / 256, glide value / 10, and oscMix / 128 gives osc2 its
// share with osc1 taking the rest. LFO depths are (value - 64) / 64, so 80 gives 0.25. PWM depth
// is value * -2^24, so 127 gives -2130706432. An LFO step is 100 / samples per tick / rate: 100 /
// 5000 / 1 = 0.02 per control step. The PWM rate counts tenths of a second and uses the sample
// rate, not the tick length.
INSTANTIATE_TEST_SUITE_P(
    Values, TickFloatConversion,
    ::testing::Values(
        FloatCase{"transpose 64", at::kTranspose, 64, &SynthMachine::transpose, 0.0f},
        FloatCase{"transpose 0", at::kTranspose, 0, &SynthMachine::transpose, -64.0f},
        FloatCase{"transpose 128", at::kTranspose, 128, &SynthMachine::transpose, 64.0f},
        FloatCase{"detune 128", at::kDetune, 128, &SynthMachine::detune, 0.5f},
        FloatCase{"oscMix 0 osc2", at::kOscMix, 0, &SynthMachine::osc2Level, 0.0f},
        FloatCase{"oscMix 0 osc1", at::kOscMix, 0, &SynthMachine::osc1Level, 1.0f},
        FloatCase{"oscMix 128 osc2", at::kOscMix, 128, &SynthMachine::osc2Level, 1.0f},
        FloatCase{"oscMix 128 osc1", at::kOscMix, 128, &SynthMachine::osc1Level, 0.0f},
        FloatCase{"oscMix 1 osc2", at::kOscMix, 1, &SynthMachine::osc2Level, 0.0078125f},
        FloatCase{"oscMix 1 osc1", at::kOscMix, 1, &SynthMachine::osc1Level, 0.9921875f},
        FloatCase{"filterEnvAmount 0", at::kFilterEnvAmount, 0, &SynthMachine::filterEnvAmount, -1.0f},
        FloatCase{"filterEnvAmount 254", at::kFilterEnvAmount, 254, &SynthMachine::filterEnvAmount, 1.0f},
        FloatCase{"filterEnvAmount 127", at::kFilterEnvAmount, 127, &SynthMachine::filterEnvAmount,
                  static_cast<float>(127 * static_cast<double>(0.007874016f) - 1.0)},
        FloatCase{"glide 10", at::kGlide, 10, &SynthMachine::glideTime, 1.0f},
        FloatCase{"pwmDepth 127", at::kPwmDepth, 127, &SynthMachine::pwmDepth, -2130706432.0f},
        FloatCase{"pwmDepth 0", at::kPwmDepth, 0, &SynthMachine::pwmDepth, 0.0f},
        FloatCase{"lfo1Cutoff 0", at::kLfo1Cutoff, 0, &SynthMachine::lfo1ToCutoff, -1.0f},
        FloatCase{"lfo1FilterEnv 96", at::kLfo1FilterEnv, 96, &SynthMachine::lfo1ToEnvAmount, 0.5f},
        FloatCase{"lfo1Vibrato 128", at::kLfo1Vibrato, 128, &SynthMachine::lfo1ToVibrato, 1.0f},
        FloatCase{"lfo2Cutoff 32", at::kLfo2Cutoff, 32, &SynthMachine::lfo2ToCutoff, -0.5f},
        FloatCase{"lfo2FilterEnv 64", at::kLfo2FilterEnv, 64, &SynthMachine::lfo2ToEnvAmount, 0.0f},
        FloatCase{"lfo2Vibrato 80", at::kLfo2Vibrato, 80, &SynthMachine::lfo2ToVibrato, 0.25f},
        FloatCase{"lfo1Rate 1 at 5000 per tick", at::kLfo1Rate, 1, &SynthMachine::lfo1Step, 0.02f},
        FloatCase{"lfo2Rate 10 at 5000 per tick", at::kLfo2Rate, 10, &SynthMachine::lfo2Step,
                  static_cast<float>((1.0 / 5000 * 100) * (1.0 / 10))},
        FloatCase{"pwmRate 1 at 44100", at::kPwmRate, 1, &SynthMachine::pwmPhaseStep,
                  static_cast<float>((1.0 / (1 * static_cast<double>(0.1f))) * ((1.0 / 44100) * 100))}));

// The float factor is slightly less than 1 / 127, so the centre value 127 lands a few billionths
// below zero. A comparison with exact zero therefore does not recognise the centre setting.
TEST(Tick, FilterEnvAmountDefaultIsNotExactlyZero) {
  MachineUnderTest t;
  t.SetByte(at::kFilterEnvAmount, 127);
  t.Tick();
  EXPECT_NE(t.machine->filterEnvAmount, 0.0f);
  EXPECT_NEAR(t.machine->filterEnvAmount, -0.0000000037, 1e-9);
}

// The filter flag picks which of a voice's two envelopes is read, since both are of the same type
// and share the length fields.
struct LengthCase {
  int offset;
  uint16_t value;
  int32_t samplesPerSecond;
  int32_t Envelope::*length;
  bool filter;
  int32_t expected;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << "offset " << c.offset << " value " << c.value << " at " << c.samplesPerSecond;
}

class TickEnvelopeLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(TickEnvelopeLength, ConvertsMillisecondsForAllEightVoices) {
  const LengthCase& c = GetParam();
  MachineUnderTest t(c.samplesPerSecond, 5000);
  // The track count limits which tracks' notes are applied, not the global parameters, so voices 3
  // to 7 must receive the new lengths too.
  t.machine->SetTrackCount(3);
  t.SetWord(c.offset, c.value);
  t.Tick();
  for (const Voice& v : t.machine->voices) {
    const Envelope& e = c.filter ? v.filterEnvelope : v.ampEnvelope;
    EXPECT_EQ(e.*c.length, c.expected);
  }
}

// Amplitude lengths are in samples: 180 ms at 48000 is 180 * 48 = 8640. Filter lengths are in
// control steps of 100 samples, cut to whole steps: 5 ms at 44100 is 220.5 samples, so 2 steps. At
// 19999 the same 5 ms is 99.995 samples, which gives a length of 0, so the filter envelope has to
// cope with a stage of no length.
INSTANTIATE_TEST_SUITE_P(
    Lengths, TickEnvelopeLength,
    ::testing::Values(
        LengthCase{at::kAttack, 10, 44100, &Envelope::attackLength, false, 441},
        LengthCase{at::kDecay, 1000, 44100, &Envelope::decayLength, false, 44100},
        LengthCase{at::kRelease, 180, 48000, &Envelope::releaseLength, false, 8640},
        LengthCase{at::kRelease, 0, 44100, &Envelope::releaseLength, false, 0},  // 0 is a value here
        LengthCase{at::kFilterAttack, 5, 44100, &Envelope::attackLength, true, 2},
        LengthCase{at::kFilterDecay, 5000, 44100, &Envelope::decayLength, true, 2205},
        LengthCase{at::kFilterRelease, 5, 19999, &Envelope::releaseLength, true, 0}));

// The value for no change differs between the words. Release accepts 0 as a real length, so it
// uses 65535, while attack uses 0. Both lengths stay at the 1000 set at construction.
TEST(Tick, NoChangeValuesOfTheWordParameters) {
  MachineUnderTest t;
  t.SetWord(at::kRelease, 65535);
  t.SetWord(at::kAttack, 0);
  t.Tick();
  EXPECT_EQ(t.machine->voices[0].ampEnvelope.releaseLength, 1000);
  EXPECT_EQ(t.machine->voices[0].ampEnvelope.attackLength, 1000);
}

// Sustain is value / 128, which a float holds exactly for 128 and 64. Reading the last voice shows
// that the setting reaches the end of the array.
TEST(Tick, SustainOf128IsExactlyOne) {
  MachineUnderTest t;
  t.SetByte(at::kSustain, 128);
  t.SetByte(at::kFilterSustain, 64);
  t.Tick();
  EXPECT_EQ(t.machine->voices[7].ampEnvelope.sustainLevel, 1.0f);
  EXPECT_EQ(t.machine->voices[7].filterEnvelope.sustainLevel, 0.5f);
}

TEST(Tick, TracksBeyondTheTrackCountAreNotApplied) {
  MachineUnderTest t;
  t.machine->SetTrackCount(3);
  // All eight tracks carry a note, so the voices that stay idle do so because of the track count
  // and not for want of input.
  for (int v = 0; v < kTrackCount; ++v) t.machine->trackValues[v * 2] = 0x5A;
  t.Tick();
  for (int v = 0; v < kTrackCount; ++v) EXPECT_EQ(t.machine->voices[v].Active(), v < 3) << v;
}

TEST(Tick, ValuesOutsideTheirRangeAreIgnoredWhereTheyWouldSelectNothing) {
  MachineUnderTest t;
  t.SetByte(at::kWave1, 3);
  t.SetByte(at::kWave2, 8);
  t.SetByte(at::kFilterType, 6);
  t.SetByte(at::kLfo1Rate, 10);
  // The first tick stores values that are in range, including the top one for wave2, so that the
  // second can show that rejected values leave the earlier ones standing. Wave 8 is accepted for
  // wave2 but refused for wave1.
  t.Tick();
  const float step = t.machine->lfo1Step;
  t.SetByte(at::kWave1, 8);
  t.SetByte(at::kWave2, 9);
  t.SetByte(at::kFilterType, 8);
  t.SetByte(at::kLfo1Rate, 0);
  t.SetByte(at::kLfo2Rate, 0);
  t.SetByte(at::kPwmRate, 0);
  t.Tick();
  EXPECT_EQ(t.machine->wave1, 3);
  EXPECT_EQ(t.machine->wave2, 8);
  EXPECT_EQ(t.machine->filterType, 6);
  EXPECT_EQ(t.machine->lfo1Step, step);
  // The rates are divisors, so a 0 that got through would make the step infinite, and the phase it
  // is added to would never recover. A rate of 0 therefore leaves the old step in place.
  EXPECT_TRUE(std::isfinite(t.machine->lfo2Step));
  EXPECT_TRUE(std::isfinite(t.machine->pwmPhaseStep));
}

}  // namespace
}  // namespace kestrafon
