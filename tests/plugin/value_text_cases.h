// The value texts every format shows, one table for the CLAP and VST3
// tests: the CLAP text (its value_to_text), and what the VST3 build shows
// for it (its value text and its unit) where that differs.
#pragma once

#include <cstdint>

#include "plugin/parameters.h"

namespace kestrafon::plugin::testing {

struct ValueTextCase {
  uint32_t parameter;
  double value;
  int32_t rate;       // the instance's sample rate (the cutoff's hertz)
  const char* text;   // CLAP
  const char* vst3;   // nullptr: the same text (in ASCII); "": VST3 cannot show it
};

constexpr const char* kAsClap = nullptr;
constexpr const char* kNotInVst3 = "";

constexpr ValueTextCase kValueTextCases[] = {
    {MachineParameter(8), 5, 44100, "5 ms", kAsClap},                 // attack
    {MachineParameter(11), 400, 44100, "400 ms", kAsClap},            // release
    {MachineParameter(19), 5000, 44100, "5000 ms", kAsClap},          // filter release
    {MachineParameter(12), 0, 44100, "55 Hz", kAsClap},               // cutoff
    {MachineParameter(12), 240, 44100, "16036 Hz", kAsClap},
    {MachineParameter(12), 240, 48000, "17454 Hz", kAsClap},          // VST3: at the rate it was created at
    {MachineParameter(12), 120, 48000, "979 Hz", kAsClap},
    {MachineParameter(14), 7, 44100, "Band-reject \xC3\x97" "2", kAsClap},  // filter type
    {MachineParameter(3), 8, 44100, "Noise", kAsClap},                // osc 2 wave
    {MachineParameter(4), 52, 44100, "-12 st", kAsClap},              // transpose
    {MachineParameter(5), 64, 44100, "+0.500 st", kAsClap},           // detune
    {MachineParameter(13), 120, 44100, "50.0 %", kAsClap},            // resonance
    {MachineParameter(15), 127, 44100, "+0.0 %", kAsClap},            // filter env amount
    {MachineParameter(20), 10, 44100, "10 ticks", kAsClap},           // LFO 1 rate
    {MachineParameter(2), 254, 44100, "25.4 s", kAsClap},             // PWM rate
    {kVolume, -15.0, 44100, "-15.0 dB", "-15.000000 dB"},             // the framework's VST3 prints six decimals
    {kVolume, 12.0, 44100, "12.0 dB", "12.000000 dB"},
    {kVolume, -0.04, 44100, "0.0 dB", "-0.040000 dB"},                 // rounded to the tenth shown, never -0.0
    {kConcertPitch, 1.0, 44100, "On", kAsClap},
    {kConcertPitch, 0.0, 44100, "Off", kAsClap},
    {kTicksPerBeat, 4.0, 44100, "4", kAsClap},
    {kOutputPeak, -120.0, 44100, "-120.0 dB", kNotInVst3},            // the VST3 controller cannot reach the meter
};

}  // namespace kestrafon::plugin::testing
