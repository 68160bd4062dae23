// A song as the renderer plays it: tempo, tracks, the machine's starting
// parameter values, patterns of rows (one row per tick) and the order in
// which the patterns play. Parsed from the plain-text format described in
// docs/song-format.md.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrafon/machine_abi.h"
#include "tools/songs/input_error.h"
#include "tools/songs/packed.h"

namespace kestrafon::songs {

constexpr int kMaxTracks = KF_MAX_TRACKS;
constexpr uint8_t kNoNote = 0;       // the note field's no-change value
constexpr uint8_t kNoteOff = 255;
constexpr uint8_t kNoVolume = 255;   // the volume field's no-change value
constexpr int kGlobalParameterCount = 28;

// What the parser needs to know of each parameter: its field name and range.
// Taken from the machine's own description (FromMachineInfo), so the song
// files follow the machine.
struct ParameterRange {
  std::string name;  // the field name: `cutoff`, `filterAttack`, ...
  int minimum = 0;
  int maximum = 0;
  int defaultValue = 0;
};
using ParameterTable = std::vector<ParameterRange>;  // the 28 global parameters in order
ParameterTable FromMachineInfo(const KfMachineInfo& info);
int FindParameter(const ParameterTable& table, std::string_view name);  // ignoring case; -1 if unknown

struct ParameterChange {
  int index = 0;
  int value = 0;
};

struct TrackCell {
  uint8_t note = kNoNote;
  uint8_t volume = kNoVolume;
};

// A MIDI note event inside a row, `offset` samples after the row's tick.
struct RowMidiEvent {
  int32_t channel = -1;  // -1: the song's MIDI channel
  int32_t note = 0;      // MIDI note number 0..127
  int32_t velocity = 0;  // 0 is a note off
  int32_t offset = 0;
};

// A row as it is read and played.
struct Row {
  std::array<TrackCell, kMaxTracks> tracks{};
  std::vector<ParameterChange> changes;
  std::vector<RowMidiEvent> events;
  double bpm = 0.0;  // a tempo change from this row on; 0 when none
  int64_t line = 0;
  // Empty rows one after another are held as one: this row plays `repeat`
  // times (only an empty row repeats).
  int64_t repeat = 1;
  bool Empty() const;
};

// A pattern's rows, packed into bytes as they are read: a row is its line
// (counted from the row before), the cells it holds and only the lists it
// has, so a row of one note takes 5 bytes. Runs of empty rows are held as
// one row that repeats. Read in order through the iterator, which gives
// each row back whole.
class PatternRows {
 public:
  // Reads the row whose bytes start at `at`, `row` holding the one before.
  static const uint8_t* Decode(const uint8_t* at, Row& row);
  using Iterator = PackedIterator<Row, uint8_t, &PatternRows::Decode>;

  // Adds a row below the last; an empty row after an empty row plays that
  // row once more instead.
  void Add(const Row& row);
  size_t size() const { return count_; }  // a run of empty rows counted once
  bool empty() const { return count_ == 0; }
  Iterator begin() const { return Iterator(bytes_.data(), bytes_.data() + bytes_.size()); }
  Iterator end() const { return Iterator(bytes_.data() + bytes_.size(), bytes_.data() + bytes_.size()); }

 private:
  void Put(const Row& row, int64_t lineBefore);

  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
  // The last row, so a run of empty rows can grow in place.
  size_t lastAt_ = 0;       // where its bytes start
  int64_t lastLine_ = 0;
  int64_t lineBefore_ = 0;  // the line of the row before it
  int64_t lastRepeat_ = 0;  // its plays when it is empty, 0 when it holds something
};

struct SongPattern {
  std::string name;
  PatternRows rows;
  int64_t line = 0;
  int64_t rowCount = 0;  // the rows as written, each repeat counted
};

// No song plays longer than this; a longer one is refused while it is read.
constexpr int64_t kLongestSongSeconds = 6 * 60 * 60;

constexpr int32_t kDefaultRate = 44100;
constexpr double kDefaultBpm = 126.0;
constexpr int32_t kDefaultTicksPerBeat = 4;

struct Song {
  int32_t rate = kDefaultRate;
  double bpm = kDefaultBpm;
  int32_t ticksPerBeat = kDefaultTicksPerBeat;
  int32_t tracks = kMaxTracks;
  int32_t midiChannel = 0;
  std::string preset;  // as written; resolved by the loader
  int64_t presetLine = 0;
  std::vector<ParameterChange> initial;  // `set` lines, applied over the preset
  std::vector<SongPattern> patterns;
  std::vector<int> order;  // indices into `patterns`
  int32_t widestRow = 0;     // the most track cells in one row
  int64_t widestRowLine = 0;  // the first row that has them
};

// Parses a song. `file` only names the song in error messages. Never throws
// for bad input, and allocates in proportion to the text.
Parsed<Song> ParseSong(std::string_view text, const std::string& file, const ParameterTable& table);

// A preset file: `name = value` lines and comments, and up to three
// describing lines, each at most once:
//   name: Warm pad
//   category: Pads
//   description: Two detuned saws through a double low-pass.
// ParsePreset skips the describing lines; ParsePresetInfo reads only them
// (the file's stem stands in for a missing name).
Parsed<std::vector<ParameterChange>> ParsePreset(std::string_view text, const std::string& file,
                                                 const ParameterTable& table);

struct PresetInfo {
  std::string name;
  std::string category;
  std::string description;
};
Parsed<PresetInfo> ParsePresetInfo(std::string_view text, const std::string& file);

// One `name=value` assignment as given on the command line.
Parsed<ParameterChange> ParseAssignment(std::string_view text, const std::string& origin,
                                        const ParameterTable& table);

// Samples per tick for a tempo, as the host counts them: whole samples,
// truncated, at least 1.
int32_t SamplesPerTick(int32_t rate, double bpm, int32_t ticksPerBeat);

// Tempo limits a song may ask for.
constexpr double kMinBpm = 1.0;
constexpr double kMaxBpm = 10000.0;
constexpr int32_t kMinRate = 1000;
constexpr int32_t kMaxRate = 384000;
constexpr int32_t kMaxTicksPerBeat = 96;

}  // namespace kestrafon::songs
