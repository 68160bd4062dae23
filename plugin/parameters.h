// The plugin's parameters, the same list in every format (LV2, CLAP, VST3,
// the JACK application): an output meter first, then the machine's 28
// global parameters in the order of its parameter table, then the plugin's
// own controls. The LV2 ports are the audio output, the event input and then
// one control port per parameter in this order.
#pragma once

#include <cstdint>

#include "player/expression.h"

namespace kestrafon::plugin {

constexpr uint32_t kMachineParameterCount = 28;

// Parameter indices. The meter comes first because a framework's VST3
// controller cannot reach its first parameter; a read-only meter loses
// nothing there.
constexpr uint32_t kOutputPeak = 0;             // output: peak of the last meter window, dBFS
constexpr uint32_t kFirstMachineParameter = 1;  // machine parameter i is parameter 1 + i
constexpr uint32_t kTicksPerBeat = kFirstMachineParameter + kMachineParameterCount;
constexpr uint32_t kVolume = kTicksPerBeat + 1;
constexpr uint32_t kConcertPitch = kVolume + 1;
constexpr uint32_t kBendRange = kConcertPitch + 1;
constexpr uint32_t kWheelDestination = kBendRange + 1;
constexpr uint32_t kPressureDestination = kWheelDestination + 1;
constexpr uint32_t kParameterCount = kPressureDestination + 1;

constexpr uint32_t MachineParameter(uint32_t machineIndex) { return kFirstMachineParameter + machineIndex; }
constexpr bool IsMachineParameter(uint32_t index) {
  return index >= kFirstMachineParameter && index < kFirstMachineParameter + kMachineParameterCount;
}

constexpr int32_t kTicksPerBeatMin = 1;
constexpr int32_t kTicksPerBeatMax = 32;
constexpr int32_t kTicksPerBeatDefault = 4;

constexpr double kOutputPeakFloorDb = -120.0;  // what silence reads
constexpr double kOutputPeakCeilingDb = 24.0;
// The meter shows the loudest sample of each window of at least this part of
// a second (whole blocks, the window ending with the first block that fills
// it): a window and a host read it about this often, and no peak between
// two readings is missed.
constexpr int32_t kMeterWindowsPerSecond = 30;
constexpr int32_t MeterWindow(double rate) {
  const auto samples = static_cast<int32_t>(rate / kMeterWindowsPerSecond);
  return samples > 1 ? samples : 1;
}

// Sample rates the machine is played at: an activation at another rate is
// refused where the format lets the plugin refuse it, and silent otherwise.
constexpr double kMinSampleRate = 8000.0;    // DISTRHO_PLUGIN_MIN_SAMPLE_RATE
constexpr double kMaxSampleRate = 768000.0;  // DISTRHO_PLUGIN_MAX_SAMPLE_RATE
constexpr bool IsPlayableRate(double rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }

// The pitch wheel's reach each way, in semitones, and where the modulation
// wheel and the key pressure go (player/expression.h).
using player::kBendRangeDefault;
using player::kBendRangeMax;
using player::kBendRangeMin;
using player::Destination;
using player::kDestinationCount;
using player::kPressureDestinationDefault;
using player::kToCutoff;
using player::kToLfoCutoff;
using player::kToOff;
using player::kToVibrato;
using player::kWheelDestinationDefault;
constexpr const char* kDestinationTexts[kDestinationCount] = {"Off", "Vibrato", "LFO to cutoff", "Cutoff"};

// Concert pitch on: MIDI note 69 sounds at 440 Hz, the machine one octave up.
constexpr int32_t kConcertPitchShift = 12;

constexpr char kPluginUri[] = "urn:tovrel:kestrafon-ii";

// Symbols: the machine's field names (the English table's `field`) for its
// parameters, these for the others.
constexpr char kOutputPeakSymbol[] = "outputPeak";
constexpr char kTicksPerBeatSymbol[] = "ticksPerBeat";
constexpr char kVolumeSymbol[] = "volume";
constexpr char kConcertPitchSymbol[] = "concertPitch";
constexpr char kBendRangeSymbol[] = "bendRange";
constexpr char kWheelDestinationSymbol[] = "wheelTo";
constexpr char kPressureDestinationSymbol[] = "pressureTo";

// The symbol of one of the plugin's own parameters (not the meter's or a
// machine parameter's): null for any other index.
constexpr const char* OwnSymbol(uint32_t index) {
  switch (index) {
    case kTicksPerBeat: return kTicksPerBeatSymbol;
    case kVolume: return kVolumeSymbol;
    case kConcertPitch: return kConcertPitchSymbol;
    case kBendRange: return kBendRangeSymbol;
    case kWheelDestination: return kWheelDestinationSymbol;
    case kPressureDestination: return kPressureDestinationSymbol;
    default: return nullptr;
  }
}

// The stereo output's two channels, both the machine's signal.
constexpr uint32_t kOutputChannels = 2;
constexpr const char* kOutputSymbols[kOutputChannels] = {"outLeft", "outRight"};
constexpr const char* kOutputNames[kOutputChannels] = {"Out L", "Out R"};

// What the plugin's own controls do, for hosts and the window's tooltips.
constexpr char kOutputPeakDescription[] = "Loudest output sample of the last 1/30 s.";
constexpr char kTicksPerBeatDescription[] =
    "Ticks per beat of the host's tempo; parameter changes are taken at each tick.";
constexpr char kVolumeDescription[] = "Level of the output; 0 dB is the machine's own full scale.";
constexpr char kConcertPitchDescription[] =
    "On: MIDI note 69 sounds at 440 Hz. Off: the machine's own mapping, an octave lower.";
constexpr char kBendRangeDescription[] = "How far the pitch wheel bends each way, in semitones.";
constexpr char kWheelDestinationDescription[] = "What the modulation wheel (controller 1) moves.";
constexpr char kPressureDestinationDescription[] = "What the key pressure (aftertouch) moves.";

// LV2 port indices, in the order the framework connects them.
constexpr uint32_t kLv2OutputPort = 0;  // the left channel; the right is the next port
constexpr uint32_t kLv2EventsPort = kLv2OutputPort + kOutputChannels;
constexpr uint32_t kLv2FirstParameterPort = kLv2EventsPort + 1;  // parameter p is port 3 + p
// The state's messages to the window, after the control ports (a port
// added later moves no control's index).
constexpr uint32_t kLv2NotifyPort = kLv2FirstParameterPort + kParameterCount;
constexpr uint32_t kLv2PortCount = kLv2NotifyPort + 1;
constexpr char kLv2EventsSymbol[] = "events";
constexpr char kLv2NotifySymbol[] = "notify";

}  // namespace kestrafon::plugin
