/*
 * Walks the merged notes once, tracking which keys sound on each channel, to gather note counts,
 * pitch range and the most notes held together. ChooseChannels then uses the resulting mask of
 * used channels to decide whether the drum channel plays.
 */
#include "tools/songs/midi_survey.h"

#include <algorithm>

namespace kestrafon::songs {

MidiSurvey SurveyMidi(const MidiFile& midi) {
  MidiSurvey survey;
  std::array<std::array<bool, 128>, kMidiChannels> sounding{};
  std::array<int, kMidiChannels> held{};
  int heldTogether = 0;  // every channel but the drums
  for (const MidiNoteEvent& e : midi.notes) {
    // Channel and note index the tables unchecked, so they must lie in 0..15 and 0..127, as the
    // reader's masks ensure.
    ChannelSurvey& c = survey.channels[static_cast<size_t>(e.channel)];
    bool& on = sounding[static_cast<size_t>(e.channel)][static_cast<size_t>(e.note)];
    int& count = held[static_cast<size_t>(e.channel)];
    if (e.velocity > 0) {
      ++c.noteOns;
      c.lowest = std::min(c.lowest, e.note);
      c.highest = std::max(c.highest, e.note);
      survey.used = static_cast<uint16_t>(survey.used | 1u << e.channel);
      if (!on) {  // a note struck again while it sounds is still one note
        ++count;
        if (e.channel != kDrumChannel) ++heldTogether;
      }
      on = true;
      c.mostHeld = std::max(c.mostHeld, count);
      survey.mostHeld = std::max(survey.mostHeld, heldTogether);
    } else if (on) {
      // An off for a note that is not sounding never gets here, so the counts cannot fall below 0.
      on = false;
      --count;
      if (e.channel != kDrumChannel) --heldTogether;
    }
  }
  for (int c = 0; c < kMidiChannels; ++c) survey.channels[static_cast<size_t>(c)].program = midi.programs[static_cast<size_t>(c)];
  survey.seconds = midi.SecondsAt(midi.endTick);
  return survey;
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
