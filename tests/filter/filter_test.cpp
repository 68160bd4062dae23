#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include "filter_support.h"

namespace kestrafon::testing {
namespace {

using Memory = std::array<float, 4>;

Memory MemoryOf(const FilterStage& s) { return {s.x1, s.x2, s.y1, s.y2}; }

constexpr Memory kSilent{};
constexpr Memory kMarked{0.25f, -0.5f, 0.75f, -1.0f};

// A filter as the machine reset leaves it, at 44100 samples per second.
class FilterTest : public ::testing::Test {
 protected:
  FilterTest() : rate_(44100) {
    filter.Set(240, 0, 0, designRate);
    filter.Reset();
  }

  // Memory that no design or Process would write, to see whether it survives.
  void MarkMemory() {
    filter.stage1 = {kMarked[0], kMarked[1], kMarked[2], kMarked[3]};
    filter.stage2 = filter.stage1;
  }

  void SetCoefficients(const Coefficients& c) {
    filter.c0 = c[0];
    filter.c1 = c[1];
    filter.c2 = c[2];
    filter.c3 = c[3];
    filter.c4 = c[4];
  }

  SampleRateScope rate_;
  Filter filter;
};

TEST_F(FilterTest, SetAtResetIsASingleLowPassAtTheTop) {
  EXPECT_FALSE(filter.cascade);
  EXPECT_EQ(filter.design, 0);
  EXPECT_EQ(CoefficientsOf(filter), Design(kLP, 240, 0));
}

TEST_F(FilterTest, SetLeavesTheMemoryAlone) {
  MarkMemory();
  filter.Set(100, 50, 5, designRate);
  EXPECT_EQ(MemoryOf(filter.stage1), kMarked);
  EXPECT_EQ(MemoryOf(filter.stage2), kMarked);
  EXPECT_EQ(CoefficientsOf(filter), Design(kHP, 100, 50));
}

TEST_F(FilterTest, SetIfChangedWithTheStoredValuesDoesNothing) {
  MarkMemory();
  const Coefficients sentinel = {9.0f, 8.0f, 7.0f, 6.0f, 5.0f};
  SetCoefficients(sentinel);  // a design would overwrite these
  filter.SetIfChanged(240, 0, 0, designRate);
  EXPECT_EQ(CoefficientsOf(filter), sentinel);
  EXPECT_EQ(MemoryOf(filter.stage1), kMarked);
  EXPECT_EQ(MemoryOf(filter.stage2), kMarked);
}

TEST_F(FilterTest, CutoffOrResonanceChangeRedesignsAndKeepsTheMemory) {
  MarkMemory();
  filter.SetIfChanged(120, 0, 0, designRate);
  EXPECT_EQ(CoefficientsOf(filter), Design(kLP, 120, 0));
  filter.SetIfChanged(120, 200, 0, designRate);
  EXPECT_EQ(CoefficientsOf(filter), Design(kLP, 120, 200));
  EXPECT_EQ(MemoryOf(filter.stage1), kMarked);
  EXPECT_EQ(MemoryOf(filter.stage2), kMarked);
}

struct TypeCase {
  int32_t mode;
  int expectedDesign;
  bool expectedCascade;
};

void PrintTo(const TypeCase& t, std::ostream* os) { *os << "type " << t.mode; }

class FilterTypeChange : public FilterTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(FilterTypeChange, ClearsTheMemoryAndPicksTheDesignAndStageCount) {
  const TypeCase& t = GetParam();
  MarkMemory();
  filter.SetIfChanged(130, 90, t.mode, designRate);
  EXPECT_EQ(MemoryOf(filter.stage1), kSilent);
  EXPECT_EQ(MemoryOf(filter.stage2), kSilent);
  EXPECT_EQ(filter.mode, t.mode);
  EXPECT_EQ(filter.design, t.expectedDesign);
  EXPECT_EQ(filter.cascade, t.expectedCascade);
  EXPECT_EQ(CoefficientsOf(filter), Design(t.expectedDesign, 130, 90));
}

INSTANTIATE_TEST_SUITE_P(AllOtherTypes, FilterTypeChange,
                         ::testing::Values(TypeCase{1, kHP, false}, TypeCase{2, kBP, false},
                                           TypeCase{3, kBR, false}, TypeCase{4, kLP, true},
                                           TypeCase{5, kHP, true}, TypeCase{6, kBP, true},
                                           TypeCase{7, kBR, true}),
                         [](const auto& info) { return "Type" + std::to_string(info.param.mode); });

struct OddTypeCase {
  int32_t mode;
  int32_t expectedDesign;
  bool expectedCascade;
};

void PrintTo(const OddTypeCase& t, std::ostream* os) { *os << "type " << t.mode; }

class FilterOddType : public FilterTest, public ::testing::WithParamInterface<OddTypeCase> {};

// A type outside 0..7 names no design: the coefficients in force stay.
TEST_P(FilterOddType, KeepsTheCoefficients) {
  const OddTypeCase& t = GetParam();
  const Coefficients before = CoefficientsOf(filter);
  filter.SetIfChanged(60, 200, t.mode, designRate);
  EXPECT_EQ(CoefficientsOf(filter), before);
  EXPECT_EQ(filter.design, t.expectedDesign);
  EXPECT_EQ(filter.cascade, t.expectedCascade);
  EXPECT_TRUE(std::isfinite(filter.Process(1000.0f)));
}

INSTANTIATE_TEST_SUITE_P(OutOfRange, FilterOddType,
                         ::testing::Values(OddTypeCase{9, 5, true}, OddTypeCase{8, 4, true},
                                           OddTypeCase{INT32_MAX, INT32_MAX - 4, true},
                                           OddTypeCase{-1, -1, false},
                                           OddTypeCase{INT32_MIN, INT32_MIN, false}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(FilterTest, UnitCoefficientReturnsTheInputWithOneOrTwoStages) {
  SetCoefficients({1.0f, 0.0f, 0.0f, 0.0f, 0.0f});
  for (const bool cascade : {false, true}) {
    filter.cascade = cascade;
    for (const float x : {0.0f, 1.0f, -32768.0f, 12345.678f, 1e-30f}) {
      EXPECT_EQ(filter.Process(x), x) << "cascade " << cascade;
    }
  }
}

TEST_F(FilterTest, HalfCoefficientCascadedGivesAQuarter) {
  SetCoefficients({0.5f, 0.0f, 0.0f, 0.0f, 0.0f});
  filter.cascade = true;
  for (const float x : {1.0f, -32768.0f, 3.0f}) EXPECT_EQ(filter.Process(x), 0.25f * x);
}

TEST_F(FilterTest, FirstOutputAfterResetIsC0TimesTheInput) {
  filter.SetIfChanged(100, 240, 0, designRate);
  for (int i = 0; i < 50; ++i) filter.Process(i % 2 ? 20000.0f : -20000.0f);
  filter.Reset();
  constexpr float kX = 1234.5f;
  EXPECT_EQ(filter.Process(kX), static_cast<float>(static_cast<double>(filter.c0) * kX));
}

// The difference equation written out term by term, the second stage adding
// its terms in its own order; both sums in double, the memory in float.
TEST_F(FilterTest, CascadedResonantLowPassFollowsTheDifferenceEquationBitForBit) {
  filter.SetIfChanged(150, 220, 4, designRate);
  const double c0 = filter.c0, c1 = filter.c1, c2 = filter.c2, c3 = filter.c3, c4 = filter.c4;
  float ax1 = 0, ax2 = 0, ay1 = 0, ay2 = 0, bx1 = 0, bx2 = 0, by1 = 0, by2 = 0;
  uint32_t noise = 12345;
  for (int i = 0; i < 2000; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const float x = static_cast<float>(static_cast<int32_t>(noise) / 65536);
    const float y = static_cast<float>(x * c0 + c3 * ay1 + c2 * ax2 + c1 * ax1 + c4 * ay2);
    ax2 = ax1, ay2 = ay1, ax1 = x, ay1 = y;
    const float z = static_cast<float>(y * c0 + c3 * by1 + c1 * bx1 + c2 * bx2 + c4 * by2);
    bx2 = bx1, by2 = by1, bx1 = y, by1 = z;
    ASSERT_EQ(filter.Process(x), z) << "sample " << i;
  }
}

// The two stages add the same five terms in different orders. With these
// values the order decides the float result: the first stage's sum lands on
// the exact tie between 1 and the next float up and rounds down, the second's
// lands just above it and rounds up.
TEST_F(FilterTest, TheTwoStagesSumInTheirOwnOrders) {
  SetCoefficients({1.0f, 1.0f, 1.0f, 0x1.0004p+0f, 0.0f});
  const FilterStage memory{0x1p-53f, 0x1.002p-53f, 0x1.fff8p-25f, 0.0f};
  filter.stage1 = memory;
  filter.stage2 = memory;
  EXPECT_EQ(filter.ProcessSingle(1.0f), 1.0f);
  EXPECT_EQ(filter.ProcessSecond(1.0f), 0x1.000002p+0f);
}

// With no width the band-pass takes no input and its memory rings on,
// undamped, until a Reset.
TEST_F(FilterTest, BandPassAtResonanceZeroHoldsItsRingingUntilReset) {
  filter.SetIfChanged(120, 60, 2, designRate);
  filter.Process(10000.0f);
  filter.SetIfChanged(120, 0, 2, designRate);  // resonance alone: the memory stays
  float peak = 0.0f;
  for (int i = 0; i < 20000; ++i) peak = std::fmax(peak, std::fabs(filter.Process(0.0f)));
  float latePeak = 0.0f;
  for (int i = 0; i < 2000; ++i) latePeak = std::fmax(latePeak, std::fabs(filter.Process(0.0f)));
  EXPECT_GT(latePeak, 0.5f * peak);
  filter.Reset();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(filter.Process(0.0f), 0.0f);
}

// A machine's voices share a memo of designs. Through it, a filter ends up
// exactly as without it, whatever the order of the settings: repeats,
// settings that share a memo slot, other rates (a host may change it), and
// types that name no design.
TEST(DesignMemo, GivesWhatTheDesignsGive) {
  std::mt19937 random(2026);
  std::uniform_int_distribution<int32_t> setting(0, 240), near(-2, 2), type(-1, 9), pick(0, 3);
  const int32_t rates[] = {44100, 48000, 151, 33201};
  DesignMemo memo;
  Filter direct, memoized;
  int32_t cutoff = 120, resonance = 60, mode = 0, rate = 44100;
  for (int i = 0; i < 200000; ++i) {
    switch (pick(random)) {
      case 0: cutoff = setting(random); break;
      case 1: cutoff = std::clamp(cutoff + near(random), 0, 240); break;  // an LFO's sweep
      case 2: resonance = setting(random); break;
      default:
        if (i % 64 == 0) rate = rates[(i / 64) % 4];
        if (i % 16 == 0) mode = type(random);
        break;
    }
    direct.SetIfChanged(cutoff, resonance, mode, rate);
    memoized.SetIfChanged(cutoff, resonance, mode, rate, &memo);
    const Coefficients a{direct.c0, direct.c1, direct.c2, direct.c3, direct.c4};
    const Coefficients b{memoized.c0, memoized.c1, memoized.c2, memoized.c3, memoized.c4};
    ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof a), 0)
        << "cutoff " << cutoff << " resonance " << resonance << " type " << mode << " rate " << rate;
    ASSERT_EQ(direct.cascade, memoized.cascade);
    ASSERT_EQ(direct.design, memoized.design);
  }
}

}  // namespace
}  // namespace kestrafon::testing
