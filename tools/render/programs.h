// The factory preset a General MIDI program plays with: each of the 128
// programs mapped to a preset of its family (pianos and keys, basses,
// strings, brass, leads, pads, effects, percussive). docs/renderer.md shows
// the table.
#pragma once

#include <cstdint>

namespace kestrafon::render {

struct ProgramPreset {
  const char* family;  // General MIDI's family of eight programs
  const char* preset;  // the bank's file name, without ".txt"
};

// Program 0..127 as stored (shown to users as 1..128); out of range gives
// the first.
ProgramPreset GeneralMidiPreset(int32_t program);

}  // namespace kestrafon::render
