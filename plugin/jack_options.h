// kestrafon-jack's tuning options (--tuning FILE.scl, --keyboard-map
// FILE.kbm, read by plugin/jack_app.cpp): the files' texts go to every
// instance the process creates, as its state would give them
// (plugin/tuning_state.h).
#pragma once

#include <string>

namespace kestrafon::plugin {

// Reads the files (the map may be empty) and keeps their texts for the
// plugin's constructor. Returns the message when a file cannot be read or
// does not read as its format ("just.scl:4: '3/0' is not a pitch: ..."),
// else an empty string.
std::string LoadStartupTuning(const std::string& scalePath, const std::string& mapPath);

// The state keys' texts in kTuningKeys order, all empty without --tuning.
const std::string* StartupTuning();

}  // namespace kestrafon::plugin
