// What a MIDI file holds, channel by channel, as `kestrafon inspect` shows
// it and as the renderer chooses its channels: notes, pitch range, program
// and the most notes held at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tools/songs/midi_file.h"

namespace kestrafon::songs {

constexpr int kMidiChannels = 16;
// The renderer passes the machine MIDI note + 12, so that a file's note 69
// sounds at 440 Hz, where the machine's own mapping puts 440 Hz at note 81.
constexpr int kConcertPitchOffset = 12;
constexpr int kDrumChannel = 9;  // channel 10 as people count them: General MIDI's drums

struct ChannelSurvey {
  int64_t noteOns = 0;
  int lowest = 127;
  int highest = 0;
  int program = -1;   // the first program change, -1 for none
  int mostHeld = 0;   // the most notes sounding at once
};

struct MidiSurvey {
  std::array<ChannelSurvey, kMidiChannels> channels{};
  int mostHeld = 0;      // the most notes sounding at once over all channels but 10
  double seconds = 0.0;  // to the file's last event
  uint16_t used = 0;     // bit c: channel c (0..15) has a note on
};

MidiSurvey SurveyMidi(const MidiFile& midi);

// Each channel's program at its first note-on: the last program change
// before it (or at its tick, earlier in the file); -1 for none.
std::array<int16_t, kMidiChannels> ProgramsAtFirstNotes(const MidiFile& midi);

// Moves every note (and key pressure) up by kConcertPitchOffset.
void ToConcertPitch(MidiFile& midi);

// "1, 2, 10" for the channels of `mask` (bit c is channel c + 1).
std::string ChannelList(uint16_t mask);

// The channels that play: `requested` when the user chose (--channels),
// else every channel but a channel 10 that holds notes, which a General
// MIDI file uses for drums. `leftOut` is set to the channels dropped that
// way.
uint16_t ChooseChannels(const MidiSurvey& survey, uint16_t requested, bool chosen, uint16_t* leftOut);

}  // namespace kestrafon::songs
