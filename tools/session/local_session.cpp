// The machine library loaded into this process and driven by the host
// emulator.
#include <memory>

#include "emulator/host_emulator.h"
#include "tools/session/session.h"

namespace kestrafon::session {

namespace {

class LocalSession final : public Session {
 public:
  explicit LocalSession(const std::string& path) try : library_(std::make_shared<emulator::MachineLibrary>(path)) {
    description_ = MachineDescription::Of(library_->Info());
  } catch (const emulator::LoadError& e) {
    throw SessionError(e.what());
  }
  LocalSession(std::shared_ptr<emulator::MachineLibrary> library, const MachineDescription& description)
      : library_(std::move(library)), description_(description) {}

  std::unique_ptr<Session> Another() override { return std::make_unique<LocalSession>(library_, description_); }

  const MachineDescription& Description() override { return description_; }

  void Start(const SessionSettings& s) override {
    host_.reset();
    host_ = std::make_unique<emulator::Host>(*library_, s.samplesPerSecond, s.samplesPerTick);
    host_->SetBlockSize(s.blockSize);
    host_->Initialize();
    host_->SetTrackCount(s.trackCount);
    host_->SetMidiChannel(s.midiChannel);
  }
  void SetSamplesPerTick(int32_t samplesPerTick) override { Host().SetSamplesPerTick(samplesPerTick); }
  void SetParameter(int index, int value) override { Host().SetParameter(index, value); }
  void SetTrack(int track, uint8_t note, uint8_t volume) override {
    Host().SetTrack(track, note, volume);
  }
  void Tick() override { Host().Tick(); }
  void Render(float* samples, int32_t count) override { Host().Render(samples, count); }
  void MidiNote(int32_t channel, int32_t note, int32_t velocity) override {
    Host().MidiNote(channel, note, velocity);
  }
  void StopAll() override { Host().StopAll(); }
  void SetRecording(bool recording) override {
    Host().SetTransport(recording, recording);
    Host().AttachSequence(recording);
  }
  void SetRow(int64_t row) override { Host().SetRow(static_cast<size_t>(row)); }
  std::vector<PatternRow> Recording() override { return Host().RecordPattern().rows; }
  std::string DescribeValue(int index, int value) override { return Host().Describe(index, value); }
  bool NotePitch(int32_t channel, int32_t note, float pitch, int32_t velocity) override {
    using Entry = void (*)(KfMachine*, int32_t, int32_t, float, int32_t);
    const auto entry = reinterpret_cast<Entry>(library_->Symbol("KestrafonNotePitch"));
    if (entry) entry(Host().Machine(), channel, note, pitch, velocity);
    return entry != nullptr;
  }
  bool Bend(float semitones) override {
    using Entry = void (*)(KfMachine*, float);
    const auto entry = reinterpret_cast<Entry>(library_->Symbol("KestrafonBend"));
    if (entry) entry(Host().Machine(), semitones);
    return entry != nullptr;
  }
  bool Expression(float vibratoDepth, float lfoToCutoff, float cutoffOffset) override {
    using Entry = void (*)(KfMachine*, float, float, float);
    const auto entry = reinterpret_cast<Entry>(library_->Symbol("KestrafonExpression"));
    if (entry) entry(Host().Machine(), vibratoDepth, lfoToCutoff, cutoffOffset);
    return entry != nullptr;
  }
  bool KeyExpression(float pitch, float vibratoDepth, float lfoToCutoff, float cutoffOffset) override {
    using Entry = void (*)(KfMachine*, float, float, float, float);
    const auto entry = reinterpret_cast<Entry>(library_->Symbol("KestrafonKeyExpression"));
    if (entry) entry(Host().Machine(), pitch, vibratoDepth, lfoToCutoff, cutoffOffset);
    return entry != nullptr;
  }
  int32_t MostVoicesBusy() override {
    using Counter = int32_t (*)(const KfMachine*);
    const auto counter = reinterpret_cast<Counter>(library_->Symbol("KestrafonMostVoicesBusy"));
    return counter ? counter(Host().Machine()) : -1;
  }
  int64_t DroppedNoteOns() override {
    using Counter = int64_t (*)(const KfMachine*);
    const auto counter = reinterpret_cast<Counter>(library_->Symbol("KestrafonDroppedNoteOns"));
    return counter ? counter(Host().Machine()) : -1;
  }

 private:
  // Turns a call made before Start into a SessionError instead of a null dereference.
  emulator::Host& Host() {
    if (!host_) throw SessionError("the machine has not been started");
    return *host_;
  }

  std::shared_ptr<emulator::MachineLibrary> library_;
  MachineDescription description_;
  std::unique_ptr<emulator::Host> host_;
};

}  // namespace

std::unique_ptr<Session> OpenLocalSession(const std::string& libraryPath) {
  return std::make_unique<LocalSession>(libraryPath);
}

}  // namespace kestrafon::session
