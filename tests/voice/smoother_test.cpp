/*
 * Checks a smoother that moves a float towards a target by a fraction of the remaining distance
 * per call and lands on it exactly once little is left. A helper sets the start value, target and
 * duration; the tests then call Advance, which moves `current` and returns it. Step values and
 * call counts are held against worked figures, then the edges are tried: rounding, the snap
 * threshold, NaN and durations below 1.
 */
#include "voice/smoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace kestrafon {
namespace {

Smoother At(float current, float target, int32_t duration) {
  Smoother s;
  s.current = current;
  s.SetTarget(target);
  s.SetDuration(duration);
  return s;
}

// Calls until `current` lands exactly on the target (gives up after `limit`).
int CallsToReach(Smoother& s, int limit = 10000) {
  // The smoother is taken by reference and keeps its progress, so the caller can check `current`
  // afterwards. A NaN target never compares equal and gives -1.
  for (int calls = 1; calls <= limit; ++calls) {
    if (s.Advance() == s.target) return calls;
  }
  return -1;
}

struct Approach {
  int32_t duration;
  std::vector<float> firstValues;
  int callsToTarget;
};

void PrintTo(const Approach& a, std::ostream* os) { *os << "duration " << a.duration; }

class SmootherApproach : public ::testing::TestWithParam<Approach> {};

TEST_P(SmootherApproach, FromZeroToOne) {
  const Approach& a = GetParam();
  Smoother s = At(0.0f, 1.0f, a.duration);
  for (const float expected : a.firstValues) EXPECT_FLOAT_EQ(s.Advance(), expected);
  Smoother fresh = At(0.0f, 1.0f, a.duration);
  EXPECT_EQ(CallsToReach(fresh), a.callsToTarget);
  EXPECT_EQ(fresh.current, 1.0f);
}

// With duration 2 the distance halves per call: 2^-10 = 0.00098 is left after call 10, below the
// threshold, so call 11 snaps. With duration 10, 0.9^66 is the first power under 0.001, hence 67.
INSTANTIATE_TEST_SUITE_P(
    WorkedFigures, SmootherApproach,
    ::testing::Values(Approach{1, {1.0f}, 1}, Approach{2, {0.5f, 0.75f, 0.875f, 0.9375f}, 11},
                      Approach{10, {0.1f, 0.19f, 0.271f, 0.3439f}, 67},
                      Approach{25, {0.04f, 0.0784f, 0.115264f, 0.15065344f}, 171}),
    [](const auto& info) { return "Duration" + std::to_string(info.param.duration); });

// 240 * 0.9^118 is about 0.00096, the first distance under the threshold, so call 119 snaps.
TEST(Smoother, FallsFrom240ToZeroIn119CallsWithDuration10) {
  Smoother s = At(240.0f, 0.0f, 10);
  EXPECT_EQ(CallsToReach(s), 119);
  EXPECT_EQ(s.current, 0.0f);
}

TEST(Smoother, SnapsOntoTheTargetWithinTheThreshold) {
  Smoother s = At(0.9995f, 1.0f, 25);
  EXPECT_EQ(s.Advance(), 1.0f);
}

// The threshold is the double 0.001, just below the float 0.001f: a fall of
// 0.00100000004 is still a step.
TEST(Smoother, ThresholdIsTheDoubleNotTheFloat) {
  constexpr float kStart = 0.001f;
  constexpr float kTarget = 1e-11f;
  Smoother s = At(kStart, kTarget, 25);
  const double e = static_cast<double>(kStart) - kTarget;
  // Confirms that the distance is under the float 0.001f: a comparison with the float would snap
  // here and fail the next check.
  ASSERT_LT(e, static_cast<double>(0.001f));
  EXPECT_EQ(s.Advance(), static_cast<float>(kStart - e / 25.0));
}

// A rise is rounded to float before it is divided; from the unrounded
// distance the step would land one float lower (0x1.8020c4p+0).
TEST(Smoother, RiseIsRoundedToFloatBeforeTheStep) {
  Smoother s = At(0.001f, 3.0f, 2);
  EXPECT_EQ(s.Advance(), 0x1.8020c6p+0f);
}

TEST(Smoother, FirstStepDownFromOneWithDuration25) {
  Smoother s = At(1.0f, 0.0f, 25);
  EXPECT_FLOAT_EQ(s.Advance(), 0.96f);
}

TEST(Smoother, AtRestStaysPut) {
  Smoother s = At(0.3f, 0.3f, 25);
  EXPECT_EQ(s.Advance(), 0.3f);
  EXPECT_EQ(s.Advance(), 0.3f);
}

TEST(Smoother, NewTargetMidApproachTakesTheNextStep) {
  Smoother s = At(0.0f, 1.0f, 10);
  for (int i = 0; i < 5; ++i) s.Advance();
  const float before = s.current;
  s.SetTarget(-2.0f);
  // Five calls reach about 0.40951; the distance to -2 is then 2.40951, and a tenth of it takes
  // the value to about 0.16856.
  const float expected = static_cast<float>(before - (before - (-2.0)) / 10.0);
  EXPECT_EQ(s.Advance(), expected);
  EXPECT_LT(s.current, before);
}

TEST(Smoother, NotANumberIsReplacedByTheTarget) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Smoother badCurrent = At(nan, 0.5f, 25);
  EXPECT_EQ(badCurrent.Advance(), 0.5f);
  Smoother badTarget = At(0.5f, nan, 25);
  // A NaN target makes `current` NaN as well; the next real target replaces it in one call.
  EXPECT_TRUE(std::isnan(badTarget.Advance()));
  badTarget.SetTarget(0.25f);
  EXPECT_EQ(badTarget.Advance(), 0.25f);
}

// A duration below 1 reaches the target in one call, rising or falling.
TEST(Smoother, DurationBelowOneReachesTheTargetAtOnce) {
  for (const int32_t duration : {0, -1, -50}) {
    Smoother up = At(0.0f, 1.0f, duration);
    EXPECT_EQ(up.Advance(), 1.0f) << duration;
    Smoother down = At(240.0f, 3.0f, duration);
    EXPECT_EQ(down.Advance(), 3.0f) << duration;
  }
}

}  // namespace
}  // namespace kestrafon
