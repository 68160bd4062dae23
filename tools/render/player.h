// Plays a Performance through a band of machines as a tracker host does:
// before each tick the tempo and the changed values, then the tick, then the
// tick's samples, split at every MIDI message so that it reaches the machine
// at its own sample. A song plays through one machine; a MIDI file through
// one machine per channel, each channel's messages passing through the
// player the plugin shares (the sustain pedal, the controllers), the
// machines mixed by each channel's gain and pan.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "player/expression.h"
#include "player/midi_channel.h"
#include "tuning/scala.h"
#include "tools/render/performance.h"
#include "tools/session/session.h"

namespace kestrafon::render {

// One machine of the band and what it takes.
struct BandMachine {
  session::Session* session = nullptr;
  uint16_t channels = 0xFFFF;  // bit c: messages of MIDI channel c (0..15) come to it
  // The channel its messages reach the machine on; -1 keeps each message's
  // own (a song's events name theirs).
  int32_t sendChannel = -1;
  int32_t midiChannel = 0;                       // the machine's channel attribute
  std::vector<songs::ParameterChange> initial;   // values of the first tick
  bool followsPrograms = false;                  // program changes switch its patch
  int32_t program = -1;                          // the program its first patch is, -1 for none
};

// The values a program change sets on a machine, or nullptr when the program
// is the patch it has.
using ProgramValues = std::function<const std::vector<songs::ParameterChange>*(int32_t program)>;

struct PlayOptions {
  session::SessionSettings settings;  // samplesPerTick is taken from the first tick
  std::vector<BandMachine> band;
  ProgramValues programs;
  int32_t outputChannels = 1;  // 2: each machine placed in a stereo mix by its channel's pan
  bool record = false;         // MIDI notes are recorded into the pattern (one machine)
  // A tuning: each MIDI note's pitch in semitones from 440 Hz (unmapped keys
  // play nothing); null for the machine's own mapping. `noteShift` is what
  // the notes were moved up by (12 at concert pitch, 0 with the machine's
  // own), so the tuning's pitches are moved as far.
  const tuning::NotePitches* tuning = nullptr;
  int32_t noteShift = 12;
  // --cc CC=CONTROL: the global parameter each controller moves over its
  // range (taken at the next tick), -1 for none.
  std::array<int32_t, 128> controls = NoControls();
  // Where each channel's mod wheel and pressure go (player/expression.h).
  int32_t wheelTo = player::kWheelDestinationDefault;
  int32_t pressureTo = player::kPressureDestinationDefault;
  static constexpr std::array<int32_t, 128> NoControls() {
    std::array<int32_t, 128> none{};
    for (int32_t& c : none) c = -1;
    return none;
  }
};

struct PlayResult {
  int64_t ticks = 0;
  int64_t samples = 0;      // frames
  double peak = 0.0;        // host scale
  double sumSquares = 0.0;  // host scale, over every output channel
  bool nonFinite = false;
  std::vector<double> bpm;  // the tempo of each tick
  std::vector<int64_t> dropped;  // per band machine: note-ons it dropped, -1 where it does not tell
  std::vector<int32_t> mostBusy;  // per band machine: the most voices sounding at once, -1 where it does not tell
  // Pitch bends, wheel and pressure messages a machine without the native
  // entries (the Windows DLL) could not play.
  int64_t unplayedExpression = 0;
};

// Receives each run of frames (host scale, interleaved when stereo) as it is
// made; returns false to stop playing.
using SampleSink = std::function<bool(const float* samples, size_t frames)>;

PlayResult Play(Performance& performance, const PlayOptions& options, const SampleSink& sink);

// Whether any chosen channel of `midi` is panned away from the centre.
bool AnyChannelPanned(const songs::MidiFile& midi, uint16_t channels);

// The constant-power pan law, scaled so that the centre keeps the mono level
// on each side.
void PanGains(int32_t pan, double& left, double& right);

}  // namespace kestrafon::render
