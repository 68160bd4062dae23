// What the panel knows of each plugin parameter: its range and default, its
// name and the text of a value in the user's units (the English table's
// texts for the machine's parameters), and how a drag moves it.
#pragma once

#include <cstdint>
#include <string>

namespace kestrafon::ui {

struct Range {
  float minimum;
  float maximum;
  float defaultValue;
  bool integer;
};

Range RangeOf(uint32_t parameter);
const char* NameOf(uint32_t parameter);
// What the parameter does, one line (the names table's for the machine's).
const char* DescriptionOf(uint32_t parameter);
// "585 Hz", "180 ms", "-12.0 dB", "On", "Saw"; `rate` is the sample rate the
// machine plays at (the cutoff's hertz depend on it).
std::string ValueTextOf(uint32_t parameter, float value, double rate);

// A knob dragged up by `pixels` panel units from where it was at `start`:
// the whole range takes kDragSpan units, or kFineDragSpan with the fine
// modifier held. Clamped, and rounded for integer parameters.
constexpr double kDragSpan = 200.0;
constexpr double kFineDragSpan = 2000.0;
float DraggedValue(const Range& range, float start, double pixels, bool fine);
// One wheel notch up (+1) or down (-1): one step for integer parameters,
// a hundredth of the range otherwise.
float SteppedValue(const Range& range, float value, int notches);
// Where the knob's pointer sits, 0 at the minimum to 1 at the maximum.
float Position(const Range& range, float value);

}  // namespace kestrafon::ui
