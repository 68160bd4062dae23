#include "vst3/vst3_test_host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kestrafon::vst3::testing {

namespace {

constexpr int32_t kControllerCount = 130;  // per channel, as MIDI mapping numbers them
constexpr int32_t kChannelPressureController = 128, kPitchBendController = 129;

// ---- COM objects of the host's side -----------------------------------------
// Each object starts with its table pointer, as the interfaces expect; they
// live on the host's stack or in its members, so reference counts are moot.

v3_result V3_API NoInterface(void*, const v3_tuid, void** obj) {
  *obj = nullptr;
  return V3_NO_INTERFACE;
}
uint32_t V3_API One(void*) { return 1; }

// Fixed capacity, so that the plugin's output changes need no allocation
// while it processes.
constexpr int32_t kMostPoints = 64;
constexpr size_t kMostQueues = 64;

struct ParamQueue {
  // The points beyond `count` are left unset: a queue is made in every block
  // the plugin's meter moves, as cheaply as a host makes one.
  ParamQueue(const v3_param_value_queue_cpp* t, v3_param_id i) : table(t), id(i) {}

  // Must stay the first member: the plugin gets the object's address and reads the table pointer
  // there. The same holds for the other host objects below.
  const v3_param_value_queue_cpp* table;
  v3_param_id id;
  int32_t count = 0;
  struct Point {
    int32_t offset;
    double value;
  };
  Point points[kMostPoints];

  void Append(int32_t offset, double value) {
    // A point past the 64th is dropped without notice; Add, which the plugin calls, checks first
    // and reports V3_NOMEM instead.
    if (count < kMostPoints) points[count++] = {offset, value};
  }
  static v3_param_id V3_API Id(void* self) { return static_cast<ParamQueue*>(self)->id; }
  static int32_t V3_API Count(void* self) { return static_cast<ParamQueue*>(self)->count; }
  static v3_result V3_API Point(void* self, int32_t i, int32_t* offset, double* value) {
    const auto* q = static_cast<ParamQueue*>(self);
    if (i < 0 || i >= q->count) return V3_INVALID_ARG;
    *offset = q->points[i].offset;
    *value = q->points[i].value;
    return V3_OK;
  }
  static v3_result V3_API Add(void* self, int32_t offset, double value, int32_t* index) {
    auto* q = static_cast<ParamQueue*>(self);
    if (q->count >= kMostPoints) return V3_NOMEM;
    if (index) *index = q->count;
    q->Append(offset, value);
    return V3_OK;
  }
};
const v3_param_value_queue_cpp kQueueTable = [] {
  v3_param_value_queue_cpp t{};
  t.query_interface = &NoInterface;
  t.ref = t.unref = &One;
  t.queue.get_param_id = &ParamQueue::Id;
  t.queue.get_point_count = &ParamQueue::Count;
  t.queue.get_point = &ParamQueue::Point;
  t.queue.add_point = &ParamQueue::Add;
  return t;
}();

struct ParamChanges {
  const v3_param_changes_cpp* table;
  // Pointers into this vector are handed to the plugin, so it must not reallocate: Play reserves
  // it up front and Queue stops at the same limit.
  std::vector<ParamQueue> queues;  // reserved to kMostQueues

  // Finds the queue for `id` or makes one, so an id has one queue per block and its values become
  // points in it, in the order added. Null for a new id once all places are taken, and Add then
  // drops the value.
  ParamQueue* Queue(v3_param_id id, int32_t* index = nullptr) {
    for (size_t i = 0; i < queues.size(); ++i) {
      if (queues[i].id == id) {
        if (index) *index = static_cast<int32_t>(i);
        return &queues[i];
      }
    }
    if (queues.size() >= kMostQueues) return nullptr;
    queues.emplace_back(&kQueueTable, id);
    if (index) *index = static_cast<int32_t>(queues.size() - 1);
    return &queues.back();
  }
  void Add(v3_param_id id, int32_t offset, double value) {
    if (ParamQueue* q = Queue(id)) q->Append(offset, value);
  }
  static int32_t V3_API Count(void* self) { return static_cast<int32_t>(static_cast<ParamChanges*>(self)->queues.size()); }
  static v3_param_value_queue** V3_API Data(void* self, int32_t i) {
    auto& q = static_cast<ParamChanges*>(self)->queues;
    if (i < 0 || i >= static_cast<int32_t>(q.size())) return nullptr;
    return reinterpret_cast<v3_param_value_queue**>(&q[static_cast<size_t>(i)]);
  }
  // The plugin's own changes (the meter).
  static v3_param_value_queue** V3_API AddData(void* self, v3_param_id* id, int32_t* index) {
    ParamQueue* q = static_cast<ParamChanges*>(self)->Queue(*id, index);
    return reinterpret_cast<v3_param_value_queue**>(q);
  }
};
const v3_param_changes_cpp kChangesTable = [] {
  v3_param_changes_cpp t{};
  t.query_interface = &NoInterface;
  t.ref = t.unref = &One;
  t.changes.get_param_count = &ParamChanges::Count;
  t.changes.get_param_data = &ParamChanges::Data;
  t.changes.add_param_data = &ParamChanges::AddData;
  return t;
}();

struct EventList {
  const v3_event_list_cpp* table;
  std::vector<v3_event> events;

  static uint32_t V3_API Count(void* self) { return static_cast<uint32_t>(static_cast<EventList*>(self)->events.size()); }
  static v3_result V3_API Get(void* self, int32_t i, v3_event* e) {
    const auto& ev = static_cast<EventList*>(self)->events;
    if (i < 0 || i >= static_cast<int32_t>(ev.size())) return V3_INVALID_ARG;
    *e = ev[static_cast<size_t>(i)];
    return V3_OK;
  }
  static v3_result V3_API Add(void*, v3_event*) { return V3_NOT_IMPLEMENTED; }
};
const v3_event_list_cpp kEventsTable = [] {
  v3_event_list_cpp t{};
  t.query_interface = &NoInterface;
  t.ref = t.unref = &One;
  t.list.get_event_count = &EventList::Count;
  t.list.get_event = &EventList::Get;
  t.list.add_event = &EventList::Add;
  return t;
}();

struct StreamTable {
  v3_funknown unknown;
  v3_bstream stream;
};
// A host's stream, moving at most `chunk` bytes a call (0: all it is asked).
struct MemoryStream {
  const StreamTable* table;
  std::vector<uint8_t> bytes;
  int64_t position = 0;
  int32_t chunk = 0;

  static v3_result V3_API Read(void* self, void* buffer, int32_t n, int32_t* done) {
    auto* s = static_cast<MemoryStream*>(self);
    if (s->chunk > 0) n = std::min(n, s->chunk);
    const int64_t count = std::max<int64_t>(0, std::min<int64_t>(n, static_cast<int64_t>(s->bytes.size()) - s->position));
    if (count > 0) std::memcpy(buffer, s->bytes.data() + s->position, static_cast<size_t>(count));
    s->position += count;
    if (done) *done = static_cast<int32_t>(count);
    return V3_OK;
  }
  static v3_result V3_API Write(void* self, void* buffer, int32_t n, int32_t* done) {
    auto* s = static_cast<MemoryStream*>(self);
    if (s->chunk > 0) n = std::min(n, s->chunk);
    const auto* p = static_cast<const uint8_t*>(buffer);
    s->bytes.resize(static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(s->bytes.size()), s->position + n)));
    std::memcpy(s->bytes.data() + s->position, p, static_cast<size_t>(n));
    s->position += n;
    if (done) *done = n;
    return V3_OK;
  }
  static v3_result V3_API Seek(void* self, int64_t pos, int32_t mode, int64_t* result) {
    auto* s = static_cast<MemoryStream*>(self);
    const int64_t base = mode == V3_SEEK_SET ? 0 : mode == V3_SEEK_CUR ? s->position : static_cast<int64_t>(s->bytes.size());
    s->position = std::clamp<int64_t>(base + pos, 0, static_cast<int64_t>(s->bytes.size()));
    if (result) *result = s->position;
    return V3_OK;
  }
  static v3_result V3_API Tell(void* self, int64_t* pos) {
    *pos = static_cast<MemoryStream*>(self)->position;
    return V3_OK;
  }
};
const StreamTable kStreamTable = [] {
  StreamTable t{};
  t.unknown.query_interface = &NoInterface;
  t.unknown.ref = t.unknown.unref = &One;
  t.stream.read = &MemoryStream::Read;
  t.stream.write = &MemoryStream::Write;
  t.stream.seek = &MemoryStream::Seek;
  t.stream.tell = &MemoryStream::Tell;
  return t;
}();

// A successful query adds a reference for the caller, so the result has to go through Release.
// Null if the object lacks the interface.
template <class T>
T** Query(void* object, const v3_tuid iid) {
  T** result = nullptr;
  auto** unknown = static_cast<v3_funknown**>(object);
  if ((*unknown)->query_interface(object, iid, reinterpret_cast<void**>(&result)) != V3_OK) return nullptr;
  return result;
}

void Release(void* object) {
  if (object) (*static_cast<v3_funknown**>(object))->unref(object);
}

// One block's process data: the one output bus, the parameter
// changes in and out, the events and the transport.
v3_process_data ProcessData(int32_t frames, v3_audio_bus_buffers& output, ParamChanges& changes,
                            ParamChanges& outputChanges, EventList& events, v3_process_context* context) {
  v3_process_data data{};
  data.process_mode = V3_REALTIME;
  data.symbolic_sample_size = V3_SAMPLE_32;
  data.nframes = frames;
  data.num_output_buses = 1;
  data.outputs = &output;
  ParamChanges* changesObject = &changes;
  ParamChanges* outputObject = &outputChanges;
  EventList* eventsObject = &events;
  data.input_params = reinterpret_cast<v3_param_changes**>(changesObject);
  data.output_params = reinterpret_cast<v3_param_changes**>(outputObject);
  data.input_events = reinterpret_cast<v3_event_list**>(eventsObject);
  data.ctx = context;
  return data;
}

}  // namespace

std::string ClassIdString(const v3_tuid id) {
  const auto* b = reinterpret_cast<const uint8_t*>(id);
#if defined(_WIN32)
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#else
  const int order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int i : order) {
    text += kHex[b[i] >> 4];
    text += kHex[b[i] & 15];
  }
  return text;
}

std::string Utf8(const int16_t* text) {
  std::string s;
  for (; *text; ++text) {
    // The cast to uint16_t comes first: a unit from 0x8000 up is negative as int16_t and would be
    // sign-extended.
    const uint32_t c = static_cast<uint16_t>(*text);
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes, with 5 and 6 bits of the unit: 0xD7, the multiplication sign, gives 0xC3 0x97.
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

Vst3Module::Vst3Module(const std::string& path) {
#ifdef _WIN32
  library_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  auto symbol = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library_), name)); };
#else
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto symbol = [&](const char* name) { return dlsym(library_, name); };
#endif
  if (!library_) {
    error_ = "cannot load " + path;
    return;
  }
#ifdef _WIN32
  auto* entry = reinterpret_cast<bool (*)()>(symbol("InitDll"));
  const bool entered = entry && entry();
#else
  auto* entry = reinterpret_cast<bool (*)(void*)>(symbol("ModuleEntry"));
  const bool entered = entry && entry(library_);
#endif
  // Declared by the module as returning const void*: called as that.
  auto* getFactory = reinterpret_cast<const void* (*)()>(symbol("GetPluginFactory"));
  if (!entered || !getFactory) {
    error_ = path + ": no module entry or GetPluginFactory";
    return;
  }
  factory_ = static_cast<v3_plugin_factory**>(const_cast<void*>(getFactory()));
  if (!factory_) error_ = path + ": GetPluginFactory gives nothing";
}

// `info` is overwritten for each class looked at, so it is meaningful only when the result is
// true. Needs a loaded module, as factory_ is followed unchecked.
bool Vst3Module::FindComponent(v3_class_info& info) const {
  auto* f = reinterpret_cast<v3_plugin_factory_cpp*>(*factory_);
  for (int32_t i = 0; i < f->v1.num_classes(factory_); ++i) {
    if (f->v1.get_class_info(factory_, i, &info) == V3_OK && std::strcmp(info.category, "Audio Module Class") == 0) {
      return true;
    }
  }
  return false;
}

Vst3Module& Module() {
  // Loaded once, on the first call, and shared by all callers; a failed load is kept as well. The
  // environment variable goes before the path set at build time, and the bare file name is the
  // last resort.
  static Vst3Module module([] {
    if (const char* file = std::getenv("KESTRAFON_VST3_MODULE")) return std::string(file);
#ifdef KESTRAFON_VST3_MODULE
    return std::string(KESTRAFON_VST3_MODULE);
#else
    return std::string("kestrafon.vst3");
#endif
  }());
  return module;
}

Vst3Instance::Vst3Instance() {
  if (!Module().Ok()) return;
  v3_class_info info{};
  if (!Module().FindComponent(info)) return;
  auto* f = reinterpret_cast<v3_plugin_factory_cpp*>(*Module().Factory());
  void* object = nullptr;
  if (f->v1.create_instance(Module().Factory(), info.class_id, v3_component_iid, &object) != V3_OK) return;
  component_ = static_cast<v3_component**>(object);
  auto* comp = reinterpret_cast<v3_component_cpp*>(*component_);
  if (comp->base.initialize(component_, nullptr) != V3_OK) return;
  processor_ = Query<v3_audio_processor>(component_, v3_audio_processor_iid);
  // The controller is asked of the component itself, so this host expects both in one object.
  // Without a controller the instance gives up.
  controller_ = Query<v3_edit_controller>(component_, v3_edit_controller_iid);
  if (!controller_) {
    processor_ = nullptr;
    return;
  }
  auto* ctrl = reinterpret_cast<v3_edit_controller_cpp*>(*controller_);
  ctrl->base.initialize(controller_, nullptr);

  // The plugin's parameters follow the framework's own in the controller's
  // list: the first one named "Output peak" is parameter 0.
  for (int32_t i = 0; i < ctrl->ctrl.get_parameter_count(controller_); ++i) {
    v3_param_info p{};
    if (ctrl->ctrl.get_parameter_info(controller_, i, &p) != V3_OK) continue;
    // The program parameter is seen only if it stands before "Output peak", where the loop ends.
    if (p.flags & V3_PARAM_PROGRAM_CHANGE) {
      programId_ = p.param_id;
      hasPrograms_ = true;
    }
    if (Utf8(p.title) == "Output peak") {
      firstParameterId_ = p.param_id;
      break;
    }
  }
  if (auto** mapping = Query<v3_midi_mapping>(component_, v3_midi_mapping_iid)) {
    // Asks for bus 0, channel 0, controller 0; Play computes the other ids from this one, so they
    // have to follow it without gaps.
    reinterpret_cast<v3_midi_mapping_cpp*>(*mapping)->map.get_midi_controller_assignment(mapping, 0, 0, 0,
                                                                                        &midiControllerBase_);
    Release(mapping);
  }
  // Queued for the first block, so that tests start from 0 dB and concert pitch 0 whatever the
  // plugin's defaults are. Has to come after the loop above, which finds the ids.
  SetParameter(kVolume, 0.0);
  SetParameter(kConcertPitch, 0.0);
}

Vst3Instance::~Vst3Instance() {
  if (!component_) return;
  // Taken down in order: processing stops, then the controller and the component are terminated,
  // and an interface is released only after its last use.
  Deactivate();
  if (controller_) {
    reinterpret_cast<v3_edit_controller_cpp*>(*controller_)->base.terminate(controller_);
    Release(controller_);
  }
  Release(processor_);
  reinterpret_cast<v3_component_cpp*>(*component_)->base.terminate(component_);
  Release(component_);
}

int32_t Vst3Instance::ControllerParameterCount() const {
  return reinterpret_cast<v3_edit_controller_cpp*>(*controller_)->ctrl.get_parameter_count(controller_);
}

double Vst3Instance::PlainOf(uint32_t parameter, double normalized) const {
  return reinterpret_cast<v3_edit_controller_cpp*>(*controller_)->ctrl.normalised_parameter_to_plain(controller_, IdOf(parameter), normalized);
}

double Vst3Instance::NormalizedOf(uint32_t parameter, double plain) const {
  return reinterpret_cast<v3_edit_controller_cpp*>(*controller_)->ctrl.plain_parameter_to_normalised(controller_, IdOf(parameter), plain);
}

void Vst3Instance::SetParameter(uint32_t parameter, double value) {
  // Applies at offset 0 of the next block that Play makes. Values stay in the order they were set,
  // so the last one for a parameter comes last.
  pending_.push_back({IdOf(parameter), 0, NormalizedOf(parameter, value)});
}

void Vst3Instance::SelectProgram(int32_t index, int32_t count) {
  // Programs are spread evenly over 0 to 1: index 7 of 29 gives 7 / 28 = 0.25. A single program is
  // 0, which avoids dividing by 0. The value goes to the controller at once and does not wait in
  // `pending_`.
  const double normalized = count > 1 ? static_cast<double>(index) / (count - 1) : 0.0;
  reinterpret_cast<v3_edit_controller_cpp*>(*controller_)->ctrl.set_parameter_normalised(controller_, programId_, normalized);
}

bool Vst3Instance::Activate(double rate, int32_t maxFrames) {
  if (active_) return true;
  auto* proc = reinterpret_cast<v3_audio_processor_cpp*>(*processor_);
  auto* comp = reinterpret_cast<v3_component_cpp*>(*component_);
  v3_speaker_arrangement stereo = V3_SPEAKER_L | V3_SPEAKER_R;
  proc->proc.set_bus_arrangements(processor_, nullptr, 0, &stereo, 1);
  v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, maxFrames, rate};
  if (proc->proc.setup_processing(processor_, &setup) != V3_OK) return false;
  comp->comp.activate_bus(component_, V3_AUDIO, V3_OUTPUT, 0, 1);
  comp->comp.activate_bus(component_, V3_EVENT, V3_INPUT, 0, 1);
  if (comp->comp.set_active(component_, 1) != V3_OK) return false;
  proc->proc.set_processing(processor_, 1);
  rate_ = rate;
  active_ = true;
  return true;
}

void Vst3Instance::Deactivate() {
  if (!active_) return;
  reinterpret_cast<v3_audio_processor_cpp*>(*processor_)->proc.set_processing(processor_, 0);
  reinterpret_cast<v3_component_cpp*>(*component_)->comp.set_active(component_, 0);
  active_ = false;
}

std::vector<float> Vst3Instance::Play(const Schedule& schedule, int64_t total, const std::vector<uint32_t>& blockSizes) {
  std::vector<float> out(static_cast<size_t>(total), 0.0f);
  blockStarts_.clear();
  size_t nextEvent = 0, nextControl = 0, nextSize = 0;
  ParamChanges changes{&kChangesTable, {}};
  changes.queues.reserve(kMostQueues);
  ParamChanges outputChanges{&kChangesTable, {}};
  outputChanges.queues.reserve(kMostQueues);
  EventList events{&kEventsTable, {}};
  events.events.reserve(1024);
  std::vector<float> block, right;
  auto* proc = reinterpret_cast<v3_audio_processor_cpp*>(*processor_);
  int64_t start = 0;
  while (start < total) {
    const int64_t n = std::min<int64_t>(blockSizes[nextSize++ % blockSizes.size()], total - start);
    changes.queues.clear();
    outputChanges.queues.clear();
    events.events.clear();
    while (nextControl < schedule.controls.size() && schedule.controls[nextControl].frame <= start) {
      const ControlChange& c = schedule.controls[nextControl++];
      SetParameter(c.parameter, c.value);
    }
    for (const Change& c : pending_) changes.Add(c.id, c.offset, c.normalized);
    pending_.clear();
    while (nextEvent < schedule.events.size() && schedule.events[nextEvent].frame < start + n) {
      const Event& ev = schedule.events[nextEvent++];
      const auto offset = static_cast<int32_t>(ev.frame - start);
      if (ev.kind == Event::kTempo) {
        tempo_ = ev.beatsPerMinute;  // told per block: tests put it at a block start
        continue;
      }
      const uint8_t type = ev.midi[0] & 0xF0;
      const int16_t channel = ev.midi[0] & 0x0F;
      // Controllers, the pressure (128) and the pitch wheel (129) reach a
      // VST3 plugin as its MIDI mapping's parameters; a host scales the
      // wheel's 14 bits to 0..1 as 0..16383.
      const auto controller = [&](int32_t number, double normalized) {
        changes.Add(midiControllerBase_ + static_cast<v3_param_id>(channel * kControllerCount + number), offset,
                    normalized);
      };
      if (type == kMidiController) {
        controller(ev.midi[1], ev.midi[2] / 127.0);
        continue;
      }
      if (type == kMidiChannelPressure) {
        controller(kChannelPressureController, ev.midi[1] / 127.0);
        continue;
      }
      if (type == kMidiPitchBend) {
        controller(kPitchBendController, (ev.midi[2] << 7 | ev.midi[1]) / 16383.0);
        continue;
      }
      v3_event e{};
      e.sample_offset = offset;
      if (type == kMidiKeyPressure) {
        e.type = V3_EVENT_POLY_PRESSURE;
        e.poly_pressure = {channel, static_cast<int16_t>(ev.midi[1]), static_cast<float>(ev.midi[2]) / 127.0f, -1};
      } else if (type == kMidiNoteOn && ev.midi[2] > 0) {
        e.type = V3_EVENT_NOTE_ON;
        e.note_on = {channel, static_cast<int16_t>(ev.midi[1]), 0.0f, static_cast<float>(ev.midi[2]) / 127.0f, 0, -1};
      } else {
        e.type = V3_EVENT_NOTE_OFF;
        e.note_off = {channel, static_cast<int16_t>(ev.midi[1]), 0.0f, -1, 0.0f};
      }
      events.events.push_back(e);
    }

    v3_process_context context{};
    context.state = V3_PROCESS_CTX_PLAYING | V3_PROCESS_CTX_TEMPO_VALID;
    context.sample_rate = rate_;
    context.project_time_in_samples = start;
    context.bpm = tempo_;

    block.assign(static_cast<size_t>(n), 1.0e9f);  // the plugin must write every sample
    right.assign(static_cast<size_t>(n), -1.0e9f);
    float* channels[kOutputChannels] = {block.data(), right.data()};
    v3_audio_bus_buffers output{};
    output.num_channels = kOutputChannels;
    output.channel_buffers_32 = channels;
    v3_process_data data = ProcessData(static_cast<int32_t>(n), output, changes, outputChanges, events, &context);
    blockStarts_.push_back(start);
    if (aroundProcess) aroundProcess(true);
    proc->proc.process(processor_, &data);
    if (aroundProcess) aroundProcess(false);
    for (const ParamQueue& q : outputChanges.queues) {
      if (q.count > 0) told_[q.id] = q.points[q.count - 1].value;
    }
    // Both channels carry the same signal: a right channel that differs
    // shows in the render as samples that are no number.
    if (!SameBits(block, right)) block.assign(block.size(), std::nanf(""));
    std::copy(block.begin(), block.end(), out.begin() + start);
    start += n;
  }
  return out;
}

std::vector<uint8_t> Vst3Instance::SaveState(int32_t chunk) const {
  MemoryStream stream{&kStreamTable, {}, 0, chunk};
  MemoryStream* object = &stream;
  if (reinterpret_cast<v3_component_cpp*>(*component_)->comp.get_state(component_, reinterpret_cast<v3_bstream**>(object)) !=
      V3_OK) {
    return {};
  }
  return stream.bytes;
}

bool Vst3Instance::LoadState(const std::vector<uint8_t>& bytes, int32_t chunk) {
  pending_.clear();  // the state's values, not the test's defaults
  MemoryStream stream{&kStreamTable, bytes, 0, chunk};
  MemoryStream* object = &stream;
  return reinterpret_cast<v3_component_cpp*>(*component_)->comp.set_state(component_, reinterpret_cast<v3_bstream**>(object)) ==
         V3_OK;
}

Vst3Instance::Processed Vst3Instance::Process(int32_t frames, const std::vector<RawChange>& raw,
                                              const std::vector<v3_event>& notes, const v3_process_context* context,
                                              size_t bufferFrames) {
  ParamChanges changes{&kChangesTable, {}};
  changes.queues.reserve(kMostQueues);
  for (const RawChange& c : raw) changes.Add(c.id, c.offset, c.normalized);
  ParamChanges outputChanges{&kChangesTable, {}};
  outputChanges.queues.reserve(kMostQueues);
  EventList events{&kEventsTable, notes};
  Processed result;
  result.channels.assign(kOutputChannels, std::vector<float>(bufferFrames, 1.0e9f));
  float* channels[kOutputChannels];
  for (uint32_t c = 0; c < kOutputChannels; ++c) channels[c] = result.channels[c].data();
  v3_audio_bus_buffers output{};
  output.num_channels = kOutputChannels;
  output.channel_buffers_32 = channels;
  v3_process_data data =
      ProcessData(frames, output, changes, outputChanges, events, const_cast<v3_process_context*>(context));
  result.result = reinterpret_cast<v3_audio_processor_cpp*>(*processor_)->proc.process(processor_, &data);
  return result;
}

v3_result Vst3Instance::Setup(double rate, int32_t maxFrames) {
  v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, maxFrames, rate};
  return reinterpret_cast<v3_audio_processor_cpp*>(*processor_)->proc.setup_processing(processor_, &setup);
}

}  // namespace kestrafon::vst3::testing
