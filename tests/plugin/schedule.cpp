#include "plugin/schedule.h"

#include <algorithm>

#include "plugin/parameters.h"

namespace kestrafon::plugin::testing {

namespace {

// The kind is left at its default, kMidi. Data values are cut to a byte without a check, so
// callers keep them in 0..127.
Event Midi(int64_t frame, uint8_t status, int data1, int data2) {
  Event e;
  e.frame = frame;
  e.midi[0] = status;
  e.midi[1] = static_cast<uint8_t>(data1);
  e.midi[2] = static_cast<uint8_t>(data2);
  return e;
}

}  // namespace

// The channel must be 0..15, as it is merged into the low nibble: channel 9 gives status 0x99. A
// larger one would alter the message type.
Event NoteOn(int64_t frame, int note, int velocity, int channel) {
  return Midi(frame, static_cast<uint8_t>(kMidiNoteOn | channel), note, velocity);
}

Event NoteOff(int64_t frame, int note, int channel) {
  return Midi(frame, static_cast<uint8_t>(kMidiNoteOff | channel), note, 0);
}

Event Controller(int64_t frame, int controller, int value, int channel) {
  return Midi(frame, static_cast<uint8_t>(kMidiController | channel), controller, value);
}

Event PitchBend(int64_t frame, int value, int channel) {
  const int raw = value + 8192;
  return Midi(frame, static_cast<uint8_t>(kMidiPitchBend | channel), raw & 0x7F, raw >> 7);
}

Event ChannelPressure(int64_t frame, int value, int channel) {
  return Midi(frame, static_cast<uint8_t>(kMidiChannelPressure | channel), value, 0);
}

Event KeyPressure(int64_t frame, int note, int value, int channel) {
  return Midi(frame, static_cast<uint8_t>(kMidiKeyPressure | channel), note, value);
}

Event Tempo(int64_t frame, float beatsPerMinute) {
  Event e;
  e.frame = frame;
  e.kind = Event::kTempo;
  e.beatsPerMinute = beatsPerMinute;
  return e;
}

// Stable, so events on the same frame keep the order in which they were listed.
void SortByFrame(Schedule& s) {
  std::stable_sort(s.events.begin(), s.events.end(),
                   [](const Event& a, const Event& b) { return a.frame < b.frame; });
}

Schedule ChordSchedule(int32_t samplesPerTick) {
  Schedule s;
  // Where this falls among the fixed frames depends on the rate: ticks of 5292 samples put it at
  // 26460, before the event at 30000, and ticks of 11520 at 57600, after those at 50000. Hence the
  // sort below.
  const int64_t tick5 = 5 * static_cast<int64_t>(samplesPerTick);
  s.events = {
      NoteOn(1000, 60, 100),        NoteOn(1000, 64, 90),         NoteOn(1000, 67, 80),
      NoteOff(20000, 64),           NoteOn(22050, 57, 127, 3),    NoteOn(22050, 64, 64, 3),
      NoteOff(tick5, 60),           NoteOn(tick5, 72, 110, 9),    NoteOff(30000, 99),
      NoteOn(33333, 48, 100),       NoteOn(33333, 52, 100),       NoteOn(33333, 55, 100),
      NoteOn(33334, 59, 100),       NoteOn(33335, 62, 100),       NoteOn(33336, 76, 30, 15),
      NoteOff(50000, 67),           NoteOff(50000, 57, 3),        NoteOff(60001, 72, 9),
      NoteOff(70000, 48),           NoteOff(70000, 52),           NoteOff(70000, 55),
      NoteOff(70000, 59),           NoteOff(70000, 62),           NoteOff(71000, 76, 15),
      NoteOff(71000, 64, 3),
  };
  SortByFrame(s);
  return s;
}

Schedule ParameterAndTempoSchedule() {
  constexpr uint32_t kWave1 = MachineParameter(0);
  constexpr uint32_t kCutoff = MachineParameter(12);
  constexpr uint32_t kResonance = MachineParameter(13);
  Schedule s;
  // Listed in frame order already, so no sort is needed. The tempo at 0 precedes the note at 0.
  s.events = {Tempo(0, 100.0f), NoteOn(0, 62, 100), NoteOn(700, 69, 90), Tempo(512 * 40, 180.0f),
              NoteOff(60000, 62), NoteOff(60000, 69)};
  s.controls = {{0, kTicksPerBeat, 3.0f},
                {512 * 30, kCutoff, 60.0f},
                {512 * 30, kResonance, 200.0f},
                {512 * 50, kWave1, 2.0f}};
  return s;
}

// The cast drops the fraction: 44100 Hz at 120 beats per minute and 4 ticks per beat is 5512.5,
// which gives 5512.
int32_t SamplesPerTick(int32_t rate, double beatsPerMinute, int32_t ticksPerBeat) {
  return static_cast<int32_t>(static_cast<double>(rate) * 60.0 /
                              (beatsPerMinute * static_cast<double>(ticksPerBeat)));
}

// The sizes must not be empty, because of the modulo, nor all zero, or start would not advance.
// Sizes 300 and 500 with a total of 1000 give 0, 300 and 800; the last block may run past the
// total.
std::vector<int64_t> BlockStarts(const std::vector<uint32_t>& sizes, int64_t total) {
  std::vector<int64_t> starts;
  size_t next = 0;
  for (int64_t start = 0; start < total; start += sizes[next++ % sizes.size()]) starts.push_back(start);
  return starts;
}

std::vector<WindowsCase> WindowsCases() {
  return {{44100, {256}, 66150}, {48000, {1, 64, 333, 1024, 17, 4096, 100}, 72000}};
}

std::string WindowsReferenceFile(const std::string& directory, size_t index) {
  // The index must be below the number of cases. It is part of the file name, so index 0 gives
  // chords_44100_0.f32, and reordering the cases renames their files.
  const WindowsCase c = WindowsCases()[index];
  return directory + "/chords_" + std::to_string(c.rate) + "_" + std::to_string(index) + ".f32";
}

}  // namespace kestrafon::plugin::testing
