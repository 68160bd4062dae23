/*
 * Converts between tracker note names, the machine's note bytes and MIDI note numbers. Read takes
 * a name apart more leniently than songs allow; ParseNoteName accepts only its exact readings,
 * while NoteNameProblem uses the lenient ones to suggest the right spelling.
 */
#include "tools/songs/note_names.h"

#include <cctype>

namespace kestrafon::songs {

namespace {

constexpr const char* kSemitoneNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                            "F#", "G-", "G#", "A-", "A#", "B-"};
constexpr int kOctaves = 16;
constexpr int kLetterSemitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G

// A name read leniently: letter, accidental, octave digits; `exact` when it
// is written the way songs write notes.
struct Reading {
  bool found = false;  // a letter A..G and an octave
  bool exact = false;
  int semitone = 0;    // may run to -1 (Cb) or 12 (B#) before wrapping
  int octave = 0;
  bool octaveDigitsOk = false;
};

Reading Read(std::string_view text) {
  Reading r;
  if (text.empty()) return r;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (letter < 'A' || letter > 'G') return r;
  r.semitone = kLetterSemitones[letter - 'A'];
  size_t at = 1;
  int accidental = 0;
  bool marked = false;  // '-', '#' or 'b' between letter and octave
  if (at < text.size() && text[at] == '-') {
    marked = true;
    ++at;
  } else if (at < text.size() && text[at] == '#') {
    accidental = 1;
    marked = true;
    ++at;
  } else if (at < text.size() && (text[at] == 'b' || text[at] == 'B')) {
    accidental = -1;
    marked = true;
    ++at;
    if (at < text.size() && text[at] == '-') ++at;  // "Db-5"
  }
  bool extraDash = false;
  if (accidental == 1 && at < text.size() && text[at] == '-') {  // "C#-4"
    extraDash = true;
    ++at;
  }
  const std::string_view digits = text.substr(at);
  // Returning before `found` is set makes NoteNameProblem explain the general form instead of
  // suggesting a name.
  if (digits.empty() || digits.size() > 2) return r;
  int octave = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return r;
    octave = octave * 10 + (c - '0');
  }
  r.found = true;
  r.semitone += accidental;
  r.octave = octave;
  // A leading zero is refused, so each octave has one spelling.
  r.octaveDigitsOk = octave < kOctaves && !(digits.size() == 2 && digits[0] == '0');
  // The range test alone catches Cb (-1) and B# (12), but E# gives 5 and Fb gives 4, both in
  // range, so the letters are checked too.
  const bool natural = r.semitone >= 0 && r.semitone <= 11 &&
                       !(accidental == 1 && (letter == 'E' || letter == 'B')) &&
                       !(accidental == -1 && (letter == 'C' || letter == 'F'));
  r.exact = marked && !extraDash && natural && r.octaveDigitsOk;
  return r;
}

}  // namespace

std::optional<uint8_t> ParseNoteName(std::string_view text) {
  const Reading r = Read(text);
  if (!r.exact) return std::nullopt;
  // "Eb4" has semitone 4 - 1 = 3, stored from 1 as 4, which gives 0x44, the byte of D#4.
  return static_cast<uint8_t>(r.octave << 4 | (r.semitone + 1));
}

std::string NoteNameProblem(std::string_view text) {
  const std::string quoted = "'" + std::string(text) + "'";
  const Reading r = Read(text);
  if (r.found && r.octaveDigitsOk) {
    // The same pitch in the form songs write: "C4" is C-4, "E#4" is F-4, "Cb4" is B-3.
    int semitone = r.semitone;
    int octave = r.octave;
    if (semitone < 0) {
      semitone += 12;
      --octave;
    } else if (semitone > 11) {
      semitone -= 12;
      ++octave;
    }
    // Wrapping can leave the range: Cb0 would need octave -1 and B#15 octave 16, so these get the
    // octave message below.
    if (octave >= 0 && octave < kOctaves) {
      return "no such note " + quoted + ": write " + std::string(kSemitoneNames[semitone]) +
             std::to_string(octave);
    }
  }
  if (r.found) return "no such note " + quoted + ": octaves run from 0 to 15";
  return "no such note " + quoted +
         ": a note is a letter A..G, then '-', '#' or 'b', then an octave 0..15 (C-4, C#4, Db4)";
}

std::string NoteName(uint8_t noteByte) {
  // Tested first because the low nibble of 255 is 15, which would otherwise give an empty name.
  if (noteByte == 255) return "off";
  const int semitone = noteByte & 15;
  if (semitone < 1 || semitone > 12) return "";
  return std::string(kSemitoneNames[semitone - 1]) + std::to_string(noteByte >> 4);
}

uint8_t NoteByteForMidi(int n) {
  // Note 60 gives octave 4 and semitone 1, so 0x41; for note 0 the octave is -1, which the mask
  // turns into 15, so 0xF1.
  const int octave = (n / 12 - 1) & 15;  // notes 0..11 land in octave 15, as the machine writes them
  return static_cast<uint8_t>(octave << 4 | (n % 12 + 1));
}

int MidiForNoteByte(uint8_t noteByte) {
  const int semitone = noteByte & 15;
  if (noteByte == 255 || semitone < 1 || semitone > 12) return -1;
  // Undoes NoteByteForMidi: 0x41 gives 5 * 12 + 0 = 60, and octave 15 wraps to 0, so 0xF1 gives 0.
  // The highest result is 0x98 for 127; 0x99 would be 128 and gives -1.
  const int n = (((noteByte >> 4) + 1) % kOctaves) * 12 + semitone - 1;
  return n <= 127 ? n : -1;
}

}  // namespace kestrafon::songs
