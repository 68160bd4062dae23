// The plugin's CLAP entry: the framework's CLAP wrapper
// (plugin/clap_framework.cpp) with what it lacks added in front of it.
//
// - Value texts in the parameters' units (plugin/value_texts.h): the
//   framework prints bare numbers for every parameter that is no
//   enumeration. The cutoff's hertz are those of the rate of the instance's
//   last activation (44100 before the first).
// - A preset-discovery factory with one provider, which declares the presets
//   compiled into the plugin (plugin/presets.h) as one location of kind
//   PLUGIN; a preset's load key is its file name without extension ("pad").
// - The preset-load extension on every instance. A preset is applied through
//   the framework's own state load, as a host's state load would be: on the
//   main thread, every parameter through the framework's path to the plugin
//   and the window, then the host is asked to rescan the values and texts.
//
// Each instance the host gets is the framework's clap_plugin_t copied into an
// Instance of ours with three functions replaced (get_extension, activate,
// destroy); the framework's functions only read plugin_data, which the copy
// keeps. Nothing here runs on the audio thread.
#include <clap/entry.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include "DistrhoPluginInfo.h"
#include "kestrafon/version.h"
#include "common/process_mutex.h"
#include "names/parameter_names.h"
#include "plugin/clap_preset_discovery.h"
#include "plugin/parameters.h"
#include "plugin/presets.h"
#include "plugin/value_texts.h"

extern "C" const clap_plugin_entry_t kestrafon_dpf_clap_entry;

namespace kestrafon::plugin {
namespace {

constexpr double kRateForTexts = 44100.0;  // cutoff texts before the first activation
constexpr char kProviderId[] = DISTRHO_PLUGIN_CLAP_ID ".presets";
constexpr char kProviderName[] = DISTRHO_PLUGIN_NAME " presets";
constexpr char kVendor[] = DISTRHO_PLUGIN_BRAND;

const clap_plugin_factory_t* FrameworkFactory() {
  return static_cast<const clap_plugin_factory_t*>(kestrafon_dpf_clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// ---- Entry: init and deinit counted, as hosts may call them more than once ----

ProcessMutex entryLock;
int entryUsers = 0;

bool EntryInit(const char* path) {
  const std::lock_guard<ProcessMutex> hold(entryLock);
  if (entryUsers == 0 && !kestrafon_dpf_clap_entry.init(path)) return false;
  ++entryUsers;
  return true;
}

void EntryDeinit() {
  const std::lock_guard<ProcessMutex> hold(entryLock);
  if (entryUsers > 0 && --entryUsers == 0) kestrafon_dpf_clap_entry.deinit();
}

// ---- Instances -------------------------------------------------------------------

struct Instance {
  clap_plugin_t plugin;            // what the host holds: the framework's with ours replacing three functions
  const clap_plugin_t* framework;  // the framework's own, destroyed with this
  const clap_host_t* host;
  double rate;                     // the last activation's; the cutoff texts are in hertz for it
  clap_plugin_params_t params;     // the framework's, with our texts
};
static_assert(std::is_standard_layout_v<Instance>, "the host's clap_plugin_t pointer is the Instance's");

Instance& InstanceOf(const clap_plugin_t* plugin) {
  return *reinterpret_cast<Instance*>(const_cast<clap_plugin_t*>(plugin));
}

int32_t RateOf(const Instance& self) { return static_cast<int32_t>(self.rate); }

// UTF-8 text into a host's buffer of `size` bytes, cut at a character
// boundary when it is too long.
void CopyText(const std::string& text, char* out, uint32_t size) {
  size_t n = std::min<size_t>(text.size(), size - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool ValueToText(const clap_plugin_t* plugin, clap_id id, double value, char* out, uint32_t size) {
  if (!out || size == 0) return false;
  const std::string text = ValueText(id, value, RateOf(InstanceOf(plugin)));
  if (text.empty()) return false;
  CopyText(text, out, size);
  return true;
}

bool TextToValue(const clap_plugin_t* plugin, clap_id id, const char* text, double* value) {
  if (!text || !value) return false;
  const std::optional<double> v = ValueOfText(id, text, RateOf(InstanceOf(plugin)));
  if (!v) return false;
  *value = *v;
  return true;
}

// ---- Preset load ---------------------------------------------------------------

const Preset* PresetOf(const char* key) {
  if (!key) return nullptr;
  for (const Preset& p : Presets()) {
    if (std::strcmp(p.stem, key) == 0) return &p;
  }
  return nullptr;
}

void ReportLoadError(const Instance& self, uint32_t kind, const char* location, const char* key,
                     const std::string& message) {
  const clap_host_t* host = self.host;
  const auto* hostLoad = static_cast<const clap_host_preset_load_t*>(host->get_extension(host, CLAP_EXT_PRESET_LOAD));
  if (!hostLoad) {
    hostLoad = static_cast<const clap_host_preset_load_t*>(host->get_extension(host, CLAP_EXT_PRESET_LOAD_COMPAT));
  }
  if (hostLoad && hostLoad->on_error) hostLoad->on_error(host, kind, location, key, 0, message.c_str());
}

// The framework's state (its own layout, as its state save writes it) of
// preset `index`: the program, then every parameter but the meter, the
// preset's values for the machine's and the present values for Ticks per
// beat, Volume and Concert pitch (a preset leaves those as they are).
std::string PresetState(const Instance& self, size_t index) {
  std::string state;
  const auto add = [&state](const char* text) { state.append(text).push_back('\0'); };
  // A float exactly, an integer as one (std::to_string would export the
  // standard library's digit table from the plugin).
  const auto number = [&add](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    add(text);
  };
  add("__dpf_program__");
  number(static_cast<double>(index));
  add("__dpf_parameters_begin__");
  for (uint32_t p = 0; p < kParameterCount; ++p) {
    if (p == kOutputPeak) continue;
    if (IsMachineParameter(p)) {
      const uint32_t m = p - kFirstMachineParameter;
      add(names::NameOf(static_cast<int>(m))->field);
      number(Presets()[index].values[m]);
      continue;
    }
    double value = 0.0;
    self.params.get_value(&self.plugin, p, &value);
    add(OwnSymbol(p));
    number(static_cast<float>(value));
  }
  add("__dpf_parameters_end__");
  state.push_back('\xfe');
  return state;
}

struct StateReader {
  const std::string& bytes;
  size_t read = 0;
  static int64_t Read(const clap_istream_t* stream, void* buffer, uint64_t size) {
    auto& r = *static_cast<StateReader*>(stream->ctx);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, r.bytes.size() - r.read));
    std::memcpy(buffer, r.bytes.data() + r.read, n);
    r.read += n;
    return static_cast<int64_t>(n);
  }
};

bool FromLocation(const clap_plugin_t* plugin, uint32_t kind, const char* location, const char* key) {
  Instance& self = InstanceOf(plugin);
  if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
    ReportLoadError(self, kind, location, key, DISTRHO_PLUGIN_NAME " keeps its presets inside the plugin; it reads no preset files");
    return false;
  }
  const Preset* preset = PresetOf(key);
  if (!preset) {
    ReportLoadError(self, kind, location, key,
                    std::string(DISTRHO_PLUGIN_NAME " has no preset '") + (key ? key : "") + "'");
    return false;
  }
  const auto* state = static_cast<const clap_plugin_state_t*>(
      self.framework->get_extension(self.framework, CLAP_EXT_STATE));
  if (!state || !self.params.get_value) return false;
  const std::string bytes = PresetState(self, static_cast<size_t>(preset - Presets().data()));
  StateReader reader{bytes};
  const clap_istream_t stream{&reader, &StateReader::Read};
  return state->load(plugin, &stream);
}

constexpr clap_plugin_preset_load_t kPresetLoad = {&FromLocation};

// ---- The plugin's functions we replace ---------------------------------------

const void* GetExtension(const clap_plugin_t* plugin, const char* id) {
  Instance& self = InstanceOf(plugin);
  if (!id) return nullptr;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return self.params.count ? &self.params : nullptr;
  if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0 || std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0) {
    return &kPresetLoad;
  }
  return self.framework->get_extension(plugin, id);
}

// A rate the machine does not play, or no block at all, is refused. The
// framework's activation and creation pass the rate and block size through
// globals of its own: one instance at a time, whatever thread a host uses.
ProcessMutex frameworkGlobals;

bool Activate(const clap_plugin_t* plugin, double rate, uint32_t minFrames, uint32_t maxFrames) {
  Instance& self = InstanceOf(plugin);
  if (!IsPlayableRate(rate) || maxFrames == 0 || minFrames > maxFrames) return false;
  const std::lock_guard<ProcessMutex> hold(frameworkGlobals);
  if (!self.framework->activate(plugin, rate, minFrames, maxFrames)) return false;
  self.rate = rate;
  return true;
}

void Destroy(const clap_plugin_t* plugin) {
  Instance* self = &InstanceOf(plugin);
  self->framework->destroy(self->framework);
  delete self;
}

// ---- Plugin factory: the framework's, each instance wrapped ------------------

uint32_t PluginCount(const clap_plugin_factory_t*) {
  const clap_plugin_factory_t* f = FrameworkFactory();
  return f->get_plugin_count(f);
}

// The framework's descriptor with the version it leaves empty.
const clap_plugin_descriptor_t* PluginDescriptor(const clap_plugin_factory_t*, uint32_t index) {
  const clap_plugin_factory_t* f = FrameworkFactory();
  const clap_plugin_descriptor_t* framework = f->get_plugin_descriptor(f, index);
  if (!framework) return nullptr;
  static const clap_plugin_descriptor_t descriptor = [framework] {
    clap_plugin_descriptor_t d = *framework;
    d.version = KESTRAFON_VERSION;
    return d;
  }();
  return &descriptor;
}

// Only the plugin's own id creates it (the framework's factory would create
// it for any id).
const clap_plugin_t* CreatePlugin(const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId) {
  if (!host || !pluginId || std::strcmp(pluginId, DISTRHO_PLUGIN_CLAP_ID) != 0) return nullptr;
  const clap_plugin_factory_t* f = FrameworkFactory();
  const clap_plugin_t* framework = nullptr;
  {
    const std::lock_guard<ProcessMutex> hold(frameworkGlobals);
    framework = f->create_plugin(f, host, pluginId);
  }
  if (!framework) return nullptr;
  auto* self = new (std::nothrow) Instance{*framework, framework, host, kRateForTexts, {}};
  if (!self) {
    framework->destroy(framework);
    return nullptr;
  }
  self->plugin.desc = PluginDescriptor(nullptr, 0);
  self->plugin.get_extension = &GetExtension;
  self->plugin.activate = &Activate;
  self->plugin.destroy = &Destroy;
  if (const auto* params = static_cast<const clap_plugin_params_t*>(framework->get_extension(framework, CLAP_EXT_PARAMS))) {
    self->params = *params;
    self->params.value_to_text = &ValueToText;
    self->params.text_to_value = &TextToValue;
  }
  return &self->plugin;
}

constexpr clap_plugin_factory_t kPluginFactory = {&PluginCount, &PluginDescriptor, &CreatePlugin};

// ---- Preset discovery ------------------------------------------------------------

constexpr clap_preset_discovery_provider_descriptor_t kProviderDescriptor = {CLAP_VERSION_INIT, kProviderId,
                                                                             kProviderName, kVendor};

struct Provider {
  clap_preset_discovery_provider_t provider;
  const clap_preset_discovery_indexer_t* indexer;
};

const clap_preset_discovery_indexer_t* IndexerOf(const clap_preset_discovery_provider_t* provider) {
  return static_cast<const Provider*>(provider->provider_data)->indexer;
}

bool ProviderInit(const clap_preset_discovery_provider_t* provider) {
  const clap_preset_discovery_indexer_t* indexer = IndexerOf(provider);
  const clap_preset_discovery_location_t location = {CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, DISTRHO_PLUGIN_NAME,
                                                     CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
  return indexer->declare_location(indexer, &location);
}

void ProviderDestroy(const clap_preset_discovery_provider_t* provider) {
  delete static_cast<const Provider*>(provider->provider_data);
}

bool GetMetadata(const clap_preset_discovery_provider_t*, uint32_t kind, const char* location,
                 const clap_preset_discovery_metadata_receiver_t* receiver) {
  if (!receiver) return false;
  if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || (location && *location)) {
    receiver->on_error(receiver, 0, DISTRHO_PLUGIN_NAME " declares its presets inside the plugin only");
    return false;
  }
  const clap_universal_plugin_id_t plugin = {"clap", DISTRHO_PLUGIN_CLAP_ID};
  for (const Preset& p : Presets()) {
    if (!receiver->begin_preset(receiver, p.name, p.stem)) break;
    receiver->add_plugin_id(receiver, &plugin);
    receiver->set_flags(receiver, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    receiver->add_creator(receiver, kVendor);
    if (*p.description) receiver->set_description(receiver, p.description);
    if (*p.category) receiver->add_feature(receiver, p.category);
  }
  return true;
}

const void* ProviderExtension(const clap_preset_discovery_provider_t*, const char*) { return nullptr; }

uint32_t ProviderCount(const clap_preset_discovery_factory_t*) { return 1; }

const clap_preset_discovery_provider_descriptor_t* ProviderDescriptor(const clap_preset_discovery_factory_t*,
                                                                      uint32_t index) {
  return index == 0 ? &kProviderDescriptor : nullptr;
}

const clap_preset_discovery_provider_t* CreateProvider(const clap_preset_discovery_factory_t*,
                                                       const clap_preset_discovery_indexer_t* indexer,
                                                       const char* providerId) {
  if (!indexer || !providerId || std::strcmp(providerId, kProviderId) != 0 ||
      !clap_version_is_compatible(indexer->clap_version)) {
    return nullptr;
  }
  auto* p = new (std::nothrow) Provider{};
  if (!p) return nullptr;
  p->provider = {&kProviderDescriptor, p, &ProviderInit, &ProviderDestroy, &GetMetadata, &ProviderExtension};
  p->indexer = indexer;
  return &p->provider;
}

constexpr clap_preset_discovery_factory_t kPresetDiscoveryFactory = {&ProviderCount, &ProviderDescriptor,
                                                                     &CreateProvider};

const void* GetFactory(const char* id) {
  if (!id) return nullptr;
  if (std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0) return &kPluginFactory;
  if (std::strcmp(id, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 ||
      std::strcmp(id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0) {
    return &kPresetDiscoveryFactory;
  }
  return kestrafon_dpf_clap_entry.get_factory(id);
}

}  // namespace
}  // namespace kestrafon::plugin

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, &kestrafon::plugin::EntryInit,
                                                               &kestrafon::plugin::EntryDeinit,
                                                               &kestrafon::plugin::GetFactory};
