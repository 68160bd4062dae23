#include "lv2/lv2_test_host.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "emulator/host_emulator.h"
#include "lv2/ports.h"

namespace kestrafon::lv2::testing {

namespace {

constexpr size_t kAtomBufferBytes = 1 << 16;
constexpr double kDefaultTempo = 125.0;
constexpr int64_t kControlInterval = 100;
constexpr double kHostScale = 32768.0;

emulator::MachineLibrary& Library() {
  static emulator::MachineLibrary library(emulator::MachineLibrary::DefaultPath());
  return library;
}

}  // namespace

Event NoteOn(int64_t frame, int note, int velocity, int channel) {
  Event e;
  e.frame = frame;
  e.midi[0] = static_cast<uint8_t>(LV2_MIDI_MSG_NOTE_ON | channel);
  e.midi[1] = static_cast<uint8_t>(note);
  e.midi[2] = static_cast<uint8_t>(velocity);
  return e;
}

Event NoteOff(int64_t frame, int note, int channel) {
  Event e = NoteOn(frame, note, 0, channel);
  e.midi[0] = static_cast<uint8_t>(LV2_MIDI_MSG_NOTE_OFF | channel);
  return e;
}

Event Controller(int64_t frame, int controller, int value, int channel) {
  Event e = NoteOn(frame, controller, value, channel);
  e.midi[0] = static_cast<uint8_t>(LV2_MIDI_MSG_CONTROLLER | channel);
  return e;
}

Event Tempo(int64_t frame, float beatsPerMinute) {
  Event e;
  e.frame = frame;
  e.kind = Event::kTempo;
  e.beatsPerMinute = beatsPerMinute;
  return e;
}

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

  LV2_Feature mapFeature = {LV2_URID__map, urids_.Feature()};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  const LV2_Feature* none[] = {nullptr};
  instance_ = lilv_plugin_instantiate(plugin, rate, withoutFeatures ? none : features);
  if (!instance_) return;

  atomBuffer_.assign(kAtomBufferBytes / sizeof(uint64_t), 0);
  lv2_atom_forge_init(&forge_, urids_.Feature());
  midiEvent_ = urids_.Map(LV2_MIDI__MidiEvent);
  timePosition_ = urids_.Map(LV2_TIME__Position);
  beatsPerMinute_ = urids_.Map(LV2_TIME__beatsPerMinute);

  for (uint32_t i = 0; i < kParameterPortCount; ++i) {
    lilv_instance_connect_port(instance_, i, &controls_[i]);
  }
  lilv_instance_connect_port(instance_, kTicksPerBeatPort, &controls_[kTicksPerBeatPort]);
  lilv_instance_connect_port(instance_, kEventsPort, atomBuffer_.data());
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
      controls_[c.port] = c.value;
    }
    std::vector<const Event*> events;
    while (nextEvent < schedule.events.size() && schedule.events[nextEvent].frame < start + n) {
      events.push_back(&schedule.events[nextEvent++]);
    }
    WriteSequence(events, start);
    out_.assign(static_cast<size_t>(n), 1.0e9f);  // the plugin must write every sample
    lilv_instance_connect_port(instance_, kOutputPort, out_.data());
    runStarts_.push_back(start);
    if (aroundRun) aroundRun(true);
    lilv_instance_run(instance_, static_cast<uint32_t>(n));
    if (aroundRun) aroundRun(false);
    std::copy(out_.begin(), out_.end(), out.begin() + start);
    start += n;
  }
  return out;
}

// ---- Reference ----------------------------------------------------------

int32_t SamplesPerTick(int32_t rate, double beatsPerMinute, int32_t ticksPerBeat) {
  return static_cast<int32_t>(static_cast<double>(rate) * 60.0 /
                              (beatsPerMinute * static_cast<double>(ticksPerBeat)));
}

std::vector<MachineCall> NoteCalls(const Schedule& schedule) {
  std::vector<MachineCall> calls;
  for (const Event& e : schedule.events) {
    if (e.kind != Event::kMidi) continue;
    const uint8_t type = e.midi[0] & 0xF0;
    if (type != LV2_MIDI_MSG_NOTE_ON && type != LV2_MIDI_MSG_NOTE_OFF) continue;
    MachineCall c;
    c.frame = e.frame;
    c.channel = e.midi[0] & 0x0F;
    c.note = e.midi[1];
    c.velocity = type == LV2_MIDI_MSG_NOTE_ON ? e.midi[2] : 0;
    calls.push_back(c);
  }
  return calls;
}

std::vector<float> ReferenceRender(int32_t rate, int32_t ticksPerBeat, const Schedule& schedule,
                                   const std::vector<MachineCall>& calls,
                                   const std::vector<int64_t>& runStarts, int64_t total) {
  std::vector<const Event*> tempos;
  for (const Event& e : schedule.events) {
    if (e.kind == Event::kTempo) tempos.push_back(&e);
  }
  // The ticks and the samples per tick at each.
  std::map<int64_t, int32_t> ticks;
  {
    int32_t length = SamplesPerTick(rate, kDefaultTempo, ticksPerBeat);
    size_t next = 0;
    int64_t t = 0;
    while (t < total) {
      while (next < tempos.size() && tempos[next]->frame <= t) {
        length = SamplesPerTick(rate, tempos[next++]->beatsPerMinute, ticksPerBeat);
      }
      ticks[t] = length;
      int64_t due = t + length;
      while (next < tempos.size() && tempos[next]->frame < due) {
        length = SamplesPerTick(rate, tempos[next]->beatsPerMinute, ticksPerBeat);
        due = std::min(due, tempos[next]->frame + length);
        ++next;
      }
      t = due;
    }
  }

  std::set<int64_t> cuts(runStarts.begin(), runStarts.end());
  for (int64_t g = 0; g < total; g += kControlInterval) cuts.insert(g);
  for (const auto& [frame, length] : ticks) cuts.insert(frame);
  for (const Event& e : schedule.events) cuts.insert(e.frame);
  cuts.insert(total);

  emulator::Host host(Library(), rate, SamplesPerTick(rate, kDefaultTempo, 4));
  host.Initialize();
  host.SetTrackCount(1);

  std::vector<float> out(static_cast<size_t>(total), 0.0f);
  size_t nextCall = 0;
  size_t nextControl = 0;
  for (auto it = cuts.begin(); it != cuts.end() && *it < total; ++it) {
    const int64_t a = *it;
    const int64_t b = *std::next(it);
    if (auto tick = ticks.find(a); tick != ticks.end()) {
      while (nextControl < schedule.controls.size() && schedule.controls[nextControl].frame <= a) {
        const ControlChange& c = schedule.controls[nextControl++];
        if (c.port < kParameterPortCount) host.SetParameter(static_cast<int>(c.port), static_cast<int>(c.value));
      }
      host.SetSamplesPerTick(tick->second);
      host.Tick();
    }
    while (nextCall < calls.size() && calls[nextCall].frame <= a) {
      const MachineCall& c = calls[nextCall++];
      if (c.kind == MachineCall::kStopAll) {
        host.StopAll();
      } else {
        host.SetMidiChannel(c.channel);
        host.MidiNote(c.channel, c.note, c.velocity);
      }
    }
    float* block = out.data() + a;
    host.RenderBlock(block, static_cast<int32_t>(b - a));
    for (int64_t i = 0; i < b - a; ++i) block[i] = static_cast<float>(block[i] / kHostScale);
  }
  return out;
}

}  // namespace kestrafon::lv2::testing
