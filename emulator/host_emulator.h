// A tracker host in miniature: loads a machine library through its two
// exports, lends each instance HostTiming and HostServices, writes the value
// blocks before every tick (no-change values for what did not change) and
// calls ProcessTick and RenderBlock the way a tracker does. It knows the
// machine only through include/kestrafon/machine_abi.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrafon/machine_abi.h"

namespace kestrafon::emulator {

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The machine library: dlopen on Linux, LoadLibraryA on Windows.
class MachineLibrary {
 public:
  explicit MachineLibrary(const std::string& path);  // throws LoadError
  ~MachineLibrary();
  MachineLibrary(const MachineLibrary&) = delete;
  MachineLibrary& operator=(const MachineLibrary&) = delete;

  const KfMachineInfo& Info() const { return *info_; }
  KfMachine* Create() const { return create_(); }
  const std::string& Path() const { return path_; }
  // Another symbol of the library, or nullptr.
  void* Symbol(const char* name) const;

  // The library built next to the tests and tools, when the build knows it.
  static std::string DefaultPath();

 private:
  std::string path_;
  void* handle_ = nullptr;
  const KfMachineInfo* info_ = nullptr;
  KfCreateMachineFn create_ = nullptr;
};

// Where each global parameter lives in the GlobalValues block, worked out
// from the parameter kinds as a host does.
struct ParameterLayout {
  int index = 0;
  int offset = 0;
  int width = 1;
  const KfParameterDescriptor* descriptor = nullptr;
};
std::vector<ParameterLayout> GlobalLayout(const KfMachineInfo& info);
// Index of a parameter by its field name (`wave1`, `cutoff`, ...; `note` and
// `volume` for the track group), or -1.
int ParameterIndexByName(const std::string& name);
const char* ParameterFieldName(int index);  // nullptr when out of range

// The emulator's own pattern: rows of 8 tracks of (note, volume). Recording
// writes land here, in the row the host says is playing.
struct Pattern {
  static constexpr uint8_t kEmpty[2] = {0, 255};
  std::vector<std::array<uint8_t, KF_MAX_TRACKS * 2>> rows;
  void Resize(size_t count);
};

class Host {
 public:
  Host(const MachineLibrary& library, int32_t samplesPerSecond, int32_t samplesPerTick);
  ~Host();  // destroys the machine through position 0 with flag 1
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  KfMachine* Machine() const { return machine_; }
  const KfMachineInfo& Info() const { return library_.Info(); }
  int32_t SamplesPerSecond() const { return timing_.samplesPerSecond; }
  int32_t SamplesPerTick() const { return timing_.samplesPerTick; }
  void SetSamplesPerTick(int32_t samplesPerTick) { timing_.samplesPerTick = samplesPerTick; }
  void SetBlockSize(int32_t blockSize) { blockSize_ = blockSize; }

  // --- What the host writes before a tick -------------------------------
  // A global parameter (index 0..27) written in the coming tick. The first
  // tick after construction carries every global value (defaults unless set).
  void SetParameter(int index, int value);
  int ParameterValue(int index) const { return values_.at(index); }
  // Track t's note and volume for the coming tick (no-change 0 and 255 otherwise).
  void SetTrack(int track, uint8_t note, uint8_t volume = 255);
  void SetMidiChannel(int32_t channel) { *machine_->attributeValue = channel; }
  // Writes the attribute, the value blocks and calls ProcessTick.
  void Tick();

  // --- Operations -----------------------------------------------------------
  void Initialize();
  void SetTrackCount(int32_t count);
  bool RenderBlock(float* samples, int32_t count);
  // Renders `count` samples in blocks of at most the block size; true if any
  // block sounded.
  bool Render(float* samples, int64_t count);
  // Tick() followed by one tick's worth of samples appended to `out`.
  void RenderTick(std::vector<float>& out);
  void MidiNote(int32_t channel, int32_t note, int32_t velocity);
  void StopAll();
  void RunCommand(int32_t number);
  std::string Describe(int32_t index, int32_t value);
  const char* DescribeRaw(int32_t index, int32_t value);

  // --- Host services the machine calls -------------------------------------
  void SetTransport(bool playing, bool recording) {
    stateFlags_ = (playing ? KF_STATE_PLAYING : 0) | (recording ? KF_STATE_RECORDING : 0);
  }
  // While a sequence is attached, position 36 returns it; recording writes
  // into `pattern` at `row`.
  void AttachSequence(bool attached) { sequenceAttached_ = attached; }
  void SetRow(size_t row) { row_ = row; }
  Pattern& RecordPattern() { return pattern_; }
  // Makes position 37 answer with a null pointer, as some hosts may.
  void SetNullRowBytes(bool null) { nullRowBytes_ = null; }
  int ServiceCalls(int position) const { return serviceCalls_.at(position); }

 private:
  struct Services {
    KfHostServices base;
    Host* host;
  };
  static void* KF_THISCALL MachineHandle(KfHostServices* self);
  static void* KF_THISCALL PlayingSequence(KfHostServices* self, void* handle);
  static uint8_t* KF_THISCALL RowTrackBytes(KfHostServices* self, void* sequence, int32_t group,
                                            int32_t track);
  static int32_t KF_THISCALL StateFlags(KfHostServices* self);
  static Host* Of(KfHostServices* self) { return reinterpret_cast<Services*>(self)->host; }

  const MachineLibrary& library_;
  KfMachine* machine_ = nullptr;
  KfHostTiming timing_{};
  Services services_{};
  std::array<void*, KF_SERVICE_COUNT> serviceTable_{};
  std::array<int, KF_SERVICE_COUNT> serviceCalls_{};
  std::vector<ParameterLayout> layout_;
  std::vector<int> values_;
  std::vector<bool> pending_;
  bool firstTick_ = true;
  std::array<uint8_t, KF_MAX_TRACKS * 2> tracks_{};
  int32_t blockSize_ = 256;
  int32_t stateFlags_ = 0;
  bool sequenceAttached_ = false;
  bool nullRowBytes_ = false;
  size_t row_ = 0;
  Pattern pattern_;
  int sequenceToken_ = 0;  // its address is the sequence handle
};

}  // namespace kestrafon::emulator
