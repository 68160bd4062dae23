#include "clap/clap_test_host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kestrafon::clap::testing {

namespace {

void* OpenLibrary(const std::string& path) {
#ifdef _WIN32
  return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
  // RTLD_NOW resolves functions at load time, so a missing one fails here instead of at its first
  // call in the middle of a test. RTLD_LOCAL keeps the module's symbols from satisfying those of
  // libraries loaded later.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void* Symbol(void* library, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

// ---- The host's side: params and preset-load, requests ignored ---------------

void HostRequest(const clap_host_t*) {}
void HostClear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
void HostLoaded(const clap_host_t*, uint32_t, const char*, const char*) {}

// ---- The preset browser's side: an indexer and a metadata receiver -------------

std::string Text(const char* text) { return text ? text : ""; }

// Its C struct carries the address of this object, so a copy or move would leave the callbacks
// pointing at the old one. IndexPresets therefore keeps it in place until the provider is
// destroyed.
struct Indexer {
  PresetIndex& index;
  clap_preset_discovery_indexer_t indexer{CLAP_VERSION_INIT, "kestrafon clap test host", "Tovrel", "", "1",
                                          this, &DeclareFiletype, &DeclareLocation, &DeclareSoundpack,
                                          &Extension};
  static PresetIndex& Of(const clap_preset_discovery_indexer_t* i) { return static_cast<Indexer*>(i->indexer_data)->index; }
  static bool DeclareFiletype(const clap_preset_discovery_indexer_t*, const clap_preset_discovery_filetype_t*) {
    return true;
  }
  static bool DeclareLocation(const clap_preset_discovery_indexer_t* i, const clap_preset_discovery_location_t* l) {
    // The path is stored as text, where null and "" look the same. The flag beside it keeps them
    // apart, so that get_metadata later gets back a null where one was declared.
    Of(i).locations.push_back({l->flags, Text(l->name), l->kind, l->location != nullptr, Text(l->location)});
    return true;
  }
  static bool DeclareSoundpack(const clap_preset_discovery_indexer_t*, const clap_preset_discovery_soundpack_t*) {
    return true;
  }
  static const void* Extension(const clap_preset_discovery_indexer_t*, const char*) { return nullptr; }
};

// Collects what a provider says about one location. A new one is made per location, because
// presets start out with that location's flags.
struct Receiver {
  PresetIndex& index;
  uint32_t locationFlags;
  // Filled by position, so the order must follow the CLAP struct. SoundpackId, AddCreator,
  // SetDescription and AddFeature share one signature, and swapping two of them would still
  // compile.
  clap_preset_discovery_metadata_receiver_t receiver{this,         &OnError,     &BeginPreset,    &AddPluginId,
                                                     &SoundpackId, &SetFlags,    &AddCreator,     &SetDescription,
                                                     &Timestamps,  &AddFeature,  &AddExtraInfo};
  static Receiver& Of(const clap_preset_discovery_metadata_receiver_t* r) {
    return *static_cast<Receiver*>(r->receiver_data);
  }
  // The metadata calls name no preset: they mean the one begun last. BeginPreset must have run
  // first, since back() on an empty list is undefined.
  static DiscoveredPreset& Current(const clap_preset_discovery_metadata_receiver_t* r) {
    return Of(r).index.presets.back();
  }
  static void OnError(const clap_preset_discovery_metadata_receiver_t* r, int32_t, const char* message) {
    Of(r).index.errors.push_back(Text(message));
  }
  static bool BeginPreset(const clap_preset_discovery_metadata_receiver_t* r, const char* name, const char* key) {
    // The preset takes over the location's flags here. A later SetFlags replaces them outright and
    // does not add to them.
    Of(r).index.presets.push_back({Text(name), Text(key), "", Of(r).locationFlags, {}, {}, {}});
    return true;
  }
  static void AddPluginId(const clap_preset_discovery_metadata_receiver_t* r, const clap_universal_plugin_id_t* id) {
    Current(r).pluginIds.push_back(Text(id->abi) + ":" + Text(id->id));
  }
  static void SoundpackId(const clap_preset_discovery_metadata_receiver_t*, const char*) {}
  static void SetFlags(const clap_preset_discovery_metadata_receiver_t* r, uint32_t flags) { Current(r).flags = flags; }
  static void AddCreator(const clap_preset_discovery_metadata_receiver_t* r, const char* creator) {
    Current(r).creators.push_back(Text(creator));
  }
  static void SetDescription(const clap_preset_discovery_metadata_receiver_t* r, const char* description) {
    Current(r).description = Text(description);
  }
  static void Timestamps(const clap_preset_discovery_metadata_receiver_t*, clap_timestamp, clap_timestamp) {}
  static void AddFeature(const clap_preset_discovery_metadata_receiver_t* r, const char* feature) {
    Current(r).features.push_back(Text(feature));
  }
  static void AddExtraInfo(const clap_preset_discovery_metadata_receiver_t*, const char*, const char*) {}
};

// ---- Event lists -----------------------------------------------------------

// Events of one block, each in a union big enough for every kind we send.
union AnyEvent {
  clap_event_header_t header;
  clap_event_midi_t midi;
  clap_event_param_value_t param;
  clap_event_note_expression_t expression;
};

struct InputEvents {
  std::vector<AnyEvent> events;
  clap_input_events_t list{this, &Size, &Get};
  static uint32_t Size(const clap_input_events_t* l) {
    return static_cast<uint32_t>(static_cast<const InputEvents*>(l->ctx)->events.size());
  }
  // The pointer leads into the vector and holds until events is next changed. Play changes it
  // between process() calls, not during one.
  static const clap_event_header_t* Get(const clap_input_events_t* l, uint32_t i) {
    return &static_cast<const InputEvents*>(l->ctx)->events[i].header;
  }
};

bool DropOutput(const clap_output_events_t*, const clap_event_header_t*) { return true; }
const clap_output_events_t kNoOutput = {nullptr, &DropOutput};

// Keeps the value of each parameter event, into a table made before (the
// plugin's process makes no heap call, nor does this).
bool KeepOutput(const clap_output_events_t* list, const clap_event_header_t* event) {
  auto& told = *static_cast<std::vector<double>*>(list->ctx);
  if (event->space_id != CLAP_CORE_EVENT_SPACE_ID || event->type != CLAP_EVENT_PARAM_VALUE) return true;
  const auto* value = reinterpret_cast<const clap_event_param_value_t*>(event);
  if (value->param_id < told.size()) told[value->param_id] = value->value;
  return true;
}

// A host's stream, moving at most `chunk` bytes a call (0: all it is asked).
struct Buffer {
  std::vector<uint8_t> bytes;
  size_t read = 0;
  uint64_t chunk = 0;
  uint64_t Most(uint64_t size) const { return chunk != 0 ? std::min(size, chunk) : size; }
};
int64_t WriteStream(const clap_ostream_t* s, const void* data, uint64_t size) {
  auto* b = static_cast<Buffer*>(s->ctx);
  const auto* p = static_cast<const uint8_t*>(data);
  size = b->Most(size);
  b->bytes.insert(b->bytes.end(), p, p + size);
  return static_cast<int64_t>(size);
}
int64_t ReadStream(const clap_istream_t* s, void* data, uint64_t size) {
  auto* b = static_cast<Buffer*>(s->ctx);
  const uint64_t n = std::min<uint64_t>(b->Most(size), b->bytes.size() - b->read);
  if (n > 0) std::memcpy(data, b->bytes.data() + b->read, n);
  b->read += n;
  return static_cast<int64_t>(n);
}

}  // namespace

// Stops at the first step that fails and leaves factory_ null, which is what Ok() tests; error_
// then says which step it was.
ClapModule::ClapModule(const std::string& path) {
  library_ = OpenLibrary(path);
  if (!library_) {
    error_ = "cannot load " + path;
    return;
  }
  entry_ = static_cast<const clap_plugin_entry_t*>(Symbol(library_, "clap_entry"));
  if (!entry_) {
    error_ = path + " exports no clap_entry";
    return;
  }
  // The version is checked first, so init() is not called on an entry with an incompatible layout.
  if (!clap_version_is_compatible(entry_->clap_version) || !entry_->init(path.c_str())) {
    error_ = path + ": clap_entry refuses to initialise";
    // Cleared so that the destructor does not call deinit() after a failed init(), and Factory(id)
    // gives null.
    entry_ = nullptr;
    return;
  }
  factory_ = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (!factory_) error_ = path + " has no plugin factory";
}

// The library stays loaded (the plugin is linked to stay so anyway).
ClapModule::~ClapModule() {
  if (entry_) entry_->deinit();
}

ClapModule& Module() {
  // Built on the first call and shared from then on, so the environment variable must be set
  // before that; later changes have no effect.
  static ClapModule module([] {
    if (const char* file = std::getenv("KESTRAFON_CLAP_FILE")) return std::string(file);
#ifdef KESTRAFON_CLAP_FILE
    return std::string(KESTRAFON_CLAP_FILE);
#else
    return std::string("kestrafon.clap");
#endif
  }());
  return module;
}

PresetIndex IndexPresets(const char* factoryId) {
  PresetIndex index;
  const auto* factory = static_cast<const clap_preset_discovery_factory_t*>(Module().Factory(factoryId));
  // A module without this factory gives an empty index with found still false, which differs from
  // a factory that has no providers.
  if (!factory) return index;
  index.found = true;
  for (uint32_t p = 0; p < factory->count(factory); ++p) {
    const clap_preset_discovery_provider_descriptor_t* d = factory->get_descriptor(factory, p);
    if (!d) {
      index.errors.push_back("no descriptor for provider " + std::to_string(p));
      continue;
    }
    index.providers.push_back(Text(d->id) + " (" + Text(d->name) + ", " + Text(d->vendor) + ")");
    Indexer indexer{index};
    const clap_preset_discovery_provider_t* provider = factory->create(factory, &indexer.indexer, d->id);
    if (!provider) {
      index.errors.push_back("provider " + Text(d->id) + " not created");
      continue;
    }
    // Locations of all providers gather in one list, so only those added from here on belong to
    // this provider. If the first declared two and the second one, the second is asked for index 2
    // alone.
    const size_t before = index.locations.size();
    if (provider->init(provider)) {
      for (size_t l = before; l < index.locations.size(); ++l) {
        const DiscoveredLocation& location = index.locations[l];
        Receiver receiver{index, location.flags};
        if (!provider->get_metadata(provider, location.kind, location.hasPath ? location.path.c_str() : nullptr,
                                    &receiver.receiver)) {
          index.errors.push_back("no metadata for location " + location.name);
        }
      }
    } else {
      index.errors.push_back("provider " + Text(d->id) + " refuses to initialise");
    }
    // Also reached when init() refused, since a created provider has to be destroyed either way.
    provider->destroy(provider);
  }
  return index;
}

const void* ClapInstance::HostExtension(const clap_host_t*, const char* id) {
  // Static, because the plugin may keep the returned pointer beyond this call.
  static const clap_host_params_t params = {&Rescan, &HostClear, &HostRequest};
  static const clap_host_preset_load_t presetLoad = {&OnLoadError, &HostLoaded};
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
  if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0) return &presetLoad;
  return nullptr;
}

void ClapInstance::Rescan(const clap_host_t* host, clap_param_rescan_flags flags) {
  static_cast<ClapInstance*>(host->host_data)->rescans_.push_back(flags);
}

void ClapInstance::OnLoadError(const clap_host_t* host, uint32_t, const char*, const char* key, int32_t,
                               const char* message) {
  static_cast<ClapInstance*>(host->host_data)->loadErrors_.push_back(Text(key) + ": " + Text(message));
}

// Leaves plugin_ null if the module, the creation or init() fails, so check Ok() before using the
// instance.
ClapInstance::ClapInstance(const char* pluginId) {
  if (!Module().Ok()) return;
  host_.clap_version = CLAP_VERSION;
  host_.host_data = this;
  host_.name = "kestrafon clap test host";
  host_.vendor = "Tovrel";
  host_.url = "";
  host_.version = "1";
  host_.get_extension = &HostExtension;
  host_.request_restart = &HostRequest;
  host_.request_process = &HostRequest;
  host_.request_callback = &HostRequest;
  const clap_plugin_factory_t* factory = Module().Factory();
  // host_ has to be complete by now: the plugin receives its address and may call back during
  // creation or init().
  plugin_ = factory->create_plugin(factory, &host_, pluginId);
  if (!plugin_) return;
  if (!plugin_->init(plugin_)) {
    plugin_->destroy(plugin_);
    plugin_ = nullptr;
    return;
  }
  params_ = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
  state_ = static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
  // These values are merely queued and reach the plugin with the first block of Play, unless
  // LoadState drops them before.
  SetParameter(kVolume, 0.0);
  SetParameter(kConcertPitch, 0.0);
}

ClapInstance::~ClapInstance() {
  if (!plugin_) return;
  Deactivate();
  plugin_->destroy(plugin_);
}

// A call while active changes nothing, even with another rate: Deactivate first to switch.
bool ClapInstance::Activate(double rate, uint32_t maxFrames) {
  if (active_) return true;
  active_ = plugin_->activate(plugin_, rate, 1, maxFrames);
  processing_ = active_ && plugin_->start_processing(plugin_);
  return processing_;
}

// Undoes Activate in reverse, as CLAP demands processing to stop before deactivation. The flags
// make a repeated call harmless.
void ClapInstance::Deactivate() {
  if (processing_) plugin_->stop_processing(plugin_);
  if (active_) plugin_->deactivate(plugin_);
  processing_ = active_ = false;
}

double ClapInstance::Parameter(uint32_t parameter) const {
  double value = 0.0;
  // The huge negative number marks a missing params extension or a refused id, and lies far from
  // any plausible parameter value.
  return params_ && params_->get_value(plugin_, parameter, &value) ? value : -1.0e30;
}

std::vector<float> ClapInstance::Play(const Schedule& schedule, int64_t total,
                                      const std::vector<uint32_t>& blockSizes) {
  std::vector<float> out(static_cast<size_t>(total), 0.0f);
  blockStarts_.clear();
  size_t nextEvent = 0, nextControl = 0, nextSize = 0;
  InputEvents in;
  in.events.reserve(1024);
  std::vector<float> block, right;
  int64_t start = 0;
  while (start < total) {
    const int64_t n = std::min<int64_t>(blockSizes[nextSize++ % blockSizes.size()], total - start);
    in.events.clear();
    while (nextControl < schedule.controls.size() && schedule.controls[nextControl].frame <= start) {
      pending_.push_back(schedule.controls[nextControl++]);
    }
    for (const ControlChange& c : pending_) {
      AnyEvent e{};
      e.param.header = {sizeof(clap_event_param_value_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      e.param.param_id = c.parameter;
      e.param.note_id = e.param.port_index = e.param.channel = e.param.key = -1;
      e.param.value = c.value;
      in.events.push_back(e);
    }
    pending_.clear();
    while (nextEvent < schedule.events.size() && schedule.events[nextEvent].frame < start + n) {
      const Event& ev = schedule.events[nextEvent++];
      if (ev.kind == Event::kTempo) {
        tempo_ = ev.beatsPerMinute;  // hosts tell the tempo per block: tests put it at a block start
        continue;
      }
      AnyEvent e{};
      if (keyPressureAsExpression && (ev.midi[0] & 0xF0) == kMidiKeyPressure) {
        e.expression.header = {sizeof(clap_event_note_expression_t), static_cast<uint32_t>(ev.frame - start),
                               CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_EXPRESSION, 0};
        e.expression.expression_id = CLAP_NOTE_EXPRESSION_PRESSURE;
        e.expression.note_id = -1;
        e.expression.port_index = 0;
        e.expression.channel = static_cast<int16_t>(ev.midi[0] & 0x0F);
        e.expression.key = ev.midi[1];
        e.expression.value = ev.midi[2] / 127.0;
        in.events.push_back(e);
        continue;
      }
      e.midi.header = {sizeof(clap_event_midi_t), static_cast<uint32_t>(ev.frame - start), CLAP_CORE_EVENT_SPACE_ID,
                       CLAP_EVENT_MIDI, 0};
      e.midi.port_index = 0;
      std::memcpy(e.midi.data, ev.midi, 3);
      in.events.push_back(e);
    }

    clap_event_transport_t transport{};
    transport.header = {sizeof transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING;
    transport.tempo = tempo_;

    block.assign(static_cast<size_t>(n), 1.0e9f);  // the plugin must write every sample
    right.assign(static_cast<size_t>(n), -1.0e9f);
    float* channels[kOutputChannels] = {block.data(), right.data()};
    clap_audio_buffer_t output{};
    output.data32 = channels;
    output.channel_count = kOutputChannels;
    clap_process_t process{};
    process.steady_time = start;
    process.frames_count = static_cast<uint32_t>(n);
    process.transport = &transport;
    process.audio_outputs = &output;
    process.audio_outputs_count = 1;
    process.in_events = &in.list;
    const clap_output_events_t keep = {&told_, &KeepOutput};
    process.out_events = &keep;
    blockStarts_.push_back(start);
    if (aroundProcess) aroundProcess(true);
    plugin_->process(plugin_, &process);
    if (aroundProcess) aroundProcess(false);
    // Both channels carry the same signal: a right channel that differs
    // shows in the render as samples that are no number.
    if (!SameBits(block, right)) block.assign(block.size(), std::nanf(""));
    std::copy(block.begin(), block.end(), out.begin() + start);
    start += n;
  }
  return out;
}

// Needs a created plugin. False means either that the extension is absent or that the plugin
// refused the preset; in the latter case LoadErrors() may tell why.
bool ClapInstance::LoadPreset(uint32_t locationKind, const char* location, const char* loadKey) {
  const auto* load = static_cast<const clap_plugin_preset_load_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PRESET_LOAD));
  return load && load->from_location(plugin_, locationKind, location, loadKey);
}

std::vector<uint8_t> ClapInstance::SaveState(uint64_t chunk) const {
  Buffer b;
  b.chunk = chunk;
  clap_ostream_t stream{&b, &WriteStream};
  if (!state_ || !state_->save(plugin_, &stream)) return {};
  return b.bytes;
}

bool ClapInstance::LoadState(const std::vector<uint8_t>& bytes, uint64_t chunk) {
  pending_.clear();  // the state's values, not the test's defaults
  Buffer b{bytes, 0, chunk};
  clap_istream_t stream{&b, &ReadStream};
  return state_ && state_->load(plugin_, &stream);
}

ClapInstance::Processed ClapInstance::Process(uint32_t frames, const std::vector<const clap_event_header_t*>& events,
                                              const clap_event_transport_t* transport) {
  struct List {
    const std::vector<const clap_event_header_t*>& events;
    static uint32_t Size(const clap_input_events_t* l) {
      return static_cast<uint32_t>(static_cast<const List*>(l->ctx)->events.size());
    }
    static const clap_event_header_t* Get(const clap_input_events_t* l, uint32_t i) {
      return static_cast<const List*>(l->ctx)->events[i];
    }
  } list{events};
  const clap_input_events_t in{&list, &List::Size, &List::Get};
  Processed result;
  result.channels.assign(kOutputChannels, std::vector<float>(frames, 1.0e9f));
  float* channels[kOutputChannels];
  for (uint32_t c = 0; c < kOutputChannels; ++c) channels[c] = result.channels[c].data();
  clap_audio_buffer_t output{};
  output.data32 = channels;
  output.channel_count = kOutputChannels;
  clap_process_t process{};
  process.frames_count = frames;
  process.transport = transport;
  process.audio_outputs = &output;
  process.audio_outputs_count = 1;
  process.in_events = &in;
  process.out_events = &kNoOutput;
  result.status = plugin_->process(plugin_, &process);
  return result;
}

}  // namespace kestrafon::clap::testing
