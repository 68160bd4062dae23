// A Standard MIDI File (format 0, 1 or 2) read into what the renderer plays:
// note ons and offs of every track merged in time order, and the tempo map.
// Everything else (controllers, programs, system exclusive, other meta
// events) is read over and dropped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/songs/input_error.h"

namespace kestrafon::songs {

struct MidiNoteEvent {
  int64_t tick = 0;      // MIDI file ticks from the start
  int32_t channel = 0;   // 0..15 as stored (shown to users as 1..16)
  int32_t note = 0;      // 0..127
  int32_t velocity = 0;  // 0 is a note off
};

struct MidiTempo {
  int64_t tick = 0;
  int32_t microsPerBeat = 500000;
  double seconds = 0.0;  // when it takes over, from the start of the file
};

constexpr int32_t kDefaultMicrosPerBeat = 500000;  // 120 beats per minute until the file says otherwise

constexpr std::array<int16_t, 16> FirstPrograms() {
  std::array<int16_t, 16> none{};
  for (int16_t& p : none) p = -1;
  return none;
}

struct MidiFile {
  int format = 0;
  int trackCount = 0;
  int ticksPerBeat = 0;             // 0 for SMPTE time
  double smpteTicksPerSecond = 0.0;  // for SMPTE time
  std::vector<MidiNoteEvent> notes;  // time order; within one tick, track then file order
  std::vector<MidiTempo> tempos;     // time order, the first at tick 0
  int64_t endTick = 0;               // the last event of any track
  std::array<int16_t, 16> programs = FirstPrograms();  // each channel's first program change, -1 for none

  // Seconds from the start to `tick`, following the tempo map.
  double SecondsAt(int64_t tick) const;
  // The tempo in force `seconds` after the start.
  int32_t MicrosPerBeatAt(double seconds) const;
  // Seconds from `tempo` taking over to `tick`, at that tempo.
  double SpanSeconds(const MidiTempo& tempo, int64_t tick) const;
};

// Reads a file's bytes. Never throws for bad input and allocates in
// proportion to the input.
Parsed<MidiFile> ReadMidiFile(const uint8_t* data, size_t size, const std::string& file);

}  // namespace kestrafon::songs
