// The presets of presets/, compiled into the plugin: every format lists
// them (LV2 presets, VST3 programs, the framework's programs) from this one
// table, written at build time by kestrafon_plugin_gen.
#pragma once

#include <cstdint>
#include <span>

#include "plugin/parameters.h"

namespace kestrafon::plugin {

struct Preset {
  const char* stem;         // the file name without extension: `pad`
  const char* name;         // the describing name: "Breathing pad"
  const char* category;     // "Pads"; "" when the file names none
  const char* description;  // one line; "" when the file has none
  int32_t values[kMachineParameterCount];  // every machine parameter, defaults where the file is silent
};

std::span<const Preset> Presets();

}  // namespace kestrafon::plugin
