// The plugin's host layer on its own: how control values become the
// machine's integers and how the tempo becomes samples per tick.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plugin/machine_driver.h"

namespace kestrafon::plugin {
namespace {

struct PortCase {
  float value;
  int32_t minimum;
  int32_t maximum;
  int32_t expected;
};

TEST(PortValueToInteger, ClampsAndRoundsToNearest) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const PortCase cases[] = {
      {64.0f, 0, 128, 64},     {63.5f, 0, 128, 64},    {63.49f, 0, 128, 63},
      {0.4f, 0, 128, 0},       {-3.0f, 0, 128, 0},     {129.0f, 0, 128, 128},
      {1000.6f, 5, 1000, 1000}, {4.6f, 5, 1000, 5},    {nan, 5, 1000, 5},
      {inf, 1, 254, 254},      {-inf, 1, 254, 1},      {7.0f, 0, 7, 7},
  };
  for (const PortCase& c : cases) {
    EXPECT_EQ(PortValueToInteger(c.value, c.minimum, c.maximum), c.expected)
        << c.value << " in " << c.minimum << ".." << c.maximum;
  }
}

struct TempoCase {
  int32_t rate;
  double beatsPerMinute;
  float ticksPerBeat;
  int32_t samplesPerTick;
};

// The tempo sets samples per tick = trunc(rate × 60 / (tempo × ticks per
// beat)); tempos that are not positive numbers are ignored, the others
// clamped to 1..1000 beats per minute, and ticks per beat to 1..32.
TEST(MachineDriver, SamplesPerTickFollowTempoAndTicksPerBeat) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TempoCase cases[] = {
      {44100, 125.0, 4.0f, 5292},  {48000, 125.0, 4.0f, 5760},  {44100, 120.0, 4.0f, 5512},
      {48000, 100.0, 3.0f, 9600},  {96000, 140.0, 6.0f, 6857},  {44100, 0.0, 4.0f, 5292},
      {44100, -90.0, 4.0f, 5292},  {44100, nan, 4.0f, 5292},    {44100, 5000.0, 4.0f, 661},
      {44100, 0.5, 4.0f, 661500},  {44100, 125.0, 0.0f, 21168}, {44100, 125.0, 99.0f, 661},
      {44100, 125.0, 2.6f, 7056},
  };
  for (const TempoCase& c : cases) {
    MachineDriver driver(c.rate);
    driver.SetTempo(c.beatsPerMinute);
    driver.SetTicksPerBeat(c.ticksPerBeat);
    EXPECT_EQ(driver.SamplesPerTick(), c.samplesPerTick)
        << c.rate << " Hz, " << c.beatsPerMinute << " BPM, " << c.ticksPerBeat << " per beat";
  }
}

// Without a machine (Open never called or failed) the driver stays silent
// and safe.
TEST(MachineDriver, WithoutMachineRendersSilence) {
  MachineDriver driver(44100);
  driver.NoteOn(0, 60, 100);
  driver.SustainPedal(true);
  driver.AllNotesOff();
  float out[300];
  for (float& x : out) x = 1.0f;
  driver.Render(out, 300);
  for (float x : out) EXPECT_EQ(x, 0.0f);
}

}  // namespace
}  // namespace kestrafon::plugin
