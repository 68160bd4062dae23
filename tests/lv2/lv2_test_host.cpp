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
  unmap_.handle = this;
  unmap_.unmap = &UridMap::UnmapFn;
}

const char* UridMap::Unmap(LV2_URID id) const {
  for (const auto& [uri, mapped] : ids_) {
    if (mapped == id) return uri.c_str();
  }
  return nullptr;
}

const char* UridMap::UnmapFn(LV2_URID_Unmap_Handle handle, LV2_URID id) {
  return static_cast<const UridMap*>(handle)->Unmap(id);
}

LV2_URID UridMap::Map(const char* uri) {
  // emplace leaves a known URI's entry alone, so the same string gives the same id. Ids count from
  // 1 because LV2 reserves 0 for no URID: the third distinct URI gets 3.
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
    // Must precede lilv_world_load_all, which searches LV2_PATH.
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
    // The node serves only the lookup; the plugin found belongs to the world and outlives it.
    LilvNode* uri = lilv_new_uri(World(), kPluginUri);
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(World()), uri);
    lilv_node_free(uri);
    return p;
  }();
  return plugin;
}

// ---- Instance -----------------------------------------------------------

PluginInstance::PluginInstance(double rate, bool withoutFeatures, bool withWorker) {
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
  schedule_ = {this, &PluginInstance::ScheduleWork};
  LV2_Feature workerFeature = {LV2_WORKER__schedule, &schedule_};
  changeRequest_ = {this, &PluginInstance::RequestChange};
  LV2_Feature changeFeature = {LV2_CONTROL_INPUT_PORT_CHANGE_REQUEST_URI, &changeRequest_};
  portChangesAsked_.reserve(1024);
  const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &changeFeature,
                                   withWorker ? &workerFeature : nullptr, nullptr};
  const LV2_Feature* none[] = {nullptr};
  instance_ = lilv_plugin_instantiate(plugin, rate, withoutFeatures ? none : features);
  if (!instance_) return;

  atomBuffer_.assign(kAtomBufferBytes / sizeof(uint64_t), 0);
  lv2_atom_forge_init(&forge_, urids_.Feature());
  midiEvent_ = urids_.Map(LV2_MIDI__MidiEvent);
  timePosition_ = urids_.Map(LV2_TIME__Position);
  beatsPerMinute_ = urids_.Map(LV2_TIME__beatsPerMinute);
  keyValue_ = urids_.Map((std::string(kPluginUri) + "#KeyValueState").c_str());
  notifyBuffer_.assign(kAtomBufferBytes / sizeof(uint64_t), 0);

  for (uint32_t p = 0; p < kParameterCount; ++p) {
    lilv_instance_connect_port(instance_, kLv2FirstParameterPort + p, &controls_[kLv2FirstParameterPort + p]);
  }
  lilv_instance_connect_port(instance_, kLv2EventsPort, atomBuffer_.data());
  lilv_instance_connect_port(instance_, kLv2NotifyPort, notifyBuffer_.data());
  Activate();
}

PluginInstance::~PluginInstance() {
  if (!instance_) return;
  Deactivate();
  lilv_instance_free(instance_);
}

void PluginInstance::Activate() {
  // LV2 wants activate and deactivate in turn; the flag turns a repeated call into nothing, so the
  // destructor may follow an explicit Deactivate.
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

// Null for a symbol the plugin lacks; otherwise the address of the element the port is connected
// to.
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
  // A value of another type or size leaves the control as it was.
  if (control && type == access.atomFloat && size == sizeof(float)) std::memcpy(control, value, sizeof(float));
}

}  // namespace

LilvState* PluginInstance::SaveState() {
  // The type id comes from the same urids_ that is handed to lilv, so both sides mean the same
  // number by it.
  PortAccess access{KestrafonPlugin(), World(), &controls_, urids_.Map(LV2_ATOM__Float)};
  return lilv_state_new_from_instance(KestrafonPlugin(), instance_, urids_.Feature(), nullptr, nullptr, nullptr,
                                      nullptr, &GetPortValue, &access, 0, nullptr);
}

void PluginInstance::RestoreState(const LilvState* state) {
  PortAccess access{KestrafonPlugin(), World(), &controls_, urids_.Map(LV2_ATOM__Float)};
  lilv_state_restore(state, instance_, &SetPortValue, &access, 0, nullptr);
}

namespace {

// The state's keys by their names after the plugin's URI, for the
// extension's store and retrieve.
struct StateKeys {
  UridMap* urids;
  std::map<std::string, std::string> values;
  std::string prefix = std::string(kPluginUri) + "#";
};

LV2_State_Status StoreKey(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                          uint32_t) {
  auto& keys = *static_cast<StateKeys*>(handle);
  const char* uri = keys.urids->Unmap(key);
  if (!uri || std::strncmp(uri, keys.prefix.c_str(), keys.prefix.size()) != 0 ||
      type != keys.urids->Map(LV2_ATOM__String)) {
    ADD_FAILURE() << "a state key that is no text of the plugin's: " << (uri ? uri : "?");
    return LV2_STATE_ERR_BAD_TYPE;
  }
  const char* text = static_cast<const char*>(value);
  keys.values[uri + keys.prefix.size()] = std::string(text, strnlen(text, size));
  return LV2_STATE_SUCCESS;
}

const void* RetrieveKey(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
  auto& keys = *static_cast<StateKeys*>(handle);
  const char* uri = keys.urids->Unmap(key);
  if (!uri || std::strncmp(uri, keys.prefix.c_str(), keys.prefix.size()) != 0) return nullptr;
  const auto it = keys.values.find(uri + keys.prefix.size());
  if (it == keys.values.end()) return nullptr;
  *size = it->second.size() + 1;
  *type = keys.urids->Map(LV2_ATOM__String);
  *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
  return it->second.c_str();
}

// The framework declares the LV2 types from its own older copy of the
// headers (`struct _LV2_Feature`), so the state functions' types differ
// from ours by a name only; Clang's check of a call's function type is left
// out of the two calls through them (lilv, which makes the same calls, is
// not instrumented).
#if defined(__clang__)
#define KF_CALLS_THE_FRAMEWORKS_LV2_TYPES __attribute__((no_sanitize("function")))
#else
#define KF_CALLS_THE_FRAMEWORKS_LV2_TYPES
#endif

const LV2_State_Interface* StateInterface(LilvInstance* instance) {
  return static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
}

}  // namespace

KF_CALLS_THE_FRAMEWORKS_LV2_TYPES StateBytes PluginInstance::SaveStateKeys() {
  const LV2_State_Interface* state = StateInterface(instance_);
  if (!state) {
    ADD_FAILURE() << "no state interface";
    return {};
  }
  StateKeys keys{&urids_, {}};
  state->save(lilv_instance_get_handle(instance_), &StoreKey, &keys, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
              nullptr);
  std::string text(1, '\0');
  for (const auto& [key, value] : keys.values) text += key + '\0' + value + '\0';
  return StateBytes(text.begin(), text.end());
}

KF_CALLS_THE_FRAMEWORKS_LV2_TYPES void PluginInstance::RestoreStateKeys(const StateBytes& bytes) {
  const LV2_State_Interface* state = StateInterface(instance_);
  if (!state) {
    ADD_FAILURE() << "no state interface";
    return;
  }
  StateKeys keys{&urids_, {}};
  const std::string text(bytes.begin(), bytes.end());
  for (size_t at = 0; at + 1 < text.size();) {
    const size_t keyEnd = text.find('\0', at + 1), valueEnd = text.find('\0', keyEnd + 1);
    if (keyEnd == std::string::npos || valueEnd == std::string::npos) break;
    keys.values[text.substr(at + 1, keyEnd - at - 1)] = text.substr(keyEnd + 1, valueEnd - keyEnd - 1);
    at = valueEnd;
  }
  state->restore(lilv_instance_get_handle(instance_), &RetrieveKey, &keys, 0, nullptr);
}

void PluginInstance::SendFromWindow(const std::string& key, const std::string& value) {
  SendFromWindowRaw(key + '\0' + value + '\0');
}

void PluginInstance::SendFromWindowRaw(const std::string& raw) { fromWindow_.push_back(raw); }

// The key-and-value messages on the event output.
void PluginInstance::ReadNotifications() {
  const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(notifyBuffer_.data());
  ASSERT_EQ(sequence->atom.type, urids_.Map(LV2_ATOM__Sequence)) << "the run wrote no sequence to the event output";
  LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
    if (event->body.type != keyValue_) continue;
    const char* body = static_cast<const char*>(LV2_ATOM_BODY_CONST(&event->body));
    const std::string message(body, event->body.size);
    const size_t keyEnd = message.find('\0');
    ASSERT_NE(keyEnd, std::string::npos);
    toldWindow_[message.substr(0, keyEnd)] = message.substr(keyEnd + 1, message.find('\0', keyEnd + 1) - keyEnd - 1);
  }
}

LV2_Worker_Status PluginInstance::ScheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
  static_cast<PluginInstance*>(handle)->jobs_.emplace_back(static_cast<const char*>(data), size);
  return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status PluginInstance::Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
  static_cast<PluginInstance*>(handle)->answers_.emplace_back(static_cast<const char*>(data), size);
  return LV2_WORKER_SUCCESS;
}

// After a run: the jobs it scheduled, then their answers, as a host's
// worker gives them before the next run.
void PluginInstance::RunWorker() {
  const auto* worker =
      static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
  if (!worker || jobs_.empty()) return;
  std::vector<std::string> jobs;
  jobs.swap(jobs_);
  for (const std::string& job : jobs) {
    worker->work(lilv_instance_get_handle(instance_), &PluginInstance::Respond, this,
                 static_cast<uint32_t>(job.size()), job.data());
  }
  std::vector<std::string> answers;
  answers.swap(answers_);
  for (const std::string& answer : answers) {
    worker->work_response(lilv_instance_get_handle(instance_), static_cast<uint32_t>(answer.size()), answer.data());
  }
}

void PluginInstance::WriteSequence(const std::vector<const Event*>& events, int64_t start) {
  lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(atomBuffer_.data()),
                            kAtomBufferBytes);
  LV2_Atom_Forge_Frame sequence;
  lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
  for (const std::string& message : fromWindow_) {
    lv2_atom_forge_frame_time(&forge_, 0);
    lv2_atom_forge_atom(&forge_, static_cast<uint32_t>(message.size()), keyValue_);
    lv2_atom_forge_write(&forge_, message.data(), static_cast<uint32_t>(message.size()));
  }
  fromWindow_.clear();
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
    // The event output's capacity, as a host gives it before each run.
    auto* notify = reinterpret_cast<LV2_Atom*>(notifyBuffer_.data());
    notify->size = notifyCapacity_ > 0 ? notifyCapacity_ : static_cast<uint32_t>(kAtomBufferBytes - sizeof(LV2_Atom));
    notify->type = urids_.Map(LV2_ATOM__Chunk);
    if (aroundRun) aroundRun(true);
    lilv_instance_run(instance_, static_cast<uint32_t>(n));
    if (aroundRun) aroundRun(false);
    ReadNotifications();
    RunWorker();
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

LV2_ControlInputPort_Change_Status PluginInstance::RequestChange(LV2_ControlInputPort_Change_Request_Handle handle,
                                                                 uint32_t index, float value) {
  static_cast<PluginInstance*>(handle)->portChangesAsked_.push_back({index, value});
  return LV2_CONTROL_INPUT_PORT_CHANGE_SUCCESS;
}

}  // namespace kestrafon::lv2::testing
