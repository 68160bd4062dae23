// The machine's parameters as people outside the tracker know them: English
// names, groups and units, every enumeration's labels, and value texts in
// those units. One table for the renderer and every plugin format; the
// machine's own texts (its GBK names and DescribeParameterValue) are left as
// they are and shown beside these.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrafon::names {

constexpr int kGlobalCount = 28;     // global parameters 0..27
constexpr int kParameterCount = 30;  // then the track parameters: note, volume

enum class Unit : uint8_t { None, Percent, Milliseconds, Seconds, Hertz, Semitones, Ticks };

struct ParameterName {
  const char* field;    // the machine's field name, as songs and presets write it: `cutoff`
  const char* english;  // "Cutoff"
  const char* group;    // "Filter": where a player looks for it
  Unit unit;
  const char* description;  // what it does, one line: "How much the filter rings at its cutoff."
};

// Index 0..29 in the machine's parameter order; nullptr outside.
const ParameterName* NameOf(int index);
// Index of a field name or an English name, ignoring case; -1 when unknown.
int FindByName(std::string_view name);

// The unit's symbol ("%", "ms", "s", "Hz", "st", "ticks"; "" for none).
const char* UnitSymbol(Unit unit);

// The labels of an enumeration, by value: waveforms for oscillators 1 and 2
// (oscillator 1 has no "Noise"), filter modes; empty for every other
// parameter.
std::span<const char* const> EnumLabels(int index);

// The text of `value` for parameter `index` in its unit, for a machine
// running at `samplesPerSecond` (the cutoff in hertz depends on it):
// "Saw", "585 Hz", "-12 st", "50.0 %", "180 ms". A value outside the
// parameter's range or an unknown index gives "".
std::string ValueText(int index, int32_t value, int32_t samplesPerSecond);

}  // namespace kestrafon::names
