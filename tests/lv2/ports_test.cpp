// The bundle's description as a lilv host reads it, against the machine's
// own description read through its binary interface.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/worker/worker.h>
#include <lv2/port-props/port-props.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "emulator/host_emulator.h"
#include "host/gbk.h"
#include "kestrafon/version.h"
#include "lv2/lv2_test_host.h"
#include "names/parameter_names.h"
#include "plugin/parameters.h"
#include "plugin/volume.h"

namespace kestrafon::lv2::testing {
namespace {

// Not named by the LV2 headers of Debian 12.
constexpr char kUnitsTo[] = LV2_UNITS_PREFIX "to";
constexpr char kUnitsFactor[] = LV2_UNITS_PREFIX "factor";

// LANG set for one lookup, then restored.
class LangScope {
 public:
  // An empty `lang` removes LANG altogether, which is how a lookup gets the untranslated text. The
  // environment belongs to the whole process, so nothing else may read LANG from another thread
  // while a scope is alive.
  explicit LangScope(const char* lang) {
    // The old value is copied into a string because the pointer from getenv may stop being valid
    // once setenv or unsetenv runs.
    if (const char* old = std::getenv("LANG")) old_ = old;
    if (*lang) setenv("LANG", lang, 1);
    else unsetenv("LANG");
  }
  ~LangScope() {
    if (old_.empty()) unsetenv("LANG");
    else setenv("LANG", old_.c_str(), 1);
  }

 private:
  // Empty stands for "LANG was not set", so a LANG that was set but empty comes back as unset.
  std::string old_;
};

// Looks up the plugin before each test and keeps the URI nodes the test makes until it ends, so
// the helpers can be nested inside lilv calls without freeing anything by hand.
class Lv2Description : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = KestrafonPlugin();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use `plugin`
    // without checking it for null.
    ASSERT_NE(plugin, nullptr) << "bundle not found on LV2_PATH";
  }
  void TearDown() override {
    for (LilvNode* n : nodes_) lilv_node_free(n);
  }
  // The fixture owns the node and frees it in TearDown; a caller must not free it.
  const LilvNode* Uri(const char* uri) {
    nodes_.push_back(lilv_new_uri(World(), uri));
    return nodes_.back();
  }
  const LilvPort* Port(uint32_t index) { return lilv_plugin_get_port_by_index(plugin, index); }
  std::string Name(const LilvPort* port) {
    // lilv hands out the name as a new node, which has to be freed here; the text is copied first.
    // A port without a name gives "".
    LilvNode* name = lilv_port_get_name(plugin, port);
    std::string s = name ? lilv_node_as_string(name) : "";
    lilv_node_free(name);
    return s;
  }
  std::string Symbol(const LilvPort* port) {
    // Unlike the name, the symbol node still belongs to the port and must not be freed.
    return lilv_node_as_string(lilv_port_get_symbol(plugin, port));
  }
  // Scale point labels by value, in the language a host with LANG=`lang`
  // shows (lilv reads LANG at each lookup); "" for untranslated.
  std::map<int, std::string> ScalePoints(const LilvPort* port, const char* lang = "") {
    // The scope has to outlive the fetching of the list, since that is when lilv chooses the
    // language.
    LangScope scope(lang);
    std::map<int, std::string> points;
    LilvScalePoints* list = lilv_port_get_scale_points(plugin, port);
    LILV_FOREACH(scale_points, i, list) {
      const LilvScalePoint* p = lilv_scale_points_get(list, i);
      // Labels are copied into strings because the list that owns them is freed below. Two points
      // with the same value collapse into one entry, so a duplicate shows up as a map that is too
      // small.
      points[static_cast<int>(lilv_node_as_float(lilv_scale_point_get_value(p)))] =
          lilv_node_as_string(lilv_scale_point_get_label(p));
    }
    lilv_scale_points_free(list);
    return points;
  }
  std::string ChineseName(const LilvPort* port) {
    // The returned string is built before the scope ends, so the name is read under "zh" and LANG
    // is restored afterwards.
    LangScope scope("zh");
    return Name(port);
  }
  std::string UnitOf(const LilvPort* port) {
    LilvNodes* units = lilv_port_get_value(plugin, port, Uri(LV2_UNITS__unit));
    // Only the first unit counts, and a port without a unit gives "".
    std::string s = units && lilv_nodes_size(units) ? lilv_node_as_uri(lilv_nodes_get_first(units)) : "";
    lilv_nodes_free(units);
    return s;
  }

  // Belongs to the lilv world, so the fixture does not free it.
  const LilvPlugin* plugin = nullptr;

 private:
  // Nodes handed out by Uri(), freed together in TearDown.
  std::vector<LilvNode*> nodes_;
};

TEST_F(Lv2Description, InstrumentNamedAfterTheMachine) {
  LilvNode* name = lilv_plugin_get_name(plugin);
  EXPECT_STREQ(lilv_node_as_string(name), "Tovrel Kestrafon II");
  lilv_node_free(name);
  LilvNodes* types = lilv_plugin_get_value(plugin, Uri(LILV_NS_RDF "type"));
  EXPECT_TRUE(lilv_nodes_contains(types, Uri(LV2_CORE__InstrumentPlugin)));
  lilv_nodes_free(types);
  LilvNodes* required = lilv_plugin_get_required_features(plugin);
  EXPECT_EQ(lilv_nodes_size(required), 2u);
  EXPECT_TRUE(lilv_nodes_contains(required, Uri(LV2_URID__map)));
  EXPECT_TRUE(lilv_nodes_contains(required, Uri(LV2_OPTIONS__options)));
  lilv_nodes_free(required);

  ASSERT_EQ(lilv_plugin_get_num_ports(plugin), kLv2PortCount);
  // A stereo output: left and right, one group.
  EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, Uri(LV2_CORE__AudioPort), nullptr), kOutputChannels);
  for (uint32_t c = 0; c < kOutputChannels; ++c) {
    const LilvPort* out = Port(kLv2OutputPort + c);
    EXPECT_TRUE(lilv_port_is_a(plugin, out, Uri(LV2_CORE__AudioPort)));
    EXPECT_TRUE(lilv_port_is_a(plugin, out, Uri(LV2_CORE__OutputPort)));
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, out)), kOutputSymbols[c]);
    LilvNodes* side = lilv_port_get_value(plugin, out, Uri(LV2_CORE__designation));
    ASSERT_EQ(side ? lilv_nodes_size(side) : 0u, 1u);
    EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(side)),
                 c == 0 ? "http://lv2plug.in/ns/ext/port-groups#left" : "http://lv2plug.in/ns/ext/port-groups#right");
    lilv_nodes_free(side);
  }
  const LilvPort* events = Port(kLv2EventsPort);
  EXPECT_TRUE(lilv_port_is_a(plugin, events, Uri(LV2_ATOM__AtomPort)));
  EXPECT_TRUE(lilv_port_is_a(plugin, events, Uri(LV2_CORE__InputPort)));
  EXPECT_TRUE(lilv_port_supports_event(plugin, events, Uri(LV2_MIDI__MidiEvent)));
  EXPECT_TRUE(lilv_port_supports_event(plugin, events, Uri(LV2_TIME__Position)));
  // The state's messages to the window come out after the control ports,
  // which keep their indices.
  const LilvPort* notify = Port(kLv2NotifyPort);
  EXPECT_TRUE(lilv_port_is_a(plugin, notify, Uri(LV2_ATOM__AtomPort)));
  EXPECT_TRUE(lilv_port_is_a(plugin, notify, Uri(LV2_CORE__OutputPort)));
  EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, notify)), kLv2NotifySymbol);
  // The state extension, with a worker only where the host has one.
  EXPECT_TRUE(lilv_plugin_has_extension_data(plugin, Uri(LV2_STATE__interface)));
  LilvNodes* optional = lilv_plugin_get_optional_features(plugin);
  EXPECT_TRUE(lilv_nodes_contains(optional, Uri(LV2_WORKER__schedule)));
  lilv_nodes_free(optional);

  // The project's minor and patch numbers (the major one is the URI's).
  for (auto [property, number] : {std::pair{LV2_CORE__minorVersion, KESTRAFON_VERSION_MINOR},
                                  std::pair{LV2_CORE__microVersion, KESTRAFON_VERSION_PATCH}}) {
    LilvNodes* values = lilv_plugin_get_value(plugin, Uri(property));
    ASSERT_EQ(lilv_nodes_size(values), 1u) << property;
    EXPECT_EQ(lilv_node_as_int(lilv_nodes_get_first(values)), number) << property;
    lilv_nodes_free(values);
  }
}

// One integer control port per global parameter, in table order after the
// meter, with the machine's field name, its English name (the machine's own
// in Chinese beside it), its range and its default; the waveforms and the
// filter mode are enumerations with English labels, the machine's value
// texts as their Chinese labels.
TEST_F(Lv2Description, ControlPortsFollowTheParameterTable) {
  emulator::MachineLibrary library(emulator::MachineLibrary::DefaultPath());
  emulator::Host host(library, 44100, 5292);
  host.Initialize();
  const KfMachineInfo& info = library.Info();
  ASSERT_EQ(info.globalParameterCount, static_cast<int32_t>(kMachineParameterCount));

  std::vector<float> minimum(kLv2PortCount), maximum(kLv2PortCount), defaults(kLv2PortCount);
  lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
  for (uint32_t i = 0; i < kMachineParameterCount; ++i) {
    SCOPED_TRACE(emulator::ParameterFieldName(static_cast<int>(i)));
    const KfParameterDescriptor& d = *info.parameterTable[i];
    const uint32_t index = kLv2FirstParameterPort + MachineParameter(i);
    const LilvPort* port = Port(index);
    const names::ParameterName& english = *names::NameOf(static_cast<int>(i));
    EXPECT_TRUE(lilv_port_is_a(plugin, port, Uri(LV2_CORE__ControlPort)));
    EXPECT_TRUE(lilv_port_is_a(plugin, port, Uri(LV2_CORE__InputPort)));
    EXPECT_EQ(Symbol(port), emulator::ParameterFieldName(static_cast<int>(i)));
    EXPECT_EQ(Name(port), english.english);
    EXPECT_EQ(ChineseName(port), test::Utf8(d.name));
    EXPECT_EQ(minimum[index], static_cast<float>(d.minimum));
    EXPECT_EQ(maximum[index], static_cast<float>(d.maximum));
    EXPECT_EQ(defaults[index], static_cast<float>(d.defaultValue));
    EXPECT_TRUE(lilv_port_has_property(plugin, port, Uri(LV2_CORE__integer)));

    // Every port whose number is not already its value in milliseconds or
    // ticks is an enumeration: a label for each value, the text the other
    // formats show (the cutoff's at 48 kHz); the waveforms and filter modes
    // also carry the machine's own texts in Chinese.
    const auto labels = names::EnumLabels(static_cast<int>(i));
    const bool ownUnit = english.unit == names::Unit::Milliseconds || english.unit == names::Unit::Ticks;
    EXPECT_EQ(lilv_port_has_property(plugin, port, Uri(LV2_CORE__enumeration)), !ownUnit);
    const bool time = ownUnit || english.unit == names::Unit::Seconds;
    EXPECT_EQ(lilv_port_has_property(plugin, port, Uri(LV2_PORT_PROPS__logarithmic)), time);
    const std::map<int, std::string> points = ScalePoints(port);
    if (ownUnit) {
      EXPECT_TRUE(points.empty());
      continue;
    }
    EXPECT_EQ(points.size(), static_cast<size_t>(d.maximum - d.minimum + 1));
    const std::map<int, std::string> chinese = ScalePoints(port, "zh");
    for (int v = d.minimum; v <= d.maximum; ++v) {
      EXPECT_EQ(points.count(v) ? points.at(v) : "", names::ValueText(static_cast<int>(i), v, 48000)) << v;
      if (!labels.empty()) {
        EXPECT_EQ(chinese.count(v) ? chinese.at(v) : "", test::Utf8(host.DescribeRaw(i, v))) << v;
      }
    }
  }

  // A few names spelled out.
  auto machinePort = [&](uint32_t i) { return Port(kLv2FirstParameterPort + MachineParameter(i)); };
  EXPECT_EQ(Name(machinePort(0)), "Osc 1 wave");
  EXPECT_EQ(ChineseName(machinePort(0)), "波形 1");
  EXPECT_EQ(Name(machinePort(12)), "Cutoff");
  EXPECT_EQ(ChineseName(machinePort(12)), "F：截止");
  EXPECT_EQ(ScalePoints(machinePort(3)).at(8), "Noise");
  EXPECT_EQ(ScalePoints(machinePort(3), "zh").at(8), "噪声");
  EXPECT_EQ(ScalePoints(machinePort(0)).at(4), "Vowel A");
  EXPECT_EQ(ScalePoints(machinePort(14)).at(7), "Band-reject ×2");
  EXPECT_EQ(ScalePoints(machinePort(14), "zh").at(5), "2x HP");
  // What a host's own view reads for the machine's numbers.
  EXPECT_EQ(ScalePoints(machinePort(12)).at(240), "17454 Hz");
  EXPECT_EQ(ScalePoints(machinePort(4)).at(64), "+0 st");
  EXPECT_EQ(ScalePoints(machinePort(21)).at(64), "+0.0 %");
  EXPECT_EQ(ScalePoints(machinePort(21)).at(128), "+100.0 %");
  EXPECT_EQ(UnitOf(machinePort(20)), "urn:tovrel:kestrafon-ii:tick");

  const uint32_t ticksIndex = kLv2FirstParameterPort + kTicksPerBeat;
  EXPECT_EQ(Symbol(Port(ticksIndex)), kTicksPerBeatSymbol);
  EXPECT_EQ(Name(Port(ticksIndex)), "Ticks per beat");
  EXPECT_EQ(minimum[ticksIndex], 1.0f);
  EXPECT_EQ(maximum[ticksIndex], 32.0f);
  EXPECT_EQ(defaults[ticksIndex], 4.0f);
  EXPECT_TRUE(lilv_port_has_property(plugin, Port(ticksIndex), Uri(LV2_CORE__integer)));
}

// The plugin's own controls: Volume in dB, Concert pitch on by default, the
// output meter an output port.
TEST_F(Lv2Description, VolumeConcertPitchAndMeter) {
  std::vector<float> minimum(kLv2PortCount), maximum(kLv2PortCount), defaults(kLv2PortCount);
  lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
  const uint32_t volume = kLv2FirstParameterPort + kVolume;
  EXPECT_EQ(Symbol(Port(volume)), "volume");
  EXPECT_EQ(Name(Port(volume)), "Volume");
  EXPECT_EQ(UnitOf(Port(volume)), LV2_UNITS__db);
  // lilv reports ranges as floats, so the constants are narrowed the same way before an exact
  // comparison.
  EXPECT_EQ(minimum[volume], static_cast<float>(kVolumeMinDb));
  EXPECT_EQ(maximum[volume], static_cast<float>(kVolumeMaxDb));
  EXPECT_EQ(defaults[volume], static_cast<float>(kVolumeDefaultDb));

  const uint32_t pitch = kLv2FirstParameterPort + kConcertPitch;
  EXPECT_EQ(Symbol(Port(pitch)), "concertPitch");
  EXPECT_EQ(Name(Port(pitch)), "Concert pitch");
  // On is 1.0, since a toggled port treats values above zero as on.
  EXPECT_EQ(defaults[pitch], 1.0f);
  EXPECT_TRUE(lilv_port_has_property(plugin, Port(pitch), Uri(LV2_CORE__toggled)));

  const uint32_t peak = kLv2FirstParameterPort + kOutputPeak;
  EXPECT_EQ(Symbol(Port(peak)), "outputPeak");
  // The meter is a control port whose value flows from the plugin to the host, hence the output
  // class beside the control class.
  EXPECT_TRUE(lilv_port_is_a(plugin, Port(peak), Uri(LV2_CORE__OutputPort)));
  EXPECT_TRUE(lilv_port_is_a(plugin, Port(peak), Uri(LV2_CORE__ControlPort)));
}

// Milliseconds where the value is in milliseconds; per-cent units that say
// how many steps make 100 %.
TEST_F(Lv2Description, UnitsWhereTheValueHasOne) {
  for (const char* symbol : {"attack", "decay", "release", "filterAttack", "filterDecay", "filterRelease"}) {
    // The symbol node is made outside Uri(), so it is freed here; the port found through it
    // belongs to the plugin and is not.
    LilvNode* s = lilv_new_string(World(), symbol);
    EXPECT_EQ(UnitOf(lilv_plugin_get_port_by_symbol(plugin, s)), LV2_UNITS__ms) << symbol;
    lilv_node_free(s);
  }
  // The factor is 100 divided by the number of steps in the full range: 0.78125 is 100 / 128,
  // while pulse width depth has 127 steps and resonance 240. A resonance of 120 thus reads as 120
  // * 100 / 240 = 50 %.
  const std::map<std::string, double> perCent = {
      {"sustain", 0.78125}, {"filterSustain", 0.78125}, {"oscMix", 0.78125},
      {"pwmDepth", 100.0 / 127.0}, {"resonance", 100.0 / 240.0},
  };
  for (const auto& [symbol, factor] : perCent) {
    SCOPED_TRACE(symbol);
    LilvNode* s = lilv_new_string(World(), symbol.c_str());
    const std::string unit = UnitOf(lilv_plugin_get_port_by_symbol(plugin, s));
    lilv_node_free(s);
    // Fatal, because an empty string cannot be turned into the URI node the next lookup needs.
    ASSERT_FALSE(unit.empty());
    // Follows the graph from the unit to its conversion, then to the target unit and factor. The
    // conversion is passed on as a node because it may be a blank node without a URI.
    LilvNode* conversion = lilv_world_get(World(), Uri(unit.c_str()), Uri(LV2_UNITS__conversion), nullptr);
    ASSERT_NE(conversion, nullptr);
    LilvNode* to = lilv_world_get(World(), conversion, Uri(kUnitsTo), nullptr);
    LilvNode* f = lilv_world_get(World(), conversion, Uri(kUnitsFactor), nullptr);
    ASSERT_TRUE(to && f);
    EXPECT_STREQ(lilv_node_as_uri(to), LV2_UNITS__pc);
    // The factor comes back as a float: 100 / 127 is then off by up to about 3e-8, which the
    // tolerance allows, while 0.78125 is exact.
    EXPECT_NEAR(lilv_node_as_float(f), factor, 1e-7);
    lilv_node_free(to);
    lilv_node_free(f);
    lilv_node_free(conversion);
  }
}

}  // namespace
}  // namespace kestrafon::lv2::testing
