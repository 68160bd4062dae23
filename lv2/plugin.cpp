// The LV2 face of the machine: one instrument with a MIDI and time input,
// one mono audio output and a control port per global parameter, played
// through MachineDriver.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "lv2/machine_driver.h"
#include "lv2/ports.h"

namespace kestrafon::lv2 {
namespace {

// Sample rates the plugin accepts; outside them instantiate fails.
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 768000.0;

// MIDI controller numbers that OnMidi acts on. Others are ignored.
constexpr uint8_t kControllerSustain = 64;
constexpr uint8_t kControllerAllSoundOff = 120;
constexpr uint8_t kControllerResetAll = 121;
constexpr uint8_t kControllerAllNotesOff = 123;
constexpr uint8_t kControllerPolyOn = 127;  // 124 to 127 change the mode and end all notes too
// Pedal values 0 to 63 mean up, 64 to 127 down.
constexpr uint8_t kPedalDownFrom = 64;

// Numbers the host assigns to URIs. Instantiate looks them up once, so Run only compares integers.
struct Urids {
  LV2_URID midiEvent;
  LV2_URID atomObject;
  LV2_URID atomBlank;
  LV2_URID atomFloat;
  LV2_URID atomDouble;
  LV2_URID atomInt;
  LV2_URID atomLong;
  LV2_URID timePosition;
  LV2_URID timeBeatsPerMinute;
};

// One plugin instance. The port pointers refer to memory of the host and are never freed here;
// null means not connected yet.
struct Plugin {
  explicit Plugin(int32_t rate) : driver(rate) {}

  MachineDriver driver;
  Urids urids{};
  const float* controls[kParameterPortCount] = {};
  const float* ticksPerBeat = nullptr;
  const LV2_Atom_Sequence* events = nullptr;
  float* out = nullptr;
  bool used = false;  // run since the last activation
};

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
  // Written as a negated range so that NaN, for which every comparison is false, is refused too. A
  // fraction in an accepted rate is cut off below: 44100.5 becomes 44100.
  if (!(rate >= kMinSampleRate && rate <= kMaxSampleRate)) return nullptr;
  LV2_URID_Map* map = nullptr;
  const char* missing = lv2_features_query(features, LV2_URID__map, &map, true, nullptr);
  if (missing || !map) return nullptr;

  // The nothrow form turns lack of memory into a null result, as an exception must not cross the C
  // interface.
  auto* self = new (std::nothrow) Plugin(static_cast<int32_t>(rate));
  if (!self) return nullptr;
  Urids& u = self->urids;
  u.midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
  u.atomObject = map->map(map->handle, LV2_ATOM__Object);
  u.atomBlank = map->map(map->handle, LV2_ATOM__Blank);
  u.atomFloat = map->map(map->handle, LV2_ATOM__Float);
  u.atomDouble = map->map(map->handle, LV2_ATOM__Double);
  u.atomInt = map->map(map->handle, LV2_ATOM__Int);
  u.atomLong = map->map(map->handle, LV2_ATOM__Long);
  u.timePosition = map->map(map->handle, LV2_TIME__Position);
  u.timeBeatsPerMinute = map->map(map->handle, LV2_TIME__beatsPerMinute);

  // The instance's machine is made on the shared state of its rate.
  if (!self->driver.Open()) {
    // The host gets no handle on failure and so cannot call Cleanup; the instance has to be freed
    // here.
    delete self;
    return nullptr;
  }
  return self;
}

// Only stores the pointer. The values behind it are read in Run, and the host may connect a port
// again between runs. Unknown port numbers are ignored.
void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
  auto* self = static_cast<Plugin*>(instance);
  if (port < kParameterPortCount) {
    self->controls[port] = static_cast<const float*>(data);
  } else if (port == kTicksPerBeatPort) {
    self->ticksPerBeat = static_cast<const float*>(data);
  } else if (port == kEventsPort) {
    self->events = static_cast<const LV2_Atom_Sequence*>(data);
  } else if (port == kOutputPort) {
    self->out = static_cast<float*>(data);
  }
}

// A fresh activation sounds like a new instance: a used machine is replaced.
void Activate(LV2_Handle instance) {
  auto* self = static_cast<Plugin*>(instance);
  // Instantiate has just opened the driver, so the first activation keeps that machine.
  if (!self->used) return;
  // If opening fails, used stays true and the next activation tries again.
  if (self->driver.Open()) self->used = false;
}

// Reads a number from any of the four numeric atom types. Returns false and leaves value alone
// when the atom is null, has another type or is too short for its type.
bool NumberOf(const Urids& u, const LV2_Atom* atom, double& value) {
  if (!atom) return false;
  if (atom->type == u.atomFloat && atom->size >= sizeof(float)) {
    value = reinterpret_cast<const LV2_Atom_Float*>(atom)->body;
  } else if (atom->type == u.atomDouble && atom->size >= sizeof(double)) {
    value = reinterpret_cast<const LV2_Atom_Double*>(atom)->body;
  } else if (atom->type == u.atomInt && atom->size >= sizeof(int32_t)) {
    value = reinterpret_cast<const LV2_Atom_Int*>(atom)->body;
  } else if (atom->type == u.atomLong && atom->size >= sizeof(int64_t)) {
    value = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(atom)->body);
  } else {
    return false;
  }
  return true;
}

void OnPosition(Plugin& self, const LV2_Atom_Object* object) {
  const LV2_Atom* bpm = nullptr;
  // The pointer stays null when the object has no tempo, and the tempo set earlier then remains in
  // force. The closing 0 ends the list of keys.
  lv2_atom_object_get(object, self.urids.timeBeatsPerMinute, &bpm, 0);
  double value = 0.0;
  if (NumberOf(self.urids, bpm, value)) self.driver.SetTempo(value);
}

void OnMidi(MachineDriver& driver, const uint8_t* msg, uint32_t size) {
  // All messages handled below have three bytes. The bytes 0x93 0x3C 0x64, for instance, give
  // channel 3, note 60 and velocity 100.
  if (size < 3) return;
  const int32_t channel = msg[0] & 0x0F;
  const uint8_t data1 = msg[1] & 0x7F;
  const uint8_t data2 = msg[2] & 0x7F;
  switch (lv2_midi_message_type(msg)) {
    case LV2_MIDI_MSG_NOTE_ON:
      driver.NoteOn(channel, data1, data2);  // velocity 0 is a note-off
      break;
    case LV2_MIDI_MSG_NOTE_OFF:
      driver.NoteOff(channel, data1);
      break;
    case LV2_MIDI_MSG_CONTROLLER:
      if (data1 == kControllerSustain) {
        // Takes no channel, so a pedal message on any channel acts on the whole driver.
        // AllNotesOff below does the same.
        driver.SustainPedal(data2 >= kPedalDownFrom);
      } else if (data1 == kControllerResetAll) {
        driver.SustainPedal(false);
      } else if (data1 == kControllerAllSoundOff ||
                 (data1 >= kControllerAllNotesOff && data1 <= kControllerPolyOn)) {
        driver.AllNotesOff();
      }
      break;
    default:
      break;
  }
}

// Takes over the controls first, then renders the buffer in slices cut at the events. With 256
// frames and two events at frame 100 it renders 100 frames, handles both events with an empty
// slice between them, and renders the other 156.
void Run(LV2_Handle instance, uint32_t count) {
  auto* self = static_cast<Plugin*>(instance);
  MachineDriver& driver = self->driver;
  // Set even when no output is connected, because the parameters below already change the driver.
  self->used = true;
  for (uint32_t i = 0; i < kParameterPortCount; ++i) {
    if (self->controls[i]) driver.SetParameter(i, *self->controls[i]);
  }
  if (self->ticksPerBeat) driver.SetTicksPerBeat(*self->ticksPerBeat);
  float* out = self->out;
  if (!out) return;

  uint32_t position = 0;
  if (self->events) {
    const Urids& u = self->urids;
    LV2_ATOM_SEQUENCE_FOREACH(self->events, ev) {
      // Events come in time order; one out of order or past the end plays
      // at the present position or at the end of the buffer.
      int64_t frame = ev->time.frames;
      // The comparison is made in 64-bit signed numbers, so a negative frame time is also raised
      // to position. Together the two limits keep at - position from wrapping and the slice inside
      // the buffer.
      if (frame < position) frame = position;
      if (frame > count) frame = count;
      const uint32_t at = static_cast<uint32_t>(frame);
      // Sound up to the event is rendered before the event is handled, so a note starts exactly at
      // its frame.
      driver.Render(out + position, at - position);
      position = at;
      if (ev->body.type == u.midiEvent) {
        // The message bytes follow directly after the event header.
        OnMidi(driver, reinterpret_cast<const uint8_t*>(ev + 1), ev->body.size);
      } else if (ev->body.type == u.atomObject || ev->body.type == u.atomBlank) {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
        if (object->body.otype == u.timePosition) OnPosition(*self, object);
      }
    }
  }
  // Fills the rest of the buffer, or all of it when there were no events.
  driver.Render(out + position, count - position);
}

void Cleanup(LV2_Handle instance) { delete static_cast<Plugin*>(instance); }

const void* ExtensionData(const char*) { return nullptr; }

// The null entry is the deactivate callback. None is needed, since Activate replaces a used
// machine.
const LV2_Descriptor kDescriptor = {
    kPluginUri, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData,
};

}  // namespace
}  // namespace kestrafon::lv2

// A host counts the index up from 0 until it gets null, so this library offers one plugin.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kestrafon::lv2::kDescriptor : nullptr;
}
