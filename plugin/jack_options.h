// kestrafon-jack's own options, read before the framework's application
// starts (which takes none of them):
//
//   --tuning FILE.scl [--keyboard-map FILE.kbm]
//
// The files' texts go to every instance the process creates, as its state
// would give them (plugin/tuning_state.h).
#pragma once

#include <string>

namespace kestrafon::plugin {

// Reads the options and takes them out of argv. Returns -1 to go on, or the
// exit status after printing the message (2 for a usage error, 1 for a file
// that cannot be read or does not read as its format).
int TakeJackOptions(int& argc, char** argv);

// What the options gave, for the plugin's constructor: the state keys'
// texts in kTuningKeys order, all empty without --tuning.
const std::string* StartupTuning();

}  // namespace kestrafon::plugin
