#include "tools/commands/inspect.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "tools/commands/figures.h"
#include "tools/render/performance.h"
#include "tools/songs/midi_survey.h"
#include "tools/songs/note_names.h"

namespace kestrafon::commands {

namespace {

constexpr size_t kTemposShown = 16;  // a longer tempo map is cut, with a count of the rest
constexpr int64_t kLongestShown = 6 * 60 * 60;  // seconds; the renderer refuses longer songs
constexpr double kMicrosPerMinute = 60e6;

// Formats into a fixed buffer, so one call adds at most 511 characters and the rest of a longer
// piece is cut. Text of open length, such as a song's order, is therefore added to the string
// directly.
void Append(std::string& out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out += line;
}


// A MIDI note by its concert name: 60 is "C4", 69 "A4".
std::string ConcertName(int note) {
  // Note 61 gives name index 61 % 12 = 1 and octave 61 / 12 - 1 = 4, so "C#4"; notes 0..11 fall in
  // octave -1. A negative note would index before the table.
  static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  return std::string(kNames[note % 12]) + std::to_string(note / 12 - 1);
}

std::string MidiInspection(const std::string& path, const songs::MidiFile& midi) {
  std::string out;
  const songs::MidiSurvey survey = songs::SurveyMidi(midi);
  Append(out, "%s: Standard MIDI File, format %d, %d track%s, ", path.c_str(), midi.format, midi.trackCount,
         midi.trackCount == 1 ? "" : "s");
  if (midi.ticksPerBeat > 0) Append(out, "%d ticks a beat\n", midi.ticksPerBeat);
  else Append(out, "SMPTE time, %.2f ticks a second\n", midi.smpteTicksPerSecond);
  Append(out, "length %s (%.2f s)\n", Clock(survey.seconds).c_str(), survey.seconds);

  Append(out, "tempo map: %zu tempo%s\n", midi.tempos.size(), midi.tempos.size() == 1 ? "" : "s");
  for (size_t i = 0; i < midi.tempos.size() && i < kTemposShown; ++i) {
    const songs::MidiTempo& t = midi.tempos[i];
    Append(out, "  %10s  %8.3f bpm  (tick %lld)\n", Clock(t.seconds).c_str(), kMicrosPerMinute / t.microsPerBeat,
           static_cast<long long>(t.tick));
  }
  if (midi.tempos.size() > kTemposShown) Append(out, "  ... and %zu more\n", midi.tempos.size() - kTemposShown);

  if (survey.used == 0) {
    Append(out, "no notes\n");
    return out;
  }
  Append(out, "channel  notes   lowest      highest     program  most held\n");
  for (int c = 0; c < songs::kMidiChannels; ++c) {
    const songs::ChannelSurvey& ch = survey.channels[static_cast<size_t>(c)];
    if (ch.noteOns == 0) continue;
    const std::string program = ch.program < 0 ? "-" : std::to_string(ch.program + 1);
    Append(out, "%7d  %6lld  %-4s (%3d)  %-4s (%3d)  %7s  %9d", c + 1, static_cast<long long>(ch.noteOns),
           ConcertName(ch.lowest).c_str(), ch.lowest, ConcertName(ch.highest).c_str(), ch.highest, program.c_str(),
           ch.mostHeld);
    if (c == songs::kDrumChannel) Append(out, "  General MIDI drums: left out unless --channels names it");
    Append(out, "\n");
  }
  Append(out, "notes sound at concert pitch (MIDI 69 = 440 Hz; --machine-pitch plays them an octave lower)\n");
  return out;
}

std::string SongInspection(const std::string& path, const render::LoadedSong& loaded) {
  const songs::Song& song = loaded.song;
  std::string out;
  Append(out, "%s: song, %d samples a second, %g bpm, %d ticks a beat, %d track%s, MIDI channel %d", path.c_str(),
         song.rate, song.bpm, song.ticksPerBeat, song.tracks, song.tracks == 1 ? "" : "s", song.midiChannel);
  if (!song.preset.empty()) Append(out, ", preset %s", song.preset.c_str());
  Append(out, "\n");
  const std::unique_ptr<render::Performance> performance = render::SongPerformance(song, song.midiChannel, 0.0);
  const int64_t limit = kLongestShown * song.rate;
  const render::Extent extent = render::Measure(*performance, limit);
  const double seconds = static_cast<double>(extent.samples) / song.rate;
  if (extent.samples > limit) {
    Append(out, "length: more than 6 hours (too long to render)\n");
  } else {
    Append(out, "length %s (%.2f s, %lld rows played, without the tail)\n", Clock(seconds).c_str(), seconds,
           static_cast<long long>(extent.ticks));
  }
  Append(out, "starting values: %zu (preset and set lines)\n", loaded.initial.size());

  Append(out, "patterns: %zu\n", song.patterns.size());
  for (const songs::SongPattern& p : song.patterns) {
    Append(out, "  %-16s %6zu rows  (line %lld)\n", p.name.c_str(), static_cast<size_t>(p.rowCount), static_cast<long long>(p.line));
  }
  std::string order;  // no longer than is shown
  for (size_t k = 0; k < song.order.size() && order.size() <= 400; ++k) {
    order += " " + song.patterns[static_cast<size_t>(song.order[k])].name;
  }
  Append(out, "order: %zu entries:", song.order.size());
  out += order.size() > 400 ? order.substr(0, 400) + " ..." : order;
  out += "\n";

  struct TrackUse {
    int64_t notes = 0;
    int lowest = 256;
    int highest = -1;
  };
  std::array<TrackUse, songs::kMaxTracks> tracks{};
  int64_t events = 0;
  int64_t changes = 0;
  int64_t tempos = 0;
  for (int i : song.order) {
    for (const songs::Row& row : song.patterns[static_cast<size_t>(i)].rows) {
      events += static_cast<int64_t>(row.events.size());
      changes += static_cast<int64_t>(row.changes.size());
      tempos += row.bpm > 0.0;
      for (int t = 0; t < songs::kMaxTracks; ++t) {
        const uint8_t note = row.tracks[static_cast<size_t>(t)].note;
        if (note == songs::kNoNote || note == songs::kNoteOff) continue;
        TrackUse& u = tracks[static_cast<size_t>(t)];
        ++u.notes;
        u.lowest = std::min<int>(u.lowest, note);
        u.highest = std::max<int>(u.highest, note);
      }
    }
  }
  Append(out, "track  notes  lowest  highest   (as played through the order)\n");
  for (int t = 0; t < song.tracks; ++t) {
    const TrackUse& u = tracks[static_cast<size_t>(t)];
    if (u.notes == 0) {
      Append(out, "%5d  %5d\n", t + 1, 0);
      continue;
    }
    Append(out, "%5d  %5lld  %-6s  %-6s\n", t + 1, static_cast<long long>(u.notes),
           songs::NoteName(static_cast<uint8_t>(u.lowest)).c_str(), songs::NoteName(static_cast<uint8_t>(u.highest)).c_str());
  }
  Append(out, "MIDI notes in rows: %lld, parameter changes: %lld, tempo changes: %lld\n", static_cast<long long>(events),
         static_cast<long long>(changes), static_cast<long long>(tempos));
  return out;
}

}  // namespace

std::string Inspection(const std::string& path, const render::LoadedInput& input) {
  if (const auto* midi = std::get_if<songs::MidiFile>(&input)) return MidiInspection(path, *midi);
  return SongInspection(path, std::get<render::LoadedSong>(input));
}

}  // namespace kestrafon::commands
