/*
 * Checks that BuildWaveFamily turns one source cycle into kFamilySize tables that differ in how
 * many harmonics they keep. Each test makes a source, builds it through OwnFamily and inspects the
 * result: spectrum, level, the wrap samples after the cycle, or the reuse of storage by a second
 * build. The impulse test measures every table with Fft against kHighestKept, while the cosine
 * test probes single band edges with Harmonic, which does not depend on Fft.
 */
#include "wave/build_wave_family.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "wave/fft.h"
#include "wave_test_util.h"

namespace kestrafon {
namespace {

using testing_wave::Harmonic;

// A family built into storage of its own, freed afterwards.
struct OwnFamily {
  WaveFamily tables = {};
  explicit OwnFamily(const std::vector<float>& source) { BuildWaveFamily(tables, source.data()); }
  ~OwnFamily() {
    for (float* t : tables) {
      // A slot whose allocation failed holds the shared silentTable, which no family owns, so it
      // must not be deleted.
      if (t != silentTable) delete[] t;
    }
  }
};

// A cycle of 2048 samples has no harmonic above 1024, so tables 0 to 3 lose nothing. From table 4
// on the limit halves every three tables, rounded down: 890, 445, 222, 111, 55 at tables 4, 7, 10,
// 13, 16.
constexpr std::array<int, kFamilySize> kHighestKept = {
    1024, 1024, 1024, 1024, 890, 707, 561, 445, 353, 280, 222, 176, 140, 111, 88,
    70,   55,   44,   35,   27,  22,  17,  13,  11,  8,   6,   5,   4,   3,   2};

// An impulse holds every harmonic at the same level, so the spectrum of each
// table shows exactly which bins its band limit kept.
TEST(BuildWaveFamily, EachTableKeepsHarmonicsUpToItsLimit) {
  std::vector<float> impulse(kCycleLength, 0.0f);
  impulse[0] = 2048.0f;  // every bin 2048, every harmonic amplitude 2
  OwnFamily family(impulse);
  std::vector<float> re(kCycleLength), im(kCycleLength);
  for (int k = 0; k < kFamilySize; ++k) {
    SCOPED_TRACE(testing::Message() << "table " << k);
    Fft(kCycleLength, false, family.tables[k], nullptr, re.data(), im.data());
    int highest = 0;
    for (int h = 0; h <= kCycleLength / 2; ++h) {
      const double bin = std::hypot(re[h], im[h]);
      // Half the impulse's level sorts bins into kept and removed; the tight check in each branch
      // then fails a bin that was merely weakened.
      if (bin > 1024.0) {
        highest = h;
        EXPECT_NEAR(bin, 2048.0, 0.05) << "harmonic " << h;
      } else {
        EXPECT_NEAR(bin, 0.0, 0.05) << "harmonic " << h;
      }
    }
    EXPECT_EQ(highest, kHighestKept[k]);
    EXPECT_NEAR(re[0], 2048.0, 0.05) << "the mean survives in every table";
  }
}

TEST(BuildWaveFamily, ConstantSourceGivesConstantTables) {
  OwnFamily family(std::vector<float>(kCycleLength, -1234.0f));
  for (int k = 0; k < kFamilySize; ++k) {
    for (int n = 0; n < kTableLength; ++n) ASSERT_NEAR(family.tables[k][n], -1234.0f, 1e-3) << k << " " << n;
  }
}

TEST(BuildWaveFamily, WrapSamplesCopyTheFirstFour) {
  std::vector<float> source(kCycleLength);
  for (int n = 0; n < kCycleLength; ++n) source[n] = static_cast<float>((n * 7919) % 4001 - 2000);
  OwnFamily family(source);
  for (int k = 0; k < kFamilySize; ++k) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(family.tables[k][kCycleLength + i], family.tables[k][i]) << k;
  }
}

// Harmonic 890 is kept by table 4 and 891 is not; each survivor comes
// through at its own amplitude and phase.
TEST(BuildWaveFamily, PartialsAtABandEdge) {
  struct Case {
    int table, harmonic;
    bool kept;
  };
  const Case cases[] = {{4, 890, true}, {4, 891, false}, {29, 2, true}, {29, 3, false},
                        {3, 1024, true}, {4, 1024, false}, {17, 44, true}, {17, 45, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "table " << c.table << " harmonic " << c.harmonic);
    std::vector<float> source(kCycleLength);
    for (int n = 0; n < kCycleLength; ++n) {
      source[n] = static_cast<float>(1000.0 * std::cos(2.0 * M_PI * c.harmonic * n / kCycleLength + 0.3));
    }
    OwnFamily family(source);
    const std::complex<double> h = Harmonic(family.tables[c.table], c.harmonic);
    // At harmonic 1024 the source is 1000 cos(0.3) with alternating sign. That bin is its own
    // mirror, so Harmonic's factor 2 doubles it to about 1910.7.
    const double expected = c.harmonic == 1024 ? 1000.0 * std::cos(0.3) * 2.0 : 1000.0;  // bin 1024 is real
    EXPECT_NEAR(std::abs(h), c.kept ? expected : 0.0, 0.05);
  }
}

TEST(BuildWaveFamily, AnOwnTableIsRewrittenInPlace) {
  std::vector<float> source(kCycleLength, 5.0f);
  OwnFamily family(source);
  std::array<float*, kFamilySize> pointers;
  for (int k = 0; k < kFamilySize; ++k) pointers[k] = family.tables[k];
  // The temporary vector lives until the call returns, so the source pointer is valid for the
  // whole build.
  BuildWaveFamily(family.tables, std::vector<float>(kCycleLength, 7.0f).data());
  for (int k = 0; k < kFamilySize; ++k) {
    EXPECT_EQ(family.tables[k], pointers[k]);
    EXPECT_NEAR(family.tables[k][100], 7.0f, 1e-4);
  }
}

}  // namespace
}  // namespace kestrafon
