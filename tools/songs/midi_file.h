// A Standard MIDI File (format 0, 1 or 2) read into what the renderer plays:
// the channel messages of every track merged in time order (notes,
// controllers, programs, pressures, pitch bends), and the tempo map. System
// exclusive and the other meta events are read over and dropped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/songs/input_error.h"

namespace kestrafon::songs {

// The kind of a channel message: its status byte's upper half. A note off
// (0x8) is kept as a note on of velocity 0.
enum class MidiKind : uint8_t {
  kNote = 0x9,
  kKeyPressure = 0xA,
  kController = 0xB,
  kProgram = 0xC,
  kChannelPressure = 0xD,
  kPitchBend = 0xE,
};

// 16 bytes: a file is held in a few times its size.
struct MidiEvent {
  int64_t tick = 0;     // MIDI file ticks from the start
  uint8_t channel = 0;  // 0..15 as stored (shown to users as 1..16)
  MidiKind kind = MidiKind::kNote;
  uint8_t data1 = 0;    // note (concert pitch may move it up to 139), controller, program, bend's low 7 bits
  uint8_t data2 = 0;    // velocity (0 a note off), value, bend's high 7 bits; 0 for one data byte
  bool IsNote() const { return kind == MidiKind::kNote; }
  bool IsNoteOn() const { return kind == MidiKind::kNote && data2 > 0; }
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
  std::vector<MidiEvent> events;     // time order; within one tick, track then file order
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
// proportion to the input. A file that lasts longer than `longestSeconds`
// is refused once its tempo map is read, before its events are held.
Parsed<MidiFile> ReadMidiFile(const uint8_t* data, size_t size, const std::string& file,
                              double longestSeconds = 1e300);

}  // namespace kestrafon::songs
