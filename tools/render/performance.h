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

struct TimedMidi {
  int32_t offset = 0;  // samples after the tick
  int32_t channel = 0;
  int32_t note = 0;
  int32_t velocity = 0;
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

struct MidiPlayback {
  int32_t samplesPerSecond = 44100;
  int32_t ticksPerBeat = 8;       // host ticks per beat of the file's tempo
  uint16_t channels = 0xFFFF;     // bit c: the file's channel c (0..15) plays
  int32_t machineChannel = 0;     // the channel the machine is set to take
  double tailSeconds = 1.0;
};
// Host ticks at the file's tempo; every note of a chosen channel arrives at
// its own sample, on the machine's channel.
std::unique_ptr<Performance> MidiPerformance(const songs::MidiFile& midi, const MidiPlayback& playback);

struct Extent {
  int64_t ticks = 0;
  int64_t samples = 0;
};
// Runs through the performance once and rewinds it; stops counting once
// the samples pass `limit`.
Extent Measure(Performance& performance, int64_t limit);

}  // namespace kestrafon::render
