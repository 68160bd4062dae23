// The plugin's ports, shared by the plugin, its Turtle generator and the
// tests. Ports 0 to 27 are the machine's global parameters in the order of
// its parameter table, so a port index is the parameter index.
#pragma once

#include <cstdint>

namespace kestrafon::lv2 {

constexpr char kPluginUri[] = "urn:tovrel:kestrafon-ii";
constexpr char kPluginBinary[] = "kestrafon_lv2.so";

constexpr uint32_t kParameterPortCount = 28;
constexpr uint32_t kTicksPerBeatPort = 28;
constexpr uint32_t kEventsPort = 29;  // atom sequence: MIDI and time:Position
constexpr uint32_t kOutputPort = 30;  // mono audio
constexpr uint32_t kPortCount = 31;

constexpr int32_t kTicksPerBeatMin = 1;
constexpr int32_t kTicksPerBeatMax = 32;
constexpr int32_t kTicksPerBeatDefault = 4;

// Symbols of the parameter ports: the machine's field names.
constexpr const char* kParameterSymbols[kParameterPortCount] = {
    "wave1",        "pwmDepth",        "pwmRate",      "wave2",         "transpose",
    "detune",       "oscMix",          "glide",        "attack",        "decay",
    "sustain",      "release",         "cutoff",       "resonance",     "filterType",
    "filterEnvAmount", "filterAttack", "filterDecay",  "filterSustain", "filterRelease",
    "lfo1Rate",     "lfo1Cutoff",      "lfo1FilterEnv", "lfo1Vibrato",  "lfo2Rate",
    "lfo2Cutoff",   "lfo2FilterEnv",   "lfo2Vibrato",
};
constexpr char kTicksPerBeatSymbol[] = "ticksPerBeat";
constexpr char kEventsSymbol[] = "events";
constexpr char kOutputSymbol[] = "out";

}  // namespace kestrafon::lv2
