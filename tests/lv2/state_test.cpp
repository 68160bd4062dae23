// The plugin's own state in LV2: the tuning files and the MIDI learn
// bindings, saved and restored through the state extension (no worker
// needed), through lilv's Turtle as a host stores it, and the window's view
// of them through the event output.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lv2/lv2_test_host.h"
#include "plugin/parameters.h"
#include "plugin/tuning_cases.h"
#include "support/audio.h"

namespace kestrafon::lv2::testing {
namespace {

// The shared cases' PlayState: the state's keys restored into a new
// instance (this host gives no worker), kTuningSettings on the control
// ports, the schedule played, the keys saved again.
PlayState PlayThroughLv2State(int32_t rate) {
  return [rate](const StateBytes& state, const Schedule& schedule, int64_t total, StateBytes* saved) {
    PluginInstance plugin(rate);
    EXPECT_TRUE(plugin.Ok());
    if (!plugin.Ok()) return std::vector<float>(static_cast<size_t>(total), 0.0f);
    plugin.RestoreStateKeys(state);
    for (const auto& [parameter, value] : kTuningSettings) plugin.SetControl(parameter, value);
    std::vector<float> out = plugin.Play(schedule, total, {256});
    if (saved) *saved = plugin.SaveStateKeys();
    return out;
  };
}

StateBytes FreshState(int32_t rate) {
  PluginInstance plugin(rate);
  EXPECT_TRUE(plugin.Ok());
  return plugin.Ok() ? plugin.SaveStateKeys() : StateBytes{};
}

class Lv2StateKeys : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override { ASSERT_NE(KestrafonPlugin(), nullptr); }
  int32_t Rate() const { return GetParam(); }
};

// Tuning files in the state play their pitches and are saved with it.
TEST_P(Lv2StateKeys, TuningFilesInTheState) {
  ExpectTuningPlayed(Rate(), FreshState(Rate()), PlayThroughLv2State(Rate()));
}

// A control learns the next controller moved; the binding is in the state.
TEST_P(Lv2StateKeys, LearnedControllerMovesItsControlAndIsSaved) {
  ExpectLearnedControl(Rate(), FreshState(Rate()), PlayThroughLv2State(Rate()));
}

// A learned controller moving a control asks a host that offers the change
// request for that control's port (by its port index, which the framework
// gave as the parameter's index: mended by lv2_port_requests.patch); no
// other change is asked for.
TEST_P(Lv2StateKeys, LearnedControlAsksTheHostForItsPort) {
  PluginInstance plugin(Rate());
  ASSERT_TRUE(plugin.Ok());
  plugin.RestoreStateKeys(WithStateText(FreshState(Rate()), "learning", "cutoff"));
  Schedule s;
  s.events = {NoteOn(0, 69, 100), Controller(1000, 74, 0)};
  plugin.Play(s, Rate() / 4, {256});
  const LilvNode* symbol = lilv_new_string(World(), "cutoff");
  const LilvPort* port = lilv_plugin_get_port_by_symbol(KestrafonPlugin(), symbol);
  lilv_node_free(const_cast<LilvNode*>(symbol));
  ASSERT_NE(port, nullptr);
  const std::vector<std::pair<uint32_t, float>> expected = {{lilv_port_get_index(KestrafonPlugin(), port), 0.0f}};
  EXPECT_EQ(plugin.PortChangesAsked(), expected);
}

INSTANTIATE_TEST_SUITE_P(Rates, Lv2StateKeys, ::testing::Values(44100, 48000));

std::string Text(const StateBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string Pair(const std::string& key, const std::string& value) {
  return std::string(1, '\0') + key + '\0' + value + '\0';
}

// A session as an LV2 host stores it: lilv's state of the instance written
// as Turtle and read back into a new instance in another URID map. The
// keys are there under the plugin's URI, and the new instance plays the
// tuning and answers the learned controller.
TEST(Lv2State, TuningAndBindingsSurviveASessionWrittenAsTurtle) {
  ASSERT_NE(KestrafonPlugin(), nullptr);
  constexpr int32_t kRate = 48000;
  PluginInstance first(kRate);
  ASSERT_TRUE(first.Ok());
  first.RestoreStateKeys(WithStateText(WithStateText(FreshState(kRate), "scale", EqualScale(19)), "learning", "cutoff"));
  Schedule learn;
  learn.events = {Controller(0, 74, 127)};
  first.Play(learn, 512, {256});
  LilvState* saved = first.SaveState();
  ASSERT_NE(saved, nullptr);
  char* turtle = lilv_state_to_string(World(), first.Urids().Feature(), first.Urids().UnmapFeature(), saved,
                                      "urn:test:session", nullptr);
  lilv_state_free(saved);
  ASSERT_NE(turtle, nullptr);
  const std::string text(turtle);
  lilv_free(turtle);
  EXPECT_NE(text.find("<urn:tovrel:kestrafon-ii#midiLearn> \"74=cutoff\""), std::string::npos) << text;
  EXPECT_NE(text.find("<urn:tovrel:kestrafon-ii#scale>"), std::string::npos);

  PluginInstance again(kRate);
  ASSERT_TRUE(again.Ok());
  LilvState* loaded = lilv_state_new_from_string(World(), again.Urids().Feature(), text.c_str());
  ASSERT_NE(loaded, nullptr);
  again.RestoreState(loaded);
  lilv_state_free(loaded);
  const std::string keys = Text(again.SaveStateKeys());
  EXPECT_NE(keys.find(Pair("midiLearn", "74=cutoff")), std::string::npos);
  EXPECT_NE(keys.find(Pair("scale", EqualScale(19))), std::string::npos);

  // Note 70 one step of 19 above 440 Hz (a sine, Concert pitch off: an
  // octave down); controller 74 at 0 then closes the filter on it.
  for (const auto& [parameter, value] : kTuningSettings) again.SetControl(parameter, value);
  Schedule note, close;
  note.events = {NoteOn(0, 70, 100)};
  close.events = {Controller(0, 74, 0)};
  const std::vector<float> open = again.Play(note, kRate / 2, {256});
  const double hz = 2.0 * kestrafon::testing::MeasureFrequency(open, kRate / 10, open.size(), kRate);
  EXPECT_NEAR(1200.0 * std::log2(hz / (440.0 * std::exp2(1.0 / 19.0))), 0.0, 0.1);
  const std::vector<float> closed = again.Play(close, kRate, {256});
  EXPECT_LT(kestrafon::testing::Rms(closed, kRate / 2, closed.size()),
            kestrafon::testing::Rms(open, kRate / 4, open.size()) / 8);
}

// The window (a binary of its own) hears the keys it shows on the event
// output, from the worker's answers: all of them when it opens, again when
// it learns or forgets through the state and when a controller is learned
// on the audio thread. The tuning's texts stay with the sound. A message
// without its terminators changes nothing.
TEST(Lv2Window, HearsTheBindingsAndLearnsThroughTheState) {
  ASSERT_NE(KestrafonPlugin(), nullptr);
  constexpr int32_t kRate = 48000;
  PluginInstance plugin(kRate, /*withoutFeatures=*/false, /*withWorker=*/true);
  ASSERT_TRUE(plugin.Ok());
  const auto told = [&](const char* key) {
    const auto it = plugin.ToldWindow().find(key);
    return it == plugin.ToldWindow().end() ? std::string("(not told)") : it->second;
  };
  // Two runs: the worker answers after the first, the second sends.
  const auto play = [&](std::vector<Event> events = {}) {
    Schedule s;
    s.events = std::move(events);
    plugin.Play(s, 512, {256});
  };

  play();
  EXPECT_EQ(told("midiLearn"), "(not told)") << "nothing is sent before the window says it is there";
  plugin.SendFromWindow("__dpf_ui_data__", "");
  play();
  EXPECT_EQ(told("midiLearn"), "");
  EXPECT_EQ(told("learning"), "");
  EXPECT_EQ(told("scaleName"), "");
  EXPECT_EQ(told("scale"), "(not told)");

  plugin.SendFromWindowRaw(std::string("learning\0cutoff", 15));
  play();
  EXPECT_EQ(told("learning"), "");
  plugin.SendFromWindow("learning", "cutoff");
  play();
  EXPECT_EQ(told("learning"), "cutoff");
  play({Controller(0, 74, 64)});
  EXPECT_EQ(told("midiLearn"), "74=cutoff");
  EXPECT_EQ(told("learning"), "");

  plugin.SendFromWindow("learning", "-cutoff");
  play();
  EXPECT_EQ(told("midiLearn"), "");
}

// A key too long for the room the host gives the event output is passed
// over; the others still reach the window.
TEST(Lv2Window, AKeyTooLongForTheOutputDoesNotHoldBackTheOthers) {
  ASSERT_NE(KestrafonPlugin(), nullptr);
  PluginInstance plugin(48000, /*withoutFeatures=*/false, /*withWorker=*/true);
  ASSERT_TRUE(plugin.Ok());
  plugin.SetNotifyCapacity(256);
  plugin.RestoreStateKeys(WithStateText(WithStateText(FreshState(48000), "scaleName", std::string(1000, 'n')),
                                        "midiLearn", "74=cutoff"));
  plugin.SendFromWindow("__dpf_ui_data__", "");
  plugin.Play(Schedule{}, 1024, {256});
  EXPECT_EQ(plugin.ToldWindow().count("scaleName"), 0u);
  ASSERT_EQ(plugin.ToldWindow().count("midiLearn"), 1u);
  EXPECT_EQ(plugin.ToldWindow().at("midiLearn"), "74=cutoff");
}

}  // namespace
}  // namespace kestrafon::lv2::testing
