// The control step's values against their definitions through the exact
// functions: the phase steps, the LFO values, the pulse-width offsets and the
// cutoff targets are decided mostly from cheaper bounds, and must come out
// the same in every case.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "common/exact_math.h"
#include "common/numeric.h"
#include "voice/modulation.h"

namespace kestrafon::testing {
namespace {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

uint32_t ExactPhaseStep(float pitch, float vibrato, int32_t rate) {
  const double f = Exp2((static_cast<double>(vibrato) + pitch) * (1.0 / 12.0)) * 440.0 / rate;
  return static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(f * 4294967296.0)));
}

// Every pitch from far below to far above the notes in 1/64 semitone, with
// and without vibrato, at ordinary and odd rates, and the rates a host may
// send that the bounds leave to the exact value (0, negative, tiny).
TEST(PhaseStep, EqualsItsExactValue) {
  for (const int32_t rate : {44100, 48000, 22050, 96000, 33201, 1, 0, -44100}) {
    for (const float vibrato : {0.0f, 0.37f, -1.9f}) {
      for (int32_t p = -200 * 64; p <= 900 * 64; ++p) {
        const float pitch = static_cast<float>(p) / 64.0f;
        ASSERT_EQ(PhaseStep(pitch, vibrato, rate), ExactPhaseStep(pitch, vibrato, rate))
            << "pitch " << pitch << " vibrato " << vibrato << " rate " << rate;
        // Both oscillators at once, the second a detuned pitch across the range.
        const float other = 700.0f - pitch * 1.37f;
        uint32_t step1, step2;
        PhaseSteps(pitch, other, vibrato, PhaseScale(rate), step1, step2);
        ASSERT_EQ(step1, ExactPhaseStep(pitch, vibrato, rate)) << "pitch " << pitch << " rate " << rate;
        ASSERT_EQ(step2, ExactPhaseStep(other, vibrato, rate)) << "pitch " << other << " rate " << rate;
      }
    }
  }
}

// A voice keeps its last steps while pitches, vibrato and rate are held:
// held, changed, signed-zero and not-a-number inputs and a change of rate
// alone give the steps of the function itself.
TEST(PhaseStep, RememberedStepsEqualTheFunction) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float pitch1, pitch2, vibrato;
    int32_t rate;
  } steps[] = {{0.0f, 7.0f, 0.0f, 44100},   {0.0f, 7.0f, 0.0f, 44100},    {-0.0f, 7.0f, -0.0f, 44100},
               {0.0f, 7.0f, 0.0f, 48000},   {0.0f, 7.0f, 0.0f, 48000},    {0.0f, 7.0f, 0.37f, 48000},
               {12.0f, 7.0f, 0.37f, 48000}, {12.0f, -3.5f, 0.37f, 48000}, {nan, -3.5f, 0.37f, 48000},
               {nan, -3.5f, 0.37f, 48000},  {-0.0f, -0.0f, 0.0f, 22050},  {0.0f, 0.0f, -0.0f, 22050},
               {0.0f, 7.0f, 0.0f, 0},       {0.0f, 7.0f, 0.0f, 0},        {0.0f, 7.0f, 0.0f, 44100}};
  PhaseStepsMemo memo;
  for (const auto& s : steps) {
    uint32_t got1 = 0, got2 = 0, want1 = 0, want2 = 0;
    const PhaseScale scale(s.rate);
    memo.Steps(s.pitch1, s.pitch2, s.vibrato, scale, got1, got2);
    PhaseSteps(s.pitch1, s.pitch2, s.vibrato, scale, want1, want2);
    EXPECT_EQ(got1, want1) << "pitch " << s.pitch1 << " vibrato " << s.vibrato << " rate " << s.rate;
    EXPECT_EQ(got2, want2) << "pitch " << s.pitch2 << " vibrato " << s.vibrato << " rate " << s.rate;
  }
}

TEST(LfoAndPulseWidth, EqualTheirExactValues) {
  constexpr uint32_t kPoints = 1u << 20;
  for (uint32_t i = 0; i <= kPoints + 8; ++i) {
    const float phase = static_cast<float>(i) / static_cast<float>(kPoints);
    ASSERT_EQ(Bits(LfoValue(phase)), Bits(static_cast<float>(Sin(static_cast<double>(phase) * 6.28))))
        << "phase " << phase;
    const double pwmSine = Sin(static_cast<double>(phase) * static_cast<double>(6.28318f));
    for (const float depth : {-16777216.0f, -1073741824.0f, -2130706432.0f, 40.0f, 3.0e12f}) {
      ASSERT_EQ(PulseWidthOffset(phase, depth), TruncToInt32(pwmSine * depth))
          << "phase " << phase << " depth " << depth;
    }
  }
}

// Envelope levels across 0..1 and the odd ones a host's settings may give,
// with rising, falling, zero and tiny ranges (a zero or tiny result has a
// sign the bounds cannot tell).
TEST(CutoffTarget, EqualsItsExactValue) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> level(-0.1, 1.1);
  for (const float range : {90.0f, -150.0f, 0.0f, 1e-30f, -240.0f, 3.5f}) {
    for (const float cutoff : {0.0f, 150.0f, 240.0f, 17.25f}) {
      for (int i = 0; i < 20000; ++i) {
        const double l = i < 1001 ? i / 1000.0 : level(random);
        const float want = static_cast<float>((Exp(l) - 1.0) * range + cutoff);
        ASSERT_EQ(Bits(CutoffTarget(l, range, cutoff)), Bits(want))
            << "level " << l << " range " << range << " cutoff " << cutoff;
      }
    }
  }
}

// A voice keeps the bounds of its last filter envelope level: held, falling,
// repeated and odd levels, each with a range and cutoff of its own, give the
// targets of the function itself.
TEST(CutoffTarget, RememberedBoundsGiveTheSameTargets) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float level, range, cutoff;
  } steps[] = {{0.5f, 90.0f, 150.0f},  {0.5f, 90.0f, 150.0f}, {0.5f, -150.0f, 17.25f}, {0.5f, 0.0f, 240.0f},
               {0.25f, 90.0f, 150.0f}, {0.25f, 3.5f, 0.0f},  {1.0f, 1e-30f, 0.0f},    {nan, 90.0f, 150.0f},
               {nan, 90.0f, 150.0f},   {0.0f, 90.0f, 150.0f}, {-0.0f, -240.0f, 240.0f}, {40.0f, 90.0f, 150.0f},
               {0.5f, 90.0f, 150.0f}};
  ExpBoundsMemo memo;
  for (const auto& s : steps) {
    EXPECT_EQ(Bits(memo.CutoffTarget(s.level, s.range, s.cutoff)), Bits(CutoffTarget(s.level, s.range, s.cutoff)))
        << "level " << s.level << " range " << s.range << " cutoff " << s.cutoff;
  }
}

}  // namespace
}  // namespace kestrafon::testing
