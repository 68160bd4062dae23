// The machine object the host creates and drives through the operation
// table. It starts with the six header words the host reads.
#pragma once

#include <cstdint>
#include <memory>

#include "kestrafon/machine_abi.h"
#include "machine/expression.h"
#include "machine/global_values.h"
#include "machine/shared_state.h"
#include "voice/smoother.h"
#include "voice/voice.h"

namespace kestrafon {

struct SynthMachine {
  KfMachine header;  // operation table, value blocks, attribute, host records

  uint8_t trackValues[kTrackCount * 2] = {};
  uint8_t globalValues[kGlobalValuesSize] = {};
  int32_t midiChannel = 0;
  // Before the host calls SetTrackCount no track is applied and no MIDI note
  // is recorded; counts outside 0..8 are stored but only 0..8 are used.
  int32_t trackCount = 0;

  float resonanceNow = 0.0f;
  float cutoffNow = 240.0f;
  float filterEnvAmountNow = 0.0f;
  float filterEnvAmount = 0.0f;
  int32_t resonance = 0;
  uint8_t filterType = 0;
  int32_t cutoff = 240;
  uint8_t wave1 = 1;
  uint8_t wave2 = 1;
  float detune = 0.0f;
  float transpose = 0.0f;
  float osc2Level = 0.0f;
  float osc1Level = 0.0f;
  Smoother cutoffSmoother;
  Smoother resonanceSmoother;
  Smoother envAmountSmoother;
  int32_t pwmOffset = 0;
  float pwmPhase = 0.0f;
  float pwmPhaseStep = 0.0f;
  float pwmDepth = 0.0f;
  void* machineHandle = nullptr;
  int32_t controlCounter = 0;
  Voice voices[kTrackCount];
  DesignMemo designMemo;  // the voices' filter designs
  float glideTime = 0.0f;
  float vibratoNow = 0.0f;
  float lfo1ToCutoff = 0.0f;
  float lfo1ToEnvAmount = 0.0f;
  float lfo1ToVibrato = 0.0f;
  float lfo1Step = 0.0f;
  float lfo2ToCutoff = 0.0f;
  float lfo2ToEnvAmount = 0.0f;
  float lfo2ToVibrato = 0.0f;
  float lfo2Step = 0.0f;
  float lfo1Phase = 0.0f;
  float lfo2Phase = 0.0f;
  // What a player's controllers add, set by a native host between blocks
  // (machine/expression.cpp). All zero unless a host sets them, and then the
  // machine sounds exactly as it does without them.
  Expression expression;
  // MIDI note-ons that found no free voice. Only counted, never heard: the
  // native build exports it for the renderer's summary.
  int64_t droppedNoteOns = 0;
  // The most voices sounding at once (releases included) just after a MIDI
  // note-on took one; counted the same way.
  int32_t mostVoicesBusy = 0;

  // The bank and the rate come from here and only from here.
  SharedState* shared;
  // Where value texts are written: the process-wide object's buffer for a
  // machine of the exports, ownValueText for a machine of a plugin host.
  char (*valueText)[kValueTextSize];
  ValueText ownValueText = {};
  // Holds a plugin host's state while the machine exists; empty for the
  // process-wide object, which is never freed.
  std::shared_ptr<SharedState> holder;
  // The last block's set-up, for the next one (voice/voice.h). The
  // operations that may change what it rests on forget it (a MIDI note
  // need not: RenderVoices sees what a note changes).
  KeptSetUpSlot keptSetUp;
  void ForgetSetUp() { kestrafon::ForgetSetUp(keptSetUp.kept.get()); }

  // A machine of the exports, on the process-wide state.
  explicit SynthMachine(const KfMachineOps* ops);
  // A machine on a plugin host's state (not null), which it keeps alive.
  SynthMachine(const KfMachineOps* ops, std::shared_ptr<SharedState> state);

  // Operations of the table (machine/synth_machine.cpp unless noted).
  void Initialize();
  void ProcessTick();                                            // machine/process_tick.cpp
  bool RenderBlock(float* samples, int32_t count);
  void StopAll();
  void RunCommand(int32_t number);
  void SetTrackCount(int32_t count);
  void OnMidiNote(int32_t channel, int32_t note, int32_t velocity);  // machine/note_input.cpp
  void CountBusyVoices();                                            // machine/note_input.cpp
  // A MIDI note played at `pitch` semitones from 440 Hz, any fraction; the
  // note number is only what the pattern records. A note-off must name the
  // pitch its note-on had. Not in the operation table: native hosts call it.
  void OnMidiPitch(int32_t channel, int32_t note, float pitch, int32_t velocity);  // machine/note_input.cpp

  void ResetMachine();
  // The player's controllers (machine/expression.cpp), taken from the next
  // control step: the bend in semitones; the expression vibrato's depth in
  // semitones, its sweep of the cutoff as a share of the range, and an
  // offset of the cutoff in its units. Clamped; not a number is 0.
  void SetBend(float semitones);
  void SetExpression(float vibratoDepth, float lfoToCutoff, float cutoffOffset);
  // One key's amounts of the same kinds, added to those of the voices
  // playing the key (the ones a note-off at `pitch` would release) until a
  // note starts on them again. Clamped the same way.
  void SetKeyExpression(float pitch, float vibratoDepth, float lfoToCutoff, float cutoffOffset);
  void ClearKeyExpression(int32_t voice);
  void UpdateKeysEngaged();
  // Moves the bend and the expression vibrato one control step on; returns
  // the vibrato's value (-1..1).
  double ExpressionStep();
  void ControlStep();  // voice/control_step.cpp
  void ApplyTrackValues(Voice& voice, const uint8_t* record);   // machine/note_input.cpp

  // The rate the machine plays at: its state's, not its host's.
  int32_t SampleRate() const { return shared->bank.Rate(); }
  int32_t SamplesPerSecond() const { return header.hostTiming ? header.hostTiming->samplesPerSecond : 0; }
  int32_t SamplesPerTick() const { return header.hostTiming ? header.hostTiming->samplesPerTick : 0; }
  // Tracks and voices that exist, whatever count the host gave.
  int32_t UsableTrackCount() const {
    return trackCount < 0 ? 0 : (trackCount > kTrackCount ? kTrackCount : trackCount);
  }
};

}  // namespace kestrafon
