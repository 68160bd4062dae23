// The pitch wheel, its range, the modulation wheel and a key's pressure as
// a format plays them, measured in its sound: the same cases for every
// format's tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "plugin/parameters.h"
#include "plugin/schedule.h"
#include "support/audio.h"

namespace kestrafon::plugin::testing {

// Plays `schedule` for `total` samples through a format with the given
// parameters set before it starts; returns the output.
using Settings = std::vector<std::pair<uint32_t, float>>;
using PlayThrough = std::function<std::vector<float>(const Schedule&, const Settings&, int64_t total)>;

// A chord of two sines (392 and 587 Hz) with the upper key pressed, its
// pressure to vibrato: the pressed note swings 50 cents, the other holds
// its pitch. The voices sum, so each note is the chord less the other
// struck alone first (on the same voice).
inline void ExpectKeyPressurePlayed(int32_t rate, const PlayThrough& play) {
  constexpr int kLower = 79, kUpper = 86;
  const Settings settings = {{MachineParameter(0), 0.0f},
                             {MachineParameter(6), 0.0f},
                             {kConcertPitch, 0.0f},
                             {kPressureDestination, static_cast<float>(kToVibrato)}};
  const auto chord = [&](int first, int second, bool pressed) {
    Schedule s;
    s.events = {NoteOn(0, first, 100)};
    if (second >= 0) s.events.push_back(NoteOn(0, second, 100));
    if (pressed) s.events.push_back(KeyPressure(rate / 10, kUpper, 127));
    return play(s, settings, 2 * rate);
  };
  const auto depth = [rate](std::vector<float> x, const std::vector<float>& less) {
    for (size_t i = 0; i < x.size(); ++i) x[i] -= less[i];
    return kestrafon::testing::VibratoDepthCents(kestrafon::testing::PeriodFrequencies(x, rate / 2, rate));
  };
  EXPECT_NEAR(depth(chord(kLower, kUpper, true), chord(kLower, -1, false)), 50.0, 1.5) << "the pressed note";
  EXPECT_LT(depth(chord(kUpper, kLower, true), chord(kUpper, -1, true)), 1.0) << "the other note";
}

// MIDI note 81 on a sine (Concert pitch off: 440 Hz), the wheel moved half
// a second in; the pitch measured over the last 0.4 s. Then a key's
// pressure.
inline void ExpectWheelsPlayed(int32_t rate, const PlayThrough& play) {
  const Settings sine = {{MachineParameter(0), 0.0f}, {MachineParameter(6), 0.0f}, {kConcertPitch, 0.0f}};
  struct Case {
    int bend;
    float range;
    double cents;
  };
  for (const Case& c : {Case{8191, 2.0f, 200.0}, Case{-8192, 2.0f, -200.0}, Case{8191, 12.0f, 1200.0},
                        Case{-4096, 24.0f, -1200.0}}) {
    Schedule s;
    s.events = {NoteOn(0, 81, 100), PitchBend(rate / 2, c.bend)};
    Settings settings = sine;
    settings.push_back({kBendRange, c.range});
    const std::vector<float> out = play(s, settings, rate);
    const double f = kestrafon::testing::MeasureFrequency(out, rate * 6 / 10, out.size(), rate);
    EXPECT_NEAR(1200.0 * std::log2(f / 440.0), c.cents, 0.5) << "bend " << c.bend << ", range " << c.range;
  }
  Schedule wheel;
  wheel.events = {NoteOn(0, 81, 100), Controller(0, 1, 127)};
  const std::vector<float> out = play(wheel, sine, 2 * rate);
  EXPECT_NEAR(kestrafon::testing::VibratoDepthCents(kestrafon::testing::PeriodFrequencies(out, rate / 2, rate)),
              50.0, 1.5);
  ExpectKeyPressurePlayed(rate, play);
}

}  // namespace kestrafon::plugin::testing
