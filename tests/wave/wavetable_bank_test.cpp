#include "wave/wavetable_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "wave/build_wave_family.h"
#include "wave_test_util.h"

namespace kestrafon {
namespace {

WavetableBank testBank;  // built from the process's tables

using testing_wave::Harmonic;
using testing_wave::LargestMagnitude;
using testing_wave::Mean;

class BuiltBank : public testing::Test {
 protected:
  static void SetUpTestSuite() { BuildWavetableBank(testBank, 44100); }
};

struct FamilyEntry {
  const char* name;
  int waveform;
  const WaveFamily& family;
};

const FamilyEntry kFamilies[] = {
    {"saw", Saw, testBank.sawFamily},         {"pulse", Pulse, testBank.pulseFamily},
    {"fibonac", Fibonac, testBank.fibonacFamily}, {"vowel A", VowelA, testBank.vowelAFamily},
    {"vowel I", VowelI, testBank.vowelIFamily},   {"harm", Harm, testBank.harmFamily},
    {"noiz", Noiz, testBank.noizFamily},
};

TEST_F(BuiltBank, SineTableFollowsItsFormulaIntoTheWrapSamples) {
  const float* sine = testBank.sineTable;
  const struct {
    int index;
    double value;
  } cases[] = {{0, 0.0},      {1, 100.2},   {2, 200.4}, {3, 300.6},
               {2047, -204.3}, {2048, -104.1}, {2049, -3.9}, {2050, 96.3}, {2051, 196.5}};
  for (const auto& c : cases) EXPECT_NEAR(sine[c.index], c.value, 0.05) << c.index;
  EXPECT_EQ(sine[0], 0.0f);
  EXPECT_NEAR(LargestMagnitude(sine), 32678.0, 0.05);
}

// Every song depends on the tables' exact bits: their FNV-1a hash, table by
// table in the bank's order (the sine, then each family), is pinned. A
// change to how the tables are built must leave it where it is.
TEST_F(BuiltBank, TheTablesBitsStayAsTheyAre) {
  uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](const float* table) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(table);
    for (size_t i = 0; i < sizeof(float) * kTableLength; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  };
  add(testBank.sineTable);
  for (const FamilyEntry& f : kFamilies) {
    for (int k = 0; k < kFamilySize; ++k) add(f.family[k]);
  }
  EXPECT_EQ(hash, 17284040923893209245ull);
}

TEST_F(BuiltBank, EveryTableIsFiniteAndWrapsOntoItsStart) {
  for (const FamilyEntry& f : kFamilies) {
    for (int k = 0; k < kFamilySize; ++k) {
      const float* table = f.family[k];
      ASSERT_NE(table, nullptr);
      ASSERT_NE(table, silentTable);
      for (int n = 0; n < kTableLength; ++n) ASSERT_TRUE(std::isfinite(table[n])) << f.name << " " << k << " " << n;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(table[kCycleLength + i], table[i]) << f.name << " table " << k;
    }
  }
}

// Tables 0..3 keep every harmonic, so they give their source back.
TEST_F(BuiltBank, LowTablesOfSawAndPulseAreTheirSources) {
  for (int k = 0; k < 4; ++k) {
    for (int n = 0; n < kCycleLength; ++n) {
      const double ramp = 16.0 * n - 16384.0;
      const double square = n < 1024 ? -16384.0 : 16384.0;
      ASSERT_NEAR(testBank.sawFamily[k][n], ramp, 0.02) << k << " " << n;
      ASSERT_NEAR(testBank.pulseFamily[k][n], square, 0.02) << k << " " << n;
    }
  }
}

// Table 29 keeps harmonics 1 and 2 only: the square becomes one sine cycle
// of about 4/pi x 16384, centred half a sample before sample 0 where the
// sampled square changes sign; the ramp keeps its first two harmonics and
// its mean of -8.
TEST_F(BuiltBank, TopTablesOfSawAndPulse) {
  const float* pulse = testBank.pulseFamily[29];
  const double squareFundamental = 4.0 * 16384.0 / (kCycleLength * std::sin(M_PI / kCycleLength));
  EXPECT_NEAR(squareFundamental, 20861.0, 0.5);
  for (int n = 0; n < kCycleLength; ++n) {
    ASSERT_NEAR(pulse[n], -squareFundamental * std::sin(2.0 * M_PI * (n + 0.5) / kCycleLength), 0.05) << n;
  }
  const float* saw = testBank.sawFamily[29];
  EXPECT_NEAR(Mean(saw), -8.0, 0.01);
  EXPECT_NEAR(std::abs(Harmonic(saw, 1)), 32768.0 / M_PI, 1.0);
  EXPECT_NEAR(std::abs(Harmonic(saw, 2)), 32768.0 / (2.0 * M_PI), 1.0);
  EXPECT_NEAR(std::abs(Harmonic(saw, 3)), 0.0, 0.01);
}

// Largest magnitude over the 30 tables of a family. The saw and pulse
// levels follow from arithmetic alone and hold to a unit. The five designed
// cycles carry ringing of their own design: their peaks depend on phases the
// design chose, and the designs come within 1 % of the listed levels.
TEST_F(BuiltBank, FamilyOutputLevels) {
  const double levels[] = {19914.0, 20861.0, 34408.0, 36505.0, 33044.0, 43709.0, 22512.0};
  for (size_t f = 0; f < std::size(kFamilies); ++f) {
    double largest = 0.0;
    for (const float* table : kFamilies[f].family) largest = std::fmax(largest, LargestMagnitude(table));
    const double tolerance = f < 2 ? 1.0 : 0.01 * levels[f];
    EXPECT_NEAR(largest, levels[f], tolerance) << kFamilies[f].name;
  }
}

TEST_F(BuiltBank, HarmCarriesItsMeanIntoEveryTable) {
  for (int k = 0; k < kFamilySize; ++k) EXPECT_NEAR(Mean(testBank.harmFamily[k]), 14912.0, 1.0) << k;
}

TEST_F(BuiltBank, TableForPicksTheBandOfThePitch) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float pitch;
    int table;
  } cases[] = {{-80.0f, 0},  {-70.0f, 0},  {-66.01f, 0}, {-66.0f, 1}, {0.0f, 17},   {45.99f, 28},
               {46.0f, 29},  {49.9f, 29},  {75.0f, 29},  {1e30f, 29}, {inf, 29},    {-inf, 0},
               {-1e30f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const FamilyEntry& f : kFamilies) {
    for (const auto& c : cases) {
      EXPECT_EQ(TableFor(testBank, f.waveform, c.pitch), f.family[c.table]) << f.name << " pitch " << c.pitch;
    }
  }
  for (float pitch : {-1e30f, -80.0f, 0.0f, 49.9f, inf, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(TableFor(testBank, Sine, pitch), testBank.sineTable) << pitch;
  }
}

// Noise and anything outside the waveform numbers has no table: silence.
TEST_F(BuiltBank, TableForWithoutATableGivesSilence) {
  for (int waveform : {static_cast<int>(Noise), 9, 255, -1}) EXPECT_EQ(TableFor(testBank, waveform, 0.0f), silentTable);
}

TEST_F(BuiltBank, LaterBuildStoresTheRateOnly) {
  struct Snapshot {
    std::vector<const float*> pointers;
    std::vector<float> values;
  };
  auto take = [] {
    Snapshot s;
    auto add = [&s](const float* table) {
      s.pointers.push_back(table);
      s.values.insert(s.values.end(), table, table + kTableLength);
    };
    add(testBank.sineTable);
    for (const FamilyEntry& f : kFamilies) {
      for (const float* table : f.family) add(table);
    }
    return s;
  };
  const Snapshot before = take();
  BuildWavetableBank(testBank, 48000);
  EXPECT_EQ(testBank.Rate(), 48000);
  BuildWavetableBank(testBank, -5);  // stored as it is
  EXPECT_EQ(testBank.Rate(), -5);
  BuildWavetableBank(testBank, 44100);
  EXPECT_EQ(testBank.Rate(), 44100);
  EXPECT_TRUE(testBank.built);
  const Snapshot after = take();
  EXPECT_EQ(after.pointers, before.pointers);
  EXPECT_EQ(after.values, before.values);
}

// --- a bank of its own, for the states the process-wide bank passes only once

struct LocalBank {
  WavetableBank bank = {};
  ~LocalBank() {
    auto release = [](float* t) {
      if (t != silentTable) delete[] t;
    };
    release(bank.sineTable);
    for (WaveFamily* f : {&bank.sawFamily, &bank.pulseFamily, &bank.fibonacFamily, &bank.vowelAFamily,
                          &bank.vowelIFamily, &bank.harmFamily, &bank.noizFamily}) {
      for (float* t : *f) release(t);
    }
  }
};

TEST(UnbuiltBank, TableForGivesReadableSilence) {
  LocalBank local;
  for (int waveform = Sine; waveform <= Noiz; ++waveform) {
    const float* table = TableFor(local.bank, waveform, 0.0f);
    ASSERT_EQ(table, silentTable);
  }
  for (int n = 0; n < kTableLength; ++n) ASSERT_EQ(silentTable[n], 0.0f);
}

int allocationsLeft = 0;

float* FailingAllocator() {
  if (allocationsLeft-- <= 0) return nullptr;
  return AllocateTable();
}

// A table that cannot be allocated leaves silence in its slot and the build
// reports it; the next build fills the gap and keeps the tables it has.
TEST(UnbuiltBank, FailedAllocationLeavesSilenceAndIsRetried) {
  LocalBank local;
  allocationsLeft = 1 + 30 + 5;  // sine, pulse family, first five saw tables
  EXPECT_FALSE(BuildAllTables(local.bank, FailingAllocator));
  EXPECT_NE(local.bank.sineTable, silentTable);
  EXPECT_NE(local.bank.sawFamily[4], silentTable);
  EXPECT_EQ(local.bank.sawFamily[5], silentTable);
  EXPECT_EQ(local.bank.noizFamily[29], silentTable);
  EXPECT_EQ(TableFor(local.bank, Saw, -48.0f), silentTable);  // band 5
  EXPECT_EQ(TableFor(local.bank, Noiz, 80.0f), silentTable);

  const float* keptPulse = local.bank.pulseFamily[29];
  EXPECT_TRUE(BuildAllTables(local.bank));
  BuildWavetableBank(testBank, 44100);  // the process-wide bank, to compare with
  EXPECT_EQ(local.bank.pulseFamily[29], keptPulse);
  EXPECT_NE(local.bank.sawFamily[5], silentTable);
  for (int k = 0; k < kFamilySize; ++k) {
    for (int n = 0; n < kTableLength; n += 97) {
      ASSERT_EQ(local.bank.sawFamily[k][n], testBank.sawFamily[k][n]) << k << " " << n;
      ASSERT_EQ(local.bank.noizFamily[k][n], testBank.noizFamily[k][n]) << k << " " << n;
    }
  }
}

}  // namespace
}  // namespace kestrafon
