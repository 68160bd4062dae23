// The plugin's Volume control: decibels applied to the machine's output on
// its way out of the plugin, where 0 dB is the machine's scale divided by
// 32768 exactly.
#pragma once

namespace kestrafon::plugin {

constexpr double kVolumeMinDb = -60.0;
constexpr double kVolumeMaxDb = 12.0;
// A four-note chord of the default patch at velocity 100 peaks near +12.4 dB
// over full scale at 0 dB; this leaves it below -1 dBFS.
constexpr double kVolumeDefaultDb = -15.0;

}  // namespace kestrafon::plugin
