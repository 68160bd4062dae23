// The presets that come with the renderer: `kestrafon presets` lists them,
// `kestrafon audition` plays each with the standard phrase of its category.
#pragma once

#include <string>
#include <vector>

#include "tools/commands/command_error.h"
#include "tools/session/session.h"
#include "tools/songs/midi_file.h"
#include "tools/songs/phrases.h"
#include "tools/songs/song.h"

namespace kestrafon::commands {

struct BankPreset {
  std::string stem;  // the file name without ".txt": what --preset takes
  std::string path;
  songs::PresetInfo info;
};

// Every preset file of the preset directory, in file-name order. Throws
// CommandError for a directory that cannot be read or a preset whose
// describing lines are wrong.
std::vector<BankPreset> Bank();
// One preset by name (a stem of the bank) or by path.
BankPreset FindPreset(const std::string& nameOrPath);

// One line a preset: stem, name, category, description.
std::string BankListing(const std::vector<BankPreset>& bank);

// The phrase as a MIDI file of its heard pitches (MIDI 69 = 440 Hz), one
// tempo, its end at the phrase's length.
songs::MidiFile PhraseAsMidi(const songs::Phrase& phrase);

struct AuditionRequest {
  std::vector<BankPreset> presets;  // played one after another into one file
  std::string output;               // a file, a device, a FIFO or "-" for standard output
};

// Renders each preset's phrase through `session` at concert pitch and at the
// plugin's default Volume, writes `output` (its format by its extension, as
// render chooses it) and returns the summary lines. Throws CommandError.
std::string Audition(session::Session& session, const AuditionRequest& request, const songs::ParameterTable& table);

}  // namespace kestrafon::commands
