/*
 * Turns recorded track bytes into song text that ParseSong can read back. WriteSong puts out the
 * headers first, because the parser refuses most of them after a pattern, then cuts the rows into
 * numbered patterns and ends with the order line that plays them in sequence. Cell and FormatBpm
 * produce the notations the parser accepts for cells and tempos.
 */
#include "tools/songs/song_writer.h"

#include <charconv>
#include <cstdio>

#include "tools/songs/note_names.h"

namespace kestrafon::songs {

// Fixed notation matters because ParseDecimal refuses exponents. 126.0 becomes "126".
std::string FormatBpm(double bpm) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, bpm, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

namespace {

// A volume without a note comes out as "... 40", which the parser reads as an empty note and
// volume 64.
std::string Cell(uint8_t note, uint8_t volume) {
  std::string text = note == kNoNote ? std::string("...") : NoteName(note);
  if (text.empty()) text = "...";  // a byte without a name cannot be recorded; kept empty
  if (volume != kNoVolume) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", volume);
    text += hex;
  }
  return text;
}

}  // namespace

std::string WriteSong(const RecordedSong& song, const ParameterTable& table) {
  std::string out;
  if (!song.title.empty()) out += "# " + song.title + "\n";
  out += "rate " + std::to_string(song.rate) + "\n";
  out += "bpm " + FormatBpm(song.bpm.empty() ? kDefaultBpm : song.bpm.front()) + "\n";
  out += "ticks-per-beat " + std::to_string(song.ticksPerBeat) + "\n";
  out += "tracks " + std::to_string(song.tracks) + "\n";
  out += "midi-channel " + std::to_string(song.midiChannel) + "\n";
  for (const ParameterChange& c : song.initial) {
    if (c.index >= 0 && static_cast<size_t>(c.index) < table.size()) {
      out += "set " + table[c.index].name + "=" + std::to_string(c.value) + "\n";
    }
  }

  std::string order = "order";
  // Testing `number` gives a song without rows one pattern too, since the parser refuses a song
  // with none. 100 rows become p000 with 64 rows and p001 with 36.
  for (size_t first = 0, number = 0; first < song.rows.size() || number == 0;
       first += kRowsPerWrittenPattern, ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "p%03zu", number);
    out += "\npattern " + std::string(name) + "\n";
    order += " " + std::string(name);
    for (size_t r = first; r < song.rows.size() && r < first + kRowsPerWrittenPattern; ++r) {
      std::string line;
      // Unused tracks after the last used one are left out; those before it are written, to keep
      // the cells in position.
      int lastUsed = -1;
      for (int t = 0; t < song.tracks && t < kMaxTracks; ++t) {
        if (song.rows[r][t * 2] != kNoNote || song.rows[r][t * 2 + 1] != kNoVolume) lastUsed = t;
      }
      for (int t = 0; t <= lastUsed; ++t) {
        if (t > 0) line += " | ";
        line += Cell(song.rows[r][t * 2], song.rows[r][t * 2 + 1]);
      }
      // A blank line would be skipped on reading and the song would lose a tick.
      if (line.empty()) line = ".";
      // Row 0 is excluded because its tempo is already in the header.
      if (r < song.bpm.size() && r > 0 && song.bpm[r] != song.bpm[r - 1]) {
        line += " : bpm=" + FormatBpm(song.bpm[r]);
      }
      out += line + "\n";
    }
    if (song.rows.empty()) out += ".\n";
  }
  out += "\n" + order + "\n";
  return out;
}

}  // namespace kestrafon::songs
