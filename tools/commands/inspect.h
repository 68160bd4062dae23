// `kestrafon inspect FILE`: what a MIDI file or a song holds, before
// rendering it.
#pragma once

#include <string>

#include "tools/render/inputs.h"

namespace kestrafon::commands {

// A MIDI file: format, length, tempo map and per channel the notes, pitch
// range, program and the most notes held at once. A song: header, length,
// patterns, order and per track the notes and their range.
std::string Inspection(const std::string& path, const render::LoadedInput& input);

}  // namespace kestrafon::commands
