// The telling figures of the five stored source cycles, measured from the
// stored data: harmonic peak amplitudes from a 2048-point transform, mean,
// range and the samples the cycles are known by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "wave/wavetable_bank.h"
#include "wave_test_util.h"

namespace kestrafon {
namespace {

using testing_wave::Harmonic;
using testing_wave::Mean;

// Expected figures of one cycle. An empty opening or ending list means that no samples are checked
// there.
struct SourceFigures {
  const char* name;
  const int16_t* cycle;
  std::vector<std::pair<int, double>> harmonics;  // harmonic, peak amplitude
  double mean;
  int16_t low, high;
  std::vector<int16_t> opening;
  std::vector<int16_t> ending;  // the last samples of the cycle
};

const SourceFigures kSources[] = {
    {"fibonac", fibonacSource,
     {{1, 23543}, {2, 11784}, {3, 7846}, {5, 4681}, {8, 2893}, {13, 1775}, {21, 1050}, {34, 570}, {55, 262}},
     -433, -32750, 32296, {1, 276, 742, 1285}, {}},
    {"vowel A", vowelASource,
     {{1, 9499}, {2, 8052}, {3, 7658}, {4, 7465}, {5, 11121}, {6, 13690}, {7, 2780}, {8, 1486}, {9, 2327},
      {10, 1470}, {11, 1000}, {12, 1425}},
     -432, -32754, 32767, {37, 15975, 31920, 32767}, {31697, 32108}},
    {"vowel I", vowelISource,
     {{1, 18308}, {2, 13489}, {3, 2408}, {15, 2779}, {16, 1868}, {22, 1424}},
     -1893, -32763, 32192, {-6, -2292, -4537, -5067}, {-4776, -4734}},
    {"harm", harmSource,
     {{1, 4297}, {2, 14659}, {3, 13878}, {4, 8580}, {5, 5817}, {6, 7838}, {7, 6611}, {8, 2256}},
     14912, -32768, 32767, {}, {}},
    {"noiz", noizSource,
     {{1, 6793}, {2, 9976}, {3, 3547}, {4, 1449}, {5, 616}, {6, 2238}},
     -447, -22450, 19824, {}, {}},
};

TEST(SourceCycles, TellingFigures) {
  for (const SourceFigures& s : kSources) {
    SCOPED_TRACE(s.name);
    for (const auto& [h, amplitude] : s.harmonics) {
      // The tolerance is relative, so an amplitude of 1000 may be off by 20 and one of 23543 by
      // about 471.
      EXPECT_NEAR(std::abs(Harmonic(s.cycle, h)), amplitude, 0.02 * amplitude) << "harmonic " << h;
    }
    EXPECT_NEAR(Mean(s.cycle), s.mean, 2.0);
    EXPECT_EQ(*std::min_element(s.cycle, s.cycle + kCycleLength), s.low);
    EXPECT_EQ(*std::max_element(s.cycle, s.cycle + kCycleLength), s.high);
    for (size_t i = 0; i < s.opening.size(); ++i) EXPECT_EQ(s.cycle[i], s.opening[i]) << "sample " << i;
    for (size_t i = 0; i < s.ending.size(); ++i) {
      // Aligns the list with the end of the cycle: two values belong to samples 2046 and 2047.
      const size_t n = kCycleLength - s.ending.size() + i;
      EXPECT_EQ(s.cycle[n], s.ending[i]) << "sample " << n;
    }
  }
}

TEST(SourceCycles, FibonacHoldsOnlyFibonacciHarmonics) {
  // 987 is the last Fibonacci number a cycle of 2048 samples can hold, since its harmonics end at
  // 1024.
  const std::vector<int> fibonacci = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987};
  for (int h = 1; h <= kCycleLength / 2; ++h) {
    if (std::find(fibonacci.begin(), fibonacci.end(), h) != fibonacci.end()) continue;
    ASSERT_LT(std::abs(Harmonic(fibonacSource, h)), 100.0) << h;
  }
  // max_element returns the first of equal maxima, so this is the earliest position of the peak.
  const int16_t* top = std::max_element(fibonacSource, fibonacSource + kCycleLength);
  EXPECT_EQ(top - fibonacSource, 204);
}

TEST(SourceCycles, VowelsOpenWithALoneNearZeroSample) {
  for (const int16_t* cycle : {vowelASource, vowelISource}) {
    EXPECT_LT(std::abs(cycle[0]), 50);
    EXPECT_GT(std::abs(cycle[kCycleLength - 1]), 4000);
    EXPECT_GT(std::abs(cycle[2]), 4000);
  }
  // This is the gap between the low harmonics, with 2408 at harmonic 3, and the upper group that
  // starts with 2779 at 15.
  for (int h = 4; h <= 14; ++h) EXPECT_LT(std::abs(Harmonic(vowelISource, h)), 750.0) << h;
}

// Clipped at both rails, with the plateaus, the swing and the step where
// they belong.
TEST(SourceCycles, HarmShape) {
  // Both ends of the span are included, hence the + 1 in the divisor.
  auto average = [](int from, int to) {
    double sum = 0.0;
    for (int n = from; n <= to; ++n) sum += harmSource[n];
    return sum / (to - from + 1);
  };
  // Averages are compared, so single samples may stray from the level. In order: near zero, a
  // shoulder, the upper, lower and upper plateaus, a lower shoulder, and near zero again at the
  // end.
  const struct {
    int from, to;
    double level, tolerance;
  } spans[] = {{0, 3, 0, 400},          {535, 540, 12900, 800},   {600, 980, 32330, 400},
               {1050, 1190, -32400, 400}, {1240, 1620, 32330, 400}, {1670, 1770, 9200, 800},
               {2044, 2047, 0, 400}};
  for (const auto& span : spans) {
    EXPECT_NEAR(average(span.from, span.to), span.level, span.tolerance) << span.from << ".." << span.to;
  }
  // Compares samples 40 apart, 0 with 40, 40 with 80 and so on up to 480 with 520, so small dips
  // in between are allowed.
  for (int n = 1; n <= 520; n += 40) EXPECT_LT(harmSource[n - 1], harmSource[n + 39]) << "rising at " << n;
}

TEST(SourceCycles, NoizIsLowPassTiltedNoise) {
  double energy = 0.0, sumOfSquares = 0.0;
  const double mean = Mean(noizSource);
  for (int n = 0; n < kCycleLength; ++n) {
    // The mean is taken out here because the harmonic sum below starts at 1; the RMS check keeps
    // it in.
    energy += (noizSource[n] - mean) * (noizSource[n] - mean);
    sumOfSquares += static_cast<double>(noizSource[n]) * noizSource[n];
  }
  EXPECT_NEAR(std::sqrt(sumOfSquares / kCycleLength), 9475.0, 50.0);
  // Parseval: the energy up to harmonic 40, the rest lies above it.
  double below = 0.0;
  // A sinusoid of peak A has mean square A * A / 2, and times 2048 samples that is its energy.
  // Harmonic 2, at about 9976, gives 49.8 million per sample, over half of the roughly 89.6
  // million in total.
  for (int h = 1; h <= 40; ++h) below += std::norm(Harmonic(noizSource, h)) / 2.0 * kCycleLength;
  // About 1.2 % of the energy may lie above harmonic 40; white noise would have most of it there.
  EXPECT_NEAR((energy - below) / energy, 0.012, 0.002);
}

}  // namespace
}  // namespace kestrafon
