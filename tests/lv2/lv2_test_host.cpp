#include "lv2/lv2_test_host.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include "lv2/lv2_programs.h"
#include "plugin/parameters.h"

namespace kestrafon::lv2::testing {

namespace {

constexpr size_t kAtomBufferBytes = 1 << 16;
constexpr int32_t kMaxBlockLength = 8192;  // the longest run the tests make

}  // namespace

// ---- URIDs --------------------------------------------------------------

UridMap::UridMap() {
  map_.handle = this;
  map_.map = &UridMap::MapFn;
}

LV2_URID UridMap::Map(const char* uri) {
  auto [it, added] = ids_.emplace(uri, static_cast<LV2_URID>(ids_.size() + 1));
  return it->second;
}

LV2_URID UridMap::MapFn(LV2_URID_Map_Handle handle, const char* uri) {
  return static_cast<UridMap*>(handle)->Map(uri);
}

// ---- World --------------------------------------------------------------

LilvWorld* World() {
  static LilvWorld* world = [] {
#if defined(KESTRAFON_LV2_PATH)
    setenv("LV2_PATH", KESTRAFON_LV2_PATH, 0);  // unless the environment chose
#endif
    LilvWorld* w = lilv_world_new();
    lilv_world_load_all(w);
    return w;
  }();
  return world;
}

const LilvPlugin* KestrafonPlugin() {
  static const LilvPlugin* plugin = [] {
    LilvNode* uri = lilv_new_uri(World(), kPluginUri);
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(World()), uri);
    lilv_node_free(uri);
    return p;
  }();
  return plugin;
}

// ---- Instance -----------------------------------------------------------

PluginInstance::PluginInstance(double rate, bool withoutFeatures) {
  const LilvPlugin* plugin = KestrafonPlugin();
  if (!plugin) return;
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  controls_.assign(ports, 0.0f);
  std::vector<float> defaults(ports, 0.0f);
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
  for (uint32_t i = 0; i < ports; ++i) controls_[i] = defaults[i];

  controls_[kLv2FirstParameterPort + kVolume] = 0.0f;
  controls_[kLv2FirstParameterPort + kConcertPitch] = 0.0f;

  maxBlockLength_ = kMaxBlockLength;
  const LV2_Options_Option options[] = {
      {LV2_OPTIONS_INSTANCE, 0, urids_.Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
       urids_.Map(LV2_ATOM__Int), &maxBlockLength_},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
  };
  LV2_Feature mapFeature = {LV2_URID__map, urids_.Feature()};
  LV2_Feature optionsFeature = {LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
  const LV2_Feature* features[] = {&mapFeature, &optionsFeature, nullptr};
  const LV2_Feature* none[] = {nullptr};
  instance_ = lilv_plugin_instantiate(plugin, rate, withoutFeatures ? none : features);
  if (!instance_) return;

  atomBuffer_.assign(kAtomBufferBytes / sizeof(uint64_t), 0);
  lv2_atom_forge_init(&forge_, urids_.Feature());
  midiEvent_ = urids_.Map(LV2_MIDI__MidiEvent);
  timePosition_ = urids_.Map(LV2_TIME__Position);
  beatsPerMinute_ = urids_.Map(LV2_TIME__beatsPerMinute);

  for (uint32_t p = 0; p < kParameterCount; ++p) {
    lilv_instance_connect_port(instance_, kLv2FirstParameterPort + p, &controls_[kLv2FirstParameterPort + p]);
  }
  lilv_instance_connect_port(instance_, kLv2EventsPort, atomBuffer_.data());
  Activate();
}

PluginInstance::~PluginInstance() {
  if (!instance_) return;
  Deactivate();
  lilv_instance_free(instance_);
}

void PluginInstance::Activate() {
  if (active_) return;
  lilv_instance_activate(instance_);
  active_ = true;
}

void PluginInstance::Deactivate() {
  if (!active_) return;
  lilv_instance_deactivate(instance_);
  active_ = false;
}

namespace {

struct PortAccess {
  const LilvPlugin* plugin;
  LilvWorld* world;
  std::vector<float>* controls;
  LV2_URID atomFloat;
};

float* ControlBySymbol(PortAccess& access, const char* symbol) {
  LilvNode* s = lilv_new_string(access.world, symbol);
  const LilvPort* port = lilv_plugin_get_port_by_symbol(access.plugin, s);
  lilv_node_free(s);
  if (!port) return nullptr;
  return &(*access.controls)[lilv_port_get_index(access.plugin, port)];
}

const void* GetPortValue(const char* symbol, void* data, uint32_t* size, uint32_t* type) {
  auto& access = *static_cast<PortAccess*>(data);
  float* value = ControlBySymbol(access, symbol);
  *size = value ? sizeof(float) : 0;
  *type = value ? access.atomFloat : 0;
  return value;
}

void SetPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
  auto& access = *static_cast<PortAccess*>(data);
  float* control = ControlBySymbol(access, symbol);
  if (control && type == access.atomFloat && size == sizeof(float)) std::memcpy(control, value, sizeof(float));
}

}  // namespace

LilvState* PluginInstance::SaveState() {
  PortAccess access{KestrafonPlugin(), World(), &controls_, urids_.Map(LV2_ATOM__Float)};
  return lilv_state_new_from_instance(KestrafonPlugin(), instance_, urids_.Feature(), nullptr, nullptr, nullptr,
                                      nullptr, &GetPortValue, &access, 0, nullptr);
}

void PluginInstance::RestoreState(const LilvState* state) {
  PortAccess access{KestrafonPlugin(), World(), &controls_, urids_.Map(LV2_ATOM__Float)};
  lilv_state_restore(state, instance_, &SetPortValue, &access, 0, nullptr);
}

void PluginInstance::WriteSequence(const std::vector<const Event*>& events, int64_t start) {
  lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(atomBuffer_.data()),
                            kAtomBufferBytes);
  LV2_Atom_Forge_Frame sequence;
  lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
  for (const Event* e : events) {
    lv2_atom_forge_frame_time(&forge_, e->frame - start);
    if (e->kind == Event::kMidi) {
      lv2_atom_forge_atom(&forge_, sizeof(e->midi), midiEvent_);
      lv2_atom_forge_write(&forge_, e->midi, sizeof(e->midi));
    } else {
      LV2_Atom_Forge_Frame object;
      lv2_atom_forge_object(&forge_, &object, 0, timePosition_);
      lv2_atom_forge_key(&forge_, beatsPerMinute_);
      lv2_atom_forge_float(&forge_, e->beatsPerMinute);
      lv2_atom_forge_pop(&forge_, &object);
    }
  }
  lv2_atom_forge_pop(&forge_, &sequence);
}

std::vector<float> PluginInstance::Play(const Schedule& schedule, int64_t total,
                                        const std::vector<uint32_t>& runSizes) {
  std::vector<float> out(static_cast<size_t>(total), 0.0f);
  runStarts_.clear();
  size_t nextEvent = 0;
  size_t nextControl = 0;
  size_t nextSize = 0;
  int64_t start = 0;
  while (start < total) {
    const int64_t n = std::min<int64_t>(runSizes[nextSize++ % runSizes.size()], total - start);
    while (nextControl < schedule.controls.size() && schedule.controls[nextControl].frame <= start) {
      const ControlChange& c = schedule.controls[nextControl++];
      controls_[kLv2FirstParameterPort + c.parameter] = c.value;
    }
    blockEvents_.clear();  // kept from block to block, as a host keeps its buffers
    while (nextEvent < schedule.events.size() && schedule.events[nextEvent].frame < start + n) {
      blockEvents_.push_back(&schedule.events[nextEvent++]);
    }
    WriteSequence(blockEvents_, start);
    out_.assign(static_cast<size_t>(n), 1.0e9f);  // the plugin must write every sample
    right_.assign(static_cast<size_t>(n), -1.0e9f);
    lilv_instance_connect_port(instance_, kLv2OutputPort, out_.data());
    lilv_instance_connect_port(instance_, kLv2OutputPort + 1, right_.data());
    runStarts_.push_back(start);
    if (aroundRun) aroundRun(true);
    lilv_instance_run(instance_, static_cast<uint32_t>(n));
    if (aroundRun) aroundRun(false);
    // Both channels carry the same signal: a right channel that differs
    // shows in the render as samples that are no number.
    if (!SameBits(out_, right_)) out_.assign(out_.size(), std::nanf(""));
    std::copy(out_.begin(), out_.end(), out.begin() + start);
    start += n;
  }
  return out;
}

bool PluginInstance::SelectProgram(uint32_t index) {
  const auto* programs =
      static_cast<const LV2_Programs_Interface*>(lilv_instance_get_extension_data(instance_, LV2_PROGRAMS__Interface));
  if (!programs || !programs->select_program) return false;
  programs->select_program(lilv_instance_get_handle(instance_), index / 128, index % 128);
  return true;
}

}  // namespace kestrafon::lv2::testing
