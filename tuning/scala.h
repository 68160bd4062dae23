// Tuning files and the pitches they give the MIDI notes.
//
// A scale (.scl): comment lines start with '!'; the first other line is a
// description, the next the number of degrees, then one pitch per degree,
// each in cents (a number with a '.') or a ratio ("3/2", or "2" for 2/1),
// anything after it on the line ignored. Degree 0 is 1/1 and not written;
// the last degree is the period the scale repeats at.
//
// A keyboard map (.kbm), its lines after the comments: the size of the
// map's pattern (0: every key the next degree), the first and last MIDI
// notes it retunes, the middle note (where the pattern's first entry, and
// degree 0, sits), the reference note, its frequency in hertz, the degree
// one pattern spans (the formal octave), then one entry per key of the
// pattern: a degree, or 'x' for a key that plays nothing. Entries beyond
// the scale's size reach the next periods; entries missing at the end of
// the pattern are unmapped keys; keys outside first..last are unmapped.
//
// Without a map, note 60 is degree 0 and note 69 sounds at 440 Hz.
//
// Errors name the file, the line and the value: "just.scl:4: '3/0' is not
// a pitch: a ratio needs a denominator above 0".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrafon::tuning {

struct Scale {
  std::string description;
  std::vector<double> cents;  // degrees 1..N, each above 1/1; the last is the period
};

struct KeyboardMap {
  static constexpr int kUnmapped = -1;
  int first = 0;
  int last = 127;
  int middle = 60;
  int reference = 69;
  double frequency = 440.0;
  int octaveDegree = 0;     // the degrees one pattern spans
  std::vector<int> degrees;  // the pattern, kUnmapped for 'x'; empty: every key the next degree
  int referenceLine = 0;     // where the reference note was read (0: no file)
};

// Reads a scale from the text of file `name` (the name only labels errors).
// On an error returns nothing and sets `error`.
std::optional<Scale> ParseScale(std::string_view text, std::string_view name, std::string& error);
std::optional<KeyboardMap> ParseKeyboardMap(std::string_view text, std::string_view name, std::string& error);

// Every MIDI note's pitch in semitones from 440 Hz, or nothing for a key
// the map leaves unmapped.
using NotePitches = std::array<std::optional<double>, 128>;

// The pitches of `scale` laid out by `map` (null: the default map). Fails
// (with `error`, naming the map's file as `mapName`) when the reference note
// is itself unmapped.
std::optional<NotePitches> PitchesOf(const Scale& scale, const KeyboardMap* map, std::string_view mapName,
                                     std::string& error);

// The pitches of a scale's text laid out by a map's text (empty: the
// default map), each named for its messages: ParseScale, ParseKeyboardMap
// and PitchesOf in one.
std::optional<NotePitches> PitchesOfTexts(std::string_view scale, std::string_view scaleName, std::string_view map,
                                          std::string_view mapName, std::string& error);

// log2(x) for x > 0 from plain double arithmetic, the same bits on every
// build and C runtime.
double Log2(double x);

}  // namespace kestrafon::tuning
