/*
 * Checks the levels, stages and countdowns an envelope passes through from Trigger to idle. Make
 * sets the lengths and sustain before a test triggers, releases or steps. The envelope carries its
 * state from one call to the next, so the checks depend on their order. Where a step such as 0.25
 * is exact in a float, levels are compared with plain equality.
 */
#include "voice/envelope.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace kestrafon {
namespace {

Envelope Make(int32_t attack, int32_t decay, float sustain, int32_t release) {
  Envelope e;
  e.SetAttack(attack);
  e.SetDecay(decay);
  e.SetSustain(sustain);
  e.SetRelease(release);
  return e;
}

// Advances the caller's envelope through the reference, so a second call continues where the first
// stopped.
std::vector<float> Steps(Envelope& e, int n) {
  std::vector<float> out;
  for (int i = 0; i < n; ++i) out.push_back(e.Step());
  return out;
}

// The tuple holds copies, so a snapshot taken before a call still shows the old values after it.
auto Fields(const Envelope& e) {
  return std::tuple(e.attackLength, e.decayLength, e.releaseLength, e.counter, e.remaining,
                    e.stage, e.level, e.increment, e.sustainLevel);
}

using Levels = std::vector<float>;

TEST(Envelope, FullNoteWithLengths4And2And2) {
  Envelope e = Make(4, 2, 0.5f, 2);
  e.Trigger();
  // The countdown covers all three lengths: 4 + 2 + 2.
  EXPECT_EQ(e.remaining, 8);
  EXPECT_EQ(Steps(e, 4), (Levels{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(e.stage, Envelope::kDecay);
  EXPECT_EQ(Steps(e, 2), (Levels{0.75f, 0.5f}));
  EXPECT_EQ(e.stage, Envelope::kSustain);
  EXPECT_EQ(e.remaining, 2);
  EXPECT_EQ(Steps(e, 50), Levels(50, 0.5f));
  // Sustain takes nothing from the countdown; the 2 left are the release's steps.
  EXPECT_EQ(e.remaining, 2);
  e.Release();
  EXPECT_EQ(e.increment, -0.25f);
  EXPECT_EQ(Steps(e, 2), (Levels{0.25f, 0.0f}));
  EXPECT_EQ(e.stage, Envelope::kIdle);
  EXPECT_EQ(Steps(e, 3), Levels(3, 0.0f));
}

TEST(Envelope, TriggerClimbsFromThePresentLevel) {
  Envelope e = Make(4, 2, 0.5f, 2);
  e.level = 0.5f;
  e.Trigger();
  // The rest of the climb is spread over the whole attack: (1 - 0.5) / 4 = 0.125 a step.
  EXPECT_EQ(Steps(e, 4), (Levels{0.625f, 0.75f, 0.875f, 1.0f}));
}

TEST(Envelope, ReleaseDuringTheAttackFallsInAStraightLine) {
  Envelope e = Make(10, 2, 0.5f, 4);
  e.Trigger();
  Steps(e, 4);
  EXPECT_FLOAT_EQ(e.level, 0.4f);
  e.Release();
  const Levels fall = Steps(e, 4);
  EXPECT_NEAR(fall[0], 0.3f, 1e-6);
  EXPECT_NEAR(fall[1], 0.2f, 1e-6);
  EXPECT_NEAR(fall[2], 0.1f, 1e-6);
  // Compared exactly, unlike the three before: the end of a release gives 0 whatever rounding the
  // earlier steps gathered.
  EXPECT_EQ(fall[3], 0.0f);
  EXPECT_EQ(e.stage, Envelope::kIdle);
}

TEST(Envelope, SustainAtOneHoldsTheTopThroughTheDecay) {
  Envelope e = Make(1, 5, 1.0f, 2);
  e.Trigger();
  EXPECT_EQ(e.Step(), 1.0f);
  EXPECT_EQ(e.increment, 0.0f);
  EXPECT_EQ(Steps(e, 4), Levels(4, 1.0f));
  // The level already equals the sustain, yet the stage changes only when the fifth decay step is
  // counted.
  EXPECT_EQ(e.stage, Envelope::kDecay);
  EXPECT_EQ(e.Step(), 1.0f);
  EXPECT_EQ(e.stage, Envelope::kSustain);
}

// A decay to 0 lands within rounding of 0: just below ends the note, on it
// holds the sustain.
TEST(Envelope, SustainAtZeroEndsOrHoldsByTheLastSubtraction) {
  // One third rounds up in a float, so three subtractions from 1 end near -6e-8; the quarters
  // below are exact and end on 0.
  Envelope three = Make(1, 3, 0.0f, 2);
  three.Trigger();
  Steps(three, 4);
  EXPECT_EQ(three.stage, Envelope::kIdle);
  EXPECT_EQ(three.level, 0.0f);

  Envelope four = Make(1, 4, 0.0f, 2);
  four.Trigger();
  Steps(four, 5);
  EXPECT_EQ(four.stage, Envelope::kSustain);
  EXPECT_EQ(four.level, 0.0f);
  EXPECT_EQ(Steps(four, 10), Levels(10, 0.0f));
  EXPECT_EQ(four.stage, Envelope::kSustain);
}

TEST(Envelope, ReleaseOnAnIdleEnvelopeChangesNothing) {
  Envelope e = Make(4, 2, 0.5f, 2);
  const auto before = Fields(e);
  e.Release();
  EXPECT_EQ(Fields(e), before);
}

TEST(Envelope, IdleStepReturnsZeroAndChangesNothing) {
  Envelope e = Make(4, 2, 0.5f, 2);
  // Nonzero counts, so that an idle step that counted down would show in the comparison.
  e.counter = 7;
  e.remaining = 9;
  const auto before = Fields(e);
  EXPECT_EQ(e.Step(), 0.0f);
  EXPECT_EQ(Fields(e), before);
}

TEST(Envelope, TriggerReplacesANegativeOrNotANumberLevel) {
  for (const float bad : {-0.5f, std::numeric_limits<float>::quiet_NaN()}) {
    Envelope e = Make(2, 2, 0.5f, 2);
    e.level = bad;
    e.Trigger();
    // Climbing from -0.5 would give 0.25 first; 0.5 shows the start was 0.
    EXPECT_EQ(Steps(e, 2), (Levels{0.5f, 1.0f}));
  }
}

struct ZeroLengthCase {
  const char* name;
  int32_t attack, decay, release;
  // When set, the attack's step is taken before the release, and levels starts after it.
  bool releaseAfterAttack;
  Levels levels;
  int32_t stageAfter;
};

void PrintTo(const ZeroLengthCase& c, std::ostream* os) { *os << c.name; }

class EnvelopeZeroLength : public ::testing::TestWithParam<ZeroLengthCase> {};

// A stage of length 0 lasts one step, as if its length were 1.
TEST_P(EnvelopeZeroLength, LastsOneStep) {
  const ZeroLengthCase& c = GetParam();
  Envelope e = Make(c.attack, c.decay, 0.5f, c.release);
  e.Trigger();
  if (c.releaseAfterAttack) {
    EXPECT_EQ(e.Step(), 1.0f);
    e.Release();
  }
  EXPECT_EQ(Steps(e, static_cast<int>(c.levels.size())), c.levels) << c.name;
  EXPECT_EQ(e.stage, c.stageAfter) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Stages, EnvelopeZeroLength,
    ::testing::Values(ZeroLengthCase{"attack", 0, 2, 2, false, {1.0f, 0.75f, 0.5f}, Envelope::kSustain},
                      ZeroLengthCase{"decay", 1, 0, 2, false, {1.0f, 0.5f}, Envelope::kSustain},
                      ZeroLengthCase{"release", 1, 2, 0, true, {0.0f}, Envelope::kIdle}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrafon
