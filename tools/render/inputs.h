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

// A preset by name ("pad", looked up among the presets that come with the
// renderer) or by path (a name with a '/' or ending in ".txt", relative to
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
