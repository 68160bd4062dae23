#include "tools/songs/midi_survey.h"

#include <algorithm>

namespace kestrafon::songs {

MidiSurvey SurveyMidi(const MidiFile& midi) {
  MidiSurvey survey;
  std::array<std::array<bool, 128>, kMidiChannels> sounding{};
  std::array<int, kMidiChannels> held{};
  int heldTogether = 0;  // every channel but the drums
  for (const MidiEvent& e : midi.events) {
    if (!e.IsNote()) continue;
    const int note = e.data1;
    ChannelSurvey& c = survey.channels[e.channel];
    bool& on = sounding[e.channel][e.data1 & 0x7F];
    int& count = held[e.channel];
    if (e.data2 > 0) {
      ++c.noteOns;
      c.lowest = std::min(c.lowest, note);
      c.highest = std::max(c.highest, note);
      survey.used = static_cast<uint16_t>(survey.used | 1u << e.channel);
      if (!on) {  // a note struck again while it sounds is still one note
        ++count;
        if (e.channel != kDrumChannel) ++heldTogether;
      }
      on = true;
      c.mostHeld = std::max(c.mostHeld, count);
      survey.mostHeld = std::max(survey.mostHeld, heldTogether);
    } else if (on) {
      on = false;
      --count;
      if (e.channel != kDrumChannel) --heldTogether;
    }
  }
  for (int c = 0; c < kMidiChannels; ++c) survey.channels[static_cast<size_t>(c)].program = midi.programs[static_cast<size_t>(c)];
  survey.seconds = midi.SecondsAt(midi.endTick);
  return survey;
}

std::array<int16_t, kMidiChannels> ProgramsAtFirstNotes(const MidiFile& midi) {
  std::array<int16_t, kMidiChannels> programs;
  programs.fill(-1);
  uint16_t struck = 0;  // bit c: channel c has had its first note
  for (const MidiEvent& e : midi.events) {
    if (struck >> e.channel & 1) continue;
    if (e.kind == MidiKind::kProgram) programs[e.channel] = static_cast<int16_t>(e.data1);
    if (e.IsNoteOn()) struck = static_cast<uint16_t>(struck | 1u << e.channel);
  }
  return programs;
}

void ToConcertPitch(MidiFile& midi) {
  midi.events.MoveKeys(kConcertPitchOffset);
}

std::string ChannelList(uint16_t mask) {
  std::string list;
  for (int c = 0; c < kMidiChannels; ++c) {
    if (!(mask >> c & 1)) continue;
    if (!list.empty()) list += ", ";
    list += std::to_string(c + 1);
  }
  return list;
}

uint16_t ChooseChannels(const MidiSurvey& survey, uint16_t requested, bool chosen, uint16_t* leftOut) {
  *leftOut = 0;
  if (chosen) return requested;
  // With channels 1 and 10 in use, a request of 0xFFFF becomes 0xFDFF and `leftOut` 0x0200.
  if (survey.used >> kDrumChannel & 1) {
    *leftOut = 1u << kDrumChannel;
    return static_cast<uint16_t>(requested & ~(1u << kDrumChannel));
  }
  return requested;
}

}  // namespace kestrafon::songs
