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
#include "tools/songs/packed.h"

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

// One channel message as the reader gives it.
struct MidiEvent {
  int64_t tick = 0;     // MIDI file ticks from the start
  uint8_t channel = 0;  // 0..15 as stored (shown to users as 1..16)
  MidiKind kind = MidiKind::kNote;
  uint8_t data1 = 0;    // note (concert pitch may move it up to 139), controller, program, bend's low 7 bits
  uint8_t data2 = 0;    // velocity (0 a note off), value, bend's high 7 bits; 0 for one data byte
  bool IsNote() const { return kind == MidiKind::kNote; }
  bool IsNoteOn() const { return kind == MidiKind::kNote && data2 > 0; }
};

// A file's channel messages in time order, held in 4 bytes each: 3 bits of
// kind, 4 of channel, 8 of first and 7 of second data byte, and the 10 bits
// left for the ticks since the message before. A longer wait is held in
// words of its own before the message (kind 7, 29 bits of ticks each), so
// a file's events take a little over their count in words, whatever their
// ticks. Read in order through the iterator, which counts the ticks back.
class MidiEvents {
 public:
  // Reads the message whose words start at `at`, `event` holding the one
  // before.
  static const uint32_t* Decode(const uint32_t* at, MidiEvent& event);
  using Iterator = PackedIterator<MidiEvent, uint32_t, &MidiEvents::Decode>;

  // Adds a message at or after the last one's tick.
  void Append(const MidiEvent& e);
  // Room for `words` words, as counted by WordsFor.
  void Reserve(size_t words) { words_.reserve(words); }
  // The words a message takes at most `ticks` after the one before.
  static size_t WordsFor(int64_t ticks);
  // Moves every note and key pressure by `semitones` (the result in 0..255).
  void MoveKeys(int semitones);

  Iterator begin() const { return Iterator(words_.data(), words_.data() + words_.size()); }
  Iterator end() const { return Iterator(words_.data() + words_.size(), words_.data() + words_.size()); }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  std::vector<uint32_t> words_;
  size_t count_ = 0;
  int64_t lastTick_ = 0;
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
  MidiEvents events;                 // time order; within one tick, track then file order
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
