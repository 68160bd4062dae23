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

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

 private:
  void* library_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
  std::string error_;
};

// The module of the build tree ($KESTRAFON_CLAP_FILE, else the path the
// test was built with).
ClapModule& Module();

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

  std::vector<uint8_t> SaveState() const;
  // Loads a saved state in place of the constructor's Volume and Concert
  // pitch.
  bool LoadState(const std::vector<uint8_t>& bytes);

  // Called with true just before and false just after every process().
  std::function<void(bool)> aroundProcess;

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
};

}  // namespace kestrafon::clap::testing
