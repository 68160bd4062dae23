#include "plugin/machine_driver.h"

#include <cmath>
#include <limits>

#include "common/numeric.h"
#include "plugin/volume.h"
// The machine's exports, linked into the plugin from the same sources as the
// machine library; the plugin's export list keeps them private.
#include "host/exports.h"

namespace kestrafon::plugin {

namespace {

constexpr double kSecondsPerMinute = 60.0;
constexpr float kOutputScale = 1.0f / 32768.0f;  // host scale to ±1, exact
constexpr uint8_t kTrackNoteNone = 0;           // no-change values of the track record
constexpr uint8_t kTrackVolumeNone = 255;
constexpr int32_t kTrackCount = 1;  // no pattern: the tracks only ever carry no-change values
constexpr float kByNumber = std::numeric_limits<float>::quiet_NaN();

int32_t Clamp(int32_t value, int32_t minimum, int32_t maximum) {
  return value < minimum ? minimum : (value > maximum ? maximum : value);
}

}  // namespace

int32_t PortValueToInteger(float value, int32_t minimum, int32_t maximum) {
  const double v = static_cast<double>(value);
  if (!(v >= static_cast<double>(minimum))) return minimum;
  if (v > static_cast<double>(maximum)) return maximum;
  return Clamp(TruncToInt32(std::floor(v + 0.5)), minimum, maximum);
}

ParameterRange RangeOf(uint32_t parameter) {
  switch (parameter) {
    case kTicksPerBeat: return {kTicksPerBeatMin, kTicksPerBeatMax};
    case kVolume: return {static_cast<float>(kVolumeMinDb), static_cast<float>(kVolumeMaxDb)};
    case kConcertPitch: return {0.0f, 1.0f};
    case kBendRange: return {kBendRangeMin, kBendRangeMax};
    case kWheelDestination:
    case kPressureDestination: return {0.0f, kDestinationCount - 1.0f};
    case kOutputPeak: return {static_cast<float>(kOutputPeakFloorDb), static_cast<float>(kOutputPeakCeilingDb)};
    default: {
      const uint32_t m = parameter - kFirstMachineParameter;
      return {static_cast<float>(MachineDriver::MinimumOf(m)), static_cast<float>(MachineDriver::MaximumOf(m))};
    }
  }
}

int32_t MachineDriver::MinimumOf(uint32_t index) { return GetInfo()->parameterTable[index]->minimum; }
int32_t MachineDriver::MaximumOf(uint32_t index) { return GetInfo()->parameterTable[index]->maximum; }
int32_t MachineDriver::DefaultOf(uint32_t index) { return GetInfo()->parameterTable[index]->defaultValue; }

MachineDriver::MachineDriver(int32_t samplesPerSecond) {
  timing_.samplesPerSecond = samplesPerSecond;
  for (void*& entry : serviceTable_) entry = reinterpret_cast<void*>(&MachineDriver::NoService);
  serviceTable_[KF_SERVICE_MACHINE_HANDLE] = reinterpret_cast<void*>(&MachineDriver::MachineHandle);
  serviceTable_[KF_SERVICE_PLAYING_SEQUENCE] =
      reinterpret_cast<void*>(&MachineDriver::PlayingSequence);
  serviceTable_[KF_SERVICE_ROW_TRACK_BYTES] = reinterpret_cast<void*>(&MachineDriver::RowTrackBytes);
  serviceTable_[KF_SERVICE_STATE_FLAGS] = reinterpret_cast<void*>(&MachineDriver::StateFlags);
  services_.base.table = serviceTable_;
  services_.driver = this;

  // Where each global parameter sits in the value block, from the kinds of
  // the machine's own description, as a tracker works it out.
  const KfMachineInfo* info = GetInfo();
  int32_t offset = 0;
  for (uint32_t i = 0; i < kMachineParameterCount; ++i) {
    const KfParameterDescriptor* d = info->parameterTable[i];
    const int32_t width = d->kind == KF_PARAMETER_WORD ? 2 : 1;
    slots_[i] = {offset, width, d->minimum, d->maximum, d->noChangeValue};
    values_[i] = d->defaultValue;
    sent_[i] = d->defaultValue;
    offset += width;
  }
  for (float& p : struckPitch_) p = kByNumber;
  UpdateTickLength();
}

MachineDriver::~MachineDriver() {
  if (machine_) machine_->ops->destroy(machine_, 1);
}

bool MachineDriver::Open() {
  // The state of this rate, shared with the other instances at it only; the
  // machine holds it.
  KfMachine* fresh = CreateMachineSharing(AcquireSharedState(timing_.samplesPerSecond));
  if (!fresh) return false;
  if (machine_) machine_->ops->destroy(machine_, 1);
  machine_ = fresh;
  machine_->hostTiming = &timing_;
  machine_->hostServices = &services_.base;

  firstTick_ = true;
  samplesToTick_ = 0;
  gridPhase_ = 0;
  pedal_.Reset();
  UpdateTickLength();
  expression_.Reset();
  keyPressure_ = {};

  machine_->ops->Initialize(machine_, nullptr);
  machine_->ops->SetTrackCount(machine_, kTrackCount);
  return true;
}

void MachineDriver::SetParameter(uint32_t index, float value) {
  if (index >= kMachineParameterCount) return;
  const Slot& s = slots_[index];
  values_[index] = PortValueToInteger(value, s.minimum, s.maximum);
}

void MachineDriver::SetTicksPerBeat(float value) {
  const int32_t n = PortValueToInteger(value, kTicksPerBeatMin, kTicksPerBeatMax);
  if (n == ticksPerBeat_) return;
  ticksPerBeat_ = n;
  UpdateTickLength();
}

void MachineDriver::SetTempo(double beatsPerMinute) {
  if (!(beatsPerMinute > 0.0) || !std::isfinite(beatsPerMinute)) return;
  const double bpm =
      beatsPerMinute < kMinTempo ? kMinTempo : (beatsPerMinute > kMaxTempo ? kMaxTempo : beatsPerMinute);
  if (bpm == tempo_) return;
  tempo_ = bpm;
  UpdateTickLength();
}

// A new tick length applies to the tick in progress too, as far as it can:
// the next tick comes no later than one new tick length from here.
void MachineDriver::UpdateTickLength() {
  const double exact = static_cast<double>(timing_.samplesPerSecond) * kSecondsPerMinute /
                       (tempo_ * static_cast<double>(ticksPerBeat_));
  int32_t length = TruncToInt32(exact);
  if (length < 1) length = 1;
  timing_.samplesPerTick = length;
  if (samplesToTick_ > length) samplesToTick_ = length;
}

void MachineDriver::Tick() {
  uint8_t* block = machine_->globalValues;
  for (uint32_t i = 0; i < kMachineParameterCount; ++i) {
    const Slot& s = slots_[i];
    const bool send = firstTick_ || values_[i] != sent_[i];
    const int32_t value = send ? values_[i] : s.noChange;
    block[s.offset] = static_cast<uint8_t>(value & 0xFF);
    if (s.width == 2) block[s.offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    sent_[i] = values_[i];
  }
  for (int32_t t = 0; t < KF_MAX_TRACKS; ++t) {
    machine_->trackValues[t * KF_TRACK_VALUES_SIZE] = kTrackNoteNone;
    machine_->trackValues[t * KF_TRACK_VALUES_SIZE + 1] = kTrackVolumeNone;
  }
  firstTick_ = false;
  machine_->ops->ProcessTick(machine_);
  samplesToTick_ = timing_.samplesPerTick;
}

void MachineDriver::RunDueTick() {
  if (samplesToTick_ == 0) Tick();
}

void MachineDriver::NoteOn(int32_t channel, int32_t note, int32_t velocity) {
  if (!machine_ || note < 0 || note >= kMachineNotes) return;
  if (velocity <= 0) {
    NoteOff(channel, note);
    return;
  }
  RunDueTick();
  pedal_.Struck(note);  // struck again: its key holds it now
  struckPitch_[note] = kByNumber;
  keyPressure_.Set(note, 0);  // the machine starts the voice's key amounts again too
  *machine_->attributeValue = channel;
  machine_->ops->OnMidiNote(machine_, channel, note, velocity);
}

void MachineDriver::NoteOnAt(int32_t channel, int32_t note, float pitch, int32_t velocity) {
  if (!machine_ || note < 0 || note >= kMachineNotes) return;
  if (velocity <= 0) {
    NoteOff(channel, note);
    return;
  }
  if (!std::isfinite(pitch)) return;
  RunDueTick();
  pedal_.Struck(note);
  struckPitch_[note] = pitch;
  keyPressure_.Set(note, 0);
  *machine_->attributeValue = channel;
  KestrafonNotePitch(machine_, channel, note, pitch, velocity);
}

bool MachineDriver::Quiet() const { return !machine_ || KestrafonVoicesSounding(machine_) == 0; }

void MachineDriver::NoteOff(int32_t channel, int32_t note) {
  if (!machine_ || note < 0 || note >= kMachineNotes) return;
  if (!pedal_.Release(channel, note)) return;
  RunDueTick();
  MachineNoteOff(channel, note);
}

void MachineDriver::MachineNoteOff(int32_t channel, int32_t note) {
  *machine_->attributeValue = channel;
  const float pitch = struckPitch_[note];
  if (std::isnan(pitch)) {
    machine_->ops->OnMidiNote(machine_, channel, note, 0);
  } else {
    KestrafonNotePitch(machine_, channel, note, pitch, 0);
  }
}

void MachineDriver::PitchBend(int32_t value) {
  expression_.PitchWheel(value - player::kBendLowest);
  SendBend();
}

void MachineDriver::SetBendRange(float semitones) {
  const int32_t range = std::isnan(semitones) ? kBendRangeDefault
                                               : PortValueToInteger(semitones, kBendRangeMin, kBendRangeMax);
  if (range == expression_.bendRange) return;
  expression_.bendRange = range;
  SendBend();
}

void MachineDriver::SendBend() {
  if (machine_) KestrafonBend(machine_, expression_.BendSemitones());
}

void MachineDriver::ModWheel(int32_t value) {
  expression_.SetWheel(value);
  SendExpression();
}

void MachineDriver::Pressure(int32_t value) {
  expression_.SetPressure(value);
  SendExpression();
  SendKeyPressures();  // each key adds what it has above the channel's
}

void MachineDriver::KeyPressure(int32_t note, int32_t value) {
  if (note < 0 || note >= kMachineNotes) return;
  keyPressure_.Set(note, value);
  SendKeyPressure(note);
}

void MachineDriver::ResetControllers() {
  PitchBend(0);
  ModWheel(0);
  keyPressure_.ReleaseAll([this](int32_t note) { SendKeyPressure(note); });
  Pressure(0);
}

// The key's pitch is the one its note-off would name: a tuning's, or the
// machine's own for a note by number (note 81 at 440 Hz).
void MachineDriver::SendKeyPressure(int32_t note) {
  if (!machine_) return;
  const float pitch = std::isnan(struckPitch_[note]) ? static_cast<float>(note - 81) : struckPitch_[note];
  const player::ExpressionAmounts a = expression_.KeyAmounts(keyPressure_.value[note]);
  KestrafonKeyExpression(machine_, pitch, a.vibratoDepth, a.lfoToCutoff, a.cutoffOffset);
}

void MachineDriver::SendKeyPressures() {
  keyPressure_.EachPressed([this](int32_t note) { SendKeyPressure(note); });
}

void MachineDriver::SetWheelDestination(float destination) {
  expression_.wheelTo = PortValueToInteger(destination, kToOff, kDestinationCount - 1);
  SendExpression();
}

void MachineDriver::SetPressureDestination(float destination) {
  expression_.pressureTo = PortValueToInteger(destination, kToOff, kDestinationCount - 1);
  SendExpression();
  SendKeyPressures();
}

void MachineDriver::SendExpression() {
  if (!machine_) return;
  const player::ExpressionAmounts a = expression_.Amounts();
  KestrafonExpression(machine_, a.vibratoDepth, a.lfoToCutoff, a.cutoffOffset);
}

void MachineDriver::SustainPedal(bool down) {
  if (!machine_ || down == pedal_.Down()) return;
  if (!down) RunDueTick();
  pedal_.Set(down, [this](int32_t channel, int32_t note) { MachineNoteOff(channel, note); });
}

void MachineDriver::AllNotesOff() {
  if (!machine_) return;
  RunDueTick();
  pedal_.Forget();
  machine_->ops->StopAll(machine_);
}

void MachineDriver::Render(float* out, uint32_t count) {
  if (!machine_) {
    for (uint32_t i = 0; i < count; ++i) out[i] = 0.0f;
    return;
  }
  while (count > 0) {
    RunDueTick();
    uint32_t n = static_cast<uint32_t>(kControlInterval - gridPhase_);
    if (static_cast<uint32_t>(samplesToTick_) < n) n = static_cast<uint32_t>(samplesToTick_);
    if (count < n) n = count;
    const int32_t segment = static_cast<int32_t>(n);
    if (machine_->ops->RenderBlock(machine_, out, segment, 0)) {
      for (int32_t i = 0; i < segment; ++i) {
        out[i] = static_cast<float>(static_cast<double>(out[i]) * static_cast<double>(kOutputScale));
      }
    }
    out += n;
    count -= n;
    samplesToTick_ -= segment;
    gridPhase_ += segment;
    if (gridPhase_ == kControlInterval) gridPhase_ = 0;
  }
}

// ---- Host services ------------------------------------------------------
// The plugin neither plays a pattern nor records: the machine is told that
// the host is stopped, so it never asks for a sequence or a row.

void* KF_THISCALL MachineDriver::MachineHandle(KfHostServices* self) {
  return reinterpret_cast<Services*>(self)->driver;
}

void* KF_THISCALL MachineDriver::PlayingSequence(KfHostServices*, void*) { return nullptr; }

uint8_t* KF_THISCALL MachineDriver::RowTrackBytes(KfHostServices* self, void*, int32_t, int32_t) {
  return reinterpret_cast<Services*>(self)->driver->rowBytes_;
}

int32_t KF_THISCALL MachineDriver::StateFlags(KfHostServices*) { return 0; }

void* KF_THISCALL MachineDriver::NoService(KfHostServices*) { return nullptr; }

}  // namespace kestrafon::plugin
