// Tracker note names and the machine's note bytes. "C-4" and "C#4" name the
// note byte whose high nibble is the octave (4) and whose low nibble is the
// semitone 1..12 (C is 1, B is 12); octaves go from 0 to 15. The same name
// stands for the MIDI note that the machine records as that byte, so C-4 is
// MIDI note 60 and A-5 (the machine's 440 Hz) is MIDI note 81.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrafon::songs {

// The note byte for a name, or nothing if the text is no note name. Letters
// in either case; a flat names its sharp ("Eb4" and "Db-5" are D#4 and
// C#5); E#, B#, Cb and Fb are refused.
std::optional<uint8_t> ParseNoteName(std::string_view text);
// Why `text` is no note name, with the form meant when it can be guessed:
// "no such note 'C4': write C-4".
std::string NoteNameProblem(std::string_view text);
// "C-4", "C#4", "B-15"; "off" for 255; "" for 0. Bytes whose low nibble is
// not 1..12 have no name and give "".
std::string NoteName(uint8_t noteByte);

// The byte the machine records for MIDI note n (0..127).
uint8_t NoteByteForMidi(int n);
// The MIDI note for a named byte (octave 0..9; 10 and above wrap like the
// machine's own recording of notes 0..11 as octave 15), -1 for none.
int MidiForNoteByte(uint8_t noteByte);

}  // namespace kestrafon::songs
