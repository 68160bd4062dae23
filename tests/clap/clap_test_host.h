// A small CLAP host for the plugin tests, written against the CLAP headers
// dpf-source ships: it loads a .clap file, scans its factory, instantiates
// the plugin, activates it and plays schedules (tests/plugin/reference.h)
// in blocks, sending MIDI, parameter values and the transport's tempo as
// CLAP events. Standard library and the platform's loader only, so it
// builds for Windows too.
#pragma once

#include <clap/entry.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/clap_preset_discovery.h"
#include "plugin/parameters.h"
#include "plugin/schedule.h"

namespace kestrafon::clap::testing {

using namespace kestrafon::plugin;
using namespace kestrafon::plugin::testing;

// The .clap file, loaded once and initialised; its entry stays valid until
// the process ends.
class ClapModule {
 public:
  explicit ClapModule(const std::string& path);
  ~ClapModule();
  bool Ok() const { return factory_ != nullptr; }
  const std::string& Error() const { return error_; }
  const clap_plugin_factory_t* Factory() const { return factory_; }
  const void* Factory(const char* id) const { return entry_ ? entry_->get_factory(id) : nullptr; }

 private:
  void* library_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
  std::string error_;
};

// The module of the build tree ($KESTRAFON_CLAP_FILE, else the path the
// test was built with).
ClapModule& Module();

// What a host's preset browser learns from the module's preset-discovery
// factory: it creates every provider with an indexer of its own, lets it
// declare its locations, and collects the presets of each location.
struct DiscoveredLocation {
  uint32_t flags = 0;
  std::string name;
  uint32_t kind = 0;
  bool hasPath = false;  // a PLUGIN location has none
  std::string path;
};
struct DiscoveredPreset {
  std::string name;
  std::string loadKey;
  std::string description;
  uint32_t flags = 0;
  std::vector<std::string> pluginIds;  // "abi:id": "clap:tovrel.kestrafon-ii"
  std::vector<std::string> creators;
  std::vector<std::string> features;
};
struct PresetIndex {
  bool found = false;  // the module has the factory
  std::vector<std::string> providers;  // "id (name, vendor)"
  std::vector<DiscoveredLocation> locations;
  std::vector<DiscoveredPreset> presets;
  std::vector<std::string> errors;  // what a provider reported or refused
};
PresetIndex IndexPresets(const char* factoryId = CLAP_PRESET_DISCOVERY_FACTORY_ID);

class ClapInstance {
 public:
  // Creates and initialises the plugin; Activate(rate) before Play. Volume
  // is set to 0 dB and Concert pitch off at the first block, so the output
  // is the machine's render / 32768.
  explicit ClapInstance(const char* pluginId = "tovrel.kestrafon-ii");
  ~ClapInstance();
  ClapInstance(const ClapInstance&) = delete;
  ClapInstance& operator=(const ClapInstance&) = delete;

  bool Ok() const { return plugin_ != nullptr; }
  const clap_plugin_t* Plugin() const { return plugin_; }
  const clap_plugin_params_t* Params() const { return params_; }
  const clap_plugin_state_t* State() const { return state_; }

  bool Activate(double rate, uint32_t maxFrames = 8192);
  void Deactivate();

  // Sent before the next block, as parameter value events at frame 0.
  void SetParameter(uint32_t parameter, double value) { pending_.push_back({0, parameter, static_cast<float>(value)}); }
  double Parameter(uint32_t parameter) const;

  // Plays `total` samples in blocks of blockSizes[0], blockSizes[1], ...
  // (cycled): the schedule's controls as parameter events at block starts,
  // its MIDI at its frames, its tempo in the transport (125 until the first
  // tempo event).
  std::vector<float> Play(const Schedule& schedule, int64_t total, const std::vector<uint32_t>& blockSizes);
  const std::vector<int64_t>& BlockStarts() const { return blockStarts_; }
  // The last value the plugin sent for each parameter in its output events
  // while playing (the meter), by parameter; not a number: never sent.
  const std::vector<double>& Told() const { return told_; }

  // Loads a preset through the plugin's preset-load extension.
  bool LoadPreset(uint32_t locationKind, const char* location, const char* loadKey);
  // The host's side: the rescans the plugin asked for, the errors it
  // reported to the host's preset-load extension.
  const std::vector<uint32_t>& Rescans() const { return rescans_; }
  const std::vector<std::string>& LoadErrors() const { return loadErrors_; }

  // Through a stream that moves at most `chunk` bytes a call (0: as many
  // as the plugin asks).
  std::vector<uint8_t> SaveState(uint64_t chunk = 0) const;
  // Loads a saved state in place of the constructor's Volume and Concert
  // pitch.
  bool LoadState(const std::vector<uint8_t>& bytes, uint64_t chunk = 0);

  // One process call of `frames` with exactly these events (and transport),
  // the outputs' channels filled with 1e9 before: what the plugin wrote.
  struct Processed {
    clap_process_status status = CLAP_PROCESS_ERROR;
    std::vector<std::vector<float>> channels;
  };
  Processed Process(uint32_t frames, const std::vector<const clap_event_header_t*>& events,
                    const clap_event_transport_t* transport = nullptr);

  // Called with true just before and false just after every process().
  std::function<void(bool)> aroundProcess;
  // Play sends a key's pressure as the note expression of the CLAP
  // dialect instead of its MIDI message.
  bool keyPressureAsExpression = false;

 private:
  clap_host_t host_{};
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_params_t* params_ = nullptr;
  const clap_plugin_state_t* state_ = nullptr;
  bool active_ = false;
  bool processing_ = false;
  double tempo_ = 125.0;
  std::vector<ControlChange> pending_;
  std::vector<int64_t> blockStarts_;
  std::vector<double> told_ = std::vector<double>(kParameterCount, std::nan(""));
  std::vector<uint32_t> rescans_;
  std::vector<std::string> loadErrors_;

  static const void* HostExtension(const clap_host_t* host, const char* id);
  static void Rescan(const clap_host_t* host, clap_param_rescan_flags flags);
  static void OnLoadError(const clap_host_t* host, uint32_t kind, const char* location, const char* key, int32_t,
                          const char* message);
};

}  // namespace kestrafon::clap::testing
