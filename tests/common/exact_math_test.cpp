// The machine's own sin, cos, tan, sinh, exp, 2^x and pow against
// quadruple-precision references: over each range the machine uses, every
// result must be the double nearest the true value.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "common/exact_math.h"

// libquadmath, declared here: its header sits in GCC's private include
// directory, which clang does not search.
extern "C" {
__float128 sinq(__float128);
__float128 cosq(__float128);
__float128 tanq(__float128);
__float128 sinhq(__float128);
__float128 expq(__float128);
__float128 powq(__float128, __float128);
}

namespace kestrafon::testing {
namespace {

using Function = double (*)(double);
using Reference = __float128 (*)(__float128);

__float128 Exp2Reference(__float128 x) { return powq(static_cast<__float128>(2.0), x); }

struct Sweep {
  const char* name;
  Function f;
  Reference reference;
  double low;
  double high;
};

void PrintTo(const Sweep& s, std::ostream* os) { *os << s.name; }

// The reference decides the rounding unless it lies so near the midpoint of
// two doubles that its own last bits could move it across.
bool Decidable(__float128 q) {
  const __float128 kRoom = 0x1p-104;
  const __float128 kOne = 1.0;
  return static_cast<double>(q * (kOne + kRoom)) == static_cast<double>(q * (kOne - kRoom));
}

struct Tally {
  int64_t count = 0;
  int64_t undecided = 0;
  int64_t notNearest = 0;
  int64_t beyondOneUlp = 0;
};

void Check(Tally& t, double got, __float128 q) {
  ++t.count;
  if (!Decidable(q)) {
    ++t.undecided;
    return;
  }
  const double want = static_cast<double>(q);
  if (got == want) return;
  ++t.notNearest;
  if (got != std::nextafter(want, got)) ++t.beyondOneUlp;
}

void Report(const std::string& name, const Tally& t) {
  std::printf("%-28s %8lld inputs, %lld not nearest (%.2g), %lld beyond 1 ulp, %lld undecided\n",
              name.c_str(), static_cast<long long>(t.count), static_cast<long long>(t.notNearest),
              static_cast<double>(t.notNearest) / static_cast<double>(t.count),
              static_cast<long long>(t.beyondOneUlp), static_cast<long long>(t.undecided));
}

constexpr int kSweepPoints = 200000;

class Range : public ::testing::TestWithParam<Sweep> {};

// Half the points on an even grid across the range, half drawn at random so
// every bit of the argument is exercised.
template <class Visit>
void ForEachSweepPoint(double low, double high, Visit visit) {
  std::mt19937_64 random(20261224);
  std::uniform_real_distribution<double> draw(low, high);
  for (int i = 0; i < kSweepPoints; ++i) visit((i & 1) != 0 ? draw(random) : low + (high - low) * i / kSweepPoints);
}

TEST_P(Range, EveryResultIsTheNearestDouble) {
  const Sweep& s = GetParam();
  Tally t;
  ForEachSweepPoint(s.low, s.high, [&](double x) { Check(t, s.f(x), s.reference(x)); });
  Report(s.name, t);
  EXPECT_EQ(t.notNearest, 0);
  EXPECT_LT(t.undecided, 3);
}

INSTANTIATE_TEST_SUITE_P(
    MachineRanges, Range,
    ::testing::Values(
        // LFOs, pulse width, the sine table and the transform twiddles.
        Sweep{"sin_lfo_table_twiddles", Sin, sinq, -6.3, 6.3},
        Sweep{"cos_twiddles_designs", Cos, cosq, -6.3, 6.3},
        Sweep{"sin_small_twiddles", Sin, sinq, -0.01, 0.01},
        Sweep{"cos_small_twiddles", Cos, cosq, -0.01, 0.01},
        // The prewarp: 1.5707963 less up to 0.4 pi, the top just short of pi/2.
        Sweep{"tan_prewarp", Tan, tanq, 0.31, 1.5707963},
        Sweep{"tan_prewarp_top", Tan, tanq, 1.5707, 1.5707963},
        Sweep{"sinh_notch", Sinh, sinhq, 0.0, 16.0},
        Sweep{"exp_envelope", Exp, expq, 0.0, 1.0},
        Sweep{"exp2_pitch", Exp2, Exp2Reference, -16.0, 32.0}),
    [](const ::testing::TestParamInfo<Sweep>& info) { return std::string(info.param.name); });

// The cutoff mapping raises rate * 4 / (11 * 55) to cutoff / 240.
TEST(Pow, EveryCutoffMappingIsTheNearestDouble) {
  Tally grid;
  for (const int32_t rate : {152, 8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 192000}) {
    const double base = rate * (4.0 / 11.0) * (1.0 / 55.0);
    for (int32_t cutoff = 0; cutoff <= 240; ++cutoff) {
      const double y = cutoff * (1.0 / 240.0);
      Check(grid, Pow(base, y), powq(base, y));
    }
  }
  Report("pow_cutoff_grid", grid);
  EXPECT_EQ(grid.notNearest, 0);

  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> base(1.0, 8000.0), exponent(0.0, 1.0);
  Tally swept;
  for (int i = 0; i < kSweepPoints; ++i) {
    const double x = base(random), y = exponent(random);
    Check(swept, Pow(x, y), powq(x, y));
  }
  Report("pow_cutoff_sweep", swept);
  EXPECT_EQ(swept.notNearest, 0);
  EXPECT_LT(swept.undecided, 3);
}

using Bounds = bool (*)(double, double&, double&);

struct BoundsSweep {
  const char* name;
  Bounds bounds;
  Function f;
  double low;
  double high;
};

void PrintTo(const BoundsSweep& s, std::ostream* os) { *os << s.name; }

class BoundsRange : public ::testing::TestWithParam<BoundsSweep> {};

// The bounds hold the exact function's result between them, and are narrow
// enough to decide a result rounded to float or an integer phase step.
TEST_P(BoundsRange, HoldTheExactResult) {
  const BoundsSweep& s = GetParam();
  constexpr double kWidest = 0x1p-42;
  int64_t failures = 0;
  ForEachSweepPoint(s.low, s.high, [&](double x) {
    double lo, hi;
    const bool offered = s.bounds(x, lo, hi);
    const double v = s.f(x);
    if (offered && lo <= v && v <= hi && hi - lo <= kWidest * std::max(1.0, std::fabs(v))) return;
    if (++failures <= 5) ADD_FAILURE() << s.name << " at " << x << ": " << lo << " .. " << hi << " around " << v;
  });
  EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    MachineRanges, BoundsRange,
    ::testing::Values(BoundsSweep{"exp2_pitch", Exp2Bounds, Exp2, -64.0, 64.0},
                      BoundsSweep{"exp2_near_zero", Exp2Bounds, Exp2, -0.02, 0.02},
                      BoundsSweep{"exp_envelope", ExpBounds, Exp, -1.0, 1.0},
                      BoundsSweep{"exp_wide", ExpBounds, Exp, -32.0, 32.0},
                      BoundsSweep{"sin_lfo", SinBounds, Sin, -8.0, 8.0},
                      BoundsSweep{"sin_near_quadrants", SinBounds, Sin, 1.5607, 1.5807}),
    [](const ::testing::TestParamInfo<BoundsSweep>& info) { return std::string(info.param.name); });

// Two arguments side by side give each one's bounds bit for bit, also where
// one of them has none (out of range, not a number).
TEST(ExactMathBounds, TwoAtOnceEqualOneAtATime) {
  const auto same = [](double x0, double x1) {
    const double x[2] = {x0, x1};
    double lo[2] = {}, hi[2] = {};
    const int offered = Exp2Bounds2(x, lo, hi);
    for (int i = 0; i < 2; ++i) {
      double l = 0.0, h = 0.0;
      const bool one = Exp2Bounds(x[i], l, h);
      if (((offered >> i) & 1) != static_cast<int>(one)) return false;
      if (one && (std::bit_cast<uint64_t>(l) != std::bit_cast<uint64_t>(lo[i]) ||
                  std::bit_cast<uint64_t>(h) != std::bit_cast<uint64_t>(hi[i]))) {
        return false;
      }
    }
    return true;
  };
  int64_t failures = 0;
  ForEachSweepPoint(-64.0, 64.0, [&](double x) {
    if (same(x, -x * 0.73 + 0.011) && same(x * 0x1p-20, x)) return;
    if (++failures <= 5) ADD_FAILURE() << "at " << x;
  });
  EXPECT_EQ(failures, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& pair : {std::pair{64.0, -64.0}, std::pair{64.5, 1.0}, std::pair{1.0, -100.0}, std::pair{nan, 0.5},
                           std::pair{0.0, -0.0}, std::pair{nan, nan}}) {
    EXPECT_TRUE(same(pair.first, pair.second)) << pair.first << ", " << pair.second;
  }
}

TEST(ExactMathBounds, NoneOutsideTheirRanges) {
  const double kNaNArgument = std::numeric_limits<double>::quiet_NaN();
  double lo, hi;
  const struct {
    const char* what;
    bool offered;
  } cases[] = {
      {"exp2(64.5)", Exp2Bounds(64.5, lo, hi)},   {"exp2(-100)", Exp2Bounds(-100.0, lo, hi)},
      {"exp2(nan)", Exp2Bounds(kNaNArgument, lo, hi)}, {"exp(33)", ExpBounds(33.0, lo, hi)},
      {"exp(-inf)", ExpBounds(-std::numeric_limits<double>::infinity(), lo, hi)},
      {"sin(9)", SinBounds(9.0, lo, hi)},          {"sin(nan)", SinBounds(kNaNArgument, lo, hi)},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.offered) << c.what;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Special {
  const char* what;
  double got;
  double want;  // not-a-number where not-a-number is wanted
};

TEST(ExactMath, SpecialArguments) {
  const Special cases[] = {
      {"sin(-0)", Sin(-0.0), -0.0},
      {"sin(inf)", Sin(kInf), kNaN},
      {"cos(nan)", Cos(kNaN), kNaN},
      {"cos(1e-20)", Cos(1e-20), 1.0},
      {"tan(-1e-20)", Tan(-1e-20), -1e-20},
      {"sinh(-inf)", Sinh(-kInf), -kInf},
      {"sinh(800)", Sinh(800.0), kInf},
      {"sinh(-3)", Sinh(-3.0), -Sinh(3.0)},
      {"exp(-inf)", Exp(-kInf), 0.0},
      {"exp(710)", Exp(710.0), kInf},
      {"exp(-746)", Exp(-746.0), 0.0},
      {"exp(0)", Exp(0.0), 1.0},
      {"exp2(10)", Exp2(10.0), 1024.0},
      {"exp2(-1074)", Exp2(-1074.0), 0x1p-1074},
      {"exp2(1024)", Exp2(1024.0), kInf},
      {"pow(2, 0.5)", Pow(2.0, 0.5), 1.4142135623730951},
      {"pow(9, 0.5)", Pow(9.0, 0.5), 3.0},
      {"pow(x, 1)", Pow(123.456, 1.0), 123.456},
      {"pow(nan, 0)", Pow(kNaN, 0.0), 1.0},
      {"pow(0, 2)", Pow(0.0, 2.0), 0.0},
      {"pow(0, -1)", Pow(0.0, -1.0), kInf},
      {"pow(-2, 0.5)", Pow(-2.0, 0.5), kNaN},
      {"pow(10, 400)", Pow(10.0, 400.0), kInf},
      {"pow(0.5, 2000)", Pow(0.5, 2000.0), 0.0},
  };
  for (const Special& c : cases) {
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(c.got)) << c.what;
    } else {
      EXPECT_EQ(c.got, c.want) << c.what;
      EXPECT_EQ(std::signbit(c.got), std::signbit(c.want)) << c.what;
    }
  }
}

// Far outside the machine's ranges the trigonometric functions are not
// promised to be nearest, but a hostile phase still gives a bounded value.
TEST(ExactMath, HugeArgumentsStayBounded) {
  for (const double x : {1.0e7, -3.0e12, 1.0e300, -1.7e308, 0x1p60 + 1.0}) {
    EXPECT_LE(std::fabs(Sin(x)), 1.0) << x;
    EXPECT_LE(std::fabs(Cos(x)), 1.0) << x;
    EXPECT_FALSE(std::isnan(Tan(x))) << x;
  }
}

}  // namespace
}  // namespace kestrafon::testing
