// The texts a host shows for the plugin's parameter values, in their units,
// and the values of texts a user types: the English table's texts
// (names/parameter_names.h) for the machine's parameters, decibels for Volume
// and the meter, Off/On for Concert pitch. Formats whose framework wrapper
// prints bare numbers (CLAP) show these instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrafon::plugin {

constexpr const char* kSwitchTexts[] = {"Off", "On"};  // Concert pitch 0 and 1

// The text of `value` of parameter `index` for an instance playing at
// `samplesPerSecond` (the cutoff in hertz depends on it): "5 ms", "585 Hz",
// "Saw", "-15.0 dB", "On". The value is clamped to the parameter's range and
// an integer parameter's rounded as the machine rounds it; "" for an unknown
// index or a value that is not a number.
std::string ValueText(uint32_t index, double value, int32_t samplesPerSecond);

// The value a typed text stands for: what ValueText writes, with or without
// its unit ("585 Hz", "585"), the nearest value shown when the number falls
// between two, an enumeration's label in any case ("band-reject x2" too) or
// its number. Nothing for a text that is no value of the parameter (another
// unit, not a number, an unknown label).
std::optional<double> ValueOfText(uint32_t index, std::string_view text, int32_t samplesPerSecond);

}  // namespace kestrafon::plugin
