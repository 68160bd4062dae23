// A small VST3 host for the plugin tests, written against the VST3 C
// interface headers dpf-source ships (travesty): it loads the bundle's
// module, scans its factory, creates the component, finds its audio
// processor and edit controller, and plays schedules
// (tests/plugin/schedule.h) in blocks, sending notes as note events,
// controllers and parameters as parameter changes and the tempo in the
// process context. Standard library and the platform's loader only.
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/bstream.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/events.h>
#include <travesty/factory.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plugin/parameters.h"
#include "plugin/schedule.h"

namespace kestrafon::vst3::testing {


using namespace kestrafon::plugin;
using namespace kestrafon::plugin::testing;

class Vst3Module {
 public:
  explicit Vst3Module(const std::string& path);
  bool Ok() const { return factory_ != nullptr; }
  const std::string& Error() const { return error_; }
  v3_plugin_factory** Factory() const { return factory_; }
  // The first class of category "Audio Module Class".
  bool FindComponent(v3_class_info& info) const;

 private:
  void* library_ = nullptr;
  v3_plugin_factory** factory_ = nullptr;
  std::string error_;
};

// The bundle of the build tree ($KESTRAFON_VST3_MODULE, else the path the
// test was built with).
Vst3Module& Module();

std::string Utf8(const int16_t* text);

// A class id as the VST3 SDK prints it on this system (on Windows the id is
// a GUID, its first three fields stored least significant byte first).
std::string ClassIdString(const v3_tuid id);

class Vst3Instance {
 public:
  // Creates and initialises the component. Volume is set to 0 dB and
  // Concert pitch off at the first block, so the output is the machine's
  // render / 32768.
  Vst3Instance();
  ~Vst3Instance();
  Vst3Instance(const Vst3Instance&) = delete;
  Vst3Instance& operator=(const Vst3Instance&) = delete;

  bool Ok() const { return processor_ != nullptr && controller_ != nullptr; }
  v3_edit_controller** Controller() const { return controller_; }
  v3_component** Component() const { return component_; }

  bool Activate(double rate, int32_t maxFrames = 8192);
  void Deactivate();

  // The VST3 id of the plugin's parameter `parameter` (plugin/parameters.h),
  // found by the controller's list; the id of the program list's parameter.
  v3_param_id IdOf(uint32_t parameter) const { return firstParameterId_ + parameter; }
  v3_param_id ProgramId() const { return programId_; }
  bool HasPrograms() const { return hasPrograms_; }
  int32_t ControllerParameterCount() const;

  // Plain values, sent before the next block as parameter changes at
  // offset 0.
  void SetParameter(uint32_t parameter, double value);
  double PlainOf(uint32_t parameter, double normalized) const;
  double NormalizedOf(uint32_t parameter, double plain) const;
  // Selects program `index` of `count` through the controller's program
  // parameter, as hosts do.
  void SelectProgram(int32_t index, int32_t count);

  // Plays `total` samples in blocks of blockSizes[0], blockSizes[1], ...
  // (cycled): the schedule's controls at block starts, notes as note
  // events and controllers as the MIDI controller parameters at their
  // frames, its tempo in the process context (125 until the first tempo
  // event).
  std::vector<float> Play(const Schedule& schedule, int64_t total, const std::vector<uint32_t>& blockSizes);
  const std::vector<int64_t>& BlockStarts() const { return blockStarts_; }
  // The last normalized value the plugin gave each parameter id in its
  // output changes while playing (the meter, a control a learned controller
  // moved).
  const std::map<v3_param_id, double>& Told() const { return told_; }

  // Through a stream that moves at most `chunk` bytes a call (0: as many
  // as the plugin asks).
  std::vector<uint8_t> SaveState(int32_t chunk = 0) const;
  bool LoadState(const std::vector<uint8_t>& bytes, int32_t chunk = 0);

  // One process call of `frames` with exactly these parameter changes,
  // notes and context, into output channels of `bufferFrames` samples
  // filled with 1e9 before: what the plugin wrote and returned.
  struct RawChange {
    v3_param_id id;
    int32_t offset;
    double normalized;
  };
  struct Processed {
    v3_result result = V3_INTERNAL_ERR;
    std::vector<std::vector<float>> channels;
  };
  Processed Process(int32_t frames, const std::vector<RawChange>& changes, const std::vector<v3_event>& notes,
                    const v3_process_context* context, size_t bufferFrames);
  // setup_processing alone, as a host calls it.
  v3_result Setup(double rate, int32_t maxFrames);

  std::function<void(bool)> aroundProcess;

 private:
  struct Change {
    v3_param_id id;
    int32_t offset;
    double normalized;
  };

  v3_component** component_ = nullptr;
  v3_audio_processor** processor_ = nullptr;
  v3_edit_controller** controller_ = nullptr;
  v3_param_id firstParameterId_ = 0;
  v3_param_id programId_ = 0;
  bool hasPrograms_ = false;
  v3_param_id midiControllerBase_ = 1;  // id of channel 1's controller 0
  bool active_ = false;
  double tempo_ = 125.0;
  double rate_ = 0.0;
  std::vector<Change> pending_;
  std::vector<int64_t> blockStarts_;
  std::map<v3_param_id, double> told_;
};

}  // namespace kestrafon::vst3::testing
