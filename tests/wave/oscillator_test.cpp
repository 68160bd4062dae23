/*
 * Tests the interpolated table read and the oscillators built on it. A phase is 32 bits for one
 * cycle: the top 11 bits choose one of 2048 samples and the low 21 bits are the fraction towards
 * the next. FourPointRead is checked first against table entries, then serves as the reference for
 * WaveOscillator, PwmOscillator and the paired reads. Tests that use testBank build it themselves,
 * so each one can run alone.
 */
#include "wave/oscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "wave/wavetable_bank.h"

namespace kestrafon {
namespace {

WavetableBank testBank;  // built from the process's tables

// A table whose entries are all distinct and easy to tell apart.
std::vector<float> DistinctTable() {
  std::vector<float> t(kTableLength);
  // Every value is a multiple of 0.25 and small enough for a float to hold exactly, so the tests
  // can compare entries and their sums with EXPECT_EQ.
  for (int i = 0; i < kTableLength; ++i) t[i] = static_cast<float>((i * 37) % 1001) - 500.0f + 0.25f * i;
  return t;
}

TEST(FourPointRead, ReadsOneSampleAheadOfThePhase) {
  const std::vector<float> t = DistinctTable();
  EXPECT_EQ(FourPointRead(0, t.data()), t[1]);
  EXPECT_EQ(FourPointRead(5u << 21, t.data()), t[6]);
  // With fraction 0 the read at index i returns entry i + 1, so the last index already needs the
  // first sample after the cycle.
  EXPECT_EQ(FourPointRead(2047u << 21, t.data()), t[2048]);
}

TEST(FourPointRead, HalfwayIsTheCatmullRomMidpoint) {
  const std::vector<float> t = DistinctTable();
  // These are the Catmull-Rom weights at one half, -1/16, 9/16, 9/16 and -1/16, over the four
  // entries starting at the index.
  const double midpoint = (-t[0] + 9.0 * t[1] + 9.0 * t[2] - t[3]) / 16.0;
  // f is a hair below one half, so the read sits a hair before the midpoint.
  EXPECT_NEAR(FourPointRead(1u << 20, t.data()), midpoint, 1e-3 * std::fabs(t[2] - t[1]) + 1e-3);
}

TEST(FourPointRead, LastPhaseReachesTheWrapSamples) {
  BuildWavetableBank(testBank, 44100);
  const float* table = testBank.sawFamily[10];
  // Index 2047, f = 0.9999992: almost exactly table[2049], which is table[1].
  EXPECT_NEAR(FourPointRead(UINT32_MAX, table), table[1], 0.05);
  EXPECT_EQ(table[2049], table[1]);
}

TEST(WaveOscillator, PhaseAdvancesModulo2To32AndOffsetIsIgnored) {
  const std::vector<float> t = DistinctTable();
  WaveOscillator osc;
  osc.phase = UINT32_MAX - 255;  // 2^32 - 256
  const float first = osc.Read(512, 0, t.data());
  EXPECT_EQ(osc.phase, 256u);
  // The read uses the phase from before the step. The step then takes 2^32 - 256 + 512 past the
  // end of the range, to 256.
  EXPECT_EQ(first, FourPointRead(UINT32_MAX - 255, t.data()));
  for (int32_t offset : {INT32_MIN, -12345, 1 << 30, INT32_MAX}) {
    WaveOscillator other;
    other.phase = 123456789;
    EXPECT_EQ(other.Read(1000, offset, t.data()), FourPointRead(123456789, t.data())) << offset;
    EXPECT_EQ(other.phase, 123456789u + 1000u);
  }
}

TEST(PwmOscillator, ZeroOffsetIsTwiceOneRead) {
  BuildWavetableBank(testBank, 44100);
  const float* table = testBank.vowelAFamily[12];
  WaveOscillator single;
  PwmOscillator pwm;
  constexpr uint32_t kStep = 87654321;
  // 200 steps cover about four cycles, so the wrap of the phase is included. Doubling a float is
  // exact, which allows equality.
  for (int n = 0; n < 200; ++n) {
    const float a = single.Read(kStep, 0, table);
    ASSERT_EQ(pwm.Read(kStep, 0, table), 2.0f * a) << n;
  }
  EXPECT_EQ(pwm.phase, single.phase);
}

// Half a cycle apart, the two reads of a pure fundamental cancel.
TEST(PwmOscillator, HalfCycleOffsetSilencesAFundamental) {
  BuildWavetableBank(testBank, 44100);
  // Table 29 keeps harmonics 1 and 2, and the square wave has no second harmonic and no mean.
  // Either of those would add up instead of cancelling at half a cycle.
  const float* table = testBank.pulseFamily[29];
  PwmOscillator pwm;
  // INT32_MIN added to an unsigned phase is 2^31, exactly half a cycle.
  for (int n = 0; n < 3000; ++n) ASSERT_NEAR(pwm.Read(2923517, INT32_MIN, table), 0.0, 0.05) << n;
}

TEST(PwmOscillator, SecondReadUsesThePhasePlusTheOffset) {
  const std::vector<float> t = DistinctTable();
  PwmOscillator pwm;
  pwm.phase = 100u << 21;
  const float sum = pwm.Read(7, -(50 << 21), t.data());
  // The second index is 100 - 50 = 50, and each read returns the entry after its index. The stored
  // phase moves by the step alone, without the offset.
  EXPECT_EQ(sum, t[101] + t[51]);
  EXPECT_EQ(pwm.phase, (100u << 21) + 7u);
  pwm.phase = 10u << 21;  // the offset wraps below zero
  // 10 - 20 wraps to index 2038, so the second read returns entry 2039.
  EXPECT_EQ(pwm.Read(0, -(20 << 21), t.data()), t[11] + t[2039]);
}

// The paired read gives, lane by lane, the bits of two single reads.
TEST(FourPointRead, PairedReadMatchesTwoSingleReads) {
  BuildWavetableBank(testBank, 44100);
  const float* tables[] = {testBank.sineTable, testBank.harmFamily[0], testBank.noizFamily[7]};
  uint32_t phaseA = 0x9E3779B9u, phaseB = 0x7F4A7C15u;
  for (int n = 0; n < 5000; ++n) {
    // The two indices run through all nine pairs of tables every nine rounds, including the same
    // table in both lanes.
    const float* ta = tables[n % 3];
    const float* tb = tables[(n / 3) % 3];
    float a, b;
    FourPointRead2(phaseA, ta, phaseB, tb, a, b);
    ASSERT_EQ(a, FourPointRead(phaseA, ta)) << phaseA;
    ASSERT_EQ(b, FourPointRead(phaseB, tb)) << phaseB;
    phaseA = phaseA * 1664525u + 1013904223u;
    phaseB = phaseB * 22695477u + 1u;
  }
  // Covers fraction zero, one half and the last fraction before index 1, while the complement puts
  // the other lane near the opposite end of the cycle.
  for (uint32_t edge : {0u, 1u << 20, 0x1FFFFFu, UINT32_MAX}) {
    float a, b;
    FourPointRead2(edge, tables[1], ~edge, tables[2], a, b);
    EXPECT_EQ(a, FourPointRead(edge, tables[1]));
    EXPECT_EQ(b, FourPointRead(~edge, tables[2]));
  }
}

TEST(WaveOscillator, TwoSamplesInARowMatchTwoReads) {
  BuildWavetableBank(testBank, 44100);
  const float* table = testBank.vowelIFamily[20];
  WaveOscillator paired, single;
  // Starting just below 2^32 makes the very first step wrap.
  paired.phase = single.phase = UINT32_MAX - 1000;
  for (int n = 0; n < 500; ++n) {
    float first, second;
    paired.Read2(123456789u, table, first, second);
    // Each single read advances the phase, so the first output must be compared before the second.
    ASSERT_EQ(first, single.Read(123456789u, 0, table)) << n;
    ASSERT_EQ(second, single.Read(123456789u, 0, table)) << n;
    ASSERT_EQ(paired.phase, single.phase);
  }
}

}  // namespace
}  // namespace kestrafon
