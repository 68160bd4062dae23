// Tuning files and learned controllers in a plugin's state, as a format
// plays them: the same cases for every format's tests. The state's texts are written into a state the
// plugin saved (the framework's format: key and value pairs), as a host
// hands back what it stored.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/parameters.h"
#include "plugin/schedule.h"
#include "support/audio.h"

namespace kestrafon::plugin::testing {

using StateBytes = std::vector<uint8_t>;
// What a format sets after loading the state: a sine alone (one pitch, easy
// to measure), Concert pitch off.
inline const std::vector<std::pair<uint32_t, float>> kTuningSettings = {
    {MachineParameter(0), 0.0f}, {MachineParameter(6), 0.0f}, {kConcertPitch, 0.0f}};
// Loads `state` into a fresh instance with kTuningSettings, plays `schedule`
// for `total` samples and returns the output; `saved` gets its state after.
using PlayState = std::function<std::vector<float>(const StateBytes& state, const Schedule& schedule,
                                                    int64_t total, StateBytes* saved)>;

// PlayState for a test host's instance class (the CLAP and VST3 hosts').
template <class Instance>
PlayState PlayThroughState(int32_t rate) {
  return [rate](const StateBytes& state, const Schedule& schedule, int64_t total, StateBytes* saved) {
    Instance plugin;
    EXPECT_TRUE(plugin.Ok());
    EXPECT_TRUE(plugin.LoadState(state));
    for (const auto& [parameter, value] : kTuningSettings) plugin.SetParameter(parameter, value);
    EXPECT_TRUE(plugin.Activate(rate));
    std::vector<float> out = plugin.Play(schedule, total, {256});
    if (saved) *saved = plugin.SaveState();
    return out;
  };
}

// `state` with the text of `key` set to `value` (the saved state separates
// keys and values with zero bytes).
inline StateBytes WithStateText(const StateBytes& state, const std::string& key, const std::string& value) {
  const std::string bytes(state.begin(), state.end());
  const std::string zero(1, '\0');
  const std::string empty = zero + key + zero + zero;
  const size_t at = bytes.find(empty);
  EXPECT_NE(at, std::string::npos) << "no key " << key << " in the state";
  if (at == std::string::npos) return state;
  const std::string edited = bytes.substr(0, at) + zero + key + zero + value + zero + bytes.substr(at + empty.size());
  return StateBytes(edited.begin(), edited.end());
}

inline std::string EqualScale(int steps) {
  std::string text = "! equal.scl\n" + std::to_string(steps) + " equal steps\n" + std::to_string(steps) + "\n";
  for (int k = 1; k <= steps; ++k) text += std::to_string(1200.0 * k / steps) + "\n";
  return text;
}

// Every case is an octave down: Concert pitch off plays a tuning an octave
// lower, as it does the machine's own mapping.
inline void ExpectTuningPlayed(int32_t rate, const StateBytes& fresh, const PlayState& play) {
  const auto cents = [](double f, double g) { return 1200.0 * std::log2(f / g); };
  const auto measure = [&](const StateBytes& state, int note, StateBytes* saved = nullptr) {
    Schedule s;
    s.events = {NoteOn(0, note, 100)};
    const std::vector<float> out = play(state, s, rate / 2, saved);
    return 2.0 * kestrafon::testing::MeasureFrequency(out, rate / 10, out.size(), rate);
  };

  // 19 equal steps, no map: note 70 one step above 440 Hz (456.35 Hz,
  // within 0.5 cent of 456.25), note 88 at 880 Hz.
  const StateBytes nineteen = WithStateText(fresh, "scale", EqualScale(19));
  StateBytes saved;
  EXPECT_NEAR(cents(measure(nineteen, 70, &saved), 440.0 * std::exp2(1.0 / 19.0)), 0.0, 0.1);
  EXPECT_LT(std::fabs(cents(measure(nineteen, 70), 456.25)), 0.5);
  EXPECT_NEAR(cents(measure(nineteen, 88), 880.0), 0.0, 0.1);
  // Saved and loaded into a new instance, the tuning plays again.
  EXPECT_NEAR(cents(measure(saved, 70), 440.0 * std::exp2(1.0 / 19.0)), 0.0, 0.1);

  // A just major scale on the white keys, A at 440 Hz: each key its ratio
  // over C (264 Hz); a black key plays nothing.
  const std::string just = "! just.scl\nJust major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
  const std::string white = "! white.kbm\n12\n0\n127\n60\n69\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";
  const StateBytes justState = WithStateText(WithStateText(fresh, "scale", just), "keyboardMap", white);
  struct Key {
    int note;
    double ratio;
  };
  for (const Key k : {Key{60, 1.0}, Key{64, 5.0 / 4}, Key{67, 3.0 / 2}, Key{71, 15.0 / 8}, Key{74, 9.0 / 4}}) {
    EXPECT_NEAR(cents(measure(justState, k.note), 264.0 * k.ratio), 0.0, 0.5) << "note " << k.note;
  }
  Schedule black;
  black.events = {NoteOn(0, 61, 100)};
  EXPECT_EQ(kestrafon::testing::Peak(play(justState, black, rate / 4, nullptr), 0, rate / 4), 0.0);

  // A scale that does not read leaves the machine's own mapping.
  const StateBytes broken = WithStateText(fresh, "scale", "name\n2\n3/0\n2/1\n");
  EXPECT_NEAR(cents(measure(broken, 70), 440.0 * std::exp2(1.0 / 12.0)), 0.0, 0.1);
}

// Learning: with "learning" set to the cutoff, the next controller moved
// (74) binds to it and moves it over its whole range (0 closes the filter on
// the sine, 127 opens it: the note's level follows); the binding is saved,
// and a new instance loaded with the state answers controller 74 alone.
inline void ExpectLearnedControl(int32_t rate, const StateBytes& fresh, const PlayState& play) {
  const auto level = [&](const StateBytes& state, const std::vector<Event>& controllers, StateBytes* saved) {
    Schedule s;
    s.events = {NoteOn(0, 69, 100)};
    s.events.insert(s.events.end(), controllers.begin(), controllers.end());
    const std::vector<float> out = play(state, s, rate, saved);
    return kestrafon::testing::Rms(out, rate / 2, out.size());
  };
  const double open = level(fresh, {}, nullptr);
  StateBytes saved;
  const double learned = level(WithStateText(fresh, "learning", "cutoff"), {Controller(100, 74, 0)}, &saved);
  EXPECT_LT(learned, open / 8) << "controller 74 at 0 closes the filter";
  const std::string bytes(saved.begin(), saved.end());
  EXPECT_NE(bytes.find(std::string("midiLearn") + '\0' + "74=cutoff" + '\0'), std::string::npos);
  EXPECT_NE(bytes.find(std::string("learning") + '\0' + '\0'), std::string::npos) << "learning ends with the binding";
  // (The saved cutoff is where the controller left it in a format whose
  // host is told, the host's own in CLAP: each case moves it first.)
  EXPECT_LT(level(saved, {Controller(100, 74, 127), Controller(200, 74, 0)}, nullptr), open / 8);
  EXPECT_NEAR(level(saved, {Controller(100, 74, 0), Controller(200, 74, 127)}, nullptr), open, open * 0.01);
  EXPECT_NEAR(level(saved, {Controller(100, 74, 127), Controller(200, 71, 0)}, nullptr), open, open * 0.01)
      << "another controller";
}

}  // namespace kestrafon::plugin::testing
