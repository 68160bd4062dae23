// A small LV2 host on lilv for the plugin tests, and the reference it is
// held against: the same notes played into the machine library by the host
// emulator, with the ticks and block cuts the plugin promises.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrafon::lv2::testing {

// What the test sends the plugin, by absolute sample position.
struct Event {
  enum Kind { kMidi, kTempo };
  int64_t frame = 0;
  Kind kind = kMidi;
  uint8_t midi[3] = {};
  float beatsPerMinute = 0.0f;
};

Event NoteOn(int64_t frame, int note, int velocity, int channel = 0);
Event NoteOff(int64_t frame, int note, int channel = 0);
Event Controller(int64_t frame, int controller, int value, int channel = 0);
Event Tempo(int64_t frame, float beatsPerMinute);

// A control port value set before the run that starts at `frame` (a run
// boundary of the test).
struct ControlChange {
  int64_t frame = 0;
  uint32_t port = 0;
  float value = 0.0f;
};

struct Schedule {
  std::vector<Event> events;  // in time order
  std::vector<ControlChange> controls;
};

class UridMap {
 public:
  UridMap();
  LV2_URID Map(const char* uri);
  LV2_URID_Map* Feature() { return &map_; }

 private:
  static LV2_URID MapFn(LV2_URID_Map_Handle handle, const char* uri);
  std::map<std::string, LV2_URID> ids_;
  LV2_URID_Map map_{};
};

// The lilv world of the test process: every bundle on LV2_PATH (set by the
// test's environment to the bundle's directory in the build tree).
LilvWorld* World();
const LilvPlugin* KestrafonPlugin();  // null when the bundle was not found

// One plugin instance fed in runs of the given sizes.
class PluginInstance {
 public:
  // Instantiates at `rate`, with urid:map unless `withoutFeatures`.
  explicit PluginInstance(double rate, bool withoutFeatures = false);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  bool Ok() const { return instance_ != nullptr; }
  void SetControl(uint32_t port, float value) { controls_[port] = value; }
  float Control(uint32_t port) const { return controls_[port]; }

  // Plays `total` samples: runs of runSizes[0], runSizes[1], ... (cycled),
  // the controls changed at run starts and the events at their frames.
  // Returns the output; RunStarts() gives the boundaries used.
  std::vector<float> Play(const Schedule& schedule, int64_t total,
                          const std::vector<uint32_t>& runSizes);
  const std::vector<int64_t>& RunStarts() const { return runStarts_; }
  void Deactivate();
  void Activate();

  // Called with true just before and false just after every run().
  std::function<void(bool)> aroundRun;

 private:
  void WriteSequence(const std::vector<const Event*>& events, int64_t start);

  UridMap urids_;
  LilvInstance* instance_ = nullptr;
  bool active_ = false;
  std::vector<float> controls_;
  std::vector<uint64_t> atomBuffer_;  // 8-byte aligned, as atoms need
  LV2_Atom_Forge forge_{};
  LV2_URID midiEvent_ = 0;
  LV2_URID timePosition_ = 0;
  LV2_URID beatsPerMinute_ = 0;
  std::vector<float> out_;
  std::vector<int64_t> runStarts_;
};

// What the machine is told, by absolute sample position, in the reference.
struct MachineCall {
  enum Kind { kNote, kStopAll };
  int64_t frame = 0;
  Kind kind = kNote;
  int32_t channel = 0;
  int32_t note = 0;
  int32_t velocity = 0;  // 0: note off
};

// The note events of `schedule` as the machine calls they stand for (note
// on, note off); controllers are left out.
std::vector<MachineCall> NoteCalls(const Schedule& schedule);

// The emulator's render of `calls` with the plugin's timing: ticks every
// trunc(rate × 60 / (tempo × ticksPerBeat)) samples from sample 0 (tempo 125
// until a tempo event, which shortens the tick in progress to at most one new
// tick), the controls of `schedule` sent at the first tick at or after their
// frame, and RenderBlock cut at every tick, every event frame of `schedule`,
// every run start and every 100th sample. Output / 32768.
std::vector<float> ReferenceRender(int32_t rate, int32_t ticksPerBeat, const Schedule& schedule,
                                   const std::vector<MachineCall>& calls,
                                   const std::vector<int64_t>& runStarts, int64_t total);

int32_t SamplesPerTick(int32_t rate, double beatsPerMinute, int32_t ticksPerBeat);

}  // namespace kestrafon::lv2::testing
