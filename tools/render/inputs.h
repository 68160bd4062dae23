// Files the renderer reads: songs with their presets, preset files, MIDI
// files. Every failure is an InputError naming the file.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tools/songs/midi_file.h"
#include "tools/songs/song.h"

namespace kestrafon::render {

constexpr size_t kMaxInputBytes = 64u << 20;

songs::Parsed<std::string> ReadFileBytes(const std::string& path);

// Whether `nameOrPath` names a preset file (it holds a '/' or ends in
// ".txt") rather than a preset of the bank.
bool IsPresetPath(const std::string& nameOrPath);

// The file of the bank's preset a user means by `name`: its file name or its
// display name, in any case, blanks, hyphens and underscores aside ("Tine
// piano", "tine-piano" and "E_Piano" all find their file). A miss is an
// error naming the nearest names.
songs::Parsed<std::string> FindPresetFile(const std::string& name, const std::string& origin, int64_t line);

// A preset by name (as FindPresetFile takes it) or by path (relative to
// `baseDirectory`).
songs::Parsed<std::vector<songs::ParameterChange>> LoadPreset(const std::string& nameOrPath,
                                                              const std::string& baseDirectory,
                                                              const songs::ParameterTable& table,
                                                              const std::string& origin, int64_t line);

struct LoadedSong {
  songs::Song song;
  std::vector<songs::ParameterChange> initial;  // the preset's values, then the `set` lines
};

using LoadedInput = std::variant<LoadedSong, songs::MidiFile>;

// A MIDI file (it starts with "MThd") or a song file.
songs::Parsed<LoadedInput> LoadInput(const std::string& path, const songs::ParameterTable& table);

// The directory holding the presets that come with the renderer.
std::string PresetDirectory();

}  // namespace kestrafon::render
