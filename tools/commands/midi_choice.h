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

// What one machine of a MIDI file's band plays, for the summary.
struct BandChannel {
  int channel = 0;     // 0..15
  std::string patch;   // "pad (Breathing pad)", "the default patch", ...
  int64_t noteOns = 0;
};

// The summary's closing lines: the remark, each channel's patch with its
// notes and the note-ons its machine dropped for want of a free voice, and
// the total dropped (said also when none was, for a MIDI file). `dropped`
// has a count per band machine, -1 where the build does not tell. They go
// to `to` (standard error when the output is standard output).
// `mostBusy` has the most voices each machine had sounding at once
// (releases included), -1 where the build does not tell.
void PrintRemarks(const std::string& remark, const std::vector<BandChannel>& channels,
                  const std::vector<int64_t>& dropped, const std::vector<int32_t>& mostBusy, bool midiFile,
                  std::FILE* to = stdout);

}  // namespace kestrafon::commands
