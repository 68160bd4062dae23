#include "tools/songs/phrases.h"

#include <algorithm>
#include <initializer_list>

namespace kestrafon::songs {
namespace {

constexpr int kVelocity = 100;
constexpr int kAccent = 112;

// Notes one after another, each `step` beats apart and held `hold` beats;
// with `accent`, every fourth from the first is played a little harder.
std::vector<PhraseNote> Line(std::initializer_list<int> notes, double start, double step, double hold,
                             bool accent = false) {
  std::vector<PhraseNote> out;
  int i = 0;
  for (int note : notes) {
    out.push_back({start + step * i, hold, note, accent && i % 4 == 0 ? kAccent : kVelocity});
    ++i;
  }
  return out;
}

std::vector<PhraseNote> Chord(std::initializer_list<int> notes, double start, double hold) {
  std::vector<PhraseNote> out;
  for (int note : notes) out.push_back({start, hold, note, kVelocity});
  return out;
}

// Parts laid over one another, in order of their starts.
std::vector<PhraseNote> Join(std::initializer_list<std::vector<PhraseNote>> parts) {
  std::vector<PhraseNote> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const PhraseNote& a, const PhraseNote& b) { return a.startBeat < b.startBeat; });
  return out;
}

}  // namespace

const Phrase& PhraseForCategory(std::string_view category) {
  // Built on first use, so no other file's start-up can meet them unbuilt.
  // A held minor-seventh chord, C3 E-flat3 G3 B-flat3.
  static const Phrase kPads{"held chord", 90.0, 12.0, Chord({48, 51, 55, 58}, 0.0, 8.0)};
  // Eighth notes around C2 (65 Hz) with an octave jump, then quarters.
  static const Phrase kBasses{"bass line", 120.0, 10.0,
                              Join({Line({36, 36, 48, 36, 43, 46, 36, 41}, 0.0, 0.5, 0.4, true),
                                    Line({36, 39, 43, 36}, 4.0, 1.0, 0.9, true)})};
  // A melody around C5 in quarters and eighths, ending on a held note.
  static const Phrase kLeads{"melody", 110.0, 10.0,
                             {{0.0, 0.9, 72, kAccent},
                              {1.0, 0.45, 74, kVelocity},
                              {1.5, 0.45, 75, kVelocity},
                              {2.0, 0.9, 79, kVelocity},
                              {3.0, 0.9, 77, kVelocity},
                              {4.0, 0.45, 75, kAccent},
                              {4.5, 0.45, 74, kVelocity},
                              {5.0, 3.0, 72, kVelocity}}};
  // Single hits, low, middle and high a beat apart, then one alone.
  static const Phrase kPercussion{"single hits", 120.0, 8.0,
                                  {{0.0, 0.25, 48, kAccent},
                                   {1.0, 0.25, 60, kVelocity},
                                   {2.0, 0.25, 72, kVelocity},
                                   {4.0, 0.25, 60, kAccent}}};
  // A chord with a melody over it, then a second chord and two notes.
  static const Phrase kKeys{"chord and melody", 100.0, 10.0,
                            Join({Chord({48, 55, 64}, 0.0, 3.5), Line({72, 74, 76, 79}, 0.0, 1.0, 0.8),
                                  Chord({53, 57, 65}, 4.0, 2.0), Line({81, 77}, 4.0, 1.0, 0.9)})};
  // Two sustained chords, C major then F major over C.
  static const Phrase kBrassStrings{
      "sustained chords", 90.0, 12.0,
      Join({Chord({48, 55, 60, 64}, 0.0, 4.0), Chord({48, 53, 60, 65}, 4.0, 4.0)})};
  // Sixteenth notes up and down a C minor arpeggio, twice.
  static const Phrase kArpeggios{
      "fast pattern", 125.0, 6.0,
      Line({48, 55, 60, 63, 67, 63, 60, 55, 48, 55, 60, 63, 67, 63, 60, 55}, 0.0, 0.25, 0.2, true)};
  // Two long held notes, middle C and the G below the C below it.
  static const Phrase kEffects{"held notes", 90.0, 12.0,
                               {{0.0, 4.0, 60, kVelocity}, {4.5, 3.5, 43, kVelocity}}};
  // For a category the bank does not know: a short melody and a held note.
  static const Phrase kDefault{"short melody", 110.0, 8.0,
                               {{0.0, 0.5, 60, kVelocity},
                                {0.5, 0.5, 64, kVelocity},
                                {1.0, 0.5, 67, kVelocity},
                                {2.0, 2.0, 72, kVelocity}}};

  if (category == "Basses") return kBasses;
  if (category == "Leads") return kLeads;
  if (category == "Pads") return kPads;
  if (category == "Keys and plucks") return kKeys;
  if (category == "Brass and strings") return kBrassStrings;
  if (category == "Arpeggios and sequences") return kArpeggios;
  if (category == "Effects and noise") return kEffects;
  if (category == "Percussion") return kPercussion;
  return kDefault;
}

}  // namespace kestrafon::songs
