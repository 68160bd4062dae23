// The song text format: header lines, `pattern NAME` blocks of rows, `order`
// lines. See docs/song-format.md.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <functional>
#include <unordered_map>

#include "emulator/host_emulator.h"
#include "tools/songs/note_names.h"
#include "tools/songs/quoted.h"
#include "tools/songs/song.h"
#include "tools/songs/text_scan.h"

namespace kestrafon::songs {

std::string InputError::Format() const {
  std::string where = file;
  if (line > 0) where += (byteOffset ? " (byte " + std::to_string(line) + ")" : ":" + std::to_string(line));
  return CutQuotedValues(where + ": " + message);
}

// Row i of the table describes parameter i, and ParameterChange::index relies on that. The loop
// stops at the smaller of the machine's own count and kGlobalParameterCount.
ParameterTable FromMachineInfo(const KfMachineInfo& info) {
  ParameterTable table;
  for (int i = 0; i < info.globalParameterCount && i < kGlobalParameterCount; ++i) {
    const KfParameterDescriptor* d = info.parameterTable[i];
    const char* name = emulator::ParameterFieldName(i);
    // A parameter without a field name still gets a row with an empty name; skipping it would
    // shift the index of the parameters after it.
    table.push_back({name ? name : "", d->minimum, d->maximum, d->defaultValue});
  }
  return table;
}

// A linear search that returns the first match. The result is both the position in the table and
// the parameter index stored in a change.
int FindParameter(const ParameterTable& table, std::string_view name) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (SameIgnoringCase(table[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

// A minute of samples divided by the ticks in a minute: 44100 * 60 / (126 * 4) = 5250. The
// division is done in double, and the fraction is dropped by the final cast.
int32_t SamplesPerTick(int32_t rate, double bpm, int32_t ticksPerBeat) {
  const double samples = static_cast<double>(rate) * 60.0 / (bpm * ticksPerBeat);
  // The negated comparison also catches NaN, which fails every ordered comparison and would
  // otherwise reach the cast.
  if (!(samples >= 1.0)) return 1;
  // Converting a double outside the int32_t range is undefined, so large and infinite results are
  // clamped before the cast.
  if (samples >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(samples);
}

namespace {

constexpr size_t kMaxPatterns = 65536;
constexpr size_t kMaxNameLength = 64;
constexpr int32_t kMaxMidiChannel = 16;  // the machine's channel attribute runs 0..16
constexpr int64_t kMaxEventOffset = 2147483647;

// The single quotes are the marks by which CutQuotedValues finds a value to shorten, so messages
// should wrap input text in them.
std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

class Parser {
 public:
  // Both arguments are kept as references, so the file name and the table must outlive the parser.
  Parser(const std::string& file, const ParameterTable& table) : file_(file), table_(table) {}

  InputError Error(int64_t line, std::string_view value, std::string message) const {
    return InputError{file_, line, false, std::string(value), std::move(message)};
  }

  // `name=value` for a global parameter.
  Parsed<ParameterChange> Assignment(int64_t line, std::string_view text) const {
    // The first '=' divides the text, so a second one lands in the value and is refused there as
    // no whole number. Blanks around both halves are dropped.
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
      return Error(line, text, "expected name=value, not " + Quoted(text));
    }
    const std::string_view name = Trim(text.substr(0, eq));
    const std::string_view value = Trim(text.substr(eq + 1));
    return Change(line, name, value);
  }

  // The shared end of `set` lines, preset lines, command-line assignments and row commands, so
  // name lookup and range checks are the same for them. Both range limits are allowed values.
  Parsed<ParameterChange> Change(int64_t line, std::string_view name, std::string_view value) const {
    const int index = FindParameter(table_, name);
    if (index < 0) {
      // This is reached when the lookup failed, so the two track field names get a message that
      // says where they belong instead of being called unknown.
      if (SameIgnoringCase(name, "note") || SameIgnoringCase(name, "volume")) {
        return Error(line, name, Quoted(name) + " is a track parameter: write it in a track cell");
      }
      return Error(line, name, "unknown parameter " + Quoted(name));
    }
    const ParameterRange& range = table_[index];
    const std::optional<int64_t> number = ParseInteger(value);
    if (!number) {
      return Error(line, value, range.name + " needs a whole number, not " + Quoted(value));
    }
    if (*number < range.minimum || *number > range.maximum) {
      return Error(line, value, range.name + " ranges over " + std::to_string(range.minimum) + ".." +
                                    std::to_string(range.maximum) + ", not " + Quoted(value));
    }
    // The narrowing loses nothing, because the number has just been checked against limits that
    // are themselves ints.
    return ParameterChange{index, static_cast<int>(*number)};
  }

  // Stores one header line in the song. A repeated key such as `rate` overwrites the earlier
  // value, while `set` lines accumulate in file order, duplicates included.
  std::optional<InputError> Header(int64_t line, std::string_view key, std::string_view rest,
                                   Song& song) const {
    // Checks `rest` against an inclusive range and writes to the target only on success. The
    // limits passed below fit in int32_t, so the cast keeps the value.
    auto integer = [&](int64_t lo, int64_t hi, int32_t& into) -> std::optional<InputError> {
      const std::optional<int64_t> v = ParseInteger(rest);
      if (!v || *v < lo || *v > hi) {
        return Error(line, rest, std::string(key) + " must be a whole number from " +
                                     std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
                                     Quoted(rest));
      }
      into = static_cast<int32_t>(*v);
      return std::nullopt;
    };
    if (key == "rate") return integer(kMinRate, kMaxRate, song.rate);
    if (key == "ticks-per-beat") return integer(1, kMaxTicksPerBeat, song.ticksPerBeat);
    if (key == "tracks") return integer(1, kMaxTracks, song.tracks);
    if (key == "midi-channel") return integer(0, kMaxMidiChannel, song.midiChannel);
    if (key == "bpm") {
      std::optional<InputError> error = Bpm(line, rest, song.bpm);
      return error;
    }
    if (key == "preset") {
      if (rest.empty()) return Error(line, rest, "preset needs a name or a file");
      // The preset is stored as text with its line, so that a later failure to resolve it can
      // still point into the song file.
      song.preset = std::string(rest);
      song.presetLine = line;
      return std::nullopt;
    }
    if (key == "set") {
      Parsed<ParameterChange> change = Assignment(line, rest);
      if (!change) return change.error();
      song.initial.push_back(change.value());
      return std::nullopt;
    }
    return Error(line, key, "unknown line " + Quoted(key));
  }

  // Used for the header and for tempo changes in rows. The lower limit of 1 keeps a parsed tempo
  // distinct from the 0 that means "no change" in Row::bpm.
  std::optional<InputError> Bpm(int64_t line, std::string_view text, double& into) const {
    const std::optional<double> v = ParseDecimal(text);
    if (!v || *v < kMinBpm || *v > kMaxBpm) {
      return Error(line, text, "bpm must be a number from 1 to 10000, not " + Quoted(text));
    }
    into = *v;
    return std::nullopt;
  }

  // A note in a MIDI event: a note name or a MIDI note number.
  std::optional<int32_t> MidiNote(std::string_view text) const {
    // Numbers are tried first, and a number out of range is refused at once instead of being tried
    // as a note name.
    if (const std::optional<int64_t> n = ParseInteger(text)) {
      if (*n >= 0 && *n <= 127) return static_cast<int32_t>(*n);
      return std::nullopt;
    }
    const std::optional<uint8_t> byte = ParseNoteName(text);
    if (!byte) return std::nullopt;
    // A valid note name can still lie outside the MIDI range; the negative result marks that case.
    const int n = MidiForNoteByte(*byte);
    if (n < 0) return std::nullopt;
    return n;
  }

  // Why MidiNote refused `text`: a number out of range, a name of a note
  // byte that no MIDI note records as (octaves 10 to 14, or G#9 and above),
  // or no note name at all.
  static std::string MidiNoteProblem(std::string_view text) {
    // The tests follow the order in MidiNote, so the message matches the step that refused the
    // text. Keep the two in step when either changes.
    if (ParseInteger(text)) return "a MIDI note number is 0..127, not " + Quoted(text);
    if (ParseNoteName(text)) {
      return Quoted(text) + " is no MIDI note: MIDI notes are 0..127, named C-0 to G-9 (0..11: C-15 to B-15)";
    }
    return NoteNameProblem(text);
  }

  // on=NOTE,VELOCITY[,CHANNEL][@OFFSET] or off=NOTE[,CHANNEL][@OFFSET]
  std::optional<InputError> Event(int64_t line, bool on, std::string_view text, Row& row) const {
    RowMidiEvent event;
    const std::string_view what = on ? "on" : "off";
    const size_t at = text.find('@');
    if (at != std::string_view::npos) {
      const std::string_view offset = text.substr(at + 1);
      const std::optional<int64_t> v = ParseInteger(offset);
      if (!v || *v < 0 || *v > kMaxEventOffset) {
        return Error(line, offset, "the sample offset after '@' must be a whole number from 0, not " +
                                       Quoted(offset));
      }
      event.offset = static_cast<int32_t>(*v);
      // The offset has to be cut off before the split, or it would stay attached to the last field
      // and make that field unreadable.
      text = text.substr(0, at);
    }
    const std::vector<std::string_view> parts = Split(text, ',');
    // The count of required fields is also the index of the optional channel: parts[2] for `on`,
    // parts[1] for `off`.
    const size_t needed = on ? 2 : 1;
    if (parts.size() < needed || parts.size() > needed + 1) {
      return Error(line, text,
                   std::string(what) + "= takes " +
                       (on ? "NOTE,VELOCITY[,CHANNEL]" : "NOTE[,CHANNEL]") + ", not " + Quoted(text));
    }
    const std::optional<int32_t> note = MidiNote(parts[0]);
    if (!note) return Error(line, parts[0], MidiNoteProblem(parts[0]));
    event.note = *note;
    if (on) {
      const std::optional<int64_t> v = ParseInteger(parts[1]);
      // Velocity 0 is refused because a RowMidiEvent with velocity 0 is a note off; `off` events
      // keep that default.
      if (!v || *v < 1 || *v > 127) {
        return Error(line, parts[1], "velocity must be 1..127, not " + Quoted(parts[1]));
      }
      event.velocity = static_cast<int32_t>(*v);
    }
    // Without a channel field the event keeps -1, which stands for the song's own channel.
    if (parts.size() > needed) {
      const std::optional<int64_t> v = ParseInteger(parts[needed]);
      if (!v || *v < 0 || *v > kMaxMidiChannel) {
        return Error(line, parts[needed], "MIDI channel must be 0..16, not " + Quoted(parts[needed]));
      }
      event.channel = static_cast<int32_t>(*v);
    }
    row.events.push_back(event);
    return std::nullopt;
  }

  // Reads up to two words, a note and then a volume, either of which may be left out. "C-4 40"
  // sets both, "40" sets the volume to 64, ". C4" sets the volume to 196, and an empty cell leaves
  // the defaults. `cell` may be partly filled when an error is returned.
  std::optional<InputError> Cell(int64_t line, std::string_view text, TrackCell& cell) const {
    const std::vector<std::string_view> words = Words(text);
    if (words.size() > 2) {
      return Error(line, text, "a track cell holds a note and a volume, not " + Quoted(Trim(text)));
    }
    auto isEmpty = [](std::string_view w) { return w == "." || w == ".." || w == "..." || w == "---"; };
    auto isVolume = [](std::string_view w) {
      return w.size() == 2 && std::isxdigit(static_cast<unsigned char>(w[0])) &&
             std::isxdigit(static_cast<unsigned char>(w[1]));
    };
    // "C4" reads as a volume and as a note written without its '-': the
    // song must say which.
    auto looksLikeNote = [](std::string_view w) {
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
      return w.size() == 2 && c >= 'A' && c <= 'G' && std::isdigit(static_cast<unsigned char>(w[1]));
    };
    size_t next = 0;
    // This has to come before the volume test below, which would otherwise take "C4" as volume 196
    // without a word. "40" passes, since it does not start with a note letter.
    if (next < words.size() && isVolume(words[next]) && looksLikeNote(words[next])) {
      const std::string_view w = words[next];
      return Error(line, w, NoteNameProblem(w) + " (or '. " + std::string(w) + "' for a volume without a note)");
    }
    // A first word shaped like a volume is left for the next step, which is how a cell can hold a
    // volume alone.
    if (next < words.size() && !isVolume(words[next])) {
      const std::string_view w = words[next++];
      if (SameIgnoringCase(w, "off")) {
        cell.note = kNoteOff;
      } else if (!isEmpty(w)) {
        const std::optional<uint8_t> note = ParseNoteName(w);
        if (!note) return Error(line, w, NoteNameProblem(w));
        cell.note = *note;
      }
    }
    if (next < words.size()) {
      const std::string_view w = words[next++];
      if (w == "..") {
      } else if (isVolume(w)) {
        const int volume = std::stoi(std::string(w), nullptr, 16);
        // FF is two valid hex digits but equals kNoVolume, so storing it would read as "no
        // change".
        if (volume > 0xFE) return Error(line, w, "volume must be 00..FE, not " + Quoted(w));
        cell.volume = static_cast<uint8_t>(volume);
      } else {
        return Error(line, w, "volume must be two hex digits 00..FE, not " + Quoted(w));
      }
    }
    // Two words can still leave one over: in "40 50" the first is taken as the volume and nothing
    // is left to take the second.
    if (next < words.size()) return Error(line, words[next], "unexpected " + Quoted(words[next]));
    return std::nullopt;
  }

  // Reads a row such as `C-4 40 | off : cutoff = 100 bpm=140`: cells before the first colon,
  // commands after it. Either side may be empty, and tracks without a cell keep their no-change
  // values.
  std::optional<InputError> RowLine(int64_t line, std::string_view text, Song& song,
                                    Row& row) const {
    row.line = line;
    const size_t colon = text.find(':');
    const std::string_view cells = Trim(text.substr(0, colon));
    if (!cells.empty()) {
      const std::vector<std::string_view> parts = Split(cells, '|');
      // The strict comparison keeps the first of several equally wide rows. Rows without cells do
      // not count.
      if (static_cast<int32_t>(parts.size()) > song.widestRow) {
        song.widestRow = static_cast<int32_t>(parts.size());
        song.widestRowLine = line;
      }
      // This check bounds the index into row.tracks below, because the `tracks` header cannot
      // exceed kMaxTracks, the size of that array.
      if (static_cast<int64_t>(parts.size()) > song.tracks) {
        return Error(line, cells,
                     "the row has " + std::to_string(parts.size()) + " track cells, the song " +
                         std::to_string(song.tracks) + (song.tracks == 1 ? " track: " : " tracks: ") + Quoted(cells));
      }
      for (size_t t = 0; t < parts.size(); ++t) {
        if (std::optional<InputError> error = Cell(line, parts[t], row.tracks[t])) return error;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    // The words below are views into this string, so it must stay alive for the whole loop.
    // Joining lets "cutoff = 100" arrive as one word.
    const std::string commands = JoinedAtEquals(text.substr(colon + 1));
    for (std::string_view word : Words(commands)) {
      const size_t eq = word.find('=');
      if (eq == std::string_view::npos) {
        return Error(line, word, "expected name=value after ':', not " + Quoted(word));
      }
      const std::string_view key = word.substr(0, eq);
      const std::string_view value = word.substr(eq + 1);
      std::optional<InputError> error;
      // `on`, `off` and `bpm` are tested before the parameter table, so they take precedence over
      // a parameter of the same name. Parameter changes and events keep the order in which they
      // are written; a repeated bpm replaces the earlier one.
      if (SameIgnoringCase(key, "on") || SameIgnoringCase(key, "off")) {
        error = Event(line, SameIgnoringCase(key, "on"), value, row);
      } else if (SameIgnoringCase(key, "bpm")) {
        error = Bpm(line, value, row.bpm);
      } else {
        Parsed<ParameterChange> change = Change(line, key, value);
        if (!change) return change.error();
        row.changes.push_back(change.value());
      }
      if (error) return error;
    }
    return std::nullopt;
  }

  std::optional<InputError> Order(int64_t line, std::string_view rest, const std::function<bool(std::string_view)>& add) const {
    if (Trim(rest).empty()) return Error(line, rest, "order needs pattern names");
    std::string_view over;
    ForEachWord(rest, [&](std::string_view name) {
      if (add(name)) return true;
      over = name;
      return false;
    });
    if (!over.empty()) return Error(line, over, "the song lasts longer than 6 hours at any tempo");
    return std::nullopt;
  }

 private:
  const std::string& file_;
  const ParameterTable& table_;
};

// Keys match in exact case, unlike parameter names. Header has a branch for each key listed here,
// so a new one has to be added in both places.
bool IsHeaderKey(std::string_view word) {
  return word == "rate" || word == "bpm" || word == "ticks-per-beat" || word == "tracks" ||
         word == "midi-channel" || word == "preset" || word == "set";
}

}  // namespace

bool Row::Empty() const {
  for (const TrackCell& c : tracks) {
    if (c.note != kNoNote || c.volume != kNoVolume) return false;
  }
  return changes.empty() && events.empty() && bpm == 0.0;
}

Parsed<ParameterChange> ParseAssignment(std::string_view text, const std::string& origin,
                                        const ParameterTable& table) {
  return Parser(origin, table).Assignment(0, text);
}

Parsed<Song> ParseSong(std::string_view text, const std::string& file, const ParameterTable& table) {
  text = SkipByteOrderMark(text);
  const Parser parser(file, table);
  Song song;
  std::optional<InputError> error;
  // Order entries naming a pattern not yet defined: where in the order, the
  // name (in `text`) and its line.
  struct Forward {
    size_t at;
    std::string_view name;
    int64_t line;
  };
  std::vector<Forward> forward;
  bool ordered = false;
  SongPattern* current = nullptr;
  std::unordered_map<std::string, size_t> patternIndex;  // name to index: loading stays linear
  // The length is checked as the song is read, against the shortest tick
  // any row's tempo allows: rows beyond this many last longer than the
  // longest song at any tempo. An order entry counts a row at least.
  int64_t playedRows = 0;
  const auto rowBound = [&song] {
    return static_cast<int64_t>(static_cast<double>(kLongestSongSeconds) * kMaxBpm * song.ticksPerBeat / 60.0);
  };
  const auto addOrder = [&](std::string_view name, int64_t line) {
    ordered = true;
    const auto found = patternIndex.find(std::string(name));
    int64_t rows = 1;
    if (found == patternIndex.end()) {
      forward.push_back({song.order.size(), name, line});
      song.order.push_back(-1);
    } else {
      song.order.push_back(static_cast<int>(found->second));
      rows = std::max<int64_t>(1, song.patterns[found->second].rowCount);
    }
    playedRows += rows;
    return playedRows <= rowBound();
  };

  ForEachLine(text, [&](int64_t line, std::string_view raw) {
    const std::string_view content = Trim(StripComment(raw));
    if (content.empty()) return true;
    const std::string_view key = FirstWord(content);
    const std::string_view rest = Trim(content.substr(key.size()));
    if (key == "pattern") {
      const std::vector<std::string_view> words = Words(content);
      if (words.size() != 2 || words[1].size() > kMaxNameLength) {
        error = parser.Error(line, rest, "pattern needs one name (up to 64 characters), not '" +
                                             std::string(rest) + "'");
        return false;
      }
      const auto [known, added] = patternIndex.try_emplace(std::string(words[1]), song.patterns.size());
      if (!added) {
        error = parser.Error(line, words[1],
                             "pattern '" + std::string(words[1]) + "' is already defined on line " +
                                 std::to_string(song.patterns[known->second].line));
        return false;
      }
      if (song.patterns.size() >= kMaxPatterns) {
        error = parser.Error(line, words[1], "too many patterns");
        return false;
      }
      song.patterns.push_back({std::string(words[1]), {}, line});
      current = &song.patterns.back();
      return true;
    }
    if (key == "order") {
      current = nullptr;
      error = parser.Order(line, rest, [&](std::string_view name) { return addOrder(name, line); });
      return !error;
    }
    if (IsHeaderKey(key)) {
      if (current) {
        error = parser.Error(line, key,
                             "'" + std::string(key) + "' inside pattern '" + current->name +
                                 "': header lines go above the first pattern");
        return false;
      }
      if (!song.patterns.empty() && key != "set" && key != "preset") {
        error = parser.Error(line, key, "'" + std::string(key) + "' must come before the first pattern");
        return false;
      }
      error = parser.Header(line, key, rest, song);
      return !error;
    }
    if (!current) {
      error = parser.Error(line, key, "unknown line '" + std::string(key) + "'");
      return false;
    }
    Row row;
    error = parser.RowLine(line, content, song, row);
    if (error) return false;
    if (++current->rowCount > rowBound()) {
      error = parser.Error(line, "", "pattern '" + current->name + "' lasts longer than 6 hours at any tempo");
      return false;
    }
    current->rows.Add(row);
    return true;
  });
  if (error) return *error;

  if (song.patterns.empty()) return parser.Error(0, "", "the song has no pattern");
  for (const Forward& f : forward) {
    const auto found = patternIndex.find(std::string(f.name));
    if (found == patternIndex.end()) {
      return parser.Error(f.line, f.name, "order names an unknown pattern '" + std::string(f.name) + "'");
    }
    song.order[f.at] = static_cast<int>(found->second);
    playedRows += std::max<int64_t>(1, song.patterns[found->second].rowCount) - 1;
    if (playedRows > rowBound()) return parser.Error(f.line, f.name, "the song lasts longer than 6 hours at any tempo");
  }
  if (!ordered) {
    for (size_t i = 0; i < song.patterns.size(); ++i) song.order.push_back(static_cast<int>(i));
  }
  return song;
}

namespace {

// The describing lines of a preset file. Their text runs to the end of the
// line, so a description may hold a '#'.
enum class PresetField { None, Name, Category, Description };

// Must be given the raw line, before StripComment, or a description would lose its text from a '#'
// on. The key has to be in exact case with its colon attached. `text` is written only on a match.
PresetField DescribingField(std::string_view line, std::string_view* text) {
  const std::string_view content = Trim(line);
  static constexpr std::pair<std::string_view, PresetField> kFields[] = {
      {"name:", PresetField::Name},
      {"category:", PresetField::Category},
      {"description:", PresetField::Description},
  };
  for (const auto& [key, field] : kFields) {
    if (content.substr(0, key.size()) == key) {
      *text = Trim(content.substr(key.size()));
      return field;
    }
  }
  return PresetField::None;
}

}  // namespace

// Looks at describing lines only, so a bad assignment in the file causes no error here;
// ParsePreset reports those.
Parsed<PresetInfo> ParsePresetInfo(std::string_view text, const std::string& file) {
  text = SkipByteOrderMark(text);
  PresetInfo info;
  // Indexed by the PresetField value, so its size must follow the enum; slot 0 belongs to None and
  // stays unused.
  bool seen[4] = {};
  std::optional<InputError> error;
  ForEachLine(text, [&](int64_t line, std::string_view raw) {
    std::string_view value;
    const PresetField field = DescribingField(raw, &value);
    if (field == PresetField::None) return true;
    const int slot = static_cast<int>(field);
    if (seen[slot]) {
      const std::string given(Trim(raw).substr(0, Trim(raw).find(':')));
      error = InputError{file, line, false, given, "'" + given + ":' given twice"};
      return false;
    }
    // A line with empty text counts as given too, so a second one is still refused.
    seen[slot] = true;
    std::string& target = field == PresetField::Name       ? info.name
                          : field == PresetField::Category ? info.category
                                                           : info.description;
    target.assign(value);
    return true;
  });
  if (error) return *error;
  // An empty `name:` line ends up here just as a missing one does. "pads/warm.txt" becomes "warm";
  // a file called just ".txt" keeps its full name.
  if (info.name.empty()) {
    std::string_view stem(file);
    stem.remove_prefix(stem.find_last_of('/') + 1);  // npos + 1 is 0
    if (stem.size() > 4 && stem.substr(stem.size() - 4) == ".txt") stem.remove_suffix(4);
    info.name.assign(stem);
  }
  return info;
}

// Returns the changes in file order, and a parameter set twice appears twice. The first bad line
// ends the reading and its error replaces the whole list.
Parsed<std::vector<ParameterChange>> ParsePreset(std::string_view text, const std::string& file,
                                                 const ParameterTable& table) {
  text = SkipByteOrderMark(text);
  const Parser parser(file, table);
  std::vector<ParameterChange> changes;
  std::optional<InputError> error;
  ForEachLine(text, [&](int64_t line, std::string_view raw) {
    std::string_view describing;
    // This test comes first because a describing line has no place in the assignment syntax and
    // would be refused by it.
    if (DescribingField(raw, &describing) != PresetField::None) return true;
    const std::string_view content = Trim(StripComment(raw));
    if (content.empty()) return true;
    Parsed<ParameterChange> change = parser.Assignment(line, content);
    if (!change) {
      error = change.error();
      return false;
    }
    changes.push_back(change.value());
    return true;
  });
  if (error) return *error;
  return changes;
}

}  // namespace kestrafon::songs
