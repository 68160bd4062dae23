// What the renderer decides about its input before playing it: which of a
// MIDI file's channels play and at which pitch, which options a song does
// not take, and the lines the summary adds about it.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/commands/command_error.h"
#include "tools/session/session.h"
#include "tools/songs/midi_file.h"
#include "tools/songs/song.h"

namespace kestrafon::commands {

// Throws CommandError for an option given that only MIDI files take, and
// for a song with more track cells in a row than `tracks` (when given).
void CheckSongOptions(const std::string& input, const songs::Song& song,
                      const std::vector<CLI::Option*>& midiOnly, int32_t tracks);

// The channels of `midi` that play (`requested` as --channels gave it, or
// every channel but a General MIDI drum channel 10 when `chosen` is false),
// and moves its notes to concert pitch unless `machinePitch`. Throws
// CommandError when the channels that play hold no note. `remark` gets a
// line for the summary, or stays empty.
uint16_t ChooseMidiChannels(const std::string& input, songs::MidiFile& midi, uint16_t requested, bool chosen,
                            bool machinePitch, std::string* remark);

// The summary's closing lines: the remark, and the note-ons the machine
// dropped for want of a free voice (said also when none was, for a MIDI
// file). They go to `to` (standard error when the output is standard
// output).
void PrintRemarks(const std::string& remark, session::Session& session, bool midiFile, std::FILE* to = stdout);

}  // namespace kestrafon::commands
