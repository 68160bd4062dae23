// One of the eight sound-making units of a machine. Everything a voice needs
// while it sounds lives here by value; machine-wide settings are read through
// `owner`.
#pragma once

#include <cstdint>
#include <memory>

#include "filter/filter.h"
#include "voice/envelope.h"
#include "voice/modulation.h"
#include "voice/smoother.h"
#include "wave/cubic_tables.h"
#include "wave/noise_source.h"
#include "wave/oscillator.h"

namespace kestrafon {

struct SynthMachine;

// What every voice's control update takes from its machine in one control
// step, formed once for all the voices.
struct VoiceControlInputs {
  explicit VoiceControlInputs(const SynthMachine& m);
  // How far an envelope amount (-1..1) moves the cutoff from `cutoff`.
  static float EnvelopeRange(float cutoff, float envAmount);
  PhaseScale phase;
  double detune;
  double transposeAndDetune;  // the oscillator 2 offset, summed in double
  float vibrato;
  double bend;      // semitones added to every voice's pitch
  float cutoff;     // the machine's cutoff now, 0..240
  float range;      // how far the filter envelope moves the cutoff from there
  int32_t resonance;  // 0..240
  int32_t mode;
  bool glide;
};

struct Voice {
  SynthMachine* owner = nullptr;
  Smoother volumeSmoother;  // toward the track volume; its value becomes volumeNow
  Smoother cutoffSmoother;  // the voice's own cutoff, after the filter envelope
  // Pitches in semitones relative to 440 Hz. Nothing else gives them a value
  // before the first note reaches a control step, so they start at 440 Hz.
  float pitch = 0.0f;
  float osc1Pitch = 0.0f;  // chooses oscillator 1's table
  float osc2Pitch = 0.0f;  // chooses oscillator 2's table
  float targetPitch = 0.0f;
  Envelope ampEnvelope;     // lengths in samples; idle means the voice is silent
  Envelope filterEnvelope;  // lengths in control steps
  uint32_t osc1Step = 0;    // phase increments per sample, one cycle = 2^32
  uint32_t osc2Step = 0;
  PwmOscillator osc1;
  WaveOscillator osc2;
  float volumeNow = 0.0f;  // the renderer's volume factor for this block
  int32_t lastResonance = 0;
  int32_t lastCutoff = 240;
  int32_t lastFilterType = 0;
  Filter filter;
  float glideStep = 0.0f;  // semitones per control step while gliding
  NoiseSource noise;
  ExpBoundsMemo filterLevelBounds;  // for the cutoff target
  PhaseStepsMemo phaseSteps;        // for osc1Step and osc2Step
  TableMemo tables1, tables2;       // the tables the oscillators read last
  // Set when a note starts on this voice, cleared by the machine reset: only
  // such voices answer a MIDI note off, so voices that never played cannot
  // write "off" into the host's pattern.
  bool playedSinceReset = false;

  bool Active() const { return ampEnvelope.stage != Envelope::kIdle; }

  // Adds this voice's samples into the block.
  void RenderVoice(float* samples, int32_t count);
  // A control step for this voice. The machine takes each of its three
  // parts for all voices in turn (the same result): the volume and pitch
  // (false for an idle voice, which needs nothing more), the phase steps, then
  // the filter envelope, cutoff and filter design.
  void UpdateVoiceControl(const VoiceControlInputs& in) {
    if (!UpdateLevelsAndPitch(in)) return;
    UpdatePhaseSteps(in);
    UpdateFilter(in);
  }
  void UpdateVoiceControl() { UpdateVoiceControl(VoiceControlInputs(*owner)); }
  bool UpdateLevelsAndPitch(const VoiceControlInputs& in);
  void UpdatePhaseSteps(const VoiceControlInputs& in);
  void UpdateFilter(const VoiceControlInputs& in);
};

// What a block's rendering sets up before its first sample: each voice's
// path, tables and levels, the filters side by side, the source lanes. A
// machine keeps it for its next block, which takes it as it is when it
// renders the same voices on the same path and nothing that the set-up
// rests on has changed since (the owner forgets it at every control step,
// tick, reset and stop; a note that starts a voice or moves a sounding
// one's pitch is seen by the next block). Null without memory: every block
// then sets up.
struct KeptSetUp;
struct KeptSetUpDeleter {
  void operator()(KeptSetUp* kept) const;
};
using KeptSetUpPtr = std::unique_ptr<KeptSetUp, KeptSetUpDeleter>;
KeptSetUpPtr MakeKeptSetUp();
void ForgetSetUp(KeptSetUp* kept);
// A machine's kept set-up; a copy of the machine starts without one.
struct KeptSetUpSlot {
  KeptSetUpPtr kept = MakeKeptSetUp();
  KeptSetUpSlot() = default;
  KeptSetUpSlot(const KeptSetUpSlot&) : KeptSetUpSlot() {}
  KeptSetUpSlot& operator=(const KeptSetUpSlot&) {
    ForgetSetUp(kept.get());
    return *this;
  }
};

// Adds the samples of `n` (at most 8) active voices into the block, voice by
// voice in the given order; the same result as RenderVoice on each in turn.
// With `kept`, the set-up comes from there when it still holds, and is left
// there for the next block.
void RenderVoices(Voice* const* voices, int n, float* samples, int32_t count, KeptSetUp* kept = nullptr);

}  // namespace kestrafon
