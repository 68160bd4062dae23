// libFuzzer target: the renderer's song and preset parsers. Any text gives a
// song or an error with a message, never a crash; memory stays in proportion
// to the text (scripts/fuzz runs it with a malloc limit). A song that parses
// keeps the promises the player indexes by: pattern order within the
// patterns, parameters known and in range, header values within their limits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrafon/machine_abi.h"
#include "tools/songs/song.h"

extern "C" const KfMachineInfo* GetInfo();

namespace {

using namespace kestrafon::songs;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "song_fuzz: %s\n", what);
  std::abort();
}

// READER_FUZZ_TRACE=1 prints each reader's verdict, to read a finding back.
const bool tracing = std::getenv("READER_FUZZ_TRACE") != nullptr;

template <typename T>
bool Failed(const Parsed<T>& parsed) {
  if (tracing) std::fprintf(stderr, "song_fuzz: %s\n", parsed ? "read" : parsed.error().Format().c_str());
  if (parsed) return false;
  Check(!parsed.error().message.empty(), "an error without a message");
  Check(!parsed.error().Format().empty(), "an error that formats to nothing");
  return true;
}

void CheckChange(const ParameterTable& table, const ParameterChange& change) {
  Check(change.index >= 0 && change.index < static_cast<int>(table.size()), "an unknown parameter");
  const ParameterRange& range = table[change.index];
  Check(change.value >= range.minimum && change.value <= range.maximum, "a parameter value out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ParameterTable table = FromMachineInfo(*GetInfo());
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const Parsed<Song> song = ParseSong(text, "fuzz.song", table);
  if (!Failed(song)) {
    const Song& s = song.value();
    Check(s.rate >= kMinRate && s.rate <= kMaxRate, "a rate beyond the limits");
    Check(s.bpm >= kMinBpm && s.bpm <= kMaxBpm, "a tempo beyond the limits");
    Check(s.ticksPerBeat >= 1 && s.ticksPerBeat <= kMaxTicksPerBeat, "ticks per beat beyond the limits");
    Check(s.tracks >= 1 && s.tracks <= kMaxTracks, "a track count beyond the limits");
    for (const ParameterChange& c : s.initial) CheckChange(table, c);
    for (int index : s.order) {
      Check(index >= 0 && index < static_cast<int>(s.patterns.size()), "an order entry naming no pattern");
    }
    for (const SongPattern& p : s.patterns) {
      for (const Row& row : p.rows) {
        for (const ParameterChange& c : row.changes) CheckChange(table, c);
        Check(row.bpm == 0.0 || (row.bpm >= kMinBpm && row.bpm <= kMaxBpm), "a row tempo beyond the limits");
        for (const RowMidiEvent& e : row.events) {
          Check(e.note >= 0 && e.note <= 127, "a MIDI note outside 0..127");
          Check(e.velocity >= 0 && e.velocity <= 127, "a velocity outside 0..127");
          Check(e.offset >= 0, "a negative sample offset");
        }
      }
    }
  }

  const Parsed<std::vector<ParameterChange>> preset = ParsePreset(text, "fuzz.preset", table);
  if (!Failed(preset)) {
    for (const ParameterChange& c : preset.value()) CheckChange(table, c);
  }

  const Parsed<ParameterChange> assignment = ParseAssignment(text, "command line", table);
  if (!Failed(assignment)) CheckChange(table, assignment.value());
  return 0;
}
