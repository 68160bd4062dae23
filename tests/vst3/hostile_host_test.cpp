// The VST3 plugin against a host that stretches the format's rules: every
// time signature, blocks longer than announced or a maximum of none, queues
// of ids the plugin never listed among its own, values that are no number,
// states through streams that move few bytes a call; the class id's string
// the same on every system, the program shown after a state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plugin/presets.h"
#include "plugin/volume.h"
#include "vst3/vst3_test_host.h"

namespace kestrafon::vst3::testing {
namespace {

constexpr uint32_t kCutoff = MachineParameter(12);
constexpr uint32_t kWave1 = MachineParameter(0);
constexpr double kRate = 48000.0;
constexpr int32_t kMaxBlock = 512;

auto& Ctrl(const Vst3Instance& p) { return *reinterpret_cast<v3_edit_controller_cpp*>(*p.Controller()); }

double Plain(const Vst3Instance& p, uint32_t parameter) {
  return p.PlainOf(parameter, Ctrl(p).ctrl.get_parameter_normalised(p.Controller(), p.IdOf(parameter)));
}

bool Finite(const Vst3Instance::Processed& p, size_t frames) {
  for (const auto& channel : p.channels) {
    for (size_t i = 0; i < frames; ++i) {
      if (!std::isfinite(channel[i]) || std::fabs(channel[i]) > 16.0f) return false;
    }
  }
  return true;
}

v3_event NoteOn(int16_t key, float velocity) {
  v3_event e{};
  e.type = V3_EVENT_NOTE_ON;
  e.note_on = {0, key, 0.0f, velocity, 0, -1};
  return e;
}

v3_process_context Context(int32_t num, int32_t den, double quarters) {
  v3_process_context c{};
  c.state = V3_PROCESS_CTX_PLAYING | V3_PROCESS_CTX_TEMPO_VALID | V3_PROCESS_CTX_PROJECT_TIME_VALID |
            V3_PROCESS_CTX_TIME_SIG_VALID;
  c.sample_rate = kRate;
  c.bpm = 120.0;
  c.time_sig_numerator = num;
  c.time_sig_denom = den;
  c.project_time_quarters = quarters;
  return c;
}

TEST(Vst3HostileTransport, EveryTimeSignaturePlays) {
  Vst3Instance plugin;
  ASSERT_TRUE(plugin.Ok() && plugin.Activate(kRate, kMaxBlock));
  plugin.Process(64, {}, {NoteOn(60, 0.8f)}, nullptr, 64);
  std::vector<std::pair<int32_t, int32_t>> signatures = {{0, 4}, {4, 0}, {0, 0}, {-3, 4}, {3, -4}};
  for (int32_t num = 1; num <= 32; ++num) {
    for (int32_t den = 1; den <= 32; ++den) signatures.push_back({num, den});
  }
  double quarters = 0.0;
  for (const auto& [num, den] : signatures) {
    const v3_process_context context = Context(num, den, quarters += 0.37);
    const Vst3Instance::Processed p = plugin.Process(64, {}, {}, &context, 64);
    ASSERT_EQ(p.result, V3_OK) << num << "/" << den;
    ASSERT_TRUE(Finite(p, 64)) << num << "/" << den;
  }
  for (double q : {-1.5, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
    const v3_process_context context = Context(3, 16, q);
    EXPECT_TRUE(Finite(plugin.Process(64, {}, {}, &context, 64), 64)) << q;
  }
}

// More frames than setup_processing announced are refused without a write
// past the plugin's buffers (the outputs are silent); a maximum of none or
// less is refused at setup.
TEST(Vst3HostileBlocks, BlocksPastTheAnnouncedMaximumAreRefused) {
  Vst3Instance plugin;
  ASSERT_TRUE(plugin.Ok() && plugin.Activate(kRate, kMaxBlock));
  plugin.Process(64, {}, {NoteOn(60, 1.0f)}, nullptr, 64);
  for (int32_t frames : {kMaxBlock + 1, 4 * kMaxBlock, 16384}) {
    const Vst3Instance::Processed p = plugin.Process(frames, {}, {}, nullptr, static_cast<size_t>(frames));
    EXPECT_NE(p.result, V3_OK) << frames;
    for (float x : p.channels[0]) ASSERT_EQ(x, 0.0f) << frames;
  }
  EXPECT_EQ(plugin.Process(kMaxBlock, {}, {}, nullptr, kMaxBlock).result, V3_OK);

  Vst3Instance other;
  ASSERT_TRUE(other.Ok());
  for (int32_t maximum : {0, -1, -16384}) EXPECT_NE(other.Setup(kRate, maximum), V3_OK) << maximum;
  for (double rate : {0.0, -1.0, 7999.0, 768001.0, 1e300, std::nan("")}) {
    EXPECT_NE(other.Setup(rate, kMaxBlock), V3_OK) << rate;
  }
  EXPECT_EQ(other.Setup(8000.0, kMaxBlock), V3_OK);
}

// A queue of an id the plugin does not have (kNoParamId among them) is passed
// over and the block's other queues are still read; values that are no
// number change nothing.
TEST(Vst3HostileParameters, EveryQueueOfABlockIsRead) {
  Vst3Instance plugin;
  ASSERT_TRUE(plugin.Ok() && plugin.Activate(kRate, kMaxBlock));
  const v3_param_id noParamId = 0xffffffff;
  plugin.Process(64,
                 {{noParamId, 0, 0.5},
                  {plugin.IdOf(kParameterCount), 0, 0.5},
                  {plugin.IdOf(kVolume), 0, std::nan("")},
                  {plugin.IdOf(kCutoff), 0, plugin.NormalizedOf(kCutoff, 60.0)},
                  {plugin.IdOf(kWave1), 0, plugin.NormalizedOf(kWave1, 5.0)}},
                 {}, nullptr, 64);
  // The processor's values reach the controller in a saved state.
  Vst3Instance copy;
  ASSERT_TRUE(copy.LoadState(plugin.SaveState()));
  EXPECT_EQ(Plain(copy, kCutoff), 60.0);
  EXPECT_EQ(Plain(copy, kWave1), 5.0);
  EXPECT_EQ(Plain(copy, kVolume), kVolumeDefaultDb);  // not the NaN
}

TEST(Vst3HostileState, SurvivesStreamsMovingAnyNumberOfBytesACall) {
  Vst3Instance first;
  ASSERT_TRUE(first.Ok() && first.Activate(kRate, kMaxBlock));
  first.SetParameter(kCutoff, 70.0);
  first.SetParameter(kWave1, 5.0);
  first.SetParameter(kTicksPerBeat, 6.0);
  first.SetParameter(kVolume, -9.5);
  first.Play(Schedule{}, 64, {64});
  const std::vector<uint8_t> whole = first.SaveState();
  ASSERT_FALSE(whole.empty());
  for (int32_t chunk : {1, 2, 3, 7, 23, 37, 64, 100, 256}) {
    SCOPED_TRACE("bytes per call " + std::to_string(chunk));
    EXPECT_EQ(first.SaveState(chunk), whole);
    Vst3Instance second;
    ASSERT_TRUE(second.LoadState(whole, chunk));
    for (uint32_t p : {kCutoff, kWave1, kTicksPerBeat, kVolume}) EXPECT_EQ(Plain(second, p), Plain(first, p)) << p;
  }
}

// A state cut short or holding anything the plugin cannot read is refused
// and changes nothing: not the values before the fault, nor the program.
TEST(Vst3HostileState, CutOrGarbageStatesAreRefusedAndChangeNothing) {
  const auto count = static_cast<int32_t>(Presets().size());
  Vst3Instance source;
  ASSERT_TRUE(source.Ok());
  source.SelectProgram(3, count);
  ASSERT_TRUE(source.Activate(kRate, kMaxBlock));
  source.SetParameter(kCutoff, 70.0);
  source.SetParameter(kWave1, 5.0);
  source.SetParameter(kVolume, -9.5);
  source.Play(Schedule{}, 64, {64});
  const std::vector<uint8_t> good = source.SaveState();
  ASSERT_GT(good.size(), 100u);
  const size_t terminator = std::find(good.begin(), good.end(), uint8_t{0xfe}) - good.begin();
  ASSERT_LT(terminator, good.size());
  const auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  const auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> refused = {
      {"empty", {}},
      {"one byte", cut(1)},
      {"after the program", cut(("__dpf_program__\0003\0"s).size())},
      {"in half", cut(terminator / 2)},
      {"before the terminator", cut(terminator)},
      {"the terminator alone", {0xfe}},
      {"garbage", text("not a state at all\xfe")},
      {"a value that is no number", text("__dpf_parameters_begin__\0cutoff\00060\0wave1\0five\0__dpf_parameters_end__\0\xfe"s)},
      {"a value that is not finite", text("__dpf_parameters_begin__\0cutoff\00060\0volume\0inf\0__dpf_parameters_end__\0\xfe"s)},
      {"no end of the parameters", text("__dpf_parameters_begin__\0cutoff\00060\0\xfe"s)},
      {"a key without a value", text("__dpf_parameters_begin__\0cutoff\00060\0wave1\0__dpf_parameters_end__\0\xfe"s)},
      {"bytes after the parameters", text("__dpf_parameters_begin__\0cutoff\00060\0__dpf_parameters_end__\0junk\0\xfe"s)},
      {"a program past the list", text("__dpf_program__\0"s + std::to_string(count) + "\0\xfe"s)},
      {"a string not ended", text("__dpf_parameters_begin__\0cutoff\00060\0__dpf_parameters_end__\xfe"s)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    for (int32_t chunk : {0, 3}) {
      Vst3Instance plugin;
      ASSERT_TRUE(plugin.Ok());
      plugin.SelectProgram(1, count);
      std::vector<double> before;
      for (uint32_t p = kFirstMachineParameter; p < kParameterCount; ++p) before.push_back(Plain(plugin, p));
      const double program = Ctrl(plugin).ctrl.get_parameter_normalised(plugin.Controller(), plugin.ProgramId());
      const std::vector<uint8_t> saved = plugin.SaveState();
      EXPECT_FALSE(plugin.LoadState(c.bytes, chunk));
      std::vector<double> after;
      for (uint32_t p = kFirstMachineParameter; p < kParameterCount; ++p) after.push_back(Plain(plugin, p));
      EXPECT_EQ(after, before);
      EXPECT_EQ(Ctrl(plugin).ctrl.get_parameter_normalised(plugin.Controller(), plugin.ProgramId()), program);
      EXPECT_EQ(plugin.SaveState(), saved);  // the processor's values too
    }
  }
  Vst3Instance plugin;
  ASSERT_TRUE(plugin.LoadState(good));
  EXPECT_EQ(Plain(plugin, kCutoff), 70.0);
}

// After a state restore the program list shows the state's program, as
// hosts read it back.
TEST(Vst3HostileState, TheProgramParameterFollowsAState) {
  const auto presets = Presets();
  ASSERT_GT(presets.size(), 3u);
  const auto count = static_cast<int32_t>(presets.size());
  Vst3Instance first;
  ASSERT_TRUE(first.Ok() && first.HasPrograms());
  first.SelectProgram(3, count);
  const std::vector<uint8_t> state = first.SaveState();
  Vst3Instance second;
  second.SelectProgram(1, count);
  ASSERT_TRUE(second.LoadState(state));
  const double normalized = Ctrl(second).ctrl.get_parameter_normalised(second.Controller(), second.ProgramId());
  EXPECT_EQ(std::lround(normalized * (count - 1)), 3);
}

// The class id as the SDK prints it: the words brand, unique id, role and
// 'vst3', the same string on every system.
TEST(Vst3HostileIdentity, OneClassIdStringOnEverySystem) {
  v3_class_info info{};
  ASSERT_TRUE(Module().FindComponent(info));
  EXPECT_EQ(ClassIdString(info.class_id), "546F76724B737432636C617376737433");  // "TovrKst2clasvst3"
}

// The hidden MIDI controller parameters are there for the host's MIDI
// mapping, not for automation: only the plugin's own controls are
// automatable.
TEST(Vst3HostileParameters, OnlyThePluginsControlsAreAutomatable) {
  Vst3Instance plugin;
  ASSERT_TRUE(plugin.Ok());
  int32_t automatable = 0;
  for (int32_t i = 0; i < plugin.ControllerParameterCount(); ++i) {
    v3_param_info info{};
    ASSERT_EQ(Ctrl(plugin).ctrl.get_parameter_info(plugin.Controller(), i, &info), V3_OK);
    if ((info.flags & V3_PARAM_CAN_AUTOMATE) && !(info.flags & V3_PARAM_PROGRAM_CHANGE)) {
      ++automatable;
      EXPECT_GE(info.param_id, plugin.IdOf(0)) << Utf8(info.title);
    }
  }
  EXPECT_EQ(automatable, static_cast<int32_t>(kParameterCount) - 1);  // all but the meter
}

}  // namespace
}  // namespace kestrafon::vst3::testing
