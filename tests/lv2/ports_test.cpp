// The bundle's description as a lilv host reads it, against the machine's
// own description read through its binary interface.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <map>
#include <string>

#include "emulator/host_emulator.h"
#include "host/gbk.h"
#include "lv2/lv2_test_host.h"
#include "lv2/ports.h"

namespace kestrafon::lv2::testing {
namespace {

// Not named by the LV2 headers of Debian 12.
constexpr char kUnitsTo[] = LV2_UNITS_PREFIX "to";
constexpr char kUnitsFactor[] = LV2_UNITS_PREFIX "factor";

class Lv2Description : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = KestrafonPlugin();
    ASSERT_NE(plugin, nullptr) << "bundle not found on LV2_PATH";
  }
  void TearDown() override {
    for (LilvNode* n : nodes_) lilv_node_free(n);
  }
  const LilvNode* Uri(const char* uri) {
    nodes_.push_back(lilv_new_uri(World(), uri));
    return nodes_.back();
  }
  const LilvPort* Port(uint32_t index) { return lilv_plugin_get_port_by_index(plugin, index); }
  std::string Name(const LilvPort* port) {
    LilvNode* name = lilv_port_get_name(plugin, port);
    std::string s = name ? lilv_node_as_string(name) : "";
    lilv_node_free(name);
    return s;
  }
  std::string Symbol(const LilvPort* port) {
    return lilv_node_as_string(lilv_port_get_symbol(plugin, port));
  }
  // Scale point labels by value.
  std::map<int, std::string> ScalePoints(const LilvPort* port) {
    std::map<int, std::string> points;
    LilvScalePoints* list = lilv_port_get_scale_points(plugin, port);
    LILV_FOREACH(scale_points, i, list) {
      const LilvScalePoint* p = lilv_scale_points_get(list, i);
      points[static_cast<int>(lilv_node_as_float(lilv_scale_point_get_value(p)))] =
          lilv_node_as_string(lilv_scale_point_get_label(p));
    }
    lilv_scale_points_free(list);
    return points;
  }
  std::string UnitOf(const LilvPort* port) {
    LilvNodes* units = lilv_port_get_value(plugin, port, Uri(LV2_UNITS__unit));
    std::string s = units && lilv_nodes_size(units) ? lilv_node_as_uri(lilv_nodes_get_first(units)) : "";
    lilv_nodes_free(units);
    return s;
  }

  const LilvPlugin* plugin = nullptr;

 private:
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
  EXPECT_EQ(lilv_nodes_size(required), 1u);
  EXPECT_TRUE(lilv_nodes_contains(required, Uri(LV2_URID__map)));
  lilv_nodes_free(required);

  ASSERT_EQ(lilv_plugin_get_num_ports(plugin), kPortCount);
  EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, Uri(LV2_CORE__AudioPort), nullptr), 1u);
  const LilvPort* out = Port(kOutputPort);
  EXPECT_TRUE(lilv_port_is_a(plugin, out, Uri(LV2_CORE__AudioPort)));
  EXPECT_TRUE(lilv_port_is_a(plugin, out, Uri(LV2_CORE__OutputPort)));
  const LilvPort* events = Port(kEventsPort);
  EXPECT_TRUE(lilv_port_is_a(plugin, events, Uri(LV2_ATOM__AtomPort)));
  EXPECT_TRUE(lilv_port_is_a(plugin, events, Uri(LV2_CORE__InputPort)));
  EXPECT_TRUE(lilv_port_supports_event(plugin, events, Uri(LV2_MIDI__MidiEvent)));
  EXPECT_TRUE(lilv_port_supports_event(plugin, events, Uri(LV2_TIME__Position)));
}

// One integer control port per global parameter, in table order, with the
// machine's field name, its name in UTF-8, its range and its default; the
// waveforms and the filter mode are enumerations named like the machine's
// value texts.
TEST_F(Lv2Description, ControlPortsFollowTheParameterTable) {
  emulator::MachineLibrary library(emulator::MachineLibrary::DefaultPath());
  emulator::Host host(library, 44100, 5292);
  host.Initialize();
  const KfMachineInfo& info = library.Info();
  ASSERT_EQ(info.globalParameterCount, static_cast<int32_t>(kParameterPortCount));

  std::vector<float> minimum(kPortCount), maximum(kPortCount), defaults(kPortCount);
  lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
  for (uint32_t i = 0; i < kParameterPortCount; ++i) {
    SCOPED_TRACE(emulator::ParameterFieldName(static_cast<int>(i)));
    const KfParameterDescriptor& d = *info.parameterTable[i];
    const LilvPort* port = Port(i);
    EXPECT_TRUE(lilv_port_is_a(plugin, port, Uri(LV2_CORE__ControlPort)));
    EXPECT_TRUE(lilv_port_is_a(plugin, port, Uri(LV2_CORE__InputPort)));
    EXPECT_EQ(Symbol(port), emulator::ParameterFieldName(static_cast<int>(i)));
    EXPECT_EQ(Name(port), test::Utf8(d.name));
    EXPECT_EQ(minimum[i], static_cast<float>(d.minimum));
    EXPECT_EQ(maximum[i], static_cast<float>(d.maximum));
    EXPECT_EQ(defaults[i], static_cast<float>(d.defaultValue));
    EXPECT_TRUE(lilv_port_has_property(plugin, port, Uri(LV2_CORE__integer)));

    const bool enumeration = i == 0 || i == 3 || i == 14;
    EXPECT_EQ(lilv_port_has_property(plugin, port, Uri(LV2_CORE__enumeration)), enumeration);
    const std::map<int, std::string> points = ScalePoints(port);
    if (!enumeration) {
      EXPECT_TRUE(points.empty());
      continue;
    }
    EXPECT_EQ(points.size(), static_cast<size_t>(d.maximum - d.minimum + 1));
    for (int v = d.minimum; v <= d.maximum; ++v) {
      EXPECT_EQ(points.count(v) ? points.at(v) : "", test::Utf8(host.DescribeRaw(i, v))) << v;
    }
  }

  // A few names spelled out, in UTF-8.
  EXPECT_EQ(Name(Port(0)), "波形 1");
  EXPECT_EQ(Name(Port(12)), "F：截止");
  EXPECT_EQ(ScalePoints(Port(3)).at(8), "噪声");
  EXPECT_EQ(ScalePoints(Port(0)).at(4), "元音 A");
  EXPECT_EQ(ScalePoints(Port(14)).at(5), "2x HP");

  const LilvPort* ticks = Port(kTicksPerBeatPort);
  EXPECT_EQ(Symbol(ticks), kTicksPerBeatSymbol);
  EXPECT_EQ(minimum[kTicksPerBeatPort], 1.0f);
  EXPECT_EQ(maximum[kTicksPerBeatPort], 32.0f);
  EXPECT_EQ(defaults[kTicksPerBeatPort], 4.0f);
  EXPECT_TRUE(lilv_port_has_property(plugin, ticks, Uri(LV2_CORE__integer)));
}

// Milliseconds where the value is in milliseconds; per-cent units that say
// how many steps make 100 %.
TEST_F(Lv2Description, UnitsWhereTheValueHasOne) {
  for (const char* symbol : {"attack", "decay", "release", "filterAttack", "filterDecay", "filterRelease"}) {
    LilvNode* s = lilv_new_string(World(), symbol);
    EXPECT_EQ(UnitOf(lilv_plugin_get_port_by_symbol(plugin, s)), LV2_UNITS__ms) << symbol;
    lilv_node_free(s);
  }
  const std::map<std::string, double> perCent = {
      {"sustain", 0.78125}, {"filterSustain", 0.78125}, {"oscMix", 0.78125},
      {"pwmDepth", 100.0 / 127.0}, {"resonance", 100.0 / 240.0},
  };
  for (const auto& [symbol, factor] : perCent) {
    SCOPED_TRACE(symbol);
    LilvNode* s = lilv_new_string(World(), symbol.c_str());
    const std::string unit = UnitOf(lilv_plugin_get_port_by_symbol(plugin, s));
    lilv_node_free(s);
    ASSERT_FALSE(unit.empty());
    LilvNode* conversion = lilv_world_get(World(), Uri(unit.c_str()), Uri(LV2_UNITS__conversion), nullptr);
    ASSERT_NE(conversion, nullptr);
    LilvNode* to = lilv_world_get(World(), conversion, Uri(kUnitsTo), nullptr);
    LilvNode* f = lilv_world_get(World(), conversion, Uri(kUnitsFactor), nullptr);
    ASSERT_TRUE(to && f);
    EXPECT_STREQ(lilv_node_as_uri(to), LV2_UNITS__pc);
    EXPECT_NEAR(lilv_node_as_float(f), factor, 1e-7);
    lilv_node_free(to);
    lilv_node_free(f);
    lilv_node_free(conversion);
  }
}

}  // namespace
}  // namespace kestrafon::lv2::testing
