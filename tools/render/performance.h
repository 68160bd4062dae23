// What the host does at each tick, whatever the input was: the tempo, the
// global parameters that change, each track's note and volume, and the MIDI
// notes that arrive during the tick at their sample offsets. A song and a
// MIDI file both become a Performance, which the player hands to a session.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/songs/midi_file.h"
#include "tools/songs/song.h"

namespace kestrafon::render {

// A channel message during a tick: a song's notes, a MIDI file's notes,
// controllers, programs, pressures and bends.
struct TimedMidi {
  int32_t offset = 0;  // samples after the tick
  int32_t channel = 0;
  songs::MidiKind kind = songs::MidiKind::kNote;
  int32_t data1 = 0;  // the note of a note
  int32_t data2 = 0;  // the velocity of a note, 0 a note off
};

struct TickFrame {
  int32_t samplesPerTick = 1;
  double bpm = 0.0;
  std::vector<songs::ParameterChange> changes;
  std::array<songs::TrackCell, songs::kMaxTracks> tracks{};
  std::vector<TimedMidi> events;  // in offset order, each below samplesPerTick
  int64_t line = 0;               // the song line of the row, 0 for none
};

class Performance {
 public:
  virtual ~Performance() = default;
  // The next tick; false after the last.
  virtual bool Next(TickFrame& frame) = 0;
  virtual void Rewind() = 0;
};

// The song's rows in order-list order, then `tailSeconds` of empty ticks.
// Events without a channel of their own go to `midiChannel`.
std::unique_ptr<Performance> SongPerformance(const songs::Song& song, int32_t midiChannel,
                                             double tailSeconds);

// Host ticks per beat of a MIDI file's tempo when nothing says otherwise:
// the plugin's, at which the presets were voiced.
constexpr int32_t kMidiTicksPerBeat = 4;

struct MidiPlayback {
  int32_t samplesPerSecond = 44100;
  int32_t ticksPerBeat = kMidiTicksPerBeat;
  uint16_t channels = 0xFFFF;     // bit c: the file's channel c (0..15) plays
  double tailSeconds = 1.0;
};
// Host ticks at the file's tempo; every message of a chosen channel arrives
// at its own sample, on its own channel.
std::unique_ptr<Performance> MidiPerformance(const songs::MidiFile& midi, const MidiPlayback& playback);

struct Extent {
  int64_t ticks = 0;
  int64_t samples = 0;
};
// Runs through the performance once and rewinds it; stops counting once
// the samples pass `limit`.
Extent Measure(Performance& performance, int64_t limit);

}  // namespace kestrafon::render
