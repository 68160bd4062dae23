// The texts the host shows for parameter values: waveform and filter-mode
// names, or the value in per cent, milliseconds, hertz, notes or ticks.
#pragma once

#include <cstdint>

namespace kestrafon {

// One buffer for the whole process, shared by every instance and zero at
// load. A text stays valid only until the next call.
constexpr int kValueTextSize = 16;
extern char valueText[kValueTextSize];

// Writes the text for `value` of parameter `index` (0..29, as listed in the
// machine description; any other index is shown like the volume) into
// valueText and returns valueText. A waveform or filter-mode value without a
// name leaves the buffer as the previous call left it.
const char* DescribeParameterValue(int32_t index, int32_t value);

}  // namespace kestrafon
