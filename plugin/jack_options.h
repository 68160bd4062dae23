// kestrafon-jack's tuning and controller options (--tuning FILE.scl,
// --keyboard-map FILE.kbm, --cc CC=CONTROL, read by plugin/jack_app.cpp):
// what they give goes to every instance the process creates, as its state
// would give it (plugin/tuning_state.h, plugin/midi_learn.h).
#pragma once

#include <string>
#include <vector>

namespace kestrafon::plugin {

// Reads the files (the map may be empty) and keeps their texts for the
// plugin's constructor. Returns the message when a file cannot be read or
// does not read as its format ("just.scl:4: '3/0' is not a pitch: ..."),
// else an empty string.
std::string LoadStartupTuning(const std::string& scalePath, const std::string& mapPath);

// The state keys' texts in kTuningKeys order, all empty without --tuning.
const std::string* StartupTuning();

// --cc CC=CONTROL (repeatable): the bindings, as the state's "midiLearn"
// text holds them. Returns the message of one that does not read.
std::string LoadStartupBindings(const std::vector<std::string>& given);
const std::string& StartupBindings();

}  // namespace kestrafon::plugin
