// The standard phrase for each preset category: what an audition plays and
// what the bank's tests render. Notes are heard pitches (MIDI 69 sounds at
// 440 Hz); a host sends the machine MIDI note + 12 for that.
#pragma once

#include <string_view>
#include <vector>

namespace kestrafon::songs {

struct PhraseNote {
  double startBeat;
  double lengthBeats;
  int midiNote;  // heard pitch, MIDI 69 = 440 Hz
  int velocity;
};

// A phrase lasts `lengthBeats`, which leaves room after its last note for
// the release to ring out.
struct Phrase {
  const char* name;
  double bpm;
  double lengthBeats;
  std::vector<PhraseNote> notes;  // in order of startBeat
};

// The categories a preset file may name, in the bank's order.
inline constexpr std::string_view kPresetCategories[] = {
    "Basses",          "Leads",          "Pads", "Keys and plucks", "Brass and strings", "Arpeggios and sequences",
    "Effects and noise", "Percussion"};

// The phrase for a category (the exact strings above); any other text gets a
// short melody with a held note that suits any sound.
const Phrase& PhraseForCategory(std::string_view category);

}  // namespace kestrafon::songs
