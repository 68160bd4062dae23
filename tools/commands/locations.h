// Where the renderer finds the machine library and the presets: beside its
// own executable in an installed prefix (bin/kestrafon, lib/kestrafon/,
// share/kestrafon/presets), so a prefix can be moved; else in the build and
// source tree it was built from. KESTRAFON_MACHINE and KESTRAFON_PRESETS,
// when set, win over both.
#pragma once

#include <string>

namespace kestrafon::locations {

// The path of the machine library to load (kestrafon.so).
std::string MachineLibrary();
// The directory holding the presets that come with the renderer.
std::string PresetDirectory();
// The directory of the running executable, from /proc/self/exe ("" if it
// cannot be read).
std::string ExecutableDirectory();

}  // namespace kestrafon::locations
