// What the plugin tests send a plugin, whatever the format: events and
// parameter changes by absolute sample position. Standard library only, so
// the test hosts built for Windows use it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kestrafon::plugin::testing {

constexpr uint8_t kMidiNoteOff = 0x80;
constexpr uint8_t kMidiNoteOn = 0x90;
constexpr uint8_t kMidiKeyPressure = 0xA0;
constexpr uint8_t kMidiController = 0xB0;
constexpr uint8_t kMidiChannelPressure = 0xD0;
constexpr uint8_t kMidiPitchBend = 0xE0;
constexpr uint8_t kSustain = 64;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;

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
// The pitch wheel, -8192..8191 (0 centred), and the channel pressure.
Event PitchBend(int64_t frame, int value, int channel = 0);
Event ChannelPressure(int64_t frame, int value, int channel = 0);
// One key's own pressure (polyphonic aftertouch).
Event KeyPressure(int64_t frame, int note, int value, int channel = 0);
// The host's tempo from this frame; hosts tell it at the start of a block,
// so tests put it on a block boundary.
Event Tempo(int64_t frame, float beatsPerMinute);

// A parameter (the plugin's index, plugin/parameters.h) set before the
// block that starts at `frame` (a block boundary of the test).
struct ControlChange {
  int64_t frame = 0;
  uint32_t parameter = 0;
  float value = 0.0f;
};

struct Schedule {
  std::vector<Event> events;  // in time order
  std::vector<ControlChange> controls;
};

void SortByFrame(Schedule& s);

// Chords on several channels with mixed velocities: more notes at once than
// voices, a note on a tick, notes ending while others start, a note-off for
// a note that is not playing.
Schedule ChordSchedule(int32_t samplesPerTick);

// Two notes under tempo changes, with Ticks per beat, cutoff, resonance and
// wave changes set at boundaries of 512-sample blocks; 80000 samples long.
Schedule ParameterAndTempoSchedule();

int32_t SamplesPerTick(int32_t rate, double beatsPerMinute, int32_t ticksPerBeat);

// Where the blocks of sizes[0], sizes[1], ... (cycled) start in `total`
// samples, as the test hosts play them.
std::vector<int64_t> BlockStarts(const std::vector<uint32_t>& sizes, int64_t total);

// The chords the Windows builds play under wine and the native tests render
// for them: one case per rate and block pattern.
struct WindowsCase {
  int32_t rate;
  std::vector<uint32_t> blocks;
  int64_t total;
};
std::vector<WindowsCase> WindowsCases();
// The reference file of case `index` in `directory`.
std::string WindowsReferenceFile(const std::string& directory, size_t index);

// The same samples to the bit (a plugin's two output channels).
inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace kestrafon::plugin::testing
