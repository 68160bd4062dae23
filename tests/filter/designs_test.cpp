#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "filter_support.h"

namespace kestrafon::testing {
namespace {

constexpr int32_t kCdRate = 44100;
const Coefficients kWire = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};

struct TableRow {
  int design;
  int32_t cutoff;
  int32_t resonance;
  Coefficients expected;  // six significant digits
};

std::string RowName(const ::testing::TestParamInfo<TableRow>& info) {
  static const char* const kNames[] = {"LP", "HP", "BP", "BR"};
  return std::string(kNames[info.param.design]) + "_" + std::to_string(info.param.cutoff) + "_" +
         std::to_string(info.param.resonance);
}

void PrintTo(const TableRow& row, std::ostream* os) {
  *os << "design " << row.design << " cutoff " << row.cutoff << " resonance " << row.resonance;
}

class CoefficientTable : public ::testing::TestWithParam<TableRow> {};

TEST_P(CoefficientTable, MatchesToSixSignificantDigits) {
  const SampleRateScope rate(kCdRate);
  const TableRow& row = GetParam();
  const Coefficients c = Design(row.design, row.cutoff, row.resonance);
  for (int i = 0; i < 5; ++i) {
    const double e = row.expected[i];
    // Half a unit in the sixth significant digit, with a little room for the
    // rounding of the printed figure itself.
    const double tolerance = e == 0.0 ? 0.0 : 0.51e-5 * std::pow(10.0, std::floor(std::log10(std::fabs(e))));
    EXPECT_NEAR(c[i], e, tolerance) << "c" << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    At44100, CoefficientTable,
    ::testing::Values(
        TableRow{kLP, 240, 0, {0.752553f, 1.50511f, 0.752553f, -1.27113f, -0.739078f}},
        TableRow{kLP, 120, 240, {0.00476468f, 0.00952936f, 0.00476468f, 1.96215f, -0.98121f}},
        TableRow{kHP, 120, 0, {0.426521f, -0.853042f, 0.426521f, 0.849213f, 0.143128f}},
        TableRow{kHP, 120, 240, {0.989325f, -1.97865f, 0.989325f, 1.96977f, -0.987532f}},
        TableRow{kBP, 120, 240, {0.353759f, 0.0f, -0.353759f, 1.28093f, -0.292482f}},
        TableRow{kBR, 120, 0, {0.986774f, -1.95591f, 0.986774f, 1.95591f, -0.973548f}},
        TableRow{kBR, 120, 240, {0.197104f, -0.390684f, 0.197104f, 0.390684f, 0.605792f}}),
    RowName);

// The exact results at 44100. The first rows are the table above; each later
// row turns on one rounding point that the others miss: the float q of LP
// (0/3), the float cosine of HP (0/5), the float P of BP (0/12), the BR cosine
// taken from the rounded angle (176/0) and rounded itself (0/7), and the 0.1
// floor of the notch width as a 32-bit float (2/234; HP 120/0 shows it for Q).
TEST(Designs, ExactCoefficientsAt44100) {
  const SampleRateScope rate(kCdRate);
  struct ExactRow {
    int design;
    int32_t cutoff;
    int32_t resonance;
    Coefficients bits;
  };
  const ExactRow rows[] = {
      {kLP, 240, 0, {0x1.814eap-1f, 0x1.814eap+0f, 0x1.814eap-1f, -0x1.45690ap+0f, -0x1.7a686cp-1f}},
      {kLP, 120, 240, {0x1.384214p-8f, 0x1.384214p-7f, 0x1.384214p-8f, 0x1.f64f8cp+0f, -0x1.f66128p-1f}},
      {kHP, 120, 0, {0x1.b4c1fap-2f, -0x1.b4c1fap-1f, 0x1.b4c1fap-2f, 0x1.b2cc04p-1f, 0x1.252042p-3f}},
      {kHP, 120, 240, {0x1.fa88c4p-1f, -0x1.fa88c4p+0f, 0x1.fa88c4p-1f, 0x1.f8429cp+0f, -0x1.f99dd4p-1f}},
      {kBP, 120, 240, {0x1.6a3fc6p-2f, 0x0p+0f, -0x1.6a3fc6p-2f, 0x1.47eaf8p+0f, -0x1.2b8074p-2f}},
      {kBR, 120, 0, {0x1.f93a78p-1f, -0x1.f4b65cp+0f, 0x1.f93a78p-1f, 0x1.f4b65cp+0f, -0x1.f274fp-1f}},
      {kBR, 120, 240, {0x1.93ab3p-3f, -0x1.900f78p-2f, 0x1.93ab3p-3f, 0x1.900f78p-2f, 0x1.362a68p-1f}},
      {kBR, 2, 234, {0x1.b628bcp-1f, -0x1.b624f2p+0f, 0x1.b628bcp-1f, 0x1.b624f2p+0f, -0x1.6c5178p-1f}},
      {kLP, 0, 3, {0x1.562fep-16f, 0x1.562fep-15f, 0x1.562fep-16f, 0x1.fefb9ep+0f, -0x1.fe01eep-1f}},
      {kHP, 0, 5, {0x1.dac992p-1f, -0x1.dac992p+0f, 0x1.dac992p-1f, 0x1.dac7b6p+0f, -0x1.b596ep-1f}},
      {kBP, 0, 12, {0x1.a4c60cp-10f, 0x0p+0f, -0x1.a4c60cp-10f, 0x1.ff2998p+0f, -0x1.fe5b3ap-1f}},
      {kBR, 176, 0, {0x1.e76fc6p-1f, -0x1.ab0f1ap+0f, 0x1.e76fc6p-1f, 0x1.ab0f1ap+0f, -0x1.cedf8cp-1f}},
      {kBR, 0, 7, {0x1.ff9932p-1f, -0x1.ff952ep+0f, 0x1.ff9932p-1f, 0x1.ff952ep+0f, -0x1.ff3264p-1f}},
  };
  for (const ExactRow& row : rows) {
    EXPECT_EQ(Design(row.design, row.cutoff, row.resonance), row.bits)
        << "design " << row.design << " cutoff " << row.cutoff << " resonance " << row.resonance;
  }
}

TEST(CutoffToHz, CutoffZeroIsFiftyFiveHertzAtEveryRate) {
  for (const int32_t r : {152, 8000, 22050, 44100, 48000, 96000, 192000, INT32_MAX}) {
    const SampleRateScope rate(r);
    EXPECT_EQ(CutoffToHz(r, 0), 55.0) << r;
  }
}

TEST(CutoffToHz, RisesToFourEleventhsOfTheRate) {
  const SampleRateScope rate(kCdRate);
  EXPECT_NEAR(CutoffToHz(kCdRate, 240), 16036.36, 0.005);
  EXPECT_NEAR(CutoffToHz(kCdRate, 120), 939.15, 0.005);
}

// LP and BR pass 0 Hz unchanged; HP passes half the rate unchanged.
TEST(Designs, UnityGainAtTheirPassBandEdgeOverASweep) {
  constexpr double kTolerance = 1e-6;  // a few float steps of coefficients up to 2
  for (const int32_t r : {8000, 44100, 96000}) {
    const SampleRateScope rate(r);
    for (int32_t cutoff = 0; cutoff <= 240; cutoff += 8) {
      for (int32_t resonance = 0; resonance <= 240; resonance += 16) {
        for (const int d : {kLP, kBR}) {
          const Coefficients c = Design(d, cutoff, resonance);
          EXPECT_NEAR(double{c[0]} + c[1] + c[2], 1.0 - c[3] - c[4], kTolerance)
              << "design " << d << " rate " << r << " cutoff " << cutoff << " res " << resonance;
        }
        const Coefficients c = Design(kHP, cutoff, resonance);
        EXPECT_NEAR(double{c[0]} - c[1] + c[2], 1.0 + c[3] - c[4], kTolerance)
            << "HP rate " << r << " cutoff " << cutoff << " res " << resonance;
      }
    }
  }
}

TEST(Designs, BandPassAtResonanceZeroPassesNothingAndRingsOnTheUnitCircle) {
  const SampleRateScope rate(kCdRate);
  for (const int32_t cutoff : {0, 60, 120, 240}) {
    const Coefficients c = Design(kBP, cutoff, 0);
    EXPECT_EQ(c[0], 0.0f) << cutoff;
    EXPECT_EQ(c[1], 0.0f) << cutoff;
    EXPECT_EQ(c[2], 0.0f) << cutoff;
    EXPECT_EQ(c[4], -1.0f) << cutoff;
  }
}

// The feedback terms a1 = -c3, a2 = -c4 inside the stability triangle; poles
// on the circle only for BP at resonance 0. Covers every setting at rates up
// to the largest a host can give, where float rounding alone would push some
// low-cutoff poles outside.
TEST(Designs, FiniteAndStableForEverySettingAboveRate151) {
  for (const int32_t r : {152, 1000, 44100, 192000, 2000000, INT32_MAX}) {
    const SampleRateScope rate(r);
    for (int d = kLP; d <= kBR; ++d) {
      for (int32_t cutoff = 0; cutoff <= 240; ++cutoff) {
        for (int32_t resonance = 0; resonance <= 240; ++resonance) {
          const Coefficients c = Design(d, cutoff, resonance);
          for (const float v : c) ASSERT_TRUE(std::isfinite(v));
          const double a1 = -double{c[3]};
          const double a2 = -double{c[4]};
          if (d == kBP && resonance == 0) {
            ASSERT_LE(std::fabs(a1), 1.0 + a2) << r << " " << cutoff;
          } else {
            ASSERT_LT(std::fabs(a2), 1.0)
                << "design " << d << " rate " << r << " cutoff " << cutoff << " res " << resonance;
            ASSERT_LT(std::fabs(a1), 1.0 + a2)
                << "design " << d << " rate " << r << " cutoff " << cutoff << " res " << resonance;
          }
        }
      }
    }
  }
}

TEST(Designs, RateOf151OrLessGivesAWire) {
  for (const int32_t r : {151, 110, 1, 0, -1, INT32_MIN}) {
    const SampleRateScope rate(r);
    for (int d = kLP; d <= kBR; ++d) {
      for (const int32_t setting : {0, 120, 240}) {
        EXPECT_EQ(Design(d, setting, setting), kWire) << "design " << d << " rate " << r;
      }
    }
  }
}

TEST(Designs, SettingsOutside0To240AreClamped) {
  const SampleRateScope rate(kCdRate);
  for (int d = kLP; d <= kBR; ++d) {
    EXPECT_EQ(Design(d, -5, 300), Design(d, 0, 240)) << d;
    EXPECT_EQ(Design(d, INT32_MAX, INT32_MIN), Design(d, 240, 0)) << d;
  }
}

}  // namespace
}  // namespace kestrafon::testing
