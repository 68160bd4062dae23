// A small LV2 host on lilv for the plugin tests; what it plays is held
// against the host emulator's render (tests/plugin/reference.h).
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
// The control input port change request, an extension the framework ships.
#include "lv2/control-input-port-change-request.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/reference.h"
#include "plugin/tuning_cases.h"

namespace kestrafon::lv2::testing {

using namespace kestrafon::plugin;
using namespace kestrafon::plugin::testing;

class UridMap {
 public:
  UridMap();
  LV2_URID Map(const char* uri);
  const char* Unmap(LV2_URID id) const;  // null for an id never given
  LV2_URID_Map* Feature() { return &map_; }
  LV2_URID_Unmap* UnmapFeature() { return &unmap_; }

 private:
  static LV2_URID MapFn(LV2_URID_Map_Handle handle, const char* uri);
  static const char* UnmapFn(LV2_URID_Unmap_Handle handle, LV2_URID id);
  std::map<std::string, LV2_URID> ids_;
  LV2_URID_Map map_{};
  LV2_URID_Unmap unmap_{};
};

// The lilv world of the test process: every bundle on LV2_PATH (set by the
// test's environment to the bundle's directory in the build tree).
LilvWorld* World();
const LilvPlugin* KestrafonPlugin();  // null when the bundle was not found

// One plugin instance fed in runs of the given sizes.
class PluginInstance {
 public:
  // Instantiates at `rate` with urid:map, options (a maximum block length)
  // and the control input port change request unless `withoutFeatures`,
  // and a worker with `withWorker` (run
  // on the audio thread after each run, its answers given back at once, as
  // a host without a worker thread does). Volume starts at 0 dB and Concert
  // pitch off, so the output is the machine's render / 32768; every other
  // control starts at its default.
  explicit PluginInstance(double rate, bool withoutFeatures = false, bool withWorker = false);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  bool Ok() const { return instance_ != nullptr; }
  // By the plugin's parameter index (plugin/parameters.h).
  void SetControl(uint32_t parameter, float value) { controls_[kLv2FirstParameterPort + parameter] = value; }
  float Control(uint32_t parameter) const { return controls_[kLv2FirstParameterPort + parameter]; }

  // Plays `total` samples: runs of runSizes[0], runSizes[1], ... (cycled),
  // the controls changed at run starts and the events at their frames.
  // Returns the output; RunStarts() gives the boundaries used.
  std::vector<float> Play(const Schedule& schedule, int64_t total,
                          const std::vector<uint32_t>& runSizes);
  const std::vector<int64_t>& RunStarts() const { return runStarts_; }
  void Deactivate();
  void Activate();

  // The instance's state as an LV2 host takes it (lilv: every input control
  // port by symbol), and a state set again through lilv. Free with
  // lilv_state_free.
  LilvState* SaveState();
  void RestoreState(const LilvState* state);
  UridMap& Urids() { return urids_; }

  // The plugin's own state keys (the state extension's, named after the
  // plugin's URI and "#"), saved and restored through the extension as a
  // host calls it, as the framework's text of zero-separated key and value
  // pairs (tests/plugin/tuning_cases.h). Restoring gives the keys as text.
  StateBytes SaveStateKeys();
  void RestoreStateKeys(const StateBytes& bytes);

  // A message of the plugin's window: a state key and its value, as the
  // framework's LV2 window sends them (zero-terminated, on the event
  // input), at the start of the next run; `raw` is sent as it is.
  void SendFromWindow(const std::string& key, const std::string& value);
  void SendFromWindowRaw(const std::string& raw);
  // What the event output told the window: each key's last value.
  const std::map<std::string, std::string>& ToldWindow() const { return toldWindow_; }
  // The room the host gives the event output in each run (at most 64 KiB).
  void SetNotifyCapacity(uint32_t bytes) { notifyCapacity_ = bytes; }

  // Selects program `index` (bank index / 128, program index % 128)
  // through the framework's LV2 programs interface, as a host does; false
  // when the plugin offers none.
  bool SelectProgram(uint32_t index);

  // Called with true just before and false just after every run().
  std::function<void(bool)> aroundRun;
  // The control port changes the plugin asked the host for (port index,
  // value), in order; the host grants each and leaves its port alone.
  const std::vector<std::pair<uint32_t, float>>& PortChangesAsked() const { return portChangesAsked_; }

 private:
  void WriteSequence(const std::vector<const Event*>& events, int64_t start);
  void ReadNotifications();
  void RunWorker();
  static LV2_Worker_Status ScheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
  static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);

  UridMap urids_;
  int32_t maxBlockLength_ = 0;
  LilvInstance* instance_ = nullptr;
  bool active_ = false;
  std::vector<float> controls_;
  std::vector<uint64_t> atomBuffer_;  // 8-byte aligned, as atoms need
  LV2_Atom_Forge forge_{};
  LV2_URID midiEvent_ = 0;
  LV2_URID timePosition_ = 0;
  LV2_URID beatsPerMinute_ = 0;
  std::vector<float> out_, right_;  // the output's left and right channels
  std::vector<const Event*> blockEvents_;
  std::vector<int64_t> runStarts_;
  LV2_URID keyValue_ = 0;  // the framework's key-and-value message
  std::vector<std::string> fromWindow_;  // messages for the next run
  std::vector<uint64_t> notifyBuffer_;
  uint32_t notifyCapacity_ = 0;  // 0: the whole buffer
  std::map<std::string, std::string> toldWindow_;
  LV2_Worker_Schedule schedule_{};
  LV2_ControlInputPort_Change_Request changeRequest_{};
  std::vector<std::pair<uint32_t, float>> portChangesAsked_;
  static LV2_ControlInputPort_Change_Status RequestChange(LV2_ControlInputPort_Change_Request_Handle handle,
                                                          uint32_t index, float value);
  std::vector<std::string> jobs_, answers_;
};

}  // namespace kestrafon::lv2::testing
