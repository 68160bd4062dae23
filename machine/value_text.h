// The texts the host shows for parameter values: waveform and filter-mode
// names, or the value in per cent, milliseconds, hertz, notes or ticks.
#pragma once

#include <cstdint>

namespace kestrafon {

// The buffer a text is written into: the machine's (see SynthMachine and
// machine/shared_state.h). A text stays valid only until the next call on
// the same buffer.
constexpr int kValueTextSize = 16;
using ValueText = char[kValueTextSize];

// Writes the text for `value` of parameter `index` (0..29, as listed in the
// machine description; any other index is shown like the volume) into `text`
// and returns it; the cutoff in hertz is worked out at `sampleRate`. A
// waveform or filter-mode value without a name leaves the buffer as the
// previous call left it.
const char* DescribeParameterValue(ValueText& text, int32_t sampleRate, int32_t index, int32_t value);

}  // namespace kestrafon
